// XDG desktop entries, as far as the autostart entry needs them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qel::fw::plugins {

// One argument of an Exec line, quoted where the desktop-entry rules require.
std::string quote_exec_argument(std::string_view argument);
// A string value escaped for the entry file (backslash, line breaks, tabs).
std::string escape_entry_value(std::string_view value);

// The autostart entry's text.
std::string autostart_entry_text(std::string_view name, std::string_view executable,
                                 const std::vector<std::string>& args);

// The keys of the [Desktop Entry] group (raw values, not unescaped); later
// duplicates win, other groups and comments are skipped.
std::map<std::string, std::string> read_desktop_entry_group(std::string_view text);

// False when the desktop has switched the entry off (Hidden=true,
// X-GNOME-Autostart-enabled=false).
bool entry_switched_on(std::string_view text);

}  // namespace qel::fw::plugins
