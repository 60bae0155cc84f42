// URLPatternInit processing: https://urlpattern.spec.whatwg.org/#canon-processing-for-init
// Private to qel_web.
#pragma once

#include "qel/base/expected.h"
#include "qel/web/urlpattern.h"

namespace qel::web::urlpattern {

enum class InitType { Pattern, Url };

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
// The component arguments are all null (type "pattern") or all the empty string (type "url"),
// so one flag stands for them.
Result<UrlPatternInit> process_a_urlpatterninit(const UrlPatternInit& init, InitType type);

}  // namespace qel::web::urlpattern
