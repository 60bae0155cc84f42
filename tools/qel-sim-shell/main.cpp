// qel-sim-shell: the system's program_entry() on the simulated runtime, driven
// by a line-based script, so that process tests can check exit codes, the
// standard error stream and the smoke log without a display.
//
//   qel-sim-shell SCRIPT [PROGRAM-ARGS...]
//   QEL_SIM_SCRIPT=SCRIPT qel-sim-shell [PROGRAM-ARGS...]      ("-" reads stdin)
//
// The program sees the real environment, the command line [argv0,
// PROGRAM-ARGS...], real files and sockets, and virtual time. Its exits are
// real: when it exits, "SIM exit <code>" goes to stdout and this process ends
// with that code at once (later script lines do not run). Its stderr is passed
// through. When the script ends with the program still running, "SIM end
// running" goes to stdout and the exit code is 0. A script error (a failed
// expectation, an event that found no loop or window, a timeout) writes
// "qel-sim-shell: line N: ..." to stderr and ends with code 70.
// QEL_SIM_TIMEOUT_MS bounds every wait (real time, default 10000).
// QEL_SIM_FAIL_THREAD_WITH_STACK=TEXT makes every thread with a chosen stack
// size fail to start with TEXT.
//
// Script: one command per line; "#" starts a comment line; words are separated
// by spaces, and the last argument of a command takes the rest of the line.
// Event commands first wait for the ready event.
//   wait-ready                     setup step ran, Ready delivered
//   wait-idle                      loop idle, every known thread asleep or ended
//   wait-sleepers N                at least N threads asleep in virtual time
//   advance SECONDS                move virtual time (decimals allowed)
//   page-load WIN URL              page load started, then finished
//   page-start WIN URL | page-finish WIN URL
//   title WIN TEXT                 document title changed
//   navigate WIN URL               the page navigates; prints "SIM nav allow|deny"
//   new-window WIN URL             window.open / target link
//   download WIN URL PROPOSED      prints "SIM download <path>" or "SIM download cancel"
//   download-done WIN URL PATH ok|failed
//   close WIN                      title-bar close
//   minimize WIN                   the user minimizes the window
//   menu ID                        an application-menu item chosen
//   tray-click BUTTON [up|down]    left|right|middle; without a state: press and release
//   tray-double-click BUTTON
//   tray-menu ID                   a tray-menu item chosen
//   notify-click INDEX ARGS        activate notification INDEX (0-based) on another thread
//   invoke WIN ORIGIN COMMAND JSON          a page command with the launch's invoke key;
//   invoke-with-key KEY WIN ORIGIN COMMAND JSON      ... or with KEY
//                                  prints "SIM reply ok <json>", "SIM reply err <json>" or "SIM
//                                  reply none"
//   fail-open TEXT | fail-open off the desktop opener fails with TEXT (or works again)
//   fail-notify TEXT | fail-notify off
//   expect-exit                    wait for the program to exit (the process then ends)
//   expect-running                 the program has not exited
//   expect-visible WIN yes|no
//   expect-url WIN URL             the web view's current address
//   expect-opened URL              the desktop opener was asked for URL (at any time)
//   wait-smoke TEXT                wait until the smoke log ($QEL_SMOKE_LOG) has a line containing
//   TEXT sleep-real MS                  real sleep (for other processes) dump print the models
//   ("SIM window ...", "SIM tray ...", ...)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "qel/base/json_text.h"
#include "qel/fw/os.h"
#include "qel/fw/sim/driver.h"
#include "qel/shell/entry.h"

namespace {

using qel::fw::sim::Driver;
namespace fw = qel::fw;

constexpr int kScriptError = 70;

[[noreturn]] void script_error(std::size_t line, const std::string& what) {
  std::cout.flush();
  fw::real_os().print_to_stderr("qel-sim-shell: line " + std::to_string(line) + ": " + what + "\n");
  fw::real_os().exit_process(kScriptError);
  std::abort();
}

// The first word of `rest`, which loses it and the spaces after it.
std::string next_word(std::string& rest) {
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string::npos) {
    rest.clear();
    return {};
  }
  const std::size_t end = rest.find(' ', start);
  std::string word = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
  rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  return word;
}

std::string rest_of_line(std::string& rest) {
  const std::size_t start = rest.find_first_not_of(' ');
  std::string text = start == std::string::npos ? std::string() : rest.substr(start);
  rest.clear();
  return text;
}

std::string yes_no(bool value) {
  return value ? "yes" : "no";
}

class Script {
 public:
  Script(Driver& sim, std::chrono::milliseconds timeout) : sim_(sim), timeout_(timeout) {}

