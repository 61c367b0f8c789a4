#include "hosts/screen/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace hosts {
namespace {

constexpr uint32_t black = 0xFF000000u;

// The picture's place inside an area: the border takes borderDots of every
// monitorDots across and borderLines of every monitorLines down.
MonitorLayout withPicture(MonitorLayout layout) {
  const Rect& area = layout.area;
  const int w = static_cast<int>(std::lround(area.w * double(2 * frameWidth) / monitorDots));
  const int h = static_cast<int>(std::lround(area.h * double(2 * frameHeight) / monitorLines));
  layout.picture = {area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
  layout.prescaleX = std::max(1, w / frameWidth);
  layout.prescaleY = std::max(1, h / frameHeight);
  return layout;
}

// Two rows blended byte by byte, b's share `weight` out of 256: a loop the
// compiler turns into vector lanes.
void blendRows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out, size_t bytes,
               unsigned weight) {
  const unsigned keep = 256 - weight;
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((a[i] * keep + b[i] * weight + 128) >> 8);
}

// A picture row's colours, as the scaler reads them.
struct Colours {
  const uint32_t* picture;
  const uint32_t* row(int y) const { return picture + static_cast<size_t>(y) * frameWidth; }
  static uint32_t at(const uint32_t* row, size_t x) { return row[x]; }
};

struct Indexed {
  const uint8_t* pixels;
  const uint32_t* colours;
  const uint8_t* row(int y) const { return pixels + static_cast<size_t>(y) * frameWidth; }
  uint32_t at(const uint8_t* row, size_t x) const { return colours[row[x]]; }
};

// Output columns from..to (multiples of K) of a row whose every picture pixel
// is K columns wide.
template <size_t K, typename Source, typename Row>
void repeatRow(const Source& source, const Row* row, uint32_t* out, size_t from, size_t to) {
  uint32_t* into = out + from;
  for (size_t x = from / K; x < to / K; ++x) {
    const uint32_t colour = source.at(row, x);
    for (size_t i = 0; i < K; ++i) *into++ = colour;
  }
}

}  // namespace

MonitorLayout fitMonitor(int width, int height) {
  MonitorLayout layout;
  layout.width = std::max(0, width);
  layout.height = std::max(0, height);
  int w = layout.width, h = layout.height;
  if (int64_t{w} * 3 > int64_t{h} * 4) {
    w = static_cast<int>((int64_t{h} * 4 + 1) / 3);
  } else {
    h = static_cast<int>((int64_t{w} * 3 + 2) / 4);
  }
  w = std::min(w, layout.width);
  h = std::min(h, layout.height);
  layout.area = {(layout.width - w) / 2, (layout.height - h) / 2, w, h};
  return withPicture(layout);
}

MonitorLayout wholeFactorMonitor(int fx, int fy) {
  fx = std::max(1, fx);
  fy = std::max(1, fy);
  const int left = borderDots / 2 * fx;            // 4 picture pixels
  const int top = (borderLines * fy + 1) / 2;      // 3.5 picture rows, rounded up
  MonitorLayout layout;
  layout.width = frameWidth * fx + 2 * left;
  layout.height = frameHeight * fy + 2 * top;
  layout.area = {0, 0, layout.width, layout.height};
  layout.picture = {left, top, frameWidth * fx, frameHeight * fy};
  layout.prescaleX = fx;
  layout.prescaleY = fy;
  return layout;
}

// Output pixel i's centre in the prescaled picture (sources * prescale wide),
// then the two prescaled pixels either side of it, linearly.
std::vector<MonitorScaler::Tap> MonitorScaler::taps(int outputs, int sources, int prescale) {
  std::vector<Tap> result(static_cast<size_t>(std::max(0, outputs)));
  const int wide = sources * prescale;
  for (int i = 0; i < outputs; ++i) {
    const double u = (i + 0.5) * wide / outputs - 0.5;
    const double first = std::floor(u);
    int p0 = static_cast<int>(first);
    int weight = static_cast<int>(std::lround((u - first) * 256));
    if (weight == 256) {
      ++p0;
      weight = 0;
    }
    p0 = std::clamp(p0, 0, wide - 1);
    const int p1 = std::min(p0 + 1, wide - 1);
    if (u < 0) weight = 0;
    Tap tap{static_cast<uint16_t>(p0 / prescale), static_cast<uint16_t>(p1 / prescale), static_cast<uint16_t>(weight)};
    if (tap.a == tap.b) tap.weight = 0;  // inside one picture pixel: no blend
    if (tap.weight == 0) tap.b = tap.a;
    result[static_cast<size_t>(i)] = tap;
  }
  return result;
}

