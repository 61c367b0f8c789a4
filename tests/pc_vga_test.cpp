// The VGA stand-in and the display primitives on it: the DAC's state machine,
// the retrace and bus-time rules, scan-out, and the primitives' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/vga_primitives.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using namespace intro;
using testing_support::TestHost;

namespace {

// Starts each test in graphics mode on a fresh machine whose frames are recorded. Port accesses
// and block moves into video memory advance the virtual clock, and the tests use them to reach a
// chosen moment of the refresh. What the DAC or the screen held is then read from the frames that
// the scan-out gave the host.
struct VgaTest : ::testing::Test {
  TestHost host;
  void SetUp() override {
    host.recordFrames = true;
    testing_support::powerOnForTest(host);
    setVideoMode(graphicsMode);
  }
  // The DAC as the latest frame recorded it, three bytes an entry. There must be a frame, so call
  // scanOutNow first.
  const uint8_t* dac() const { return host.frames.back().dac.data(); }
  // Lets the clock reach the next scan-out so that the DAC can be seen.
  void scanOutNow() {
    const int64_t r = pc::refreshAt(pc::now()) + 1;
    while (pc::now() < pc::refreshStart(r)) pc::inPort(0x3C8);
  }
};

TEST_F(VgaTest, DacTakesThreeSixBitComponentsAnEntryAndMovesItsIndexOn) {
  pc::outPort(0x3C8, 254);
  const uint8_t bytes[] = {1, 2, 3, 0xFF, 0x40, 0x3F, 7, 8, 9};  // entries 254, 255, then 0
  for (uint8_t b : bytes) pc::outPort(0x3C9, b);
  pc::outPort(0x3C9, 50);  // an incomplete entry is not stored
  scanOutNow();
  // Rows for entries 0, 254 and 255. Only the low six bits are kept, so 0xFF is stored as 0x3F and
  // 0x40 as 0.
  const uint8_t expected[][3] = {{7, 8, 9}, {1, 2, 3}, {0x3F, 0x00, 0x3F}};
  EXPECT_EQ(0, std::memcmp(dac() + 0, expected[0], 3));
  EXPECT_EQ(0, std::memcmp(dac() + 3 * 254, expected[1], 3));
  EXPECT_EQ(0, std::memcmp(dac() + 3 * 255, expected[2], 3));
}

TEST_F(VgaTest, DacReadsBackThreeComponentsAnEntryFromTheReadIndexOn) {
  pc::outPort(0x3C8, 254);
  for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8, 9}) pc::outPort(0x3C9, b);  // entries 254, 255, then 0
  pc::outPort(0x3C7, 255);
  std::vector<uint8_t> read;
  for (int i = 0; i < 6; ++i) read.push_back(pc::inPort(0x3C9));
  EXPECT_EQ(read, (std::vector<uint8_t>{4, 5, 6, 7, 8, 9})) << "on past entry 255 to entry 0";
  // Entry 254 holds 1, 2, 3. If the single read still counted after the index is set again, the
  // next three would give 2, 3, 4.
  pc::outPort(0x3C7, 254);
  pc::inPort(0x3C9);
  pc::outPort(0x3C7, 254);  // setting the index again starts the entry afresh
  read.clear();
  for (int i = 0; i < 3; ++i) read.push_back(pc::inPort(0x3C9));
  EXPECT_EQ(read, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(VgaTest, WritingTheIndexAgainDropsAPartlyWrittenEntry) {
  pc::outPort(0x3C8, 10);
  pc::outPort(0x3C9, 5);
  pc::outPort(0x3C9, 6);
  pc::outPort(0x3C8, 10);
  for (uint8_t b : {20, 21, 22}) pc::outPort(0x3C9, b);
  scanOutNow();
  // Had the 5 and 6 been kept, entry 10 would read 5, 6, 20. The three zeros are entry 11, which
  // must stay untouched.
  const uint8_t expected[] = {20, 21, 22, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(dac() + 30, expected, 6));
}

TEST_F(VgaTest, UploadOfCountZeroWaitsForTheRetraceAndASecondCallInThePulseReturnsAtOnce) {
  Palette palette{};
  // With no entries to send, the call serves as a bare wait for the retrace: it leaves the clock
  // inside the pulse.
  uploadPalette(palette, 0, 0);
  const pc::Nanos first = pc::now();
  const int64_t r = pc::refreshAt(first);
  EXPECT_GE(first, pc::retraceStart(r));
  EXPECT_LT(first, pc::retraceEnd(r));
  // The pulse is still on, so there is nothing to wait for.
  uploadPalette(palette, 0, 0);
  // Only the status read and the index write of the second call.
  EXPECT_EQ(pc::now() - first, 2 * pc::portAccessCost);
}

TEST_F(VgaTest, AfterAFullBurstTheNextUploadWaitsForTheNextRefresh) {
  Palette palette{};
  uploadPalette(palette, 0, 256);
  const int64_t r = pc::refreshAt(pc::now());
  // 1 status read + 1 index write + 768 data bytes, from the pulse's start.
  EXPECT_EQ(pc::now(), pc::retraceStart(r) + 770 * pc::portAccessCost);
  // The first burst outlasts the pulse, so this call finds the retrace over and waits for that of
  // refresh r + 1.
  uploadPalette(palette, 0, 256);
  EXPECT_EQ(pc::refreshAt(pc::now()), r + 1);
  EXPECT_EQ(pc::now(), pc::retraceStart(r + 1) + 770 * pc::portAccessCost);
}

// A loop waiting for the retrace thus ends after two reads at most, however far off the pulse is.
TEST_F(VgaTest, PollingTheStatusPortNeverSpins) {
  // Outside the retrace, the first read returns 0 with the clock at the next
  // pulse's start, so the second read sees the retrace.
  const pc::Nanos before = pc::now();
  ASSERT_FALSE(pc::inPort(0x3DA) & 0x08);
  const int64_t r = pc::refreshAt(pc::now());
  EXPECT_EQ(pc::now(), pc::retraceStart(r));
  EXPECT_GT(pc::now(), before);
  EXPECT_TRUE(pc::inPort(0x3DA) & 0x08);
}

TEST_F(VgaTest, ScanOutIsTakenAtLineZeroWithTheStateOfThatMoment) {
  host.frames.clear();
  const int64_t next = pc::refreshAt(pc::now()) + 1;
  screen[0] = 11;
  pc::outPort(0x3C8, 0);
  while (pc::now() + pc::portAccessCost < pc::refreshStart(next)) pc::outPort(0x3C8, 0);
  // A plain store does not move the clock, so 12 replaces 11 before the scan-out and 13 comes too
  // late for it.
  screen[0] = 12;  // still before line 0
  pc::outPort(0x3C8, 0);  // crosses line 0
  screen[0] = 13;  // after it
  ASSERT_EQ(host.frames.size(), 1u);
  EXPECT_EQ(host.frames[0].time, pc::refreshStart(next));
  EXPECT_EQ(host.frames[0].pixels[0], 12);
}

// A frame's refresh number counts from the mode set, unlike the clock's: the first frame has
// number 0 but the time of refreshStart(1). After that the numbers rise by one without gaps.
TEST_F(VgaTest, RefreshZeroIsTheFirstScanOutAfterTheModeSet) {
  scanOutNow();
  scanOutNow();
  ASSERT_EQ(host.frames.size(), 2u);
  EXPECT_EQ(host.frames.front().time, pc::refreshStart(1)) << "the mode was set at power-on";
  ASSERT_FALSE(host.frames.empty());
  EXPECT_EQ(host.frames.front().refresh, 0);
  for (size_t i = 1; i < host.frames.size(); ++i) EXPECT_EQ(host.frames[i].refresh, host.frames[i - 1].refresh + 1);
}

TEST_F(VgaTest, BlockMovesIntoVideoMemoryCostHalfAMicrosecondAByte) {
  uint8_t source[320] = {};
  uint8_t other[320];
  const pc::Nanos t0 = pc::now();
  copyBytes(source, other, 0, 0, 320);  // ordinary memory: free
  EXPECT_EQ(pc::now(), t0);
  // The time is still measured from t0, so the costs add up: 320 bytes here, and 64,320 after the
  // fill.
  copyBytes(source, screen, 0, 0, 320);
  EXPECT_EQ(pc::now() - t0, 320 * pc::framebufferByteCost);
  fillBytes(screen, 64000, 0);
  EXPECT_EQ(pc::now() - t0, (320 + 64000) * pc::framebufferByteCost);
}

TEST_F(VgaTest, ModeSetClearsVideoMemoryAndTellsTheHost) {
  screen[100] = 7;
  setVideoMode(textMode);
  EXPECT_EQ(screen[100], 0);
  // The first entry comes from SetUp, the second from the change to text mode.
  EXPECT_EQ(host.modes, (std::vector<uint8_t>{0x13, 0x03}));
  EXPECT_EQ(pc::videoMode(), 0x03);
}

TEST_F(VgaTest, UploadWritesEntryZeroRedFirstThenTheWholeRange) {
  Palette palette;
  // The values stay below 64, so the DAC stores them unchanged and the whole range can be compared
  // byte for byte.
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i % 64);
  // This is the red of entry 0. Left at 0, it would look the same as a component that was never
  // written.
  palette[0] = 33;
  uploadPalette(palette, 0, 256);
  scanOutNow();
  EXPECT_EQ(0, std::memcmp(dac(), palette, 768));
}

