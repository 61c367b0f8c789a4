// The project's own OPL2: a YM3812's 18 operators, computed operator by
// operator over the runs of samples between register writes.
//
// It gives the samples that Nuked OPL3 1.7.4 gives as libadplug drives it at
// 49,716 Hz for the same writes at the same sample positions: writes wait in
// a queue and take effect two samples apart, the output lags the chip by a
// sample (and the first sample precedes the first step), the carriers of
// channels 6 to 8 join the mix a sample late, and an operator whose
// envelope is silent still gives -1 in the negative half of its wave.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

#include "pc/machine.h"
#include "pc/machine_state.h"

namespace pc {
namespace {

constexpr int maxRun = 512;
constexpr int attenuationRow = maxRun + 8;  // the envelope fills eight at a time
constexpr int silentLevel = 0x1FF;      // the envelope's bottom, 9 bits of 0.1875 dB
constexpr uint16_t negativeHalf = 0x8000;

// The chip's two ROMs: the log of a sine's first quarter (256ths of a
// doubling) and the mantissa of the power of two that undoes it. Per
// waveform, the log over the whole cycle with the sign in bit 15; and the
// power of two for every log up to the chip's 13 bits, mantissa and shift
// in one look-up.
struct Tables {
  std::array<std::array<uint16_t, 1024>, 4> wave{};
  std::array<int16_t, 0x2000> power{};
  Tables() {
    std::array<uint16_t, 256> quarter{}, mantissa{};
    for (int i = 0; i < 256; ++i) {
      quarter[i] = static_cast<uint16_t>(std::lround(-std::log2(std::sin((i + 0.5) * std::numbers::pi / 512)) * 256));
      // Indexed by the attenuation's low byte: the fraction counts down.
      const double fraction = (255 - i) / 256.0;
      mantissa[i] = static_cast<uint16_t>((std::lround((std::exp2(fraction) - 1) * 1024) + 1024) * 2);
    }
    for (int level = 0; level < 0x2000; ++level) power[level] = static_cast<int16_t>(mantissa[level & 0xFF] >> (level >> 8));
    constexpr uint16_t mute = 0x1000;
    for (int p = 0; p < 1024; ++p) {
      const uint16_t half = quarter[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)];
      const bool second = p & 0x200;
      wave[0][p] = half | (second ? negativeHalf : 0);
      wave[1][p] = second ? mute : half;
      wave[2][p] = half;
      wave[3][p] = (p & 0x100) ? mute : quarter[p & 0xFF];
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

// From this attenuation on (in the wave's units) every power of two is 0:
// an attenuation held to it keeps the sum of wave and attenuation inside
// the table, with no clamp at each sample.
constexpr unsigned inaudible = 0xC00;

// `attenuation` in the wave's units (eighths of the envelope's steps), at most `inaudible`.
inline int16_t operatorSample(const uint16_t* wave, unsigned phase, unsigned attenuation, const int16_t* power) {
  const uint16_t w = wave[phase & 0x3FF];
  const unsigned level = (w & 0x1FFF) + attenuation;
  // All ones in the negative half: the complement.
  return static_cast<int16_t>(power[level] ^ (static_cast<int16_t>(w) >> 15));
}

// How far the envelope moves at a sample: below rate 48 a step of 1 on some
// of the samples where the timer's low bits are clear (which of each eight,
// by the rate's two low bits); from 48 to 51 the same at every sample; above,
// 1 or 2 at every sample, doubled from 56 and quadrupled at 60.
constexpr uint8_t slowSteps[4] = {0b10101010, 0b10111010, 0b11101110, 0b11111110};
constexpr uint8_t doubleSteps[4] = {0b00000000, 0b00000011, 0b00110011, 0b00111111};

inline int envelopeStep(int rate, uint16_t timer) {
  const int high = rate >> 2, low = rate & 3;
  if (high == 0) return 0;
  const int slot = timer & 7;
  if (high < 12) {
    const int shift = 12 - high;
    if (timer & ((1 << shift) - 1)) return 0;
    return (slowSteps[low] >> ((timer >> shift) & 7)) & 1;
  }
  if (high == 12) return (slowSteps[low] >> slot) & 1;
  return (1 + ((doubleSteps[low] >> slot) & 1)) << (high - 13);
}

// From the sample at `timer`, how many samples pass before one that may step.
inline int samplesToStep(int rate, uint16_t timer) {
  const int high = rate >> 2;
  if (high == 0) return 1 << 30;
  if (high >= 12) return 0;
  const int mask = (1 << (12 - high)) - 1;
  return (-timer) & mask;
}

// Twice the frequency multiple, by the register's four bits.
constexpr uint8_t doubledMultiple[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Key scaling attenuation by the top four bits of the F-number, in 0.75 dB,
// less 6 dB for each octave below block 8.
constexpr uint8_t keyScaleLevel[16] = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};

enum class Stage : uint8_t { off, attack, decay, sustain, release };
constexpr uint8_t keyNormal = 1, keyDrum = 2;

struct Channel {
  uint16_t fnum = 0;
  uint8_t block = 0;
  uint8_t feedback = 0;
  bool additive = false;
  uint8_t keyScale = 0;  // block and the note select bit, as the rates see it
};

struct Operator {
  bool tremolo = false, vibrato = false, sustained = false, keyScaleRate = false;
  uint8_t multiple = 1;
  uint8_t kslShift = 8;  // 8: no key scaling of the level
  uint8_t totalLevel = 0;
  uint8_t attackRate = 0, decayRate = 0, releaseRate = 0;
  int16_t sustainLevel = 0;
  uint8_t wave = 0;
  uint8_t keys = 0;
  Stage stage = Stage::off;
  int16_t level = silentLevel;
  uint32_t phase = 0;
  int16_t out = 0, previous = 0;  // the last two samples, for feedback
};

// What is the same for every operator at a sample of a run.
struct RunClock {
  int n = 0;
  uint16_t timer0 = 0;
  uint8_t vibrato0 = 0;    // the vibrato's position at the first sample
  uint8_t tremolo[maxRun];  // only while an operator has tremolo on
  uint8_t noise[maxRun];
};

// How many of the n samples from `timer` on have every bit of `mask` set.
inline int samplesWithAll(uint16_t timer, int n, unsigned mask) {
  const int first = static_cast<int>(mask - (timer & mask));
  return first < n ? 1 + (n - 1 - first) / static_cast<int>(mask + 1) : 0;
}

class Opl2Core final : public Opl2 {
 public:
  Opl2Core() { reset(); }

  void reset() override {
    for (Operator& op : ops_) op = Operator{};
    for (Channel& ch : channels_) ch = Channel{};
    noteSelect_ = false;
    rhythm_ = 0;
    vibratoPosition_ = 0;
    vibratoShift_ = 1;
    tremoloPosition_ = 0;
    tremoloShift_ = 4;
    tremolo_ = 0;
    noise_ = 0x306600;
    timer_ = 0;
    queueClock_ = 0;
    lastWriteTime_ = 0;
    queueFirst_ = queueCount_ = 0;
    started_ = false;
    held_ = 0;
  }

  // Every waveform write takes effect: register 1's enable is the ports'.
  void write(uint8_t reg, uint8_t value) override { enqueue(reg, value); }

  void generate(int16_t* out, size_t count) override {
    if (count > 0 && !started_) {
      *out++ = 0;
      --count;
      started_ = true;
    }
    int16_t mixed[maxRun];
    while (count > 0) {
      int n = static_cast<int>(std::min<size_t>(count, maxRun));
      if (queueCount_ > 0) {
        const uint64_t due = queue_[queueFirst_].time;
        const uint64_t steps = due > queueClock_ ? due - queueClock_ + 1 : 1;
        n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n), steps));
      }
      run(n, mixed);
      out[0] = held_;
      std::copy(mixed, mixed + n - 1, out + 1);
      held_ = mixed[n - 1];
      // Writes fall due at the end of a sample.
      queueClock_ += static_cast<uint64_t>(n - 1);
      while (queueCount_ > 0 && queue_[queueFirst_].time <= queueClock_) applyFront();
      ++queueClock_;
      out += n;
      count -= static_cast<size_t>(n);
    }
  }