MonitorScaler::MonitorScaler(const MonitorLayout& layout)
    : layout_(layout),
      columns_(taps(layout.picture.w, frameWidth, layout.prescaleX)),
      rows_(taps(layout.picture.h, frameHeight, layout.prescaleY)),
      lineA_(static_cast<size_t>(layout.picture.w)),
      lineB_(static_cast<size_t>(layout.picture.w)),
      gatherA_(static_cast<size_t>(layout.picture.w)),
      gatherB_(static_cast<size_t>(layout.picture.w)) {
  byteWeights_.reserve(columns_.size() * 4);
  for (const Tap& tap : columns_) {
    byteWeights_.insert(byteWeights_.end(), 4, tap.weight);
    blendsColumns_ = blendsColumns_ || tap.weight != 0;
  }
  if (!blendsColumns_ && layout.picture.w == frameWidth * layout.prescaleX) repeat_ = layout.prescaleX;
  // Taps only ever move on, and b is a or a + 1.
  auto reading = [](const std::vector<Tap>& taps, int sources, std::vector<int>& from, std::vector<int>& to) {
    for (int x = 0; x <= sources; ++x) {
      from.push_back(static_cast<int>(
          std::partition_point(taps.begin(), taps.end(), [&](const Tap& t) { return t.b < x; }) - taps.begin()));
      to.push_back(static_cast<int>(
          std::partition_point(taps.begin(), taps.end(), [&](const Tap& t) { return t.a < x; }) - taps.begin()));
    }
  };
  reading(columns_, frameWidth, columnsFrom_, columnsTo_);
  reading(rows_, frameHeight, rowsFrom_, rowsTo_);
  plainRow_.assign(frameHeight, -1);
  for (size_t r = rows_.size(); r-- > 0;) {
    if (rows_[r].weight == 0) plainRow_[rows_[r].a] = static_cast<int>(r);
  }
}

// The two source pixels of every column from `from` to `to` gathered, then
// blended byte by byte by each column's weight: no branch per pixel, and the
// blend in vector lanes. `out` is indexed by output column.
template <typename Source>
void MonitorScaler::scaleRow(const Source& source, int y, uint32_t* out, size_t from, size_t to) const {
  const auto* row = source.row(y);
  if (repeat_ > 0 && from % static_cast<size_t>(repeat_) == 0 && to % static_cast<size_t>(repeat_) == 0) {
    // Each picture pixel looked up once and repeated.
    switch (repeat_) {
      case 2: return repeatRow<2>(source, row, out, from, to);
      case 3: return repeatRow<3>(source, row, out, from, to);
      case 4: return repeatRow<4>(source, row, out, from, to);
      case 5: return repeatRow<5>(source, row, out, from, to);
      default: break;
    }
  }
  if (!blendsColumns_) {
    for (size_t x = from; x < to; ++x) out[x] = source.at(row, columns_[x].a);
    return;
  }
  uint32_t* a = gatherA_.data();
  uint32_t* b = gatherB_.data();
  for (size_t x = from; x < to; ++x) {
    a[x] = source.at(row, columns_[x].a);
    b[x] = source.at(row, columns_[x].b);
  }
  const auto* pa = reinterpret_cast<const uint8_t*>(a);
  const auto* pb = reinterpret_cast<const uint8_t*>(b);
  const uint16_t* weight = byteWeights_.data();
  auto* into = reinterpret_cast<uint8_t*>(out);
  for (size_t i = from * 4; i < to * 4; ++i) {
    into[i] = static_cast<uint8_t>((pa[i] * (256u - weight[i]) + pb[i] * unsigned{weight[i]} + 128) >> 8);
  }
}

void MonitorScaler::draw(const uint32_t* picture, uint32_t border, uint32_t* out, size_t pitch) const {
  drawFrame(border, out, pitch);
  drawPicture(Colours{picture}, out, pitch, 0, layout_.picture.w, 0, layout_.picture.h);
}

