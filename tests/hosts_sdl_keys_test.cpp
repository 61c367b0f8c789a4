// The window's keys: which SDL key events the window keeps for itself
// (fullscreen, screenshot, the player's keys) and, for the rest, the
// modifiers and locks that reach the BIOS codes.
#include <gtest/gtest.h>

#include <optional>

#include "hosts/window/sdl_keys.h"

namespace {

// Builds SDL key events by hand from a scancode and a modifier mask and puts them to the key
// functions directly, with no window and no SDL_Init. Each test walks a table whose rows hold an
// event and the answers expected of it; the checks are EXPECTs naming their row, so one wrong row
// does not hide the others. The first table asks three separate questions of an event, the second
// asks for its BIOS code, and the third asks for the one action windowKey picks, as a fresh press
// and as a repeat.
SDL_Keysym keyOf(SDL_Scancode scancode, Uint16 mod) {
  // The braces zero what is not set below, sym included, so the expected answers have to come from
  // the scancode and the modifiers alone.
  SDL_Keysym key{};
  key.scancode = scancode;
  key.mod = mod;
  return key;
}

TEST(SdlKeys, TheWindowKeepsItsOwnKeysOnlyWithTheirModifiers) {
  using hosts::PlayerKey;
  struct Case {
    const char* name;
    SDL_Scancode scancode;
    // Held modifiers and lock states share this mask, and left and right have separate bits. A
    // plain comparison with KMOD_NONE would therefore lose Pause while Num Lock is on.
    Uint16 mod;
    bool fullscreen, screenshot;
    PlayerKey player;
  };
  // Keys stand beside their near misses: F5 with Ctrl is a screenshot, but with Alt or Shift added
  // all three answers are negative.
  const Case cases[] = {
      {"F11", SDL_SCANCODE_F11, KMOD_NONE, true, false, PlayerKey::none},
      {"Alt+Enter", SDL_SCANCODE_RETURN, KMOD_LALT, true, false, PlayerKey::none},
      {"AltGr+keypad Enter", SDL_SCANCODE_KP_ENTER, KMOD_RALT, true, false, PlayerKey::none},
      {"Enter", SDL_SCANCODE_RETURN, KMOD_NONE, false, false, PlayerKey::none},
      {"Ctrl+Enter", SDL_SCANCODE_RETURN, KMOD_LCTRL, false, false, PlayerKey::none},
      {"Print Screen", SDL_SCANCODE_PRINTSCREEN, KMOD_NONE, false, true, PlayerKey::none},
      {"Ctrl+F5", SDL_SCANCODE_F5, KMOD_RCTRL, false, true, PlayerKey::none},
      {"F5", SDL_SCANCODE_F5, KMOD_NONE, false, false, PlayerKey::none},
      {"Ctrl+Alt+F5 (a console switch)", SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LALT, false, false, PlayerKey::none},
      {"Ctrl+Shift+F5", SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LSHIFT, false, false, PlayerKey::none},
      {"Pause", SDL_SCANCODE_PAUSE, KMOD_NONE, false, false, PlayerKey::pause},
      {"Pause with Num Lock on", SDL_SCANCODE_PAUSE, KMOD_NUM, false, false, PlayerKey::pause},
      {"Ctrl+Pause (Break)", SDL_SCANCODE_PAUSE, KMOD_LCTRL, false, false, PlayerKey::none},
      {"Left", SDL_SCANCODE_LEFT, KMOD_NONE, false, false, PlayerKey::back},
      {"Shift+Left", SDL_SCANCODE_LEFT, KMOD_RSHIFT, false, false, PlayerKey::none},
      {"Super+Left (the desktop's)", SDL_SCANCODE_LEFT, KMOD_LGUI, false, false, PlayerKey::none},
      {"Right with Caps Lock on", SDL_SCANCODE_RIGHT, KMOD_CAPS, false, false, PlayerKey::forward},
      {"Alt+Right", SDL_SCANCODE_RIGHT, KMOD_LALT, false, false, PlayerKey::none},
      {"Home", SDL_SCANCODE_HOME, KMOD_NONE, false, false, PlayerKey::start},
      {"End", SDL_SCANCODE_END, KMOD_NONE, false, false, PlayerKey::none},
  };
  for (const Case& c : cases) {
    const SDL_Keysym key = keyOf(c.scancode, c.mod);
    // All three are asked for every row, so a key claimed by two of them at once fails too.
    EXPECT_EQ(hosts::isFullscreenKey(key), c.fullscreen) << c.name;
    EXPECT_EQ(hosts::isScreenshotKey(key), c.screenshot) << c.name;
    EXPECT_EQ(hosts::playerKey(key), c.player) << c.name;
  }
}

TEST(SdlKeys, EitherSidesModifierAndTheLocksReachTheBiosCodes) {
  struct Case {
    const char* name;
    SDL_Scancode scancode;
    Uint16 mod;
    // nullopt means the event yields no BIOS key at all, unlike a key whose character is 0x00,
    // which still carries its scan code.
    std::optional<hosts::BiosKey> bios;
  };
  // The scan code stays 0x1E for every A row while the character changes: 'a' is 0x61, Shift or
  // Caps Lock makes it 0x41, Ctrl 0x01 and Alt 0x00.
  const Case cases[] = {
      {"a", SDL_SCANCODE_A, KMOD_NONE, hosts::BiosKey{'a', 0x1E}},
      {"Left Shift+a", SDL_SCANCODE_A, KMOD_LSHIFT, hosts::BiosKey{'A', 0x1E}},
      {"Right Shift+a", SDL_SCANCODE_A, KMOD_RSHIFT, hosts::BiosKey{'A', 0x1E}},
      {"a with Caps Lock on", SDL_SCANCODE_A, KMOD_CAPS, hosts::BiosKey{'A', 0x1E}},
      {"Right Ctrl+a", SDL_SCANCODE_A, KMOD_RCTRL, hosts::BiosKey{0x01, 0x1E}},
      {"AltGr+a", SDL_SCANCODE_A, KMOD_RALT, hosts::BiosKey{0x00, 0x1E}},
      {"keypad 1 with Num Lock on", SDL_SCANCODE_KP_1, KMOD_NUM, hosts::BiosKey{'1', 0x4F}},
      {"keypad 1 (End)", SDL_SCANCODE_KP_1, KMOD_NONE, hosts::BiosKey{0x00, 0x4F}},
      {"Left Shift alone", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hosts::biosKey(keyOf(c.scancode, c.mod)), c.bios) << c.name;
}

// A key held down: the seeks go on and the intro gets its key again; the
// rest happen once a press.
TEST(SdlKeys, AHeldKeyRepeatsOnlyTheSeeksAndTheIntrosKeys) {
  using hosts::WindowKey;
  struct Case {
    const char* name;
    SDL_Scancode scancode;
    Uint16 mod;
    // What windowKey returns when its second argument is false, then when it is true.
    WindowKey pressed, repeated;
  };
  // Being a player's key is not enough to repeat: Left gives back both times, Home gives start and
  // then none. With a modifier that unclaims it, as in Shift+Left, the same key is the intro's and
  // repeats.
  const Case cases[] = {
      {"F11", SDL_SCANCODE_F11, KMOD_NONE, WindowKey::fullscreen, WindowKey::none},
      {"Alt+Enter", SDL_SCANCODE_RETURN, KMOD_LALT, WindowKey::fullscreen, WindowKey::none},
      {"Ctrl+F5", SDL_SCANCODE_F5, KMOD_LCTRL, WindowKey::screenshot, WindowKey::none},
      {"Print Screen", SDL_SCANCODE_PRINTSCREEN, KMOD_NONE, WindowKey::screenshot, WindowKey::none},
      {"Pause", SDL_SCANCODE_PAUSE, KMOD_NONE, WindowKey::pause, WindowKey::none},
      {"Home", SDL_SCANCODE_HOME, KMOD_NONE, WindowKey::start, WindowKey::none},
      {"Left", SDL_SCANCODE_LEFT, KMOD_NONE, WindowKey::back, WindowKey::back},
      {"Right", SDL_SCANCODE_RIGHT, KMOD_NONE, WindowKey::forward, WindowKey::forward},
      {"Ctrl+Pause (Break)", SDL_SCANCODE_PAUSE, KMOD_LCTRL, WindowKey::intro, WindowKey::intro},
      {"Shift+Left", SDL_SCANCODE_LEFT, KMOD_LSHIFT, WindowKey::intro, WindowKey::intro},
      {"Enter", SDL_SCANCODE_RETURN, KMOD_NONE, WindowKey::intro, WindowKey::intro},
      {"2", SDL_SCANCODE_2, KMOD_NONE, WindowKey::intro, WindowKey::intro},
  };
  for (const Case& c : cases) {
    // One event serves both calls, so only the repeat argument can make the two answers differ.
    const SDL_Keysym key = keyOf(c.scancode, c.mod);
    EXPECT_EQ(hosts::windowKey(key, false), c.pressed) << c.name;
    EXPECT_EQ(hosts::windowKey(key, true), c.repeated) << c.name << ", held down";
  }
}

}  // namespace
