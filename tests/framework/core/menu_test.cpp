// Accelerator texts and the menus the framework builds.
#include "qel/fw/menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qel::fw {
namespace {

// Fills the struct in its field order (ctrl, alt, shift, super, then key), so the flags here must
// follow that order; keys("F5", true, false, true) is Ctrl+Shift+F5.
Accelerator keys(std::string key, bool ctrl = false, bool alt = false, bool shift = false,
                 bool super = false) {
  return Accelerator{ctrl, alt, shift, super, std::move(key)};
}

TEST(Accelerator, ParsesModifiersAndKeys) {
  // Each text is paired with its expected parse. CmdOrCtrl, CommandOrControl, Ctrl and Control set
  // ctrl; Alt and Option set alt; Super, Cmd and Meta set super. A lower-case letter comes out
  // upper-case ("r" becomes "R"), "Ctrl++" equals "Ctrl+Plus", and spaces around parts are
  // ignored.
  const std::vector<std::pair<std::string, Accelerator>> cases = {
      {"CmdOrCtrl+R", keys("R", true)},
      {"CommandOrControl+r", keys("R", true)},
      {"Ctrl+Shift+F5", keys("F5", true, false, true)},
      {"Control+F24", keys("F24", true)},
      {"Alt+Left", keys("Left", false, true)},
      {"Option+Right", keys("Right", false, true)},
      {"alt+up", keys("Up", false, true)},
      {"Super+Down", keys("Down", false, false, false, true)},
      {"Cmd+Enter", keys("Enter", false, false, false, true)},
      {"Meta+Escape", keys("Escape", false, false, false, true)},
      {"Shift+Space", keys("Space", false, false, true)},
      {"Tab", keys("Tab")},
      {"Ctrl+Backspace", keys("Backspace", true)},
      {"Delete", keys("Delete")},
      {"Home", keys("Home")},
      {"End", keys("End")},
      {"PageUp", keys("PageUp")},
      {"Shift+PageDown", keys("PageDown", false, false, true)},
      {"Ctrl+Plus", keys("Plus", true)},
      {"Ctrl++", keys("Plus", true)},
      {"Ctrl+-", keys("-", true)},
      {"Ctrl+/", keys("/", true)},
      {"Ctrl+1", keys("1", true)},
      {" Ctrl + Z ", keys("Z", true)},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<Accelerator> parsed = parse_accelerator(text);
    // ASSERT_TRUE ends the loop at the first text that fails to parse, so the next line never
    // dereferences an empty optional.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(Accelerator, RejectsWhatIsNotAKeyCombination) {
  // Each text is refused: an empty text, a missing key or modifier, an unknown modifier, function
  // keys outside F1 to F24 or with a leading zero, two keys, a non-ASCII key, an unknown
  // multi-letter key, or modifiers alone.
  for (const char* text : {"", "Ctrl+", "+R", "Ctrl+Hyper+R", "Ctrl+F25", "Ctrl+F0", "Ctrl+F05",
                           "Ctrl+Left+Right", "Ctrl+ß", "Ctrl+RR", "Shift", "Ctrl+Alt"}) {
    EXPECT_FALSE(parse_accelerator(text)) << '"' << text << '"';
  }
}

TEST(Menus, DefaultMenuHasTheFourStandardSubmenus) {
  const Result<Menu> menu = build_default_menu(AppHandle());
  ASSERT_TRUE(menu);
  std::vector<std::string> titles;
  // Every top-level entry must be a submenu; ASSERT_NE stops at the first entry holding another
  // alternative, before it is dereferenced.
  for (const MenuEntry& entry : menu->items) {
    const auto* submenu = std::get_if<Submenu>(&entry.value);
    ASSERT_NE(submenu, nullptr);
    EXPECT_TRUE(submenu->enabled);
    EXPECT_FALSE(submenu->items.empty());
    titles.push_back(submenu->text);
  }
  EXPECT_THAT(titles, ::testing::ElementsAre("File", "Edit", "Window", "Help"));
  // Index 1 is "Edit" by the order checked above. Its first item must be the predefined Undo
  // rather than a custom item.
  const auto& edit = std::get<Submenu>(menu->items[1].value);
  EXPECT_TRUE(std::holds_alternative<PredefinedMenuItem>(edit.items.front().value));
  EXPECT_EQ(std::get<PredefinedMenuItem>(edit.items.front().value), PredefinedMenuItem::Undo);
}

TEST(Menus, ItemsKeepAGoodAcceleratorAndDropABadOne) {
  const Result<MenuItem> reload =
      new_menu_item(AppHandle(), "reload", "Reload", true, "CmdOrCtrl+R");
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->accelerator, keys("R", true));
  // A text that does not parse as an accelerator does not fail item creation. The item is still
  // made, with no accelerator, and enabled=false is kept.
  const Result<MenuItem> odd = new_menu_item(AppHandle(), "odd", "Odd", false, "Ctrl+Nope");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->accelerator, std::nullopt);
  EXPECT_FALSE(odd->enabled);

  Result<Menu> menu = build_default_menu(AppHandle());
  ASSERT_TRUE(menu);
  // The submenu wraps the reload item. Appending puts it after the four standard submenus, so it
  // is the last entry.
  Result<Submenu> go = new_submenu(AppHandle(), "Go", true, {MenuEntry{*reload}});
  ASSERT_TRUE(go);
  ASSERT_TRUE(append_to_menu(*menu, MenuEntry{*go}));
  EXPECT_EQ(std::get<Submenu>(menu->items.back().value).text, "Go");
}

}  // namespace
}  // namespace qel::fw