 private:
  struct QueuedWrite {
    uint64_t time;
    uint8_t reg, value;
  };
  static constexpr int queueSize = 1024;

  void enqueue(uint8_t reg, uint8_t value) {
    if (queueCount_ == queueSize) {
      // A full queue lets its oldest write through at once and takes up its time.
      queueClock_ = queue_[queueFirst_].time;
      applyFront();
    }
    const uint64_t time = std::max(lastWriteTime_ + 2, queueClock_);
    queue_[(queueFirst_ + queueCount_) % queueSize] = {time, reg, value};
    ++queueCount_;
    lastWriteTime_ = time;
  }
  void applyFront() {
    const QueuedWrite w = queue_[queueFirst_];
    queueFirst_ = (queueFirst_ + 1) % queueSize;
    --queueCount_;
    apply(w.reg, w.value);
  }

  // --- Registers -------------------------------------------------------------

  static int operatorIndex(uint8_t reg) {
    const int o = reg & 0x1F;
    if ((o & 7) >= 6 || o >= 0x16) return -1;
    return (o >> 3) * 6 + (o & 7);
  }
  static int channelOf(int op) { return (op / 6) * 3 + op % 3; }
  static int modulatorOf(int channel) { return (channel / 3) * 6 + channel % 3; }

  int rate(const Operator& op, const Channel& ch) const {
    int r = 0;
    switch (op.stage) {
      case Stage::off:
      case Stage::attack: r = op.attackRate; break;
      case Stage::decay: r = op.decayRate; break;
      case Stage::sustain:
      case Stage::release: r = op.releaseRate; break;
    }
    if (r == 0) return 0;
    return std::min(r * 4 + (op.keyScaleRate ? ch.keyScale : ch.keyScale >> 2), 60);
  }

