// The page's hold on the run it plays (see web_player.h).
#include "hosts/web/web_player.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hosts/realtime/realtime_run.h"
#include "hosts/runs/run_file.h"
#include "hosts/web/web_host.h"

namespace {

// The automatic run's length, where nothing more is known.
constexpr int64_t automaticRunRefreshes = 7693;

// The extra byte carries the terminating zero, so an empty text still gives a block to free; null
// comes back only when malloc fails.
char* copied(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void oldintroPause(int paused) {
  if (hosts::RealtimeRun* run = hosts::pageRun()) run->pause(paused != 0);
}

EMSCRIPTEN_KEEPALIVE int oldintroPaused() {
  const hosts::RealtimeRun* run = hosts::pageRun();
  return run && run->paused() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void oldintroSeek(double refresh) {
  hosts::RealtimeRun* run = hosts::pageRun();
  if (!run || !std::isfinite(refresh)) return;
  // NaN and infinities are turned away above, and the clamp keeps the value within int64_t, so the
  // cast is defined: 12.7 seeks to 12, -3 to 0.
  run->seek(static_cast<int64_t>(std::clamp(std::floor(refresh), 0.0, 9.0e15)));
}

EMSCRIPTEN_KEEPALIVE double oldintroRefresh() {
  const hosts::RealtimeRun* run = hosts::pageRun();
  // A count less one is the index of the last refresh shown: 1 shown gives 0, none gives -1.
  return run ? static_cast<double>(run->refreshesShown() - 1) : -1.0;
}

EMSCRIPTEN_KEEPALIVE double oldintroPosition() {
  const hosts::RealtimeRun* run = hosts::pageRun();
  return run ? static_cast<double>(run->position()) : -1.0;
}

EMSCRIPTEN_KEEPALIVE double oldintroRunEnd() {
  const hosts::RealtimeRun* run = hosts::pageRun();
  if (!run) return -1.0;
  if (const auto end = run->end()) return static_cast<double>(*end);
  const hosts::Run now = run->run();
  const bool endless = now.arguments.size() == 1 && (now.arguments[0] == "l" || now.arguments[0] == "L");
  // Without a known end the automatic length is a floor: 100 shown gives 7693, 8000 shown gives
  // 8000. A run counts as endless only when "l" or "L" is its sole argument.
  return static_cast<double>(endless ? run->refreshesShown() : std::max(automaticRunRefreshes, run->refreshesShown()));
}

EMSCRIPTEN_KEEPALIVE char* oldintroRunText() {
  const hosts::RealtimeRun* run = hosts::pageRun();
  return copied(run ? hosts::formatRun(run->run()) : std::string());
}

EMSCRIPTEN_KEEPALIVE char* oldintroLoadRun(const char* text) {
  hosts::RealtimeRun* run = hosts::pageRun();
  if (!run) return copied("no run is playing: start the intro first");
  try {
    run->load(hosts::parseRun(text ? text : "", "the run"));
  } catch (const hosts::RunFileError& error) {
    // A parse error is thrown before load is entered, so the playing run is untouched; the text
    // belongs to the exception and must be copied to outlive this handler.
    return copied(error.what());
  }
  return nullptr;
}

}  // extern "C"