TEST_F(VgaTest, BlackPaletteLeavesThePalettesAndTheFramebuffer) {
  // The values run from 1 to 63, never 0, so a black DAC can only come from blackPalette. The last
  // one is 767 % 63 + 1 = 12.
  for (int i = 0; i < 768; ++i) workPalette[i] = basePalette[i] = static_cast<uint8_t>(i % 63 + 1);
  uploadPalette(workPalette, 0, 256);
  screen[5] = 9;
  blackPalette();
  scanOutNow();
  for (int i = 0; i < 768; ++i) ASSERT_EQ(dac()[i], 0);
  EXPECT_EQ(workPalette[0], 1);
  EXPECT_EQ(basePalette[767], 767 % 63 + 1);
  EXPECT_EQ(screen[5], 9);
}

// The offset is y * 320 + x: 199 * 320 + 319 = 63,999 is the last pixel, and column 0 of row 1 is
// 320.
TEST_F(VgaTest, PixelPrimitivesAddressTheFramebuffer) {
  screen[63999] = 42;
  EXPECT_EQ(getPixel(319, 199), 42);
  putPixel(0, 1, 17);
  EXPECT_EQ(screen[320], 17);
  EXPECT_EQ(screen[319], 0);
}

TEST_F(VgaTest, CopyBytesRunsAscendingOverOverlappingBytes) {
  uint8_t buffer[9] = {1, 2, 3, 0, 0, 0, 0, 0, 0};
  // Bytes 3 to 5 are copied from 0 to 2, then serve as the source for 6 to 8, so the pattern
  // repeats. A memmove would leave zeros at the end.
  copyBytes(buffer, buffer, 0, 3, 6);
  const uint8_t expected[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  EXPECT_EQ(0, std::memcmp(buffer, expected, 9));
  // A count of zero must write nothing, in the copy as in the fill.
  copyBytes(buffer, buffer, 0, 1, 0);
  fillBytes(buffer, 0, 99);
  EXPECT_EQ(0, std::memcmp(buffer, expected, 9));
}

}  // namespace
