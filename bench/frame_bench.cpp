// One frame of the loop, the palette upload inside it, the conversion of a
// scan-out into the pixels the window and the PNG writer use, and its scaling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "control/program.h"
#include "display/vga_primitives.h"
#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/monitor.h"
#include "hosts/window/picture_changes.h"
#include "support/bench_machine.h"

namespace {

// All seven steps, the upload's retrace wait and the scan-out included.
void BM_Frame(benchmark::State& state) {
  bench::BenchHost host;
  bench::IntroSetup setup;
  setup.ticksOnMainClock = state.range(0) != 0;
  if (!bench::startIntro(host, setup)) {
    state.SkipWithError("the intro ended before its frame loop");
    return;
  }
  const int64_t scanOutsBefore = host.scanOuts;
  for (auto _ : state) intro::runFrame();
  // One refresh a frame: the loop is paced by the retrace alone.
  state.counters["refreshes/frame"] =
      static_cast<double>(host.scanOuts - scanOutsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Frame)->ArgName("mainClockTicks")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_UploadPalette(benchmark::State& state) {
  bench::BenchHost host;
  if (!bench::startIntro(host)) {
    state.SkipWithError("the intro ended before its frame loop");
    return;
  }
  for (auto _ : state) intro::uploadPalette(intro::workPalette, 0, intro::paletteEntries);
}
BENCHMARK(BM_UploadPalette)->Unit(benchmark::kMicrosecond);

// A snapshot of the frame loop: picture, plasma, band, glyphs and their colours.
bool loopSnapshot(bench::BenchHost& host) {
  if (!bench::startIntro(host)) return false;
  for (int i = 0; i < 300; ++i) intro::runFrame();
  return host.last.pixels != nullptr;
}

void BM_SnapshotToArgb(benchmark::State& state) {
  bench::BenchHost host;
  if (!loopSnapshot(host)) {
    state.SkipWithError("no scan-out");
    return;
  }
  std::vector<uint32_t> argb(hosts::frameWidth * hosts::frameHeight);
  for (auto _ : state) {
    hosts::snapshotToArgb(host.last.pixels, host.last.dac, argb.data());
    benchmark::DoNotOptimize(argb.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnapshotToArgb)->Unit(benchmark::kMicrosecond);

void BM_SnapshotToRgb(benchmark::State& state) {
  bench::BenchHost host;
  if (!loopSnapshot(host)) {
    state.SkipWithError("no scan-out");
    return;
  }
  std::vector<uint8_t> rgb(hosts::frameWidth * hosts::frameHeight * 3);
  for (auto _ : state) {
    hosts::snapshotToRgb(host.last.pixels, host.last.dac, rgb.data());
    benchmark::DoNotOptimize(rgb.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnapshotToRgb)->Unit(benchmark::kMicrosecond);

// The picture with its border at a window's size (sharp bilinear) and at a
// render's whole factors (nearest alone).
void BM_MonitorScaler(benchmark::State& state) {
  bench::BenchHost host;
  if (!loopSnapshot(host)) {
    state.SkipWithError("no scan-out");
    return;
  }
  std::vector<uint32_t> argb(hosts::frameWidth * hosts::frameHeight);
  hosts::snapshotToArgb(host.last.pixels, host.last.dac, argb.data());
  const hosts::MonitorLayout layout = state.range(0) == 0 ? hosts::fitMonitor(960, 720) : hosts::wholeFactorMonitor(5, 6);
  const hosts::MonitorScaler scaler(layout);
  std::vector<uint32_t> out(static_cast<size_t>(layout.width) * layout.height);
  for (auto _ : state) {
    scaler.draw(argb.data(), hosts::borderArgb(host.last.dac), out.data(), static_cast<size_t>(layout.width));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MonitorScaler)->ArgName("wholeFactor")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Consecutive refreshes of the frame loop as the window takes them: their
// indices and DACs.
struct LoopFrames {
  static constexpr int count = 70;
  std::vector<std::vector<uint8_t>> pixels, dacs;
  hosts::IndexedPicture operator[](int i) const { return {pixels[i].data(), dacs[i].data()}; }
};

bool loopFrames(LoopFrames& frames) {
  bench::BenchHost host;
  if (!loopSnapshot(host)) return false;
  for (int i = 0; i < LoopFrames::count; ++i) {
    intro::runFrame();
    frames.pixels.emplace_back(host.last.pixels, host.last.pixels + pc::screenBytes);
    frames.dacs.emplace_back(host.last.dac, host.last.dac + pc::dacBytes);
  }
  return true;
}

// A 984 x 738 window (3 x 3.56: whole columns, blended rows) over consecutive
// refreshes of the frame loop, the first drawn whole.
struct WindowRedraw {
  LoopFrames loop;
  hosts::MonitorLayout layout = hosts::fitMonitor(984, 738);
  hosts::MonitorScaler scaler{layout};
  size_t pitch = static_cast<size_t>(layout.width);
  std::vector<uint32_t> out = std::vector<uint32_t>(pitch * static_cast<size_t>(layout.height));
  uint32_t colours[256];
  hosts::PictureChanges changes;

  bool start(benchmark::State& state) {
    if (!loopFrames(loop)) {
      state.SkipWithError("no scan-out");
      return false;
    }
    hosts::dacToArgb(loop.dacs[0].data(), colours);
    scaler.draw(loop.pixels[0].data(), colours, hosts::borderArgb(loop.dacs[0].data()), out.data(), pitch);
    changes.hold(loop[0]);
    return true;
  }
  // Presents refresh `next` as the window does: the tiles that changed since
  // the last present drawn from indices straight into the surface.
  std::vector<hosts::Rect> present(int next) {
    std::vector<hosts::Rect> drawn;
    hosts::dacToArgb(loop.dacs[next].data(), colours);
    for (const hosts::Rect& tile : changes.update(loop[next])) drawn.push_back(scaler.outputOf(tile));
    scaler.drawSpans(loop.pixels[next].data(), colours, out.data(), pitch, changes.changedSpans(), hosts::changeSpanWidth);
    return drawn;
  }
};

// The window's surface path: the changed tiles found on the indices and
// palette, and those alone drawn.
void BM_WindowRedraw(benchmark::State& state) {
  WindowRedraw window;
  if (!window.start(state)) return;
  int shown = 0;
  int64_t area = 0, spans = 0, rects = 0;
  for (auto _ : state) {
    shown = (shown + 1) % LoopFrames::count;
    const std::vector<hosts::Rect> sent = window.present(shown);
    for (const hosts::Rect& r : sent) area += int64_t{r.w} * r.h;
    rects += static_cast<int64_t>(sent.size());
    for (int y = 0; y < hosts::frameHeight; ++y) spans += __builtin_popcountll(window.changes.changedSpans()[y]);
    benchmark::DoNotOptimize(window.out.data());
    benchmark::ClobberMemory();
  }
  const auto& p = window.layout.picture;
  state.counters["changed"] = static_cast<double>(area) / static_cast<double>(state.iterations()) / (p.w * p.h);
  state.counters["rectangles"] = static_cast<double>(rects) / static_cast<double>(state.iterations());
  // Of the picture's pixels, those in the changed spans, which are drawn.
  state.counters["spans"] = static_cast<double>(spans) * hosts::changeSpanWidth / static_cast<double>(state.iterations()) /
                            (hosts::frameWidth * hosts::frameHeight);
}
BENCHMARK(BM_WindowRedraw)->Unit(benchmark::kMicrosecond);

// BM_WindowRedraw with the caches emptied before each present, as a window's
// are after the 16 ms the machine's other work had them.
void BM_WindowRedrawCold(benchmark::State& state) {
  WindowRedraw window;
  if (!window.start(state)) return;
  std::vector<uint8_t> other(64 << 20);
  int shown = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<uint8_t>(i + shown);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    shown = (shown + 1) % LoopFrames::count;
    benchmark::DoNotOptimize(window.present(shown));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WindowRedrawCold)->Iterations(200)->Unit(benchmark::kMicrosecond);

// Of BM_WindowRedraw, finding what changed alone: the tiles and their spans.
void BM_WindowChanges(benchmark::State& state) {
  WindowRedraw window;
  if (!window.start(state)) return;
  int shown = 0;
  for (auto _ : state) {
    shown = (shown + 1) % LoopFrames::count;
    benchmark::DoNotOptimize(window.changes.update(window.loop[shown]));
  }
}
BENCHMARK(BM_WindowChanges)->Unit(benchmark::kMicrosecond);

// The floor under BM_WindowRedraw: the same presents' output rectangles only
// stored to, one colour each, with nothing looked up, scaled or compared.
void BM_WindowRedrawStores(benchmark::State& state) {
  WindowRedraw window;
  if (!window.start(state)) return;
  std::vector<std::vector<hosts::Rect>> drawn;
  for (int i = 1; i <= LoopFrames::count; ++i) drawn.push_back(window.present(i % LoopFrames::count));
  size_t at = 0;
  for (auto _ : state) {
    for (const hosts::Rect& r : drawn[at]) {
      for (int y = r.y; y < r.y + r.h; ++y) {
        std::fill_n(window.out.data() + static_cast<size_t>(y) * window.pitch + static_cast<size_t>(r.x), r.w,
                    static_cast<uint32_t>(at));
      }
    }
    benchmark::DoNotOptimize(window.out.data());
    benchmark::ClobberMemory();
    at = (at + 1) % drawn.size();
  }
}
BENCHMARK(BM_WindowRedrawStores)->Unit(benchmark::kMicrosecond);

}  // namespace
