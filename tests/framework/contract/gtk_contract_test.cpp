// The runtime contract on the GTK runtime, under a real (virtual) display.
#include <cstdlib>
#include <filesystem>

#include "qel/fw/gtk/gtk_runtime.h"
#include "runtime_contract.h"

namespace qel::fw::contract {
namespace {

// Traits for the RuntimeContract suite; both flags are true, so the page-loading tests and the
// signal test run here instead of skipping.
struct GtkRuntime {
  static constexpr bool kServesPages = true;
  static constexpr bool kTakesSignals = true;
  // SetUp turns a returned reason into GTEST_SKIP, so a missing or empty DISPLAY skips every test
  // in the suite rather than failing it.
  static std::optional<std::string> unavailable() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
      return "no X display: the GTK runtime's contract runs under xvfb-run";
#ifdef QEL_CONTRACT_TRANSPORT_channel
    // Else the runtime would quietly take the handler's way.
    const std::filesystem::path module =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "web-extensions" /
        "libqel-web-extension.so";
    // A missing module is recorded as a failure, yet nullopt is still returned, so the test goes
    // on and fails visibly instead of being skipped.
    EXPECT_TRUE(std::filesystem::exists(module)) << "no module at " << module;
#endif
    return std::nullopt;
  }
  static std::unique_ptr<Runtime> make() {
    Result<std::unique_ptr<Runtime>> runtime = gtk::create_runtime("qel-contract");
    if (!runtime) {
      // A null return makes SetUp's ASSERT_NE stop the test after this failure is reported.
      ADD_FAILURE() << runtime.error();
      return nullptr;
    }
    return std::move(runtime).value();
  }
};

}  // namespace

#ifdef QEL_CONTRACT_TRANSPORT_channel
// The instance is named by transport, so the two builds' results carry different suite names.
INSTANTIATE_TYPED_TEST_SUITE_P(GtkChannel, RuntimeContract, ::testing::Types<GtkRuntime>);
#else
INSTANTIATE_TYPED_TEST_SUITE_P(Gtk, RuntimeContract, ::testing::Types<GtkRuntime>);
#endif

}  // namespace qel::fw::contract