void MonitorScaler::draw(const uint8_t* pixels, const uint32_t* colours, uint32_t border, uint32_t* out,
                         size_t pitch) const {
  drawFrame(border, out, pitch);
  drawPicture(Indexed{pixels, colours}, out, pitch, 0, layout_.picture.w, 0, layout_.picture.h);
}

// The black outside the area and the border around the picture.
void MonitorScaler::drawFrame(uint32_t border, uint32_t* out, size_t pitch) const {
  const MonitorLayout& l = layout_;
  const Rect& area = l.area;
  const Rect& pic = l.picture;
  for (int y = 0; y < l.height; ++y) {
    uint32_t* row = out + static_cast<size_t>(y) * pitch;
    if (y < area.y || y >= area.y + area.h) {
      std::fill(row, row + l.width, black);
      continue;
    }
    std::fill(row, row + area.x, black);
    std::fill(row + area.x + area.w, row + l.width, black);
    if (y < pic.y || y >= pic.y + pic.h) {
      std::fill(row + area.x, row + area.x + area.w, border);
      continue;
    }
    std::fill(row + area.x, row + pic.x, border);
    std::fill(row + pic.x + pic.w, row + area.x + area.w, border);
  }
}


Rect MonitorScaler::drawPart(const uint32_t* picture, uint32_t* out, size_t pitch, const Rect& source) const {
  return drawSourcePart(Colours{picture}, out, pitch, source);
}

Rect MonitorScaler::drawPart(const uint8_t* pixels, const uint32_t* colours, uint32_t* out, size_t pitch,
                             const Rect& source) const {
  return drawSourcePart(Indexed{pixels, colours}, out, pitch, source);
}

Rect MonitorScaler::outputOf(const Rect& source) const {
  if (source.w <= 0 || source.h <= 0) return {};
  const int x0 = std::clamp(source.x, 0, frameWidth), x1 = std::clamp(source.x + source.w, 0, frameWidth);
  const int y0 = std::clamp(source.y, 0, frameHeight), y1 = std::clamp(source.y + source.h, 0, frameHeight);
  const int c0 = columnsFrom_[static_cast<size_t>(x0)], c1 = columnsTo_[static_cast<size_t>(x1)];
  const int r0 = rowsFrom_[static_cast<size_t>(y0)], r1 = rowsTo_[static_cast<size_t>(y1)];
  if (c0 >= c1 || r0 >= r1) return {};
  const Rect& pic = layout_.picture;
  return {pic.x + c0, pic.y + r0, c1 - c0, r1 - r0};
}

template <typename Source>
Rect MonitorScaler::drawSourcePart(const Source& source, uint32_t* out, size_t pitch, const Rect& part) const {
  const Rect drawn = outputOf(part);
  if (drawn.w == 0) return {};
  const Rect& pic = layout_.picture;
  drawPicture(source, out, pitch, drawn.x - pic.x, drawn.x - pic.x + drawn.w, drawn.y - pic.y, drawn.y - pic.y + drawn.h);
  return drawn;
}

