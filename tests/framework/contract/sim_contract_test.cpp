// The runtime contract on the simulated runtime.
#include "qel/fw/sim/sim_os.h"
#include "qel/fw/sim/sim_runtime.h"
#include "runtime_contract.h"

namespace qel::fw::contract {
namespace {

// The simulated runtime's Os outlives every runtime of the process.
sim::SimOs& sim_os() {
  static sim::SimOs* os = new sim::SimOs();
  return *os;
}

struct SimulatedRuntime {
  static constexpr bool kServesPages = false;
  static constexpr bool kTakesSignals = false;
  static std::optional<std::string> unavailable() { return std::nullopt; }
  static std::unique_ptr<Runtime> make() { return std::make_unique<sim::SimRuntime>(sim_os()); }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, RuntimeContract, ::testing::Types<SimulatedRuntime>);

}  // namespace qel::fw::contract
