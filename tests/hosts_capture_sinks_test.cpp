// The capture's sinks and renders byte for byte: a PNG's and the renderer's
// colours, the WAV header in both its forms, the dump's order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hosts/capture/dump_sink.h"
#include "hosts/capture/ffmpeg.h"
#include "hosts/capture/png_sink.h"
#include "hosts/capture/wav_sink.h"
#include "hosts/outputs/png_file.h"
#include "hosts/screen/render.h"

namespace fs = std::filesystem;

namespace {

// A pixel is one 32-bit word: alpha in the top byte, then red, green and blue, so red's 0xFF
// stands at bits 16 to 23.
constexpr uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu;

// Gives a test a folder of its own, named by process and test so that tests run side by side don't
// share files. It starts empty, which the tests that count the files left in it rely on.
struct SinksTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("oldintro-sinks-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Reads the whole file as bytes. A file that can't be opened gives an empty vector rather than
  // an exception, so it shows up as a failed comparison.
  static std::vector<uint8_t> read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

// A machine state whose picture pixels 0, 1 and 2 of row 0 are entries 1, 2
// and 3, full red, green and blue; the rest entry 0, the border's colour.
struct ThreePixels {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(pc::screenBytes, 0);
  std::vector<uint8_t> dac = std::vector<uint8_t>(pc::dacBytes, 0);
  ThreePixels() {
    for (int i = 0; i < 3; ++i) {
      pixels[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
      // Entry i + 1 starts at byte 3 * (i + 1), and the added i picks its component: byte 3 is
      // entry 1's red, 7 is entry 2's green, 11 is entry 3's blue. 63 is the value the tests
      // expect to come out as a full 255.
      dac[static_cast<size_t>(3 * (i + 1) + i)] = 63;
    }
    // Three unlike values, so that a swap of two channels in the border would be seen.
    dac[0] = 10, dac[1] = 20, dac[2] = 30;
  }
  // Built from pointers into this object's vectors: keep the object alive as long as the snapshot
  // is in use.
  pc::Snapshot snapshot(int64_t refresh = 0) const { return {refresh, 0, pixels.data(), dac.data()}; }
};

TEST_F(SinksTest, APngKeepsEachPixelsRedGreenAndBlue) {
  const uint32_t row[3] = {red, green, blue};
  hosts::writePng(path("rgb.png"), row, 3, 1);
  const std::vector<uint8_t> file = read(path("rgb.png"));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 1u);
  // Checked before the next line overwrites the field: until then it holds the format libpng found
  // in the file, afterwards the one it is asked to convert to.
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "an RGB file, no alpha";
  image.format = PNG_FORMAT_RGB;
  uint8_t rgb[9];
  // A row stride of 0 means rows packed without padding, so three RGB pixels fill the nine bytes
  // exactly.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb, 0, nullptr));
  const uint8_t expected[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 9), std::vector<uint8_t>(expected, expected + 9));
}

// A write that fails inside the encoder comes back with the system's cause.
TEST_F(SinksTest, APngThatCannotBeWrittenSaysWhy) {
  // Noise, so that the file is larger than what the output holds back.
  std::vector<uint32_t> noise(512 * 512);
  // A fixed seed gives the same picture in every run. The low bits of such a generator repeat soon
  // and would compress, so the shift below drops eight of them and leaves 24 bits of colour under
  // a full alpha.
  uint32_t x = 1;
  for (uint32_t& p : noise) {
    x = x * 1664525u + 1013904223u;
    p = 0xFF000000u | (x >> 8);
  }
  try {
    // /dev/full opens like any file and refuses the writes with ENOSPC, so the failure comes while
    // data is written, not at the opening.
    hosts::writePng("/dev/full", noise.data(), 512, 512);
    ADD_FAILURE() << "a PNG was written to a full device";
  } catch (const hosts::OutputError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write /dev/full: No space left on device");
  }
}

// A picture the encoder itself refuses is reported with the encoder's cause,
// and the file it was to replace is kept.
TEST_F(SinksTest, APngTheEncoderRefusesSaysWhyAndKeepsTheFile) {
  const std::string file = path("kept.png");
  std::ofstream(file) << "kept";
  const uint32_t pixel = red;
  try {
    // The pointer is valid and the height is 1, which leaves the width of 0 as the thing to
    // refuse.
    hosts::writePng(file, &pixel, 0, 1);
    ADD_FAILURE() << "a PNG of no width was written";
  } catch (const hosts::OutputError& error) {
    // libpng's words: "Invalid IHDR data".
    const std::string said = error.what(), before = "cannot write " + file + ": ";
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. What follows the prefix is the library's wording, so it need only be there.
    EXPECT_EQ(said.rfind(before, 0), 0u) << said;
    EXPECT_GT(said.size(), before.size()) << said;
  }
  EXPECT_EQ(read(file), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary was left";
}

TEST_F(SinksTest, TheRendererDrawsEachPicturePixelWholeInItsColourInsideTheBorder) {
  const ThreePixels state;
  hosts::FrameRenderer renderer(hosts::renderLayout(0));
  const std::vector<uint32_t>& out = renderer.render(state.snapshot());
  const hosts::MonitorLayout& l = renderer.layout();
  ASSERT_EQ(out.size(), static_cast<size_t>(l.width) * l.height);
  // Rows lie one after another, width words each. The size check above must come first, as this
  // lambda indexes without a bounds check.
  const auto at = [&](int x, int y) { return out[static_cast<size_t>(y) * l.width + x]; };
  // Uses the renderer's own widening for 10, 20 and 30, so this checks where the channels go; that
  // 63 becomes 255 is checked by the three full colours.
  const uint32_t border = 0xFF000000u | (uint32_t{hosts::widen(10)} << 16) | (uint32_t{hosts::widen(20)} << 8) |
                          hosts::widen(30);
  const uint32_t colours[3] = {red, green, blue};
  // Every output pixel of the picture's first three pixels, 5 x 6 each.
  for (int p = 0; p < 3; ++p) {
    for (int dy = 0; dy < 6; ++dy) {
      for (int dx = 0; dx < 5; ++dx) {
        // For p = 2 the columns run from 10 to 14 past the picture's left edge. An ASSERT stops at
        // the first wrong pixel instead of reporting up to 90.
        ASSERT_EQ(at(l.picture.x + 5 * p + dx, l.picture.y + dy), colours[p]) << "pixel " << p;
      }
    }
  }
  // Column 15 is the first one past the three 5-wide pixels, and row 6, checked next, the first
  // one below them: a pixel drawn too large would spill into one of these.
  EXPECT_EQ(at(l.picture.x + 15, l.picture.y), border) << "the picture's entry 0";
  EXPECT_EQ(at(l.picture.x, l.picture.y + 6), border);
  EXPECT_EQ(at(l.area.x, l.area.y), border) << "the border";
  EXPECT_EQ(at(l.picture.x - 1, l.picture.y), border);
  // The area's last column and row are at x + w - 1 and y + h - 1; one further would be outside
  // it.
  EXPECT_EQ(at(l.area.x + l.area.w - 1, l.area.y + l.area.h - 1), border);
}

TEST_F(SinksTest, PngFramesShowTheRenderAndAreNamedByTheirRefresh) {
  const ThreePixels state;
  const hosts::MonitorLayout layout = hosts::renderLayout(1);
  {
    // The block destroys the sink before the files are read, so the checks don't depend on when it
    // writes them.
    hosts::PngSink sink(path("frames"), layout);
    sink.frame(state.snapshot(0));
    // A gap in the refresh numbers tells the two namings apart: counted by frames, this file would
    // be 000001.png, while by refresh it is 000012.png.
    sink.frame(state.snapshot(12));
  }
  const std::vector<uint8_t> file = read(path("frames/000012.png"));
  EXPECT_TRUE(fs::exists(path("frames/000000.png")));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  ASSERT_EQ(image.width, static_cast<uint32_t>(layout.width));
  // Set before the buffer is sized, because PNG_IMAGE_SIZE reckons with the format: three bytes a
  // pixel here.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  hosts::FrameRenderer renderer(layout);
  // Drawn for refresh 0 although the file came from refresh 12: the refresh number may change the
  // file's name but not its pixels.
  const std::vector<uint32_t>& expected = renderer.render(state.snapshot());
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint32_t p = expected[i];
    // Shifts take the channels out by value, so the comparison holds whatever the machine's byte
    // order.
    const uint8_t want[3] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
    ASSERT_EQ(std::memcmp(&rgb[3 * i], want, 3), 0) << "output pixel " << i;
  }
}

TEST_F(SinksTest, TheDumpHoldsEachRefreshsPixelsThenItsDac) {
  std::vector<uint8_t> pixels[2], dac[2];
  for (int n = 0; n < 2; ++n) {
    pixels[n].resize(pc::screenBytes);
    dac[n].resize(pc::dacBytes);
    // The pattern wraps at 256, and n moves it by one, so the two refreshes differ in every byte
    // and can't be swapped unnoticed.
    for (size_t i = 0; i < pixels[n].size(); ++i) pixels[n][i] = static_cast<uint8_t>(i * 7 + n);
    // The mask keeps DAC values within 0 to 63: for i = 20 and n = 1, 65 becomes 1.
    for (size_t i = 0; i < dac[n].size(); ++i) dac[n][i] = static_cast<uint8_t>((i * 3 + n * 5) & 63);
  }
  {
    hosts::DumpSink sink(path("out.raw"));
    for (int n = 0; n < 2; ++n) sink.frame({n, 0, pixels[n].data(), dac[n].data()});
    // First finish, then commit, as in the WAV tests; the sink is gone before the file is read.
    sink.finish();
    sink.commit();
  }
  std::vector<uint8_t> expected;
  // Refresh 0's pixels, its DAC, then refresh 1's pixels and DAC, with no header and nothing
  // between them.
  for (int n = 0; n < 2; ++n) {
    expected.insert(expected.end(), pixels[n].begin(), pixels[n].end());
    expected.insert(expected.end(), dac[n].begin(), dac[n].end());
  }
  EXPECT_TRUE(read(path("out.raw")) == expected);
}

std::vector<uint8_t> bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Leaves out the terminating zero, since a chunk's name in the file is exactly four bytes.
std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t)); }
// The lowest n bytes of v, lowest first: le(42, 4) is 2A 00 00 00. Higher bytes are dropped
// without notice, and n must not exceed 8, the width of v.
std::vector<uint8_t> le(uint64_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
// fmt: PCM, mono, 49,716 Hz, 99,432 bytes a second, 2-byte frames, 16 bits.
const std::vector<uint8_t> fmtChunk =
    bytes({text("fmt "), le(16, 4), le(1, 2), le(1, 2), le(49716, 4), le(99432, 4), le(2, 2), le(16, 2)});

TEST_F(SinksTest, TheWavHeaderInEachOfItsForms) {
  struct Case {
    const char* name;
    uint64_t dataBytes;
    std::vector<uint8_t> header;
  };
  const uint64_t most = 0xFFFFFFFFull - 36;  // RIFF's 32 bits count 36 header bytes too
  const uint64_t past = 5'000'000'000ull;    // 14 hours
  // In RIFF the first size is the data plus 36, so 6 bytes give 42. RF64 sets both 32-bit sizes to
  // 0xFFFFFFFF and puts the real ones in a ds64 chunk of 8 + 28 bytes; its first size is therefore
  // the data plus 72. The sample count after them is the data halved, rounded down where the
  // length is odd, as in the last case.
  const Case cases[] = {
      {"six bytes", 6, bytes({text("RIFF"), le(42, 4), text("WAVE"), fmtChunk, text("data"), le(6, 4)})},
      {"as long as the stream lasts", hosts::wavStreamed,
       bytes({text("RIFF"), le(0xFFFFFFFF, 4), text("WAVE"), fmtChunk, text("data"), le(0xFFFFFFFF, 4)})},
      {"the most RIFF holds", most,
       bytes({text("RIFF"), le(0xFFFFFFFF, 4), text("WAVE"), fmtChunk, text("data"), le(most, 4)})},
      {"past 4 GB, RF64", past,
       bytes({text("RF64"), le(0xFFFFFFFF, 4), text("WAVE"), text("ds64"), le(28, 4), le(past + 72, 8),
              le(past, 8), le(past / 2, 8), le(0, 4), fmtChunk, text("data"), le(0xFFFFFFFF, 4)})},
      {"two bytes past the most", most + 2,
       bytes({text("RF64"), le(0xFFFFFFFF, 4), text("WAVE"), text("ds64"), le(28, 4), le(most + 74, 8),
              le(most + 2, 8), le((most + 2) / 2, 8), le(0, 4), fmtChunk, text("data"), le(0xFFFFFFFF, 4)})},
  };
  for (const Case& c : cases) EXPECT_EQ(hosts::wavHeader(c.dataBytes), c.header) << c.name;
  // The constant is the RIFF form's length: 12 bytes up to WAVE, 24 of fmt and 8 in front of the
  // data make 44.
  EXPECT_EQ(hosts::wavHeader(6).size(), hosts::wavHeaderBytes);
}

TEST_F(SinksTest, AWavFileHoldsItsSamplesLittleEndianBehindTheSizesOfTheRun) {
  const int16_t samples[] = {1, -2, 0x1234, -32768};
  {
    hosts::WavSink sink(path("out.wav"));
    // The count is in samples, not bytes: two calls of two samples make the 8 data bytes the
    // header must state. Splitting them shows that the sizes add up over calls.
    sink.samples(samples, 2);
    sink.samples(samples + 2, 2);
    sink.finish();
    sink.commit();
  }
  EXPECT_EQ(read(path("out.wav")),
            bytes({hosts::wavHeader(8), {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80}}));
}

TEST_F(SinksTest, AWavFilePastWhatRiffHoldsBecomesRf64) {
  // RIFF made to hold 6 bytes of samples, not 4 GB: 8 are past it.
  const int16_t samples[] = {1, -2, 0x1234, -32768};
  // Eight sample bytes need 36 + 8 = 44, which is over this limit of 42.
  const uint64_t riffMost = 36 + 6;
  {
    hosts::WavSink sink(std::make_unique<hosts::Output>(path("long.wav")), riffMost);
    sink.samples(samples, 4);
    sink.finish();
    sink.commit();
  }
  // The same limit has to be given here, because under the usual one 8 bytes still fit RIFF's
  // 44-byte header. The 80 bytes expected are those 44 and the 36 of ds64.
  const std::vector<uint8_t> header = hosts::wavHeader(8, riffMost);
  ASSERT_EQ(header.size(), 80u);
  EXPECT_EQ(read(path("long.wav")), bytes({header, {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80}}));
  // The comparison above has wavHeader on its expected side, so the form is checked here by its
  // name as well.
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
}

TEST_F(SinksTest, AHeaderOfAnotherLengthTakesTheFrontOfAFileWithTheRestBehindIt) {
  // The longer RF64 header, put in without writing gigabytes.
  {
    // The unnamed stream closes at the end of this statement, so the old file is complete before
    // the output opens the same path.
    std::ofstream(path("old.wav")) << "an earlier file";
    fs::permissions(path("old.wav"), fs::perms(0640));
    hosts::Output out(path("old.wav"));
    // Three different letters show which part a byte came from: the old front, the rest or the new
    // front.
    const std::vector<uint8_t> front(44, 'h');
    const std::vector<uint8_t> rest(100'000, 's');
    out.write(front.data(), front.size());
    out.write(rest.data(), rest.size());
    const std::vector<uint8_t> longer(80, 'H');
    // 80 bytes take the place of 44, so the rest must move back by 36 without losing a byte at
    // either end.
    out.replaceFront(44, longer.data(), longer.size());
    out.commit();
  }
  const std::vector<uint8_t> file = read(path("old.wav"));
  ASSERT_EQ(file.size(), 80u + 100'000u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 80), std::vector<uint8_t>(80, 'H'));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 80, file.end()), std::vector<uint8_t>(100'000, 's'));
  EXPECT_EQ(fs::status(path("old.wav")).permissions() & fs::perms::all, fs::perms(0640)) << "its mode is kept";
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

}  // namespace

namespace {

// A file the shell opened, written since ({ printf X; oldintro-capture --wav -; } > f),
// or opened to append (>> f): the WAV begins where the file stands, its one
// header at its start, the sizes in it where the output can go back to them.
TEST_F(SinksTest, AWavOntoAnOpenFileBeginsWhereTheFileStands) {
  const int16_t samples[] = {1, -2, 0x1234, -32768};
  const std::vector<uint8_t> sampleBytes = {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80};
  struct Case {
    const char* what;
    bool append;
    uint64_t riffMost;
    uint64_t sizes;  // what the header says
  };
  // The first header can be filled in at the end: 8 bytes. Under O_APPEND each write lands at the
  // file's end, so no header can be rewritten and the streamed sizes stay. In the third case 36 +
  // 8 is over 42, and the streamed sizes stay too.
  const Case cases[] = {
      {">", false, hosts::wavRiffMost, 8},
      {">>", true, hosts::wavRiffMost, hosts::wavStreamed},
      // RF64's longer header cannot take the front of a file it does not replace.
      {"> past what RIFF holds", false, 36 + 6, hosts::wavStreamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The distance from the array's start is the case's index, which works because c is a
    // reference into the array, not a copy.
    const std::string file = path(std::string("written-") + std::to_string(&c - cases) + ".wav");
    std::ofstream(file) << "X";
    // No O_TRUNC, so the X written above survives, as it must for the WAV to begin at offset 1.
    const int fd = ::open(file.c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), 1);
    {
      // On Linux, opening this path afresh gives a new file position at 0. The header expected
      // after the X thus requires that the descriptor's own position is respected.
      hosts::WavSink sink(std::make_unique<hosts::Output>("/proc/self/fd/" + std::to_string(fd)), c.riffMost);
      sink.samples(samples, 4);
      sink.finish();
      sink.commit();
    }
    ::close(fd);
    EXPECT_EQ(read(file), bytes({{'X'}, hosts::wavHeader(c.sizes), sampleBytes}));
  }
}

// ffmpeg starts as from a shell, whatever the capture holds: SIGPIPE at its
// default (the capture ignores it), so that ffmpeg writing into a pipe whose
// reader is gone ends as any program there does, and no signal blocked.
TEST(FfmpegStart, TheChildGetsSigpipeAtItsDefaultAndNoSignalBlocked) {
  // Both an ignored signal and the signal mask pass through exec to a new program, so the test
  // sets up both and looks at what the child ends up with.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, kept;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &kept);
  bool ok = false;
  // grep takes ffmpeg's place. /proc/self is whichever process reads it, so grep reports its own
  // signal state as it was after the start.
  const std::string status = hosts::Ffmpeg::readOutput({"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, "grep", ok);
  ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  // Signals are put back before the first ASSERT, which returns from the test on failure and would
  // leave later tests with the changed state.
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(ok) << status;
  const auto mask = [&](const std::string& name) {
    const size_t at = status.find(name + ":");
    // A missing line counts as all bits set, so the checks below fail instead of passing on no
    // data.
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
  };
  // Signal s is bit s - 1: SIGPIPE, 13, is mask 0x1000. Other ignored signals are let through,
  // since the test may have inherited them itself.
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << status;
  EXPECT_EQ(mask("SigBlk"), 0u) << status;
}

// A program that ends with an error is a failure, whatever it wrote.
TEST(FfmpegStart, AProgramSucceedsOnlyByEndingWithZero) {
  // The three ways to end: with zero, with another code, and by a signal, which the shell sends to
  // itself through $$.
  const std::pair<const char*, bool> cases[] = {{"exit 0", true}, {"exit 3", false}, {"kill -TERM $$", false}};
  for (const auto& [script, succeeds] : cases) {
    // Starts as the opposite of what is expected, so a call that never sets it fails the case.
    bool ok = !succeeds;
    hosts::Ffmpeg::readOutput({"-c", script}, "sh", ok);
    EXPECT_EQ(ok, succeeds) << script;
  }
  try {
    // The constructor itself must throw: a failed start is to be reported there, with the system's
    // cause, not at a later write.
    hosts::Ffmpeg missing({}, true, "oldintro-no-such-program");
    ADD_FAILURE() << "a program that is not there was started";
  } catch (const hosts::OutputError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot start oldintro-no-such-program: No such file or directory");
  }
}

// A program is found in the first folder of PATH where it may be run; an
// empty entry is the current folder.
TEST_F(SinksTest, AProgramIsFoundInTheFirstFolderOfThePathWhereItMayBeRun) {
  for (const char* folder : {"plain", "runs"}) {
    fs::create_directory(dir / folder);
    // A file made this way has no execute permission, so both folders hold a tool but neither can
    // be run until the next step allows one.
    std::ofstream(dir / folder / "tool") << "#!/bin/sh\n";
  }
  fs::permissions(dir / "runs" / "tool", fs::perms::owner_exec);
  const std::string plain = path("plain"), runs = path("runs");
  const fs::path before = fs::current_path();
  // Makes the folder with the runnable tool the current one, so that an empty PATH entry has
  // something to find.
  fs::current_path(dir / "runs");
  const char* saved = std::getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer getenv returned.
  const std::string previous = saved ? saved : "";
  // In turn: the tool that may not be run is passed over for the next folder; with no other folder
  // the result is empty; a colon at the end or at the start makes an empty entry, found as ./tool.
  const std::pair<std::string, std::string> cases[] = {
      {plain + ":" + runs, runs + "/tool"},
      {plain, ""},
      {plain + ":", "./tool"},
      {":" + plain, "./tool"},
  };
  for (const auto& [searched, found] : cases) {
    ::setenv("PATH", searched.c_str(), 1);
    // An EXPECT, so that a failure still reaches the lines that restore PATH and the folder.
    EXPECT_EQ(hosts::findOnPath("tool"), found) << searched;
  }
  ::setenv("PATH", previous.c_str(), 1);
  // Without this the tests that follow would run in a folder that TearDown has deleted.
  fs::current_path(before);
}

}  // namespace