  void run(std::istream& input) {
    std::string text;
    while (std::getline(input, text)) {
      ++line_;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      std::string rest = text;
      const std::string command = next_word(rest);
      if (command.empty() || command.front() == '#') continue;
      execute(command, rest);
      std::cout.flush();
    }
  }

 private:
  std::string need_word(std::string& rest, const char* what) {
    std::string word = next_word(rest);
    if (word.empty()) fail(std::string("missing ") + what);
    return word;
  }
  std::string need_rest(std::string& rest, const char* what) {
    std::string text = rest_of_line(rest);
    if (text.empty()) fail(std::string("missing ") + what);
    return text;
  }
  [[noreturn]] void fail(const std::string& what) { script_error(line_, what); }
  void check(bool ok, const std::string& command) {
    if (!ok) fail(command + " failed (no running loop, no such window, or a timeout)");
  }
  void ready() {
    if (!sim_.wait_ready()) fail("the program did not get ready");
  }

  fw::MouseButton button(const std::string& name) {
    if (name == "left") return fw::MouseButton::Left;
    if (name == "right") return fw::MouseButton::Right;
    if (name == "middle") return fw::MouseButton::Middle;
    fail("unknown mouse button " + name);
  }

  void invoke(std::string& rest, std::optional<std::string> key) {
    fw::sim::IpcCall call;
    call.window = need_word(rest, "window");
    call.origin = need_word(rest, "origin");
    call.command = need_word(rest, "command");
    const std::string json = rest_of_line(rest);
    if (json.empty()) {
      call.payload = fw::Json::object();
    } else {
      qel::Result<qel::fw::Json> payload = qel::read_json(json);
      if (!payload) fail("bad JSON: " + payload.error());
      call.payload = std::move(payload).value();
    }
    call.invoke_key = std::move(key);
    ready();
    const std::optional<fw::InvokeResponse> reply = sim_.invoke(call);
    if (!reply) {
      std::cout << "SIM reply none\n";
    } else {
      std::cout << "SIM reply " << (reply->ok ? "ok " : "err ") << reply->value.dump() << "\n";
    }
  }