  void keyOn(int index, uint8_t key) {
    Operator& op = ops_[index];
    if (!op.keys) {
      op.stage = Stage::attack;
      if ((rate(op, channels_[channelOf(index)]) >> 2) == 15) {
        op.stage = Stage::decay;
        op.level = 0;
      }
      op.phase = 0;
    }
    op.keys |= key;
  }
  void keyOff(int index, uint8_t key) {
    Operator& op = ops_[index];
    if (!op.keys) return;
    op.keys &= static_cast<uint8_t>(~key);
    if (!op.keys) op.stage = Stage::release;
  }

  void apply(uint8_t reg, uint8_t v) {
    const int op = operatorIndex(reg);
    switch (reg & 0xF0) {
      case 0x00:
        if (reg == 0x08) noteSelect_ = v & 0x40;
        break;
      case 0x20:
      case 0x30:
        if (op >= 0) {
          Operator& o = ops_[op];
          o.tremolo = v & 0x80;
          o.vibrato = v & 0x40;
          o.sustained = v & 0x20;
          o.keyScaleRate = v & 0x10;
          o.multiple = doubledMultiple[v & 0x0F];
        }
        break;
      case 0x40:
      case 0x50:
        if (op >= 0) {
          constexpr uint8_t shifts[4] = {8, 1, 2, 0};
          ops_[op].kslShift = shifts[v >> 6];
          ops_[op].totalLevel = v & 0x3F;
        }
        break;
      case 0x60:
      case 0x70:
        if (op >= 0) {
          ops_[op].attackRate = v >> 4;
          ops_[op].decayRate = v & 0x0F;
        }
        break;
      case 0x80:
      case 0x90:
        if (op >= 0) {
          const int sl = v >> 4;
          ops_[op].sustainLevel = static_cast<int16_t>((sl == 15 ? 31 : sl) << 4);
          ops_[op].releaseRate = v & 0x0F;
        }
        break;
      case 0xE0:
      case 0xF0:
        if (op >= 0) ops_[op].wave = v & 3;
        break;
      case 0xA0:
        if ((reg & 0x0F) < 9) {
          Channel& ch = channels_[reg & 0x0F];
          ch.fnum = static_cast<uint16_t>((ch.fnum & 0x300) | v);
          updateKeyScale(ch);
        }
        break;
      case 0xB0:
        if (reg == 0xBD) {
          tremoloShift_ = (v & 0x80) ? 2 : 4;
          vibratoShift_ = (v & 0x40) ? 0 : 1;
          setRhythm(v & 0x3F);
        } else if ((reg & 0x0F) < 9) {
          const int c = reg & 0x0F;
          Channel& ch = channels_[c];
          ch.fnum = static_cast<uint16_t>((ch.fnum & 0xFF) | ((v & 3) << 8));
          ch.block = (v >> 2) & 7;
          updateKeyScale(ch);
          const int m = modulatorOf(c);
          if (v & 0x20) {
            keyOn(m, keyNormal);
            keyOn(m + 3, keyNormal);
          } else {
            keyOff(m, keyNormal);
            keyOff(m + 3, keyNormal);
          }
        }
        break;
      case 0xC0:
        if ((reg & 0x0F) < 9) {
          channels_[reg & 0x0F].feedback = (v >> 1) & 7;
          channels_[reg & 0x0F].additive = v & 1;
        }
        break;
      default: break;
    }
  }