void MonitorScaler::drawSpans(const uint8_t* pixels, const uint32_t* colours, uint32_t* out, size_t pitch,
                              const uint64_t* spans, int spanWidth) const {
  const Indexed source{pixels, colours};
  const Rect& pic = layout_.picture;
  auto outputRow = [&](int r) { return out + static_cast<size_t>(pic.y + r) * pitch + pic.x; };
  // Calls draw(c0, c1) for the output columns of each run of marked spans.
  auto forRuns = [&](uint64_t marked, auto&& draw) {
    while (marked) {
      const int first = __builtin_ctzll(marked);
      const int length = __builtin_ctzll(~(marked >> first));
      marked &= ~(((uint64_t{1} << length) - 1) << first);
      const int x0 = first * spanWidth, x1 = std::min((first + length) * spanWidth, frameWidth);
      const int c0 = columnsFrom_[static_cast<size_t>(x0)], c1 = columnsTo_[static_cast<size_t>(x1)];
      if (c0 < c1) draw(static_cast<size_t>(c0), static_cast<size_t>(c1));
    }
  };
  // The unblended rows first: each picture row scaled once into the first,
  // its other repeats copied from it; then the blended rows from those.
  for (int r = 0; r < pic.h; ++r) {
    const Tap& tap = rows_[static_cast<size_t>(r)];
    if (tap.weight != 0 || !spans[tap.a]) continue;
    uint32_t* row = outputRow(r);
    const int plain = plainRow_[tap.a];
    if (plain == r) {
      forRuns(spans[tap.a], [&](size_t c0, size_t c1) { scaleRow(source, tap.a, row, c0, c1); });
    } else {
      const uint32_t* from = outputRow(plain);
      forRuns(spans[tap.a], [&](size_t c0, size_t c1) { std::memcpy(row + c0, from + c0, (c1 - c0) * sizeof(uint32_t)); });
    }
  }
  for (int r = 0; r < pic.h; ++r) {
    const Tap& tap = rows_[static_cast<size_t>(r)];
    if (tap.weight == 0 || !(spans[tap.a] | spans[tap.b])) continue;
    uint32_t* row = outputRow(r);
    const int plainA = plainRow_[tap.a], plainB = plainRow_[tap.b];
    forRuns(spans[tap.a] | spans[tap.b], [&](size_t c0, size_t c1) {
      // A picture row with no unblended output row of its own is scaled here.
      const uint32_t* a = plainA >= 0 ? outputRow(plainA) : lineA_.data();
      const uint32_t* b = plainB >= 0 ? outputRow(plainB) : lineB_.data();
      if (plainA < 0) scaleRow(source, tap.a, lineA_.data(), c0, c1);
      if (plainB < 0) scaleRow(source, tap.b, lineB_.data(), c0, c1);
      blendRows(reinterpret_cast<const uint8_t*>(a + c0), reinterpret_cast<const uint8_t*>(b + c0),
                reinterpret_cast<uint8_t*>(row + c0), (c1 - c0) * 4, tap.weight);
    });
  }
}

template <typename Source>
void MonitorScaler::drawPicture(const Source& source, uint32_t* out, size_t pitch, int c0, int c1, int r0,
                                int r1) const {
  const Rect& pic = layout_.picture;
  const size_t from = static_cast<size_t>(c0), to = static_cast<size_t>(c1);
  // Two horizontally scaled source rows at hand, each in a work line or, once
  // drawn unblended, in the output row it was drawn into (the output is never
  // drawn over twice in one call). Rows only ever move down, so the one to
  // give up is the earlier of those not needed now.
  int held[2] = {-1, -1};
  uint32_t* work[2] = {lineA_.data(), lineB_.data()};
  const uint32_t* at[2] = {work[0], work[1]};
  auto find = [&](int y) -> const uint32_t* { return held[0] == y ? at[0] : held[1] == y ? at[1] : nullptr; };
  auto slotFor = [&](int keep) { return held[0] == keep ? 1 : held[1] == keep ? 0 : (held[0] < held[1] ? 0 : 1); };
  auto line = [&](int y, int keep) -> const uint32_t* {
    if (const uint32_t* found = find(y)) return found;
    const int slot = slotFor(keep);
    scaleRow(source, y, work[slot], from, to);
    held[slot] = y;
    at[slot] = work[slot];
    return at[slot];
  };
  for (int y = r0; y < r1; ++y) {
    uint32_t* row = out + static_cast<size_t>(pic.y + y) * pitch + pic.x;  // indexed by output column
    // The next row's cache lines asked for while this one is drawn: a tile's
    // spans are too short for the processor to see a stream, and a window's
    // surface has gone cold since the display last read it. (Whole rows it
    // sees, and asking costs more than it saves.)
    if (y + 1 < r1 && to - from < static_cast<size_t>(pic.w)) {
      const char* next = reinterpret_cast<const char*>(row + pitch + from);
      for (const char* end = reinterpret_cast<const char*>(row + pitch + to); next < end; next += 64) {
        __builtin_prefetch(next, 1);
      }
    }
    const Tap& tap = rows_[static_cast<size_t>(y)];
    if (tap.weight == 0) {
      if (const uint32_t* found = find(tap.a)) {
        std::memcpy(row + from, found + from, (to - from) * sizeof(uint32_t));
      } else {
        // Straight into the output: the first of a source row's repeats costs no copy.
        scaleRow(source, tap.a, row, from, to);
        const int slot = slotFor(-2);
        held[slot] = tap.a;
        at[slot] = row;
      }
      continue;
    }
    const uint32_t* a = line(tap.a, -2) + from;
    const uint32_t* b = line(tap.b, tap.a) + from;
    blendRows(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b),
              reinterpret_cast<uint8_t*>(row + from), (to - from) * 4, tap.weight);
  }
}

}  // namespace hosts