  void wait_smoke(const std::string& text) {
    const std::optional<std::string> path = fw::real_os().read_env_var("QEL_SMOKE_LOG");
    if (!path || path->empty()) fail("QEL_SMOKE_LOG is not set");
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      std::ifstream file(*path);
      std::string entry;
      while (std::getline(file, entry))
        if (entry.find(text) != std::string::npos) return;
      if (std::chrono::steady_clock::now() >= deadline) fail("no smoke line with \"" + text + "\"");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void dump(const std::string&, std::string&) {
    for (const fw::sim::WindowState& window : sim_.runtime().windows()) {
      std::cout << "SIM window " << window.label << " destroyed=" << yes_no(window.destroyed)
                << " visible=" << yes_no(window.visible)
                << " minimized=" << yes_no(window.minimized)
                << " focused=" << yes_no(window.focused) << " url=" << window.current_url
                << " navigations=" << window.navigations.size() << " reloads=" << window.reloads
                << " scripts=" << window.scripts.size() << "\n";
      for (const std::string& script : window.scripts) std::cout << "SIM script " << script << "\n";
    }
    for (const fw::sim::TrayState& tray : sim_.trays())
      std::cout << "SIM tray " << tray.spec.id << " tooltip=" << tray.spec.tooltip.value_or("")
                << " menu-openings=" << tray.menu_openings << "\n";
    std::cout << "SIM notifications " << sim_.notifications().size() << "\n";
    for (const fw::sim::OpenRecord& opened : sim_.opened())
      std::cout << "SIM opened " << opened.target << "\n";
  }

  // One command of the script: its name and the rest of its line.
  using Command = void (Script::*)(const std::string& command, std::string& rest);

  void execute(const std::string& command, std::string& rest) {
    static const std::map<std::string, Command, std::less<>> kCommands = {
        {"wait-ready", &Script::wait_ready},
        {"wait-idle", &Script::wait_idle},
        {"wait-sleepers", &Script::wait_sleepers},
        {"advance", &Script::advance},
        {"page-load", &Script::page_event},
        {"page-start", &Script::page_event},
        {"page-finish", &Script::page_event},
        {"title", &Script::title},
        {"navigate", &Script::navigate},
        {"new-window", &Script::new_window},
        {"download", &Script::download},
        {"download-done", &Script::download_done},
        {"close", &Script::close},
        {"minimize", &Script::minimize},
        {"menu", &Script::menu},
        {"tray-click", &Script::tray_click},
        {"tray-double-click", &Script::tray_click},
        {"tray-menu", &Script::tray_menu},
        {"notify-click", &Script::notify_click},
        {"invoke", &Script::invoke_without_key},
        {"invoke-with-key", &Script::invoke_with_key},
        {"fail-open", &Script::fail_next},
        {"fail-notify", &Script::fail_next},
        {"expect-exit", &Script::expect_exit},
        {"expect-running", &Script::expect_running},
        {"expect-visible", &Script::expect_visible},
        {"expect-url", &Script::expect_url},
        {"expect-opened", &Script::expect_opened},
        {"wait-smoke", &Script::wait_smoke_line},
        {"sleep-real", &Script::sleep_real},
        {"dump", &Script::dump},
    };
    const auto found = kCommands.find(command);
    if (found == kCommands.end()) fail("unknown command " + command);
    (this->*found->second)(command, rest);
  }

  void wait_ready(const std::string&, std::string&) { ready(); }

  void wait_idle(const std::string& command, std::string&) { check(sim_.wait_idle(), command); }

  void wait_sleepers(const std::string& command, std::string& rest) {
    check(sim_.wait_sleepers(std::stoul(need_word(rest, "count"))), command);
  }

  void advance(const std::string& command, std::string& rest) {
    const double seconds = std::stod(need_word(rest, "seconds"));
    if (seconds < 0) fail("time only moves forward");
    ready();
    check(sim_.advance(
              std::chrono::duration_cast<fw::Duration>(std::chrono::duration<double>(seconds))),
          command);
  }

  // page-load, page-start, page-finish.
  void page_event(const std::string& command, std::string& rest) {
    const std::string window = need_word(rest, "window");
    const std::string url = need_rest(rest, "url");
    ready();
    if (command == "page-load") {
      check(sim_.load_page(window, url), command);
    } else {
      check(sim_.page_load(
                window, url,
                command == "page-start" ? fw::PageLoadEvent::Started : fw::PageLoadEvent::Finished),
            command);
    }
  }

  void title(const std::string& command, std::string& rest) {
    const std::string window = need_word(rest, "window");
    const std::string text = rest_of_line(rest);
    ready();
    check(sim_.title_changed(window, text), command);
  }

  void navigate(const std::string& command, std::string& rest) {
    const std::string window = need_word(rest, "window");
    const std::string url = need_rest(rest, "url");
    ready();
    const std::optional<bool> answer = sim_.navigate(window, url);
    check(answer.has_value(), command);
    std::cout << "SIM nav " << (*answer ? "allow" : "deny") << "\n";
  }

  void new_window(const std::string& command, std::string& rest) {
    const std::string window = need_word(rest, "window");
    const std::string url = need_rest(rest, "url");
    ready();
    check(sim_.new_window(window, url), command);
  }

  void download(const std::string&, std::string& rest) {
    const std::string window = need_word(rest, "window");
    const std::string url = need_word(rest, "url");
    const std::string proposed = need_rest(rest, "proposed path");
    ready();
    const std::optional<std::filesystem::path> destination = sim_.download(window, url, proposed);
    std::cout << "SIM download " << (destination ? destination->string() : "cancel") << "\n";
  }

  void download_done(const std::string& command, std::string& rest) {
    const std::string window = need_word(rest, "window");
    const std::string url = need_word(rest, "url");
    const std::string path = need_word(rest, "path");
    const std::string outcome = need_word(rest, "ok|failed");
    ready();
    check(sim_.download_finished(window, url, std::filesystem::path(path), outcome == "ok"),
          command);
  }

  void close(const std::string& command, std::string& rest) {
    const std::string window = need_word(rest, "window");
    ready();
    check(sim_.close(window), command);
  }

  void minimize(const std::string& command, std::string& rest) {
    const std::string window = need_word(rest, "window");
    ready();
    check(sim_.minimize(window), command);
  }

  void menu(const std::string& command, std::string& rest) {
    const std::string id = need_word(rest, "item id");
    ready();
    check(sim_.menu(id), command);
  }

  // tray-click BUTTON [up|down], tray-double-click BUTTON.
  void tray_click(const std::string& command, std::string& rest) {
    const fw::MouseButton pressed = button(need_word(rest, "button"));
    const std::string state = next_word(rest);
    ready();
    fw::TrayIconEvent event;
    event.button = pressed;
    if (command == "tray-double-click") {
      event.kind = fw::TrayIconEventKind::DoubleClick;
      check(sim_.tray_event(event), command);
    } else if (state.empty()) {
      check(sim_.tray_click(pressed), command);
    } else {
      if (state != "up" && state != "down") fail("the state is up or down");
      event.state = state == "up" ? fw::MouseButtonState::Up : fw::MouseButtonState::Down;
      check(sim_.tray_event(event), command);
    }
  }

  void tray_menu(const std::string& command, std::string& rest) {
    const std::string id = need_word(rest, "item id");
    ready();
    check(sim_.tray_menu(id), command);
  }

  void notify_click(const std::string& command, std::string& rest) {
    const std::size_t index = std::stoul(need_word(rest, "index"));
    const std::string arguments = rest_of_line(rest);
    ready();
    check(sim_.activate_notification(index, arguments), command);
  }

  void invoke_without_key(const std::string&, std::string& rest) { invoke(rest, std::nullopt); }

  void invoke_with_key(const std::string&, std::string& rest) {
    std::string key = need_word(rest, "key");
    invoke(rest, std::move(key));
  }

  // fail-open, fail-notify: TEXT, or "off".
  void fail_next(const std::string& command, std::string& rest) {
    const std::string text = need_rest(rest, "text or off");
    const std::optional<std::string> error =
        text == "off" ? std::nullopt : std::optional<std::string>(text);
    if (command == "fail-open") {
      sim_.runtime().fail_open_with_system(error);
    } else {
      sim_.runtime().fail_show_notification(error);
    }
  }

  void expect_exit(const std::string&, std::string&) {
    sim_.wait_exit();
    // A real exit ends this process in the exit hook; getting here means none came.
    fail("the program did not exit");
  }

  void expect_running(const std::string&, std::string&) {
    if (!sim_.running()) fail("the program is not running");
  }

  void expect_visible(const std::string&, std::string& rest) {
    const std::string window = need_word(rest, "window");
    const std::string want = need_word(rest, "yes|no");
    const std::optional<fw::sim::WindowState> state = sim_.window(window);
    if (!state) fail("no window " + window);
    if (yes_no(state->visible) != want) fail(window + " visible=" + yes_no(state->visible));
  }

  void expect_url(const std::string&, std::string& rest) {
    const std::string window = need_word(rest, "window");
    const std::string url = need_rest(rest, "url");
    const std::optional<fw::sim::WindowState> state = sim_.window(window);
    if (!state) fail("no window " + window);
    if (state->current_url != url) fail(window + " is at " + state->current_url);
  }

  void expect_opened(const std::string&, std::string& rest) {
    const std::string url = need_rest(rest, "url");
    bool found = false;
    for (const fw::sim::OpenRecord& opened : sim_.opened()) found = found || opened.target == url;
    if (!found) fail("the desktop was not asked to open " + url);
  }

  void wait_smoke_line(const std::string&, std::string& rest) {
    wait_smoke(need_rest(rest, "text"));
  }

  void sleep_real(const std::string&, std::string& rest) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(need_word(rest, "ms"))));
  }

  Driver& sim_;
  std::chrono::milliseconds timeout_;
  std::size_t line_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> program_args{argc > 0 ? argv[0] : "qel-sim-shell"};
  std::optional<std::string> script_path = fw::real_os().read_env_var("QEL_SIM_SCRIPT");
  int first_arg = 1;
  if (!script_path) {
    if (argc < 2) {
      std::cerr << "usage: qel-sim-shell SCRIPT [PROGRAM-ARGS...] (or QEL_SIM_SCRIPT=SCRIPT)\n";
      return kScriptError;
    }
    script_path = argv[1];
    first_arg = 2;
  }
  for (int i = first_arg; i < argc; ++i) program_args.emplace_back(argv[i]);

  std::ifstream file;
  std::istream* input = &std::cin;
  if (*script_path != "-") {
    file.open(*script_path);
    if (!file) {
      std::cerr << "qel-sim-shell: cannot read " << *script_path << "\n";
      return kScriptError;
    }
    input = &file;
  }

  std::chrono::milliseconds timeout{10000};
  if (std::optional<std::string> value = fw::real_os().read_env_var("QEL_SIM_TIMEOUT_MS")) {
    try {
      timeout = std::chrono::milliseconds(std::stoul(*value));
    } catch (const std::exception&) {
      std::cerr << "qel-sim-shell: QEL_SIM_TIMEOUT_MS is not a number\n";
      return kScriptError;
    }
  }

  fw::sim::Options options;
  options.args = std::move(program_args);
  options.inherit_env = true;
  options.temp_home = false;
  options.echo_stderr = true;
  options.timeout = timeout;
  options.on_exit = [](int code) {
    std::cout << "SIM exit " << code << "\n";
    std::cout.flush();
    fw::real_os().exit_process(code);
  };

  Driver sim(std::move(options));
  // The context thread of the start-up cannot be created (the 101 end).
  if (std::optional<std::string> error =
          fw::real_os().read_env_var("QEL_SIM_FAIL_THREAD_WITH_STACK"))
    sim.os().fail_spawn_thread_with_stack(*error);
  sim.start([] { qel::program_entry(); });
  Script(sim, timeout).run(*input);
  std::cout << "SIM end running\n";
  std::cout.flush();
  // The program still runs: end the process without tearing it down.
  fw::real_os().exit_process(0);
}