  void updateKeyScale(Channel& ch) const {
    ch.keyScale = static_cast<uint8_t>((ch.block << 1) | ((ch.fnum >> (noteSelect_ ? 8 : 9)) & 1));
  }

  // Bass drum on operators 12 and 15, hi-hat 13, tom-tom 14, snare 16, cymbal 17.
  void setRhythm(uint8_t bits) {
    rhythm_ = bits;
    if (bits & 0x20) {
      const auto drum = [this](int op, bool on) { on ? keyOn(op, keyDrum) : keyOff(op, keyDrum); };
      drum(13, bits & 0x01);
      drum(17, bits & 0x02);
      drum(14, bits & 0x04);
      drum(16, bits & 0x08);
      drum(12, bits & 0x10);
      drum(15, bits & 0x10);
    } else {
      for (int op = 12; op < 18; ++op) keyOff(op, keyDrum);
    }
  }

  // --- Sound -----------------------------------------------------------------

  // The shared clock for n samples, and its state moved past them.
  // The tremolo moves on after the samples where the timer's low six bits
  // are set, the vibrato after those where its low ten are.
  void runClock(int n) {
    clock_.n = n;
    clock_.timer0 = timer_;
    clock_.vibrato0 = vibratoPosition_;
    for (int s = 0; s < n; ++s) {
      clock_.noise[s] = noise_ & 1;
      if (noise_ & 1) noise_ ^= 0x800302;
      noise_ >>= 1;
    }
    bool tremoloHeard = false;
    for (const Operator& op : ops_) tremoloHeard |= op.tremolo;
    const auto depth = [this] {
      return static_cast<uint8_t>((tremoloPosition_ < 105 ? tremoloPosition_ : 210 - tremoloPosition_) >> tremoloShift_);
    };
    if (tremoloHeard) {
      for (int s = 0; s < n; ++s) {
        clock_.tremolo[s] = tremolo_;
        if (((timer_ + s) & 0x3F) == 0x3F) tremoloPosition_ = static_cast<uint8_t>((tremoloPosition_ + 1) % 210);
        tremolo_ = depth();
      }
    } else {
      tremoloPosition_ = static_cast<uint8_t>((tremoloPosition_ + samplesWithAll(timer_, n, 0x3F)) % 210);
      tremolo_ = depth();
    }
    vibratoPosition_ = static_cast<uint8_t>((vibratoPosition_ + samplesWithAll(timer_, n, 0x3FF)) & 7);
    timer_ = static_cast<uint16_t>(timer_ + n);
  }

  // The phase after each sample's step, in the wave's units (phase >> 9),
  // plus the modulator's sample where there is one.
  void runPhase(Operator& op, const Channel& ch, uint16_t* phase, const int16_t* modulator = nullptr) const {
    const int n = clock_.n;
    uint32_t p = op.phase;
    if (!op.vibrato) {
      const uint32_t step = ((static_cast<uint32_t>(ch.fnum) << ch.block) >> 1) * op.multiple >> 1;
      advance(p, step, phase, modulator, 0, n);
      op.phase = p;
      return;
    }
    // Vibrato bends the F-number by its top three bits, in eight positions.
    uint32_t steps[8];
    for (int pos = 0; pos < 8; ++pos) {
      int range = (ch.fnum >> 7) & 7;
      if (!(pos & 3)) range = 0;
      else if (pos & 1) range >>= 1;
      range >>= vibratoShift_;
      if (pos & 4) range = -range;
      const uint32_t f = static_cast<uint16_t>(ch.fnum + range);
      steps[pos] = ((f << ch.block) >> 1) * op.multiple >> 1;
    }
    // The position moves after the samples where the timer's low ten bits
    // are all set: a step for each stretch between.
    for (int s = 0, position = clock_.vibrato0; s < n; position = (position + 1) & 7) {
      const int end = std::min(n, s + 1024 - ((clock_.timer0 + s) & 0x3FF));
      advance(p, steps[position], phase, modulator, s, end);
      s = end;
    }
    op.phase = p;
  }
  static void advance(uint32_t& phase, uint32_t step, uint16_t* out, const int16_t* modulator, int from, int to) {
    uint32_t p = phase;
    if (modulator) {
      for (int s = from; s < to; ++s) {
        p += step;
        out[s] = static_cast<uint16_t>((p >> 9) + static_cast<uint32_t>(modulator[s]));
      }
    } else {
      for (int s = from; s < to; ++s) {
        p += step;
        out[s] = static_cast<uint16_t>(p >> 9);
      }
    }
    phase = p;
  }

