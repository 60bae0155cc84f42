/* The floor's end of velmarot's own transport (floor_channel.cpp). */
#pragma once

#include <webkit2/webkit2.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Has `context` load the module of `module_folder` and answers its calls. */
void floor_channel_open(WebKitWebContext* context, const char* module_folder);

#ifdef __cplusplus
}
#endif
