// The window-state record and its file form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/fw/window.h"

namespace qel::fw::plugins {

struct WindowStateRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  // The position before the window was last maximized.
  int32_t prev_x = 0;
  int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowStateRecord&) const = default;
};

// By window label, in file order.
using WindowStates = std::vector<std::pair<std::string, WindowStateRecord>>;

// One JSON object keyed by label, members in the record's order, two-space
// indentation.
std::string serialize_window_states(const WindowStates& states);
// A file that is not JSON, or not an object, gives no records; a member that
// is not a whole record is skipped.
WindowStates parse_window_states(std::string_view text);

WindowStateRecord* find_record(WindowStates& states, std::string_view label);

// The record after a save with `flags` of a window that is now at `now`. A
// maximized, minimized or full-screen window keeps its normal size and
// position from `old`, so that a restore can give them back.
WindowStateRecord updated_record(const std::optional<WindowStateRecord>& old,
                                 const WindowGeometry& now, uint32_t flags);

struct RestorePlan {
  WindowGeometry geometry;
  uint32_t apply_flags = 0;
  bool center = false;  // the saved position lies on no connected monitor
};

// What to apply to a window for `record` and `flags`; a position is kept only
// when the window would be reachable on one of `monitors`.
RestorePlan plan_restore(const WindowStateRecord& record, uint32_t flags,
                         const std::optional<std::vector<Monitor>>& monitors);

bool lies_on_a_monitor(int32_t x, int32_t y, uint32_t width, uint32_t height,
                       const std::vector<Monitor>& monitors);

}  // namespace qel::fw::plugins