  // The attenuation each sample is made with, in the wave's units and at
  // most `inaudible`. False: the envelope is off for the whole run, and the
  // operator gives only the sign of its wave.
  static uint16_t heard(int attenuation) {
    return static_cast<uint16_t>(std::min(static_cast<unsigned>(attenuation) << 3, inaudible));
  }
  bool runEnvelope(Operator& op, const Channel& ch, uint16_t* attenuation) const {
    if (op.stage == Stage::off) return false;
    const int n = clock_.n;
    int ksl = keyScaleLevel[ch.fnum >> 6] * 4 - (8 - ch.block) * 32;
    if (ksl < 0) ksl = 0;
    const int base = op.totalLevel * 4 + (ksl >> op.kslShift);
    const uint8_t* tremolo = op.tremolo ? clock_.tremolo : nullptr;
    int r = rate(op, ch);
    int level = op.level;
    Stage stage = op.stage;
    const uint16_t timer0 = clock_.timer0;
    for (int s = 0; s < n;) {
      const uint16_t timer = static_cast<uint16_t>(timer0 + s);
      const int step = envelopeStep(r, timer);
      attenuation[s] = heard(level + base + (tremolo ? tremolo[s] : 0));
      switch (stage) {
        case Stage::off: level = silentLevel; break;
        case Stage::attack:
          if (level == 0) {
            stage = Stage::decay;
          } else {
            level = static_cast<int16_t>(level + (((~level) * step) >> 3));
            if (level < 0) level = 0;
          }
          break;
        case Stage::decay:
          if (level >= op.sustainLevel) {
            stage = Stage::sustain;
          } else {
            level = static_cast<int16_t>(level + step);
          }
          break;
        case Stage::sustain:
          if (op.sustained) break;
          [[fallthrough]];
        case Stage::release:
          if (level >= silentLevel) {
            stage = Stage::off;
            level = silentLevel;
          } else {
            level = static_cast<int16_t>(level + step);
          }
          break;
      }
      if (stage != op.stage) {
        op.stage = stage;
        r = rate(op, ch);
      }
      ++s;
      // Up to the next sample that can move the envelope nothing changes,
      // unless a stage ends at once.
      bool ends = false;
      switch (stage) {
        case Stage::off: break;
        case Stage::attack: ends = level == 0; break;
        case Stage::decay: ends = level >= op.sustainLevel; break;
        case Stage::sustain:
        case Stage::release: ends = !(stage == Stage::sustain && op.sustained) && level >= silentLevel; break;
      }
      if (ends) continue;
      const int next = std::min(n, s + samplesToStep(r, static_cast<uint16_t>(timer0 + s)));
      const int value = level + base;
      if (tremolo) {
        for (; s < next; ++s) attenuation[s] = heard(value + tremolo[s]);
      } else {
        // Eight at a time, past `next` into what the next step writes again
        // (an attenuation row has room for it).
        const uint16_t held = heard(value);
        for (int i = s; i < next; i += 8) std::fill_n(attenuation + i, 8, held);
        s = next;
      }
    }
    op.level = static_cast<int16_t>(level);
    return true;
  }

  static void keepLastTwo(Operator& op, const int16_t* out, int n) {
    op.previous = n >= 2 ? out[n - 2] : op.out;
    op.out = out[n - 1];
  }

