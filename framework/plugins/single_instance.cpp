/*
 * Wires the single-instance claim into the application. Setup builds the config from the runtime
 * folder, the application identifier and any restart parent, then claims the instance. A launch
 * that was handed over makes this process exit with code 0. Otherwise the listener starts, each
 * hand-over is posted to the main thread for the user's handler, and handler and listener are kept
 * in managed state. On the Exit event the listener stops listening. deliver_second_instance
 * reaches the same handler directly, with no token.
 */
#include "single_instance.h"

#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <mutex>

#include "qel/fw/os.h"
#include "qel/fw/plugins.h"

namespace qel::fw {

namespace {

struct SingleInstanceState {
  SecondInstanceHandler handler;
  std::shared_ptr<plugins::InstanceListener> listener;
};

std::optional<pid_t> restart_parent() {
  auto text = os().read_env_var(plugins::kRestartParentEnv);
  if (!text) return std::nullopt;
  // Only our own process's environment is ours to change; the simulated one is the test's.
  if (&os() == &real_os()) ::unsetenv(plugins::kRestartParentEnv);
  long pid = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
  // The whole text must be a decimal number. "123abc", an empty value, 0 and 1 all give no parent
  // to wait for.
  if (error != std::errc() || end != text->data() + text->size() || pid <= 1) return std::nullopt;
  return static_cast<pid_t>(pid);
}

void call_handler_on_main(const std::weak_ptr<detail::AppCore>& weak,
                          const SecondInstanceHandler& handler, plugins::HandOver message) {
  // A weak pointer keeps the listener thread from holding the application alive. Once the core is
  // gone, hand-overs are dropped.
  auto core = weak.lock();
  if (!core || !handler) return;
  AppHandle app(std::move(core));
  post_to_main_thread(app, [app, handler, message = std::move(message)]() mutable {
    // Whatever the handler brings forward may use the launch's token.
    if (!message.activation_token.empty())
      set_activation_token(app, std::move(message.activation_token));
    handler(app, std::move(message.args), std::move(message.cwd));
  });
}

}  // namespace

Plugin single_instance_plugin(SecondInstanceHandler handler) {
  return PluginBuilder("single-instance")
      .setup([handler](const AppHandle& app, const Json*) -> Status {
        QEL_TRY_ASSIGN(std::filesystem::path dir, app.path().runtime_dir());
        plugins::SingleInstanceConfig config;
        config.dir = std::move(dir);
        config.identifier = app.config().identity.identifier;
        config.wait_for_pid = restart_parent();
        plugins::HandOver self{os().command_line_args(), os().current_dir().string(),
                               launch_activation_token(app).value_or("")};
        QEL_TRY_ASSIGN(auto listener, plugins::claim_single_instance(config, self));
        if (!listener) os().exit_process(0);

        // Shared ownership lets the managed state keep the listener, and with it the held lock,
        // alive after setup returns.
        std::shared_ptr<plugins::InstanceListener> shared(std::move(listener));
        std::weak_ptr<detail::AppCore> weak = app.core_ptr();
        // This callback runs on the listener thread and captures only the weak core and the
        // handler.
        QEL_TRY(shared->start([weak, handler](plugins::HandOver message) {
          call_handler_on_main(weak, handler, std::move(message));
        }));
        store_managed_state(app, SingleInstanceState{handler, shared});
        return ok();
      })
      .on_event([](const AppHandle& app, const RunEvent& event) {
        // Only stopping happens here; the lock is released when the listener is destroyed.
        if (event.kind != RunEventKind::Exit) return;
        if (auto state = managed_state<SingleInstanceState>(app); state && state->listener) {
          state->listener->stop();
        }
      })
      .build();
}

void deliver_second_instance(const AppHandle& app, std::vector<std::string> args, std::string cwd) {
  auto state = managed_state<SingleInstanceState>(app);
  if (!state || !state->handler) return;
  // The token is left empty, so set_activation_token is skipped for this delivery.
  call_handler_on_main(app.core_ptr(), state->handler,
                       plugins::HandOver{std::move(args), std::move(cwd), {}});
}

}  // namespace qel::fw
