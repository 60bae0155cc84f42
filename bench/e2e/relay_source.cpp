// Writes OUTPUT, a header with the runtime's relay script and the events of
// the page bridge's side, so that the floor's own transport is velmarot's.
//   qel_e2e_relay_source OUTPUT
#include <cstdio>
#include <string>
#include <string_view>

#include "page_scripts.h"
#include "qel/fw/page_bridge.h"

namespace {

void write_array(std::FILE* out, const char* name, std::string_view text) {
  std::fprintf(out, "static const char %s[] = {", name);
  for (const unsigned char c : text) std::fprintf(out, "%d,", c);
  std::fprintf(out, "0};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "/* Generated: the runtime's relay and its events. */\n");
  write_array(out, "relay_world", qel::fw::gtk::kFramesWorld);
  write_array(out, "relay_handler", qel::fw::gtk::kRelayHandler);
  write_array(out, "relay_js", qel::fw::gtk::relay_script("0123456789abcdef0123456789abcdef"));
  write_array(out, "relay_events_js", qel::fw::relay_events_literal());
  return std::fclose(out) == 0 ? 0 : 1;
}
