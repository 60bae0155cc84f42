/*
 * Manages the launch-at-log-in desktop entry and exposes it as the "autostart" plugin. The
 * plugin's setup builds an AutostartManager from the product name, the path helper's autostart
 * folder, the running executable and the captured launch arguments, then stores it in the
 * application state. Its invoke handler looks the manager up again for each "enable", "disable" or
 * "is_enabled" command. enable writes the text built by autostart_entry_text, disable unlinks the
 * file, and is_enabled parses it with read_desktop_entry_group. Each of the three checks the
 * product name first, because that name becomes the file name.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop_entry.h"
#include "plugin_util.h"
#include "qel/base/text.h"
#include "qel/fw/invoke.h"
#include "qel/fw/os.h"
#include "qel/fw/plugins.h"

namespace qel::fw {

namespace plugins {

// A percent sign is doubled before anything else, so `50%` yields `50%%` and the reader never
// takes it for a field code such as `%u`.
std::string quote_exec_argument(std::string_view argument) {
  // Reserved characters force quoting; inside the quotes `"`, `` ` ``, `$`
  // and `\` take a backslash.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string field;
  for (char c : argument) {
    if (c == '%') {
      field += "%%";  // not a field code
    } else {
      field.push_back(c);
    }
  }
  // An empty argument still gets quoted and becomes `""`, so it stays a separate argument on the
  // Exec line instead of vanishing. For example, `a b` holds a space and becomes `"a b"`, while
  // `--hidden` is returned bare.
  if (!field.empty() && field.find_first_of(kReserved) == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// Only the backslash, newline, tab and carriage return are rewritten; every other byte is copied
// through unchanged.
std::string escape_entry_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string autostart_entry_text(std::string_view name, std::string_view executable,
                                 const std::vector<std::string>& args) {
  // Quoting comes first and the value escape after it: a reader undoes them
  // in the opposite order.
  std::string exec = quote_exec_argument(executable);
  // For example, executable `/opt/My App/run` with args {"--min"} gives `"/opt/My App/run" --min`.
  // A `$` in a path is first quoted as `\$`, and the value escape then turns that into `\\$`.
  for (const std::string& arg : args) exec += " " + quote_exec_argument(arg);
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + escape_entry_value(name) + "\n";
  text += "Exec=" + escape_entry_value(exec) + "\n";
  text += "Terminal=false\n";
  text += "StartupNotify=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

// Blank lines and `#` comments are skipped, as is every key outside [Desktop Entry]. A key line
// without `=` is dropped, and a repeated key overwrites the earlier one.
std::map<std::string, std::string> read_desktop_entry_group(std::string_view text) {
  std::map<std::string, std::string> keys;
  bool in_group = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no newline left, this line takes the rest of the text and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Strips one trailing carriage return, so files with CRLF line endings parse the same as LF
    // ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_start(line, kSpaceOrTab);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_end(line.substr(0, eq), kSpaceOrTab);
    const std::string_view value = trim_start(line.substr(eq + 1), kSpaceOrTab);
    keys[std::string(key)] = std::string(value);
  }
  return keys;
}

// A missing key counts as switched on. Only the exact values `true` and `false` match, so
// `Hidden=True` leaves the entry on.
bool entry_switched_on(std::string_view text) {
  auto keys = read_desktop_entry_group(text);
  auto is = [&](const char* key, std::string_view value) {
    auto it = keys.find(key);
    return it != keys.end() && it->second == value;
  };
  return !is("Hidden", "true") && !is("X-GNOME-Autostart-enabled", "false");
}

}  // namespace plugins

AutostartManager::AutostartManager(std::string product_name, std::filesystem::path autostart_dir,
                                   std::filesystem::path executable,
                                   std::vector<std::string> launch_args)
    : product_name_(std::move(product_name)),
      autostart_dir_(std::move(autostart_dir)),
      executable_(std::move(executable)),
      launch_args_(std::move(launch_args)) {}

std::filesystem::path AutostartManager::entry_path() const {
  return autostart_dir_ / (product_name_ + ".desktop");
}

namespace {

// The name becomes `<name>.desktop` inside the autostart folder. A `/` would place the file in
// another folder, and `.` or `..` would give `..desktop` or `...desktop`.
Status check_product_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return fail("invalid product name for the autostart entry: " + name);
  }
  return ok();
}

}  // namespace

Status AutostartManager::enable() const {
  QEL_TRY(check_product_name(product_name_));
  // The autostart folder may not exist yet, so it is created before the file is written with mode
  // 0644.
  QEL_TRY(os().make_dirs(autostart_dir_));
  return plugins::write_file_atomically(
      entry_path(),
      plugins::autostart_entry_text(product_name_, executable_.string(), launch_args_), 0644);
}

Status AutostartManager::disable() const {
  QEL_TRY(check_product_name(product_name_));
  // With no entry present, unlink fails and the ENOENT text is returned as the error.
  if (::unlink(entry_path().c_str()) != 0) return fail(plugins::os_error_text(errno));
  return ok();
}

Result<bool> AutostartManager::is_enabled() const {
  QEL_TRY(check_product_name(product_name_));
  // Only a folder that cannot be read is an error; no folder means no entry.
  struct stat folder {};
  if (::stat(autostart_dir_.c_str(), &folder) != 0) {
    if (errno == ENOENT) return false;
    return fail(plugins::os_error_text(errno));
  }
  // A path that exists but is not a folder is an error, not "disabled".
  if (!S_ISDIR(folder.st_mode)) return fail(plugins::os_error_text(ENOTDIR));
  // An entry that cannot be read, or is not a file (a folder, a symlink
  // loop), counts as absent.
  struct stat entry {};
  if (::stat(entry_path().c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
  // The read passes 1 << 20 bytes as the limit to read_file, and any failed read counts as "not
  // enabled".
  Result<std::string> text = plugins::read_file(entry_path(), 1 << 20);
  if (!text) return false;
  return plugins::entry_switched_on(*text);
}

namespace {

// Resolves with null on success, or rejects with the status's error text.
void answer_status(InvokeRequest& request, const Status& status) {
  if (status) {
    request.resolver.resolve(nullptr);
  } else {
    request.resolver.reject(status.error());
  }
}

}  // namespace

Plugin autostart_plugin(std::vector<std::string> launch_args) {
  return PluginBuilder("autostart")
      .setup([launch_args](const AppHandle& app, const Json*) -> Status {
        QEL_TRY_ASSIGN(std::filesystem::path dir, app.path().autostart_dir());
        store_managed_state(app, AutostartManager(app.product().name, std::move(dir),
                                                  os().current_exe(), launch_args));
        return ok();
      })
      .invoke_handler([](const AppHandle& app, InvokeRequest& request) {
        // When setup stored no manager, each of the three commands is rejected with "autostart is
        // not set up".
        const AutostartManager* manager = autostart_manager(app);
        if (request.command == "enable") {
          answer_status(request,
                        manager ? manager->enable() : Status(fail("autostart is not set up")));
          return true;
        }
        if (request.command == "disable") {
          answer_status(request,
                        manager ? manager->disable() : Status(fail("autostart is not set up")));
          return true;
        }
        if (request.command == "is_enabled") {
          Result<bool> enabled =
              manager ? manager->is_enabled() : Result<bool>(fail("autostart is not set up"));
          if (enabled) {
            request.resolver.resolve(*enabled);
          } else {
            request.resolver.reject(enabled.error());
          }
          return true;
        }
        // Returning false tells the caller this request was not answered here.
        return false;
      })
      .build();
}

const AutostartManager* autostart_manager(const AppHandle& app) {
  return managed_state<AutostartManager>(app).get();
}

}  // namespace qel::fw
