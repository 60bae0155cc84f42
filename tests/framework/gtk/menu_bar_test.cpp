/*
 * Checks the conversion of a menu Accelerator (a key name plus ctrl, alt and shift flags) into a
 * GTK key value and modifier mask. It also checks the label and accelerator of predefined menu
 * items. Alt maps to GDK_MOD1_MASK, "R" to the lowercase GDK_KEY_r, and spelled names such as
 * "Plus" and "PageDown" to their GDK keys. An unknown name or a function key past the supported
 * range gives no result.
 */
#include "menu_bar.h"

#include <gtest/gtest.h>

namespace qel::fw::gtk {
namespace {

// All modifiers are off unless passed, so accel("PageDown") expects a mask of 0.
Accelerator accel(std::string key, bool ctrl = false, bool alt = false, bool shift = false) {
  Accelerator a;
  a.ctrl = ctrl;
  a.alt = alt;
  a.shift = shift;
  a.key = std::move(key);
  return a;
}

TEST(GtkAccelerator, KeysAndModifiers) {
  struct Case {
    Accelerator accelerator;
    guint key;
    guint modifiers;
  };
  const Case cases[] = {
      {accel("R", true), GDK_KEY_r, GDK_CONTROL_MASK},
      {accel("Left", false, true), GDK_KEY_Left, GDK_MOD1_MASK},
      {accel("Right", false, true), GDK_KEY_Right, GDK_MOD1_MASK},
      {accel("F5", true, false, true), GDK_KEY_F5, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {accel("Plus", true), GDK_KEY_plus, GDK_CONTROL_MASK},
      {accel("PageDown"), GDK_KEY_Page_Down, 0},
      {accel("0", true), GDK_KEY_0, GDK_CONTROL_MASK},
  };
  for (const Case& c : cases) {
    const std::optional<GtkAccel> keys = to_gtk_accelerator(c.accelerator);
    ASSERT_TRUE(keys) << c.accelerator.key;
    EXPECT_EQ(keys->key, c.key) << c.accelerator.key;
    EXPECT_EQ(static_cast<guint>(keys->modifiers), c.modifiers) << c.accelerator.key;
  }
  EXPECT_FALSE(to_gtk_accelerator(accel("NoSuchKey", true)));
  EXPECT_FALSE(to_gtk_accelerator(accel("F25", true)));
}

// Minimize has no standard accelerator, so predefined_accelerator returns an empty optional for
// it.
TEST(GtkAccelerator, StandardItems) {
  EXPECT_EQ(predefined_label(PredefinedMenuItem::SelectAll), "Select All");
  const std::optional<Accelerator> quit = predefined_accelerator(PredefinedMenuItem::Quit);
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->ctrl);
  EXPECT_EQ(quit->key, "Q");
  EXPECT_FALSE(predefined_accelerator(PredefinedMenuItem::Minimize));
}

}  // namespace
}  // namespace qel::fw::gtk
