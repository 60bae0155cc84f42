/*
 * Exit and restart for the application, plus starting programs. start_program calls a starter
 * installed by set_program_starter if one is set, and otherwise posix_spawn. The spawned program
 * gets this process's environment with the restart-parent variable set to this process's id.
 * program_file records the executable path once per application, first during the plugin's setup,
 * and restart reuses it. Both the "exit" and "restart" commands resolve the request before asking
 * the application to exit.
 */
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "command_reply.h"
#include "plugin_util.h"
#include "qel/fw/command_args.h"
#include "qel/fw/invoke.h"
#include "qel/fw/os.h"
#include "qel/fw/plugins.h"
#include "single_instance.h"

extern char** environ;

namespace qel::fw {

namespace {

// Guards starter_override. start_program copies the starter under the lock and calls the copy
// outside it, so a starter may itself call set_program_starter.
std::mutex& starter_mutex() {
  static std::mutex mutex;
  return mutex;
}

ProgramStarter& starter_override() {
  static ProgramStarter starter;
  return starter;
}

Status spawn_program(const ProgramStart& start) {
  std::vector<std::string> env_storage;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Drops any inherited copy of the variable by comparing the name before '='; an entry without
    // '=' compares as a whole. The child thus sees exactly one copy, set to this pid.
    if (text.substr(0, text.find('=')) == plugins::kRestartParentEnv) continue;
    env_storage.emplace_back(text);
  }
  env_storage.push_back(std::string(plugins::kRestartParentEnv) + "=" + std::to_string(::getpid()));
  std::vector<char*> envp;
  // envp and argv point into env_storage and args, which must stay alive until posix_spawn
  // returns.
  for (std::string& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = start.args;
  // With no arguments, the program path becomes argv[0].
  if (args.empty()) args.push_back(start.program.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with an empty signal mask, so signals this thread blocks are not blocked in
  // the new program.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  int error =
      ::posix_spawn(&child, start.program.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) return fail(plugins::os_error_text(error));
  return ok();
}

struct ProgramFile {
  std::filesystem::path path;
};

using plugins::reject;

}  // namespace

void set_program_starter(ProgramStarter starter) {
  std::lock_guard lock(starter_mutex());
  starter_override() = std::move(starter);
}

Status start_program(const ProgramStart& start) {
  ProgramStarter starter;
  {
    std::lock_guard lock(starter_mutex());
    starter = starter_override();
  }
  // A default, empty ProgramStarter selects the real spawn.
  return starter ? starter(start) : spawn_program(start);
}

std::filesystem::path program_file(const AppHandle& app) {
  // Taken once: after an update has replaced the file, the running image's
  // own link names a deleted file.
  if (auto known = managed_state<ProgramFile>(app)) return known->path;
  // The first call stores the path in managed state; every later call returns that stored value.
  store_managed_state(app, ProgramFile{os().current_exe()});
  return managed_state<ProgramFile>(app)->path;
}

Status restart_application(const AppHandle& app) {
  // On a start failure QEL_TRY returns the error before exit_application, so a failed restart
  // leaves this process running.
  QEL_TRY(start_program(ProgramStart{program_file(app), os().command_line_args()}));
  exit_application(app, 0);
  return ok();
}

Plugin process_plugin() {
  return PluginBuilder("process")
      .setup([](const AppHandle& app, const Json*) -> Status {
        // Called during setup so the path is captured before anything can replace the file.
        program_file(app);
        return ok();
      })
      .invoke_handler([](const AppHandle& app, InvokeRequest& request) {
        if (request.command == "exit") {
          auto code = CommandArgs(request).take_i32("code");
          if (!code) return reject(request, code.error());
          // Resolved before exiting so the page receives the reply while the application still
          // runs.
          request.resolver.resolve(nullptr);
          exit_application(app, *code);
          return true;
        }
        if (request.command == "restart") {
          // Same steps as restart_application, except a start failure rejects the request.
          auto started = start_program(ProgramStart{program_file(app), os().command_line_args()});
          if (!started) return reject(request, started.error());
          request.resolver.resolve(nullptr);
          exit_application(app, 0);
          return true;
        }
        return false;
      })
      .build();
}

}  // namespace qel::fw
