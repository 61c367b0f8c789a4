// Register 1's waveform select enable as a YM3812 keeps it, on either core:
// clear (as after a reset), writes to the waveform registers are ignored;
// set, they take effect; cleared again, the waveforms stay what they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "pc/machine.h"

namespace {

enum class Wave { sine, halfSine, absSine };

const char* nameOf(Wave w) {
  switch (w) {
    case Wave::sine: return "sine";
    case Wave::halfSine: return "half sine";
    case Wave::absSine: return "absolute sine";
  }
  return "?";
}

// What an operator plays, told from its samples: only the sine goes
// negative; the half sine is silent half the time, the absolute sine only
// near its zeros.
Wave heard(const std::vector<int16_t>& samples) {
  int negative = 0, quiet = 0;
  for (int16_t s : samples) {
    if (s < -100) ++negative;
    if (std::abs(s) <= 2) ++quiet;
  }
  if (negative > static_cast<int>(samples.size()) / 4) return Wave::sine;
  return quiet > static_cast<int>(samples.size()) / 3 ? Wave::halfSine : Wave::absSine;
}

struct Write {
  uint8_t reg, value;
};
// What the table writes for "reset the chip" and for "the sounding operator's waveform".
constexpr uint8_t resetHere = 0, soundingWave = 0xE0;

// The first and the last waveform register: channel 0's modulator, channel 8's carrier.
struct Sounding {
  uint8_t op;       // its register offset
  uint8_t partner;  // the other operator of its channel
  uint8_t channel;
};
constexpr Sounding firstOperator = {0x00, 0x03, 0}, lastOperator = {0x15, 0x12, 8};

// The channel's two operators added, one silent, the other loud and held at
// about 310 Hz, keyed on.
std::vector<Write> note(const Sounding& s) {
  const auto at = [](int base, uint8_t offset) { return static_cast<uint8_t>(base + offset); };
  return {{at(0x60, s.partner), 0x00}, {at(0x20, s.op), 0x21},      {at(0x40, s.op), 0x00},
          {at(0x60, s.op), 0xF0},      {at(0x80, s.op), 0x0F},      {at(0xC0, s.channel), 0x01},
          {at(0xA0, s.channel), 0x98}, {at(0xB0, s.channel), 0x31}};
}

std::vector<int16_t> play(pc::Opl2& chip, const Sounding& sounding, const std::vector<Write>& writes) {
  chip.reset();
  for (const Write& w : writes) {
    if (w.reg == resetHere) {
      chip.reset();
    } else {
      chip.write(w.reg == soundingWave ? static_cast<uint8_t>(0xE0 + sounding.op) : w.reg, w.value);
    }
  }
  for (const Write& w : note(sounding)) chip.write(w.reg, w.value);
  std::vector<int16_t> samples(5'000);
  chip.generate(samples.data(), samples.size());
  // The attack and the queue are over after the first tenth.
  samples.erase(samples.begin(), samples.begin() + 500);
  return samples;
}

struct Case {
  const char* what;
  std::vector<Write> writes;
  Wave expected;
};

const Case cases[] = {
    {"after a reset a waveform write is ignored", {{soundingWave, 1}}, Wave::sine},
    {"enabled, the written waveform sounds", {{0x01, 0x20}, {soundingWave, 1}}, Wave::halfSine},
    {"a write before the enable is not kept for it", {{soundingWave, 1}, {0x01, 0x20}}, Wave::sine},
    {"the other bits of register 1 do not enable", {{0x01, 0xDF}, {soundingWave, 1}}, Wave::sine},
    {"disabled again, the waveform stays", {{0x01, 0x20}, {soundingWave, 1}, {0x01, 0x00}}, Wave::halfSine},
    {"a write while disabled again is ignored",
     {{0x01, 0x20}, {soundingWave, 1}, {0x01, 0x00}, {soundingWave, 2}},
     Wave::halfSine},
    {"a write while disabled again is not kept for the enable",
     {{0x01, 0x20}, {soundingWave, 1}, {0x01, 0x00}, {soundingWave, 2}, {0x01, 0x20}},
     Wave::halfSine},
    {"enabled again, writes take effect",
     {{0x01, 0x20}, {soundingWave, 1}, {0x01, 0x00}, {0x01, 0x20}, {soundingWave, 2}},
     Wave::absSine},
    {"a reset forgets the enable and the waveforms",
     {{0x01, 0x20}, {soundingWave, 2}, {resetHere, 0}, {soundingWave, 1}},
     Wave::sine},
    {"enabled after a reset, the waveforms are sines", {{0x01, 0x20}, {soundingWave, 2}, {resetHere, 0}, {0x01, 0x20}},
     Wave::sine},
};

TEST(WaveformSelect, OnEitherCoreAsTheChipKeepsIt) {
  for (const pc::ChipCore core : {pc::ChipCore::own, pc::ChipCore::nuked}) {
    const std::unique_ptr<pc::Opl2> chip = pc::makeChip(core);
    for (const Sounding& sounding : {firstOperator, lastOperator}) {
      for (const Case& c : cases) {
        const Wave got = heard(play(*chip, sounding, c.writes));
        EXPECT_EQ(got, c.expected) << (core == pc::ChipCore::own ? "own core" : "Nuked") << ", operator "
                                   << int{sounding.op}
                                   << ", " << c.what << ": heard " << nameOf(got) << ", not " << nameOf(c.expected);
      }
    }
  }
}

// A change of the enable takes the queue's time of a write to each of the 22
// waveform registers, as the machine has always timed its chip: the songs'
// notes after it fall on the samples they always have.
TEST(WaveformSelect, AChangeTakesTheQueueTimeOfEveryWaveformRegister) {
  for (const pc::ChipCore core : {pc::ChipCore::own, pc::ChipCore::nuked}) {
    const std::unique_ptr<pc::Opl2> changed = pc::makeChip(core), unchanged = pc::makeChip(core);
    std::vector<Write> writes = {{0x01, 0x20}};
    std::vector<Write> same = {{0x01, 0x00}};
    for (int r = 0; r < 22; ++r) same.push_back({0x02, 0x00});  // the timer's count: no sound
    EXPECT_EQ(play(*changed, firstOperator, writes), play(*unchanged, firstOperator, same))
        << (core == pc::ChipCore::own ? "own core" : "Nuked");
  }
}

}  // namespace