  // One operator over the run, its phase taken from `input` (the phase after
  // each step, plus a modulation) or modulated by its own feedback.
  void runOperator(Operator& op, const Channel& ch, const uint16_t* input, int16_t* out) const {
    const int n = clock_.n;
    uint16_t attenuation[attenuationRow];
    const Tables& t = tables();
    const uint16_t* wave = t.wave[op.wave].data();
    if (!runEnvelope(op, ch, attenuation)) {
      // Only the sine has a negative half.
      if (op.wave == 0) {
        for (int s = 0; s < n; ++s) out[s] = static_cast<int16_t>(-((input[s] >> 9) & 1));
      } else {
        std::fill(out, out + n, int16_t{0});
      }
    } else {
      for (int s = 0; s < n; ++s) out[s] = operatorSample(wave, input[s], attenuation[s], t.power.data());
    }
    keepLastTwo(op, out, n);
  }

  // A modulator with feedback depends on its own last two samples: such
  // modulators run side by side, a sample of each in turn, so that their
  // chains overlap. Each reads its phase, its attenuation and its last two
  // samples from its channel's rows.
  void runFeedback(const Channel* const* channels, const int* lanes, int count) {
    const int n = clock_.n;
    const int16_t* power = tables().power.data();
    const uint16_t* waves = tables().wave[0].data();
    ChannelRows* row[9];
    int shift[9], wave[9];
    for (int k = 0; k < count; ++k) {
      const Operator& op = ops_[modulatorOf(lanes[k])];
      row[k] = &rows_[lanes[k]];
      shift[k] = 9 - channels[k]->feedback;
      wave[k] = op.wave * 1024;
      row[k]->modulated[0] = op.previous;
      row[k]->modulated[1] = op.out;
    }
    for (int s = 0; s < n; ++s) {
      for (int k = 0; k < count; ++k) {
        ChannelRows& r = *row[k];
        const int mod = (r.modulated[s] + r.modulated[s + 1]) >> shift[k];
        r.modulated[s + 2] =
            operatorSample(waves + wave[k], static_cast<unsigned>(r.phase[s] + mod), r.attenuation[s], power);
      }
    }
    for (int k = 0; k < count; ++k) keepLastTwo(ops_[modulatorOf(lanes[k])], modulated(lanes[k]), n);
  }

  // The modulators of the first `count` channels into their rows.
  void runModulators(int count) {
    const Channel* channels[9];
    int lanes[9];
    int lanesUsed = 0;
    for (int c = 0; c < count; ++c) {
      const Channel& ch = channels_[c];
      Operator& op = ops_[modulatorOf(c)];
      uint16_t* phase = rows_[c].phase;
      runPhase(op, ch, phase);
      if (ch.feedback == 0) {
        runOperator(op, ch, phase, modulated(c));
        continue;
      }
      uint16_t* attenuation = rows_[c].attenuation;
      if (!runEnvelope(op, ch, attenuation)) std::fill(attenuation, attenuation + clock_.n, uint16_t{inaudible});
      channels[lanesUsed] = &ch;
      lanes[lanesUsed++] = c;
    }
    runFeedback(channels, lanes, lanesUsed);
  }

  void runCarrier(Operator& op, const Channel& ch, const int16_t* modulator, int16_t* out) const {
    uint16_t phase[maxRun];
    runPhase(op, ch, phase, modulator);
    runOperator(op, ch, phase, out);
  }

  void run(int n, int16_t* mixed) {
    runClock(n);
    int32_t mix[maxRun] = {};
    int16_t carrierRow[maxRun + 1];  // the sample before the run, then the run's
    int16_t* car = carrierRow + 1;
    const bool drums = rhythm_ & 0x20;
    // With the drums on, channel 6 is the bass drum's pair.
    const int pairs = drums ? 7 : 9;
    runModulators(pairs);
    for (int c = 0; c < pairs; ++c) {
      const Channel& ch = channels_[c];
      const int16_t* mod = modulated(c);
      Operator& k = ops_[modulatorOf(c) + 3];
      carrierRow[0] = k.out;
      runCarrier(k, ch, ch.additive ? nullptr : mod, car);
      if (c < 6) {
        if (ch.additive) {
          for (int s = 0; s < n; ++s) mix[s] += static_cast<int16_t>(car[s] + mod[s]);
        } else {
          for (int s = 0; s < n; ++s) mix[s] += car[s];
        }
        continue;
      }
      // The carriers of channels 6 to 8 are mixed with the sample before.
      const int weight = drums ? 2 : 1;
      const bool withModulator = ch.additive && !drums;
      if (withModulator) {
        for (int s = 0; s < n; ++s) mix[s] += static_cast<int16_t>(carrierRow[s] + mod[s]);
      } else {
        for (int s = 0; s < n; ++s) mix[s] += static_cast<int16_t>(weight * carrierRow[s]);
      }
    }
    if (drums) runDrums(mix);
    for (int s = 0; s < n; ++s) mixed[s] = static_cast<int16_t>(std::clamp(mix[s], -32768, 32767));
  }

