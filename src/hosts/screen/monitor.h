#pragma once
// The screen as a VGA monitor showed mode 0x13: the 320 x 200 picture inside
// its overscan border, the two together filling a 4:3 area, letterboxed in
// black. Shared by every host that shows or renders frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosts/screen/frame_pixels.h"

namespace hosts {

// The mode's overscan around the 640 x 400 dots of the picture (each picture
// pixel is 2 dots by 2 lines): 8 dots left and right, 7 lines above and below.
inline constexpr int borderDots = 8;
inline constexpr int borderLines = 7;
inline constexpr int monitorDots = 2 * frameWidth + 2 * borderDots;     // 656
inline constexpr int monitorLines = 2 * frameHeight + 2 * borderLines;  // 414

// The border's colour: DAC entry 0, as 0xFFRRGGBB.
constexpr uint32_t borderArgb(const uint8_t* dac) {
  return 0xFF000000u | (uint32_t{widen(dac[0])} << 16) | (uint32_t{widen(dac[1])} << 8) | widen(dac[2]);
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

struct MonitorLayout {
  int width = 0, height = 0;  // the whole output; what lies outside `area` is black
  Rect area;                  // the picture and its border
  Rect picture;               // the 320 x 200 picture inside the border
  // Sharp bilinear: the picture is first repeated by these whole factors
  // (nearest neighbour), and what is left of the scale is linear.
  int prescaleX = 1, prescaleY = 1;

  // Every picture column prescaleX and every row prescaleY output pixels:
  // nearest neighbour alone, no pixel blended.
  bool wholeFactor() const {
    return picture.w == frameWidth * prescaleX && picture.h == frameHeight * prescaleY;
  }
};

// The largest 4:3 area that fits `width` x `height`, centred.
MonitorLayout fitMonitor(int width, int height);

// A render exactly as large as the picture at fx x fy output pixels a picture
// pixel, with its border rounded to whole pixels (so both sides are even).
MonitorLayout wholeFactorMonitor(int fx, int fy);

// Draws a 320 x 200 picture with its border into an output of the layout's
// size. Pixels are four bytes whose channels are blended independently, so any
// channel order works as long as the picture and the border share it.
class MonitorScaler {
 public:
  explicit MonitorScaler(const MonitorLayout& layout);
  const MonitorLayout& layout() const { return layout_; }
  // `pitch` is the distance between output rows, in pixels.
  void draw(const uint32_t* picture, uint32_t border, uint32_t* out, size_t pitch) const;
  // Redraws, over what draw() left, only the output pixels that read the
  // picture's pixels inside `source`; returns where they are (empty: none).
  Rect drawPart(const uint32_t* picture, uint32_t* out, size_t pitch, const Rect& source) const;
  // The same from the machine's own frame, palette indices and a table of
  // their 256 colours: each pixel is looked up as it is scaled, so a redraw
  // converts no more of the picture than it draws.
  void draw(const uint8_t* pixels, const uint32_t* colours, uint32_t border, uint32_t* out, size_t pitch) const;
  Rect drawPart(const uint8_t* pixels, const uint32_t* colours, uint32_t* out, size_t pitch, const Rect& source) const;
  // Where drawPart() of `source` draws, without drawing.
  Rect outputOf(const Rect& source) const;
  // Redraws only the output pixels that read the picture's marked spans:
  // bit i of spans[y] marks row y's pixels spanWidth * i onwards (up to 64
  // spans a row). The output around them must hold what draw() drew of the
  // same picture: a blended row's two source rows are read back from it.
  void drawSpans(const uint8_t* pixels, const uint32_t* colours, uint32_t* out, size_t pitch, const uint64_t* spans,
                 int spanWidth) const;

 private:
  // One output column or row of the picture: source pixels a and b, and b's
  // weight out of 256 (0: a alone).
  struct Tap {
    uint16_t a, b;
    uint16_t weight;
  };
  static std::vector<Tap> taps(int outputs, int sources, int prescale);
  // `Source` gives a picture row's colours: Colours (already colours) or
  // Indexed (palette indices and their table).
  template <typename Source>
  void scaleRow(const Source& source, int row, uint32_t* out, size_t from, size_t to) const;
  // The picture's output columns c0..c1 of rows r0..r1 (picture coordinates).
  template <typename Source>
  void drawPicture(const Source& source, uint32_t* out, size_t pitch, int c0, int c1, int r0, int r1) const;
  void drawFrame(uint32_t border, uint32_t* out, size_t pitch) const;
  template <typename Source>
  Rect drawSourcePart(const Source& source, uint32_t* out, size_t pitch, const Rect& part) const;

  MonitorLayout layout_;
  std::vector<Tap> columns_;
  std::vector<Tap> rows_;
  bool blendsColumns_ = false;
  int repeat_ = 0;  // every picture pixel this many output columns, none blended (0: not so)
  std::vector<uint16_t> byteWeights_;  // each column's weight, once for each of its four bytes
  // Output columns reading picture columns x onwards start at columnsFrom_[x];
  // those reading columns before x end at columnsTo_[x]. The same for rows.
  std::vector<int> columnsFrom_, columnsTo_, rowsFrom_, rowsTo_;
  std::vector<int> plainRow_;  // each picture row's first unblended output row (-1: none)
  // Work space of draw(): one scaler draws on one thread at a time.
  mutable std::vector<uint32_t> lineA_, lineB_, gatherA_, gatherB_;
};

}  // namespace hosts
