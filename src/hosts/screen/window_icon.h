#pragma once
// The window's icon, drawn at build time from the intro (tools/icon).
#include <cstdint>

namespace hosts {

inline constexpr int windowIconSize = 64;
extern const uint32_t windowIcon[windowIconSize * windowIconSize];  // 0xAARRGGBB, rows top down

}  // namespace hosts