  // The rows that the mix reads a sample late begin with the sample before the run.
  void runDrums(int32_t* mix) {
    const int n = clock_.n;
    int16_t hat[maxRun], tom[maxRun], snare[maxRun + 1], cymbal[maxRun + 1];
    uint16_t phase13[maxRun], phase17[maxRun + 1], input[maxRun];
    const Channel& c7 = channels_[7];
    const Channel& c8 = channels_[8];
    phase17[0] = static_cast<uint16_t>(ops_[17].phase >> 9);
    runPhase(ops_[13], c7, phase13);
    runPhase(ops_[17], c8, phase17 + 1);
    // The hi-hat sees the cymbal's phase before this sample's step, the cymbal after it.
    const auto metal = [](unsigned p13, unsigned p17) {
      return ((p13 & 0x08) | (((p13 >> 5) ^ p13) & 0x04) | (((p17 >> 2) ^ p17) & 0x08)) ? 1u : 0u;
    };
    for (int s = 0; s < n; ++s) {
      const unsigned bit = metal(phase13[s], phase17[s]);
      input[s] = static_cast<uint16_t>((bit << 9) | ((bit ^ clock_.noise[s]) ? 0xD0u : 0x34u));
    }
    snare[0] = ops_[16].out;
    cymbal[0] = ops_[17].out;
    runOperator(ops_[13], c7, input, hat);
    runCarrier(ops_[14], c8, nullptr, tom);
    uint16_t unused[maxRun];
    runPhase(ops_[16], c7, unused);
    for (int s = 0; s < n; ++s) {
      input[s] = static_cast<uint16_t>(((phase13[s] & 0x100) ? 0x200u : 0x100u) ^ (clock_.noise[s] << 8u));
    }
    runOperator(ops_[16], c7, input, snare + 1);
    for (int s = 0; s < n; ++s) input[s] = static_cast<uint16_t>(0x100 | (metal(phase13[s], phase17[s + 1]) << 9));
    runOperator(ops_[17], c8, input, cymbal + 1);

    for (int s = 0; s < n; ++s) {
      mix[s] += static_cast<int16_t>(2 * (hat[s] + snare[s])) + static_cast<int16_t>(2 * (tom[s] + cymbal[s]));
    }
  }

  std::array<Operator, 18> ops_;
  std::array<Channel, 9> channels_;
  RunClock clock_;
  // Per channel a row of the modulator's samples (after two before the run),
  // of its phases and of its attenuations.
  struct ChannelRows {
    int16_t modulated[maxRun + 2];
    uint16_t phase[maxRun];
    uint16_t attenuation[attenuationRow];
  };
  int16_t* modulated(int c) { return rows_[c].modulated + 2; }
  ChannelRows rows_[9];
  bool noteSelect_ = false;
  uint8_t rhythm_ = 0;
  uint8_t vibratoPosition_ = 0, vibratoShift_ = 1;
  uint8_t tremoloPosition_ = 0, tremoloShift_ = 4, tremolo_ = 0;
  uint32_t noise_ = 0;
  uint16_t timer_ = 0;

  std::array<QueuedWrite, queueSize> queue_{};
  int queueFirst_ = 0, queueCount_ = 0;
  uint64_t queueClock_ = 0;     // the queue's count of samples (a full queue moves it on)
  uint64_t lastWriteTime_ = 0;
  bool started_ = false;
  int16_t held_ = 0;  // the chip's last sample, put out at the next
};

}  // namespace

std::unique_ptr<Opl2> detail::makeOwnOpl2() { return std::make_unique<Opl2Core>(); }

}  // namespace pc
