#pragma once
// The embedded data, generated at build time from the editable files beside
// this header (the program reads no file at run time).
#include <cstddef>
#include <cstdint>

namespace intro {

inline constexpr size_t pictureDataSize = 5711;
extern const uint8_t pictureData[pictureDataSize];  // PCX body: run-length data, marker, palette

inline constexpr int glyphCount = 55;
extern const uint8_t glyphFont[glyphCount][10][8];  // palette index per pixel: 1 or 31

inline constexpr size_t textPagesSize = 950;
extern const uint8_t textPages[textPagesSize];  // 5 pages x 10 lines x (length byte + 18)

extern const uint8_t digitBitmaps[10][72];  // figures 9, 8, ... 0; codes 0 or 4
extern const uint8_t bannerCodes[8][63];    // codes 0..4

inline constexpr size_t songModule1Size = 21171;
inline constexpr size_t songModule2Size = 17715;
extern const uint8_t songModule1[songModule1Size];
extern const uint8_t songModule2[songModule2Size];

}  // namespace intro
