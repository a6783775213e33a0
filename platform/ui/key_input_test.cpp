/*
 * Checks the path of a shortcut from its description to a match: menu key names and modifier
 * tokens are parsed, key commands are compared with pressed keys, and shortcuts are written as
 * symbols. The parsing tests are tables of input and expected result, in which std::nullopt or 0
 * marks input that must be refused. The matching test builds its commands with makeKeyCommand from
 * the menu code.
 */
#include "ui/key_input.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/menu.h"

using namespace tarn;
using namespace tarn::ui;

TEST(MenuKeyInput, NamesSingleCharactersAndNothingElse) {
    struct Case {
        const char* name;
        std::optional<std::string> input;
    };
    const Case cases[] = {
        {"Enter", "\r"},
        {"Backspace", "\b"},
        {"Delete", std::string(KeyInput::Delete)},
        {"Escape", std::string(KeyInput::Escape)},
        {"Space", " "},
        {"ArrowUp", std::string(KeyInput::UpArrow)},
        {"ArrowDown", std::string(KeyInput::DownArrow)},
        {"ArrowLeft", std::string(KeyInput::LeftArrow)},
        {"ArrowRight", std::string(KeyInput::RightArrow)},
        {"k", "k"},
        {"K", "K"}, // no change of case
        {",", ","},
        {"č", "č"},
        {"e\xCC\x81", "e\xCC\x81"}, // e + combining acute: one grapheme
        {"enter", std::nullopt},
        {"F5", std::nullopt},
        {"Tab", std::nullopt},
        {"", std::nullopt},
        {"ab", std::nullopt},
    };
    // The name is streamed into the failure message, because every row shares this one assertion.
    for (const auto& c : cases) EXPECT_EQ(menuKeyInput(c.name), c.input) << c.name;
}

// A wrong token inside a valid array is skipped, but one non-string element cancels the whole
// array, so ["cmd", 1] gives 0 although "cmd" comes first.
TEST(MenuKeyModifiers, TokensAreExactAndOnlyArraysOfStringsCount) {
    struct Case {
        const char* json;
        KeyModifierFlags flags;
    };
    const Case cases[] = {
        {R"(["cmd"])", KeyModifier::Command},
        {R"(["cmd","cmd","shift"])", KeyModifier::Command | KeyModifier::Shift},
        {R"(["alt","ctrl"])", KeyModifier::Alternate | KeyModifier::Control},
        {R"(["Cmd"])", 0},
        {R"(["command"])", 0},
        {R"("cmd")", 0},
        {R"(["cmd", 1])", 0},
        {"null", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(menuKeyModifiers(Json::parse(c.json)), c.flags) << c.json;
    // The numeric values are pinned too, so moving a flag to another bit fails here even if all
    // the code uses the names. Command is 1 << 20, which is 1048576.
    EXPECT_EQ(KeyModifier::Command, 1048576u);
    EXPECT_EQ(KeyModifier::Shift, 131072u);
    EXPECT_EQ(KeyModifier::Alternate, 524288u);
    EXPECT_EQ(KeyModifier::Control, 262144u);
}

TEST(KeyCommand, MatchesPressedKeys) {
    // Both character fields get the same text; matching goes through keyCommandInput, which reads
    // only charactersIgnoringModifiers.
    auto key = [](int code, KeyModifierFlags f, std::string ign) { return Key{code, f, ign, ign}; };
    auto cmdN = makeKeyCommand("N", "", "a:", "n", KeyModifier::Command);
    EXPECT_TRUE(cmdN->matches(key(HID::letter('n'), KeyModifier::Command, "n")));
    EXPECT_FALSE(cmdN->matches(key(HID::letter('n'), KeyModifier::Command | KeyModifier::Shift, "N")));
    EXPECT_FALSE(cmdN->matches(key(HID::letter('n'), 0, "n")));
    // Caps Lock and the keypad flag do not change a shortcut.
    EXPECT_TRUE(cmdN->matches(key(HID::letter('n'), KeyModifier::Command | KeyModifier::AlphaShift, "n")));
    // An upper-case input asks for Shift by itself: the command names only Command, yet matches
    // Command+Shift+K and refuses Command+K.
    auto upperK = makeKeyCommand("K", "", "a:", "K", KeyModifier::Command);
    EXPECT_TRUE(upperK->matches(key(HID::letter('k'), KeyModifier::Command | KeyModifier::Shift, "K")));
    EXPECT_FALSE(upperK->matches(key(HID::letter('k'), KeyModifier::Command, "k")));
    auto esc = makeKeyCommand("Esc", "", "a:", std::string(KeyInput::Escape), 0);
    EXPECT_TRUE(esc->matches(key(HID::Escape, 0, "")));
    EXPECT_FALSE(esc->matches(key(HID::Escape, KeyModifier::Shift, "")));
    // "?" is a single printable symbol, so the extra Shift needed to type it is accepted, unlike
    // the extra Shift on "n" or Escape above.
    auto help = makeKeyCommand("?", "", "a:", "?", KeyModifier::Command);
    EXPECT_TRUE(help->matches(key(HID::Slash, KeyModifier::Command | KeyModifier::Shift, "?")));
    // The six-letter text "Delete" is no key input. Only menuKeyInput turns that name into
    // KeyInput::Delete, so a command built with the raw text matches neither delete key.
    auto literal = makeKeyCommand("Delete", "", "a:", "Delete", 0);
    EXPECT_FALSE(literal->matches(key(HID::ForwardDelete, 0, "")));
    EXPECT_FALSE(literal->matches(key(HID::Backspace, 0, "")));
}

// Covers the fixed order of the modifier symbols, the Shift implied by "K", and plain text such as
// "Delete" passing through without becoming a symbol.
TEST(DescribeShortcut, ReadsLikeTheDesktopMenus) {
    EXPECT_EQ(describeShortcut("w", KeyModifier::Command), "⌘W");
    EXPECT_EQ(describeShortcut(KeyInput::Escape, 0), "Esc");
    EXPECT_EQ(describeShortcut("z", KeyModifier::Command | KeyModifier::Shift), "⇧⌘Z");
    EXPECT_EQ(describeShortcut("K", KeyModifier::Command), "⇧⌘K");
    EXPECT_EQ(describeShortcut(KeyInput::UpArrow, KeyModifier::Control | KeyModifier::Alternate), "⌃⌥↑");
    EXPECT_EQ(describeShortcut("\b", 0), "⌫");
    EXPECT_EQ(describeShortcut("Delete", 0), "Delete");
}
