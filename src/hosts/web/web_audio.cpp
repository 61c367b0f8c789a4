/*
 * Hands the sound's calls over to the page's Module.oldintroAudio object, with frame and sample
 * numbers crossing as doubles, exact up to 2^53.
 */
#include "hosts/web/web_audio.h"

#include <emscripten.h>

namespace hosts {

int64_t WebAudioGraph::frame() {
  return static_cast<int64_t>(EM_ASM_DOUBLE({ return Module.oldintroAudio.frame(); }));
}

bool WebAudioGraph::running() { return EM_ASM_INT({ return Module.oldintroAudio.running() ? 1 : 0; }) != 0; }

void WebAudioGraph::send(int64_t frame, int64_t sample, const int16_t* data, size_t count) {
  // $1 is a byte address, halved to index the 16-bit HEAP16; subarray is a view, not a copy.
  EM_ASM({ Module.oldintroAudio.send($0, HEAP16.subarray($1 >> 1, ($1 >> 1) + $2), $3); }, static_cast<double>(frame),
         data, count, static_cast<double>(sample));
}

void WebAudioGraph::reset() {
  EM_ASM({ Module.oldintroAudio.reset(); });
}

}  // namespace hosts
