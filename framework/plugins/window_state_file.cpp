/*
 * Converts window-state records to and from one JSON object keyed by window label, merges a
 * window's current geometry into its saved record, and plans a restore against the connected
 * monitors. Parsing is lenient: the readers accept only the exact JSON type and range, and a
 * member missing any field is dropped whole. The merge keeps the normal size and position while a
 * window is maximized, minimized or full-screen. A restore plan drops a zero size, replaces an
 * unreachable position by centring, and then fits size and position into the work area of the
 * chosen monitor.
 */
#include "window_state_file.h"

#include <algorithm>
#include <limits>

#include "qel/fw/json.h"
#include "qel/fw/plugins.h"

namespace qel::fw::plugins {

namespace {

using OrderedJson = nlohmann::ordered_json;

bool read_u32(const OrderedJson& object, const char* key, uint32_t& out) {
  auto it = object.find(key);
  // Negative numbers and floats are not unsigned in nlohmann's JSON, so they are rejected.
  if (it == object.end() || !it->is_number_unsigned()) return false;
  auto value = it->get<uint64_t>();
  // A value above 4294967295 is refused rather than truncated.
  if (value > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool read_i32(const OrderedJson& object, const char* key, int32_t& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  // nlohmann's parser stores non-negative integers as unsigned, so both kinds are checked against
  // the int32 range; for example 3000000000 fails and -5 passes.
  if (it->is_number_unsigned()) {
    auto value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    out = static_cast<int32_t>(value);
    return true;
  }
  auto value = it->get<int64_t>();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

bool read_bool(const OrderedJson& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// The part of [a, a + la) and [b, b + lb) they share, in pixels.
int64_t overlap(int64_t a, int64_t la, int64_t b, int64_t lb) {
  // Example: [0, 100) and [50, 150) share min(100, 150) - max(0, 50) = 50; disjoint ranges give a
  // negative difference, clamped to 0.
  return std::max<int64_t>(0, std::min(a + la, b + lb) - std::max(a, b));
}

struct Area {
  int64_t x, y, width, height;
};

Area work_area(const Monitor& m) {
  // A zero work width or height means no work area was reported, so the full monitor bounds are
  // used.
  if (m.work_width == 0 || m.work_height == 0) return {m.x, m.y, m.width, m.height};
  return {m.work_x, m.work_y, m.work_width, m.work_height};
}

// The monitor a window at that place is on: the one it overlaps most, else
// the primary one (where a centred window goes).
const Monitor* monitor_for(const WindowStateRecord& r, bool positioned,
                           const std::vector<Monitor>& monitors) {
  const Monitor* best = nullptr;
  // Starting at 0 means only a positive overlap picks a monitor; with strict '>' the earlier of
  // two equal overlaps wins.
  int64_t best_area = 0;
  if (positioned) {
    for (const Monitor& m : monitors) {
      const int64_t area =
          overlap(r.x, r.width, m.x, m.width) * overlap(r.y, r.height, m.y, m.height);
      if (area > best_area) {
        best = &m;
        best_area = area;
      }
    }
  }
  if (best != nullptr) return best;
  for (const Monitor& m : monitors)
    if (m.primary) return &m;
  // With no primary monitor the first one is used; an empty list gives null, and the plan then
  // applies no clamping.
  return monitors.empty() ? nullptr : &monitors.front();
}

}  // namespace

std::string serialize_window_states(const WindowStates& states) {
  // ordered_json keeps insertion order, so labels and members are written in file and record
  // order.
  OrderedJson root = OrderedJson::object();
  for (const auto& [label, r] : states) {
    OrderedJson record = OrderedJson::object();
    record["width"] = r.width;
    record["height"] = r.height;
    record["x"] = r.x;
    record["y"] = r.y;
    record["prev_x"] = r.prev_x;
    record["prev_y"] = r.prev_y;
    record["maximized"] = r.maximized;
    record["visible"] = r.visible;
    record["decorated"] = r.decorated;
    record["fullscreen"] = r.fullscreen;
    root[label] = std::move(record);
  }
  // Invalid UTF-8 in a label is replaced instead of throwing, and non-ASCII text is written as is.
  return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  // With exceptions off, invalid text yields a discarded value, which is not an object, so no
  // records result.
  OrderedJson root = OrderedJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return states;
  for (const auto& item : root.items()) {
    const OrderedJson& object = item.value();
    if (!object.is_object()) continue;
    WindowStateRecord r;
    // The && chain stops at the first bad field, and the partly filled record is not added.
    if (read_u32(object, "width", r.width) && read_u32(object, "height", r.height) &&
        read_i32(object, "x", r.x) && read_i32(object, "y", r.y) &&
        read_i32(object, "prev_x", r.prev_x) && read_i32(object, "prev_y", r.prev_y) &&
        read_bool(object, "maximized", r.maximized) && read_bool(object, "visible", r.visible) &&
        read_bool(object, "decorated", r.decorated) &&
        read_bool(object, "fullscreen", r.fullscreen)) {
      states.emplace_back(item.key(), r);
    }
  }
  return states;
}

// Returns the first matching record; the pointer becomes invalid once the vector grows.
WindowStateRecord* find_record(WindowStates& states, std::string_view label) {
  for (auto& [key, record] : states) {
    if (key == label) return &record;
  }
  return nullptr;
}

WindowStateRecord updated_record(const std::optional<WindowStateRecord>& old,
                                 const WindowGeometry& now, uint32_t flags) {
  WindowStateRecord r;
  if (old) {
    r = *old;
  } else {
    r.width = now.width;
    r.height = now.height;
    r.x = r.prev_x = now.x;
    r.y = r.prev_y = now.y;
    r.maximized = now.maximized;
    r.visible = now.visible;
    r.decorated = now.decorated;
    r.fullscreen = now.fullscreen;
  }
  // Size and position are taken only from a normal window; a window saved maximized at 1920x1080
  // keeps its old normal size in the record.
  const bool normal = !now.maximized && !now.minimized && !now.fullscreen;
  if ((flags & kWindowStateSize) && normal && now.width > 0 && now.height > 0) {
    r.width = now.width;
    r.height = now.height;
  }
  if ((flags & kWindowStatePosition) && normal) {
    r.x = r.prev_x = now.x;
    r.y = r.prev_y = now.y;
  }
  // A minimized window says nothing reliable about maximized, so the old value stays.
  if ((flags & kWindowStateMaximized) && !now.minimized) r.maximized = now.maximized;
  if (flags & kWindowStateVisible) r.visible = now.visible;
  if (flags & kWindowStateDecorations) r.decorated = now.decorated;
  if (flags & kWindowStateFullscreen) r.fullscreen = now.fullscreen;
  return r;
}

bool lies_on_a_monitor(int32_t x, int32_t y, uint32_t width, uint32_t height,
                       const std::vector<Monitor>& monitors) {
  // Enough of the window to grab and move it must show on one monitor.
  const int64_t need_w = std::min<int64_t>(50, std::max<uint32_t>(width, 1));
  const int64_t need_h = std::min<int64_t>(50, std::max<uint32_t>(height, 1));
  for (const Monitor& m : monitors) {
    if (overlap(x, std::max<uint32_t>(width, 1), m.x, m.width) >= need_w &&
        overlap(y, std::max<uint32_t>(height, 1), m.y, m.height) >= need_h) {
      return true;
    }
  }
  return false;
}

RestorePlan plan_restore(const WindowStateRecord& record, uint32_t flags,
                         const std::optional<std::vector<Monitor>>& monitors) {
  RestorePlan plan;
  plan.geometry.width = record.width;
  plan.geometry.height = record.height;
  plan.geometry.x = record.x;
  plan.geometry.y = record.y;
  plan.geometry.maximized = record.maximized;
  plan.geometry.visible = record.visible;
  plan.geometry.decorated = record.decorated;
  plan.geometry.fullscreen = record.fullscreen;
  // Only the low six bits of the flags are carried into the plan.
  plan.apply_flags = flags & 0x3f;
  // A zero saved size is not applied, so the window is not resized to nothing.
  if ((plan.apply_flags & kWindowStateSize) && (record.width == 0 || record.height == 0)) {
    plan.apply_flags &= ~static_cast<uint32_t>(kWindowStateSize);
  }
  if (plan.apply_flags & kWindowStatePosition) {
    // Without a monitor list the position cannot be checked, so it is dropped and the window is
    // centred.
    if (!monitors ||
        !lies_on_a_monitor(record.x, record.y, record.width, record.height, *monitors)) {
      plan.apply_flags &= ~static_cast<uint32_t>(kWindowStatePosition);
      plan.center = true;
    }
  }
  // A size saved on a larger screen, or at a smaller scale, comes back
  // within the work area, and so does the position.
  const Monitor* monitor =
      monitors ? monitor_for(record, (plan.apply_flags & kWindowStatePosition) != 0, *monitors)
               : nullptr;
  if (monitor != nullptr) {
    const Area area = work_area(*monitor);
    const bool sized = (plan.apply_flags & kWindowStateSize) != 0;
    // Example: a saved width of 2560 on a 1920-wide work area becomes 1920; an empty area still
    // allows 1 pixel.
    if (sized) {
      plan.geometry.width = static_cast<uint32_t>(
          std::min<int64_t>(plan.geometry.width, std::max<int64_t>(1, area.width)));
      plan.geometry.height = static_cast<uint32_t>(
          std::min<int64_t>(plan.geometry.height, std::max<int64_t>(1, area.height)));
    }
    if (plan.apply_flags & kWindowStatePosition) {
      // When the size is not applied the window's size is unknown, so only the top-left corner is
      // kept within the area.
      const int64_t width = sized ? plan.geometry.width : 0;
      const int64_t height = sized ? plan.geometry.height : 0;
      // Example: area x 0, width 1920, window width 1000 at x 1500 clamps to 920; the max keeps
      // the upper bound at or above area.x, as std::clamp requires.
      plan.geometry.x = static_cast<int32_t>(std::clamp<int64_t>(
          plan.geometry.x, area.x, std::max(area.x, area.x + area.width - width)));
      plan.geometry.y = static_cast<int32_t>(std::clamp<int64_t>(
          plan.geometry.y, area.y, std::max(area.y, area.y + area.height - height)));
    }
  }
  return plan;
}

}  // namespace qel::fw::plugins
