/*
 * Decides whether a key pressed in the window is the window's own or the intro's, and translates
 * SDL's key into the BIOS one. windowKey asks the other tests in turn and leaves to the intro what
 * none of them claims. Nothing is kept between calls: the modifiers come with each key, and the
 * caller says whether it is a repeat.
 */
#include "hosts/window/sdl_keys.h"

namespace hosts {

// SDL's scancodes are the keyboard's USB usages, which the key table reads.
static_assert(SDL_SCANCODE_A == usage::a && SDL_SCANCODE_KP_0 == usage::kp0 && SDL_SCANCODE_CANCEL == usage::cancel &&
              SDL_SCANCODE_NONUSBACKSLASH == usage::nonUsBackslash && SDL_SCANCODE_LALT == usage::leftAlt);

std::optional<BiosKey> biosKey(const SDL_Keysym& key) {
  return biosKey(key.scancode, KeyState{.shift = (key.mod & KMOD_SHIFT) != 0,
                                               .ctrl = (key.mod & KMOD_CTRL) != 0,
                                               .alt = (key.mod & KMOD_ALT) != 0,
                                               .capsLock = (key.mod & KMOD_CAPS) != 0,
                                               .numLock = (key.mod & KMOD_NUM) != 0});
}

bool isFullscreenKey(const SDL_Keysym& key) {
  // KMOD_ALT covers both Alt keys, so either one works with Enter.
  return key.scancode == SDL_SCANCODE_F11 ||
         ((key.mod & KMOD_ALT) && (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER));
}

bool isScreenshotKey(const SDL_Keysym& key) {
  // Ctrl+F5 counts only without Alt and Shift; Print Screen counts with any modifier.
  return key.scancode == SDL_SCANCODE_PRINTSCREEN ||
         (key.scancode == SDL_SCANCODE_F5 && (key.mod & KMOD_CTRL) && !(key.mod & (KMOD_ALT | KMOD_SHIFT)));
}

PlayerKey playerKey(const SDL_Keysym& key) {
  // With Ctrl, Alt or Shift they are the desktop's or another key's (Ctrl+Pause is Break).
  if (key.mod & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT | KMOD_GUI)) return PlayerKey::none;
  switch (key.scancode) {
    case SDL_SCANCODE_PAUSE: return PlayerKey::pause;
    case SDL_SCANCODE_LEFT: return PlayerKey::back;
    case SDL_SCANCODE_RIGHT: return PlayerKey::forward;
    case SDL_SCANCODE_HOME: return PlayerKey::start;
    default: return PlayerKey::none;
  }
}

// A repeat that is not wanted gives none rather than falling through to the intro, which would
// otherwise receive a held F11. Left and Right ignore the repeat flag, so holding one keeps
// seeking.
WindowKey windowKey(const SDL_Keysym& key, bool repeat) {
  if (isFullscreenKey(key)) return repeat ? WindowKey::none : WindowKey::fullscreen;
  if (isScreenshotKey(key)) return repeat ? WindowKey::none : WindowKey::screenshot;
  switch (playerKey(key)) {
    case PlayerKey::pause: return repeat ? WindowKey::none : WindowKey::pause;
    case PlayerKey::back: return WindowKey::back;
    case PlayerKey::forward: return WindowKey::forward;
    case PlayerKey::start: return repeat ? WindowKey::none : WindowKey::start;
    case PlayerKey::none: break;
  }
  return WindowKey::intro;
}

}  // namespace hosts
