// oldintro-capture as a process: its options, its files, its determinism.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hosts/capture/ffmpeg.h"

namespace fs = std::filesystem;

namespace {

// Runs the built capture program through the shell and judges it from outside, by its exit code,
// its printed text and the files it leaves. capture() builds the command line and returns both
// streams and the code as a Result. The CaptureTest fixture gives each test an empty folder of its
// own, so a count from filesIn() shows exactly what the test and its runs left there. Code 2 is
// expected for refused input, 1 for an output or tool that can't be used, and 203 for a heap
// overflow. Tests that walk a table of cases put the case into the failure text.
struct Result {
  int code;
  std::string output;  // stdout and stderr
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written as: close, escaped quote, open again. The text it's becomes 'it'\''s', and an empty
// text becomes '', which still counts as an argument.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Both parameters go into the command unquoted, so that one string can hold several words; callers
// quote paths and odd values themselves. The environment comes first, so it may be a variable
// assignment or a whole "cd ... &&" before the program.
Result capture(const std::string& arguments, const std::string& environment = "") {
  const std::string command = environment + " " + quote(OLDINTRO_CAPTURE) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // The output has been read to its end by now, so the program can't be left blocked on a full
  // pipe while pclose waits for it.
  const int status = ::pclose(pipe);
  // pclose gives a wait status, not the exit code itself. The -1 marks a shell that did not exit
  // normally and can't be mistaken for a real code, which lies between 0 and 255.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A file that can't be opened reads as an empty string and raises no failure here; a check of size
// or text has to notice it.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the direct entries only, and a subfolder counts as one. A forgotten "frames" folder
// therefore raises the count by one, however much it holds.
size_t filesIn(const fs::path& dir) {
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  return files;
}

// Owns the test's folder from SetUp to TearDown. The name holds the process number and the test's
// name, so tests run at the same time in separate processes do not share files.
struct CaptureTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("oldintro-capture-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process number can come round again, so a folder left by an interrupted run is cleared
    // first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Removing the entries needs write and search permission on the folder, so the owner's rights
    // are put back first.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// One refused command line. The message is a fragment that must occur in the output, not the whole
// of it.
struct BadOptions {
  std::string arguments;
  const char* message;
};

TEST_F(CaptureTest, BadOptionsNameTheProblemAndExitWithTwo) {
  // Several values lie just past a limit: 18446744073709551616 is 2^64 and 9223372036854775808 is
  // 2^63. The long zero runs go beyond a double at both ends: 330 zeros after the point make
  // 1e-331, below the smallest double, and 309 zeros after a 1 make 1e309, above the largest. In
  // that case only the second key is out of range. The folder holds no run.txt, so the clashes of
  // --replay with --seed and with arguments must be reported even though the file can't be read.
  const BadOptions cases[] = {
      {"--seed", "--seed needs a value"},
      {"--seed x1", "--seed needs a whole number"},
      {"--refreshes -3", "--refreshes needs a whole number"},
      {"--key 10", "expected WHEN:KEY"},
      {"--key 10:shift", "unknown key 'shift'"},
      {"--key 1x:esc", "WHEN"},
      {"--key -2s:esc", "not a time in seconds"},
      {"--key 5:f11", "unknown key 'f11'"},
      {"--scale 0", "--scale must lie between 1 and 16"},
      {"--scale 99999999999999999999", "--scale must lie between 1 and 16"},
      {"--frobnicate", "unknown option '--frobnicate'"},
      {"--dump a --wav a", "--dump and --wav name the same file"},
      // Numbers past their range are refused, not wrapped or typed at once.
      {"--seed 18446744073709551616", "--seed must lie between 0 and 18446744073709551615"},
      {"--key 9223372036854775808:esc", "WHEN must lie between 0 and 9223372036854775807"},
      {"--key 10000001s:esc", "WHEN must lie between 0s and 10000000s"},
      {"--refreshes 0", "--refreshes must lie between 1 and"},
      // Seconds are decimal: other notations are refused, not read another way.
      {"--key 0x10s:esc", "not a time in seconds"},
      {"--key 1e3s:esc", "not a time in seconds"},
      {"--key .5s:esc", "not a time in seconds"},
      {"--png -", "--png needs a directory"},
      {"--video -", "--video needs a file"},
      {"--video v.mp4 --fps 50", "--fps is 60 or 70.086"},
      {"--fps 60 --wav a.wav", "--fps is about the video"},
      {"--lossless --png frames", "--lossless is about the video"},
      {"--lossless --video v.mp4", "need a Matroska file"},
      {"--share --wav a.wav", "--share is about the video"},
      {"--share --lossless --video v.mkv", "--lossless and --share"},
      // Seconds of any length are read, not thrown out of range.
      {"--key 0." + std::string(330, '0') + "1s:esc --key 1" + std::string(309, '0') + "s:esc",
       "WHEN must lie between 0s and 10000000s"},
      {"--key 00000000000000000010000001s:esc", "WHEN must lie between 0s and 10000000s"},
      // A second value would silently win.
      {"--dump a --dump b", "--dump is given twice"},
      {"--png a --png b", "--png is given twice"},
      {"--wav a --wav a", "--wav is given twice"},
      {"--video a.mp4 --video b.mp4", "--video is given twice"},
      {"--seed 1 --seed 2", "--seed is given twice"},
      // A frame's name in the frames' directory is that frame's file.
      {"--png d --dump d/000000.png", "--dump and --png name the same file ('d/000000.png' is one of the frames"},
      {"--wav ./d/0000012.png --png d/", "name the same file"},
      {"--chip", "--chip needs a value"},
      // An empty value is none: an empty run file name would render another run.
      {"--replay '' --wav a.wav", "--replay needs a value"},
      {"--dump '' --wav a.wav", "--dump needs a value"},
      {"--chip adlib", "--chip is own (the project's core, the default) or nuked (the reference), not 'adlib'"},
      {"--replay run.txt --seed 3 --wav a.wav", "the run file holds the seed"},
      {"--replay run.txt --wav a.wav -- l", "the run file holds the arguments"},
  };
  for (const BadOptions& c : cases) {
    // In the test's own directory: an option taken by mistake writes there.
    const Result r = capture(c.arguments, "cd " + quote(dir.string()) + " &&");
    EXPECT_EQ(r.code, 2) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << " gave: " << r.output;
  }
}

TEST_F(CaptureTest, GoodOptionsAtTheirEdgesRun) {
  // The largest seed; words after -- are the intro's, though they look like the capture's own.
  // An extension in capitals names the same format.
  const std::string video = "--seed 1 --lossless --video " + quote(path("v.MKV"));
  // Each entry brings its own seed, because a second --seed is refused.
  for (const std::string& arguments :
       std::vector<std::string>{"--seed 18446744073709551615", "--seed 1 -- --lossless --fps 60", "--seed 1 --chip nuked", video,
                                "--seed 1 --key 0." + std::string(330, '0') + "1s:esc",
                                "--seed 1 --fps 70.086 --video " + quote(path("v.mp4"))}) {
    // The case's arguments go last: whatever follows "--" belongs to the intro, so --refreshes and
    // --dump would be lost behind it.
    const Result r = capture("--refreshes 2 --dump " + quote(path("a.raw")) + " " + arguments);
    EXPECT_EQ(r.code, 0) << arguments << ": " << r.output;
    // Two refreshes of 64,768 bytes make 129,536. The same a.raw is used for every case, so an
    // earlier dump must be replaced, not added to.
    EXPECT_EQ(readFile(path("a.raw")).size(), 2u * (64000 + 768)) << arguments;
  }
}

TEST_F(CaptureTest, AConventionalMemoryThatIsNoNumberIsRefusedNamingTheVariable) {
  // 655361 is one more than the limit of 640 * 1024, and the last value is too large for 64 bits.
  // The options themselves are good, so the variable alone causes the refusal.
  for (const char* value : {"-5", "abc", "12k", "655361", "99999999999999999999"}) {
    const Result r = capture("--seed 1 --refreshes 2 --dump " + quote(path("a.raw")),
                             std::string("OLDINTRO_CONVENTIONAL_MEMORY=") + value);
    EXPECT_EQ(r.code, 2) << value;
    EXPECT_NE(r.output.find("OLDINTRO_CONVENTIONAL_MEMORY must be a whole number of bytes from 0 to 655360"),
              std::string::npos)
        << value << " gave: " << r.output;
    EXPECT_EQ(filesIn(dir), 0u) << value << ": nothing is written";
  }
}

TEST_F(CaptureTest, HelpShowsTheInterface) {
  const Result r = capture("--help");
  EXPECT_EQ(r.code, 0);
  // The strings include the value's name, so the help must show how an option is written and not
  // just mention it.
  for (const char* option : {"--seed N", "--key WHEN:KEY", "--replay FILE", "--refreshes N", "--dump FILE", "--png DIR", "--wav FILE",
                             "--video FILE", "--fps 60", "--lossless", "--scale K", "--help"}) {
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  }
}

TEST_F(CaptureTest, TheSameSeedAndKeysGiveTheSameBytes) {
  // The keys are deliberately not in order of time: 2.5 s falls in refresh 175 (2.5 * 70.0863 =
  // 175.2), after the key at 70 that follows it.
  const std::string keys = " --key 30:5 --key 2.5s:esc --key 70:2 --refreshes 300";
  ASSERT_EQ(capture("--seed 5 --dump " + quote(path("a.raw")) + " --wav " + quote(path("a.wav")) + keys).code, 0);
  ASSERT_EQ(capture("--seed 5 --dump " + quote(path("b.raw")) + " --wav " + quote(path("b.wav")) + keys).code, 0);
  const std::string a = readFile(path("a.raw"));
  // The full 300 refreshes must be there although Esc is typed at 175.
  EXPECT_EQ(a.size(), 300u * (64000 + 768));
  // EXPECT_TRUE on the comparison keeps a failure from printing some 19 MB of bytes, as EXPECT_EQ
  // would.
  EXPECT_TRUE(a == readFile(path("b.raw")));
  EXPECT_TRUE(readFile(path("a.wav")) == readFile(path("b.wav")));
  ASSERT_EQ(capture("--seed 6 --dump " + quote(path("c.raw")) + keys).code, 0);
  EXPECT_FALSE(a == readFile(path("c.raw"))) << "another seed, another run";
}

TEST_F(CaptureTest, AnUnwritableOutputIsRefusedBeforeTheRunAndLeavesNothing) {
  // A path below a plain file cannot be written by anyone, root included.
  std::ofstream(path("plain")) << "keep me";
  for (const std::string option : {"--dump", "--wav", "--png", "--video"}) {
    const std::string target = path("plain/out");
    const Result r = capture("--seed 1 --refreshes 5 " + option + " " + quote(target));
    // The command line is valid, so the code is 1 and not the 2 of a bad option. The message must
    // give both the path and the system's reason.
    EXPECT_EQ(r.code, 1) << option;
    EXPECT_NE(r.output.find(target), std::string::npos) << option << ": " << r.output;
    EXPECT_NE(r.output.find("Not a directory"), std::string::npos) << option << ": " << r.output;
  }
  // Refused after the PNGs' directory was made: every level of it made goes too.
  EXPECT_EQ(capture("--seed 1 --refreshes 5 --png " + quote(path("frames/of/run")) + " --wav " +
                    quote(path("plain/out")))
                .code,
            1);
  EXPECT_EQ(readFile(path("plain")), "keep me");
  // Only "plain" may remain. The count takes in the top level "frames", so a single level left
  // behind would make it 2.
  EXPECT_EQ(filesIn(dir), 1u) << "no temporary file is left";
}

// The 70,000 bytes have room for the 64,000-byte block but not for the 17,000-byte one as well.
// 17,000 / 16 is 1062.5, so the request takes 1063 paragraphs, or 17,008 bytes, the figure the
// message must give.
TEST_F(CaptureTest, AHeapOverflowIsReportedWithItsExitCodeAndLeavesEveryOutputAsItWas) {
  const char* earlier[] = {"old.raw", "old.wav", "old.mp4"};
  for (const char* name : earlier) std::ofstream(path(name)) << "an earlier " << name;
  const Result r = capture("--seed 1 --dump " + quote(path("old.raw")) + " --wav " + quote(path("old.wav")) +
                               " --video " + quote(path("old.mp4")) + " --png " + quote(path("frames/of/run")),
                           "OLDINTRO_CONVENTIONAL_MEMORY=70000");
  EXPECT_EQ(r.code, 203) << r.output;
  // The sizes compared are both in whole paragraphs' terms.
  EXPECT_NE(r.output.find("Runtime error 203: heap overflow (17000 bytes requested take 17008 in whole 16-byte "
                          "paragraphs; 3088 bytes free)"),
            std::string::npos)
      << r.output;
  // No refresh happened before the overflow: nothing to record.
  EXPECT_NE(r.output.find("no refresh was shown, so no output was written"), std::string::npos) << r.output;
  // The earlier files must keep their text, so an output may not be emptied or replaced before
  // there is something to record.
  for (const char* name : earlier) EXPECT_EQ(readFile(path(name)), std::string("an earlier ") + name);
  // The three earlier files and nothing else; a "frames" folder would be a fourth entry.
  EXPECT_EQ(filesIn(dir), 3u) << "no temporary file and no frames directory is left";
}

TEST_F(CaptureTest, VideoWithoutFfmpegSaysWhatIsMissing) {
  // ffmpeg alone, without the ffprobe that counts the frames it wrote.
  fs::create_directory(path("bin"));
  // A link to the real ffmpeg in a folder of its own makes ffprobe the only tool missing when PATH
  // is that folder.
  fs::create_symlink(hosts::findOnPath("ffmpeg"), path("bin/ffmpeg"));
  const std::pair<std::string, const char*> cases[] = {{"/nonexistent", "ffmpeg"}, {path("bin"), "ffprobe"}};
  for (const auto& [folders, missing] : cases) {
    // PATH is set for this one command, so the test process keeps its own.
    const Result r = capture("--seed 1 --refreshes 3 --video " + quote(path("v.mp4")), "PATH=" + quote(folders));
    EXPECT_EQ(r.code, 1);
    // The whole output is compared, not a fragment, so no further line may appear beside this
    // message.
    EXPECT_EQ(r.output, std::string("oldintro-capture: --video needs ") + missing +
                            ", which is not installed (on Debian: sudo apt-get install ffmpeg); --png and --wav work "
                            "without it\n");
    EXPECT_FALSE(fs::exists(path("v.mp4")));
  }
}

TEST_F(CaptureTest, PngFramesAreNumberedFromRefreshZeroAtWholeFactorsOrTheScaleGiven) {
  struct Size {
    const char* scale;
    uint32_t width, height;
  };
  // An empty scale leaves the option out, which tests the default size.
  const Size sizes[] = {{"", 1640, 1242}, {"--scale 2", 640, 480}};
  for (const Size& size : sizes) {
    // The second size needs the folder gone, since a run into a folder that already holds frames
    // is refused, as the end of this test checks.
    fs::remove_all(dir / "frames");
    ASSERT_EQ(capture("--seed 1 --refreshes 3 " + std::string(size.scale) + " --png " + quote(path("frames"))).code, 0);
    for (const char* name : {"000000.png", "000001.png", "000002.png"}) {
      const std::string png = readFile(dir / "frames" / name);
      // The height is read from bytes 20 to 23, so the file must be long enough before they are
      // indexed.
      ASSERT_GT(png.size(), 24u) << name;
      // The first byte of a PNG file is not a letter; the name follows it at 1.
      EXPECT_EQ(png.substr(1, 3), "PNG");
      // PNG stores numbers with the high byte first: 640 is 00 00 02 80. Each char is made
      // unsigned before it is widened, as a signed 0x80 would fill the upper bits with ones.
      const auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint8_t(png[at + 3]);
      };
      // The width is at 16, after the 8-byte signature and the 4-byte length and 4-byte type of
      // the first chunk; the height follows at 20.
      EXPECT_EQ(be32(16), size.width) << size.scale;
      EXPECT_EQ(be32(20), size.height) << size.scale;
    }
    // Three refreshes are numbered 0 to 2, so a file with number 3 would be one too many.
    EXPECT_FALSE(fs::exists(dir / "frames" / "000003.png"));
  }

  // A second run into the same directory would mix its frames with these.
  const Result again = capture("--seed 2 --refreshes 2 --png " + quote(path("frames")));
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.output.find("already holds frames"), std::string::npos) << again.output;
  // The refused run must neither add a frame nor remove one.
  EXPECT_EQ(filesIn(dir / "frames"), 3u);
}

TEST_F(CaptureTest, NothingToWriteShowsTheUsageAndExitsWithTwo) {
  // In the last case --wav stands after "--", so it is an argument of the intro and names no
  // output.
  for (const char* arguments : {"", "--seed 1 --refreshes 3", "--key 5:esc -- --wav x.wav"}) {
    const Result r = capture(arguments);
    EXPECT_EQ(r.code, 2) << arguments;
    EXPECT_NE(r.output.find("nothing to write: give --dump, --png, --wav or --video\n"), std::string::npos)
        << arguments << ": " << r.output;
    EXPECT_NE(r.output.find("usage: oldintro-capture"), std::string::npos) << arguments;
    EXPECT_EQ(filesIn(dir), 0u);
  }
}

// One malformed run file. The text is a std::string because two cases hold a zero byte; they are
// built with an explicit length (33 and 24), as a plain literal would end at the zero.
struct BadRun {
  std::string text;
  const char* message;
};

TEST_F(CaptureTest, AMalformedRunFileIsRefusedByItsLineBeforeAnythingIsWritten) {
  const BadRun cases[] = {
      {"", "empty, not a run file"},
      {"# only a comment\n", "empty, not a run file"},
      {"seed 5\n", "line 1: expected 'oldintro-run 1' first"},
      {"oldintro-run 1 1\nseed 5\n", "line 1: expected 'oldintro-run 1' first"},
      {"oldintro-run 2\nseed 5\n", "line 1: run file version 2 is not known"},
      {"oldintro-run 1\n", "no seed"},
      {"oldintro-run 1\nseed -5\n", "line 2: the seed must be a whole number"},
      {"oldintro-run 1\nseed 18446744073709551616\n", "line 2: the seed must be a whole number"},
      {"oldintro-run 1\nseed 5\nseed 6\n", "line 3: a second seed"},
      {"oldintro-run 1\nseed 5\n\n# a comment\nkey 10\n", "line 5: expected 'key REFRESH KEY'"},
      {"oldintro-run 1\nseed 5\nkey 10 esc 2\n", "line 3: expected 'key REFRESH KEY'"},
      {"oldintro-run 1\nseed 5 6\n", "line 2: expected 'seed N'"},
      {"oldintro-run 1\nseed 5\nend 30 40\n", "line 3: expected 'end REFRESHES'"},
      {"oldintro-run 1\nseed 5\nkey ten esc\n", "line 3: the refresh must be a whole number"},
      {"oldintro-run 1\nseed 5\nkey 10 shift\n", "line 3: unknown key 'shift'"},
      {"oldintro-run 1\nseed 5\nkey 10 zz:1e\n", "line 3: unknown key 'zz:1e'"},
      {"oldintro-run 1\nseed 5\nkey 20 esc\nkey 10 esc\n", "line 4: refresh 10 comes before the key above it (20)"},
      {"oldintro-run 1\nseed 5\nkey 20 esc\nend 20\n", "line 4: the run ends at refresh 20, before its last key (20)"},
      {"oldintro-run 1\nseed 5\nkey 20 esc\nend 15\n", "line 4: the run ends at refresh 15, before its last key (20)"},
      {"oldintro-run 1\nseed 5\nend 0\n", "line 3: the end must be a number of refreshes from 1 on"},
      {"oldintro-run 1\nseed 5\nend 30\nkey 40 esc\n", "line 4: 'key' after 'end'"},
      {"oldintro-run 1\nseed 5\nspeed 9\n", "line 3: unknown item 'speed'"},
      {std::string("oldintro-run 1\nseed 5\nkey 1 esc\0\n", 33), "line 3: not a text line"},
      {std::string("oldintro-run 1\nseed 5\n\0\n", 24), "line 3: not a text line"},
  };
  for (const BadRun& c : cases) {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the program reads it.
    std::ofstream(path("run.txt"), std::ios::binary) << c.text;
    const Result r = capture("--replay " + quote(path("run.txt")) + " --wav " + quote(path("out.wav")));
    EXPECT_EQ(r.code, 2) << c.text;
    EXPECT_NE(r.output.find(path("run.txt")), std::string::npos) << c.text << " gave: " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.text << " gave: " << r.output;
    // The one entry is run.txt itself.
    EXPECT_EQ(filesIn(dir), 1u) << c.text << ": nothing is written";
  }
  const Result missing = capture("--replay " + quote(path("none.txt")) + " --wav " + quote(path("out.wav")));
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.output.find("cannot read " + path("none.txt") + ": No such file"), std::string::npos)
      << missing.output;
}

// Bytes that a terminal acts on: a title set, a colour, the screen cleared.
const std::string hostile = "\x1B]0;owned\x07\x1B[2J\x9B" "31m";
// The same bytes as they must be printed: each control byte turns into a backslash, an x and two
// capital hex digits, and the printable characters between them stay. 0x9B lies above ASCII but is
// a control byte too, so it must be escaped as well.
const std::string hostileShown = "\\x1B]0;owned\\x07\\x1B[2J\\x9B31m";

// Each case sends the same bytes in by another way: an option, a value, a run file, a path or the
// environment. Two checks follow: the escaped form must be present, and no raw control byte may be
// left anywhere in the output.
TEST_F(CaptureTest, EveryMessageThatQuotesInputShowsItsControlBytesEscaped) {
  // The folder named by these bytes does not exist, so both reading and writing below it fail with
  // a message that quotes the path.
  const std::string missing = path(hostile + "/none");
  ASSERT_EQ(::mkdir(path("plain").c_str(), 0700), 0);
  // A plain file where a folder is needed makes the creation of the frames folder fail.
  std::ofstream(path("plain/file")) << "x";
  struct Case {
    const char* what;
    std::string arguments;
    std::string text;  // the run file's, when the case reads one
    std::string environment = "";
  };
  const Case cases[] = {
      {"an unknown option", quote("--x" + hostile) + " --wav " + quote(path("a.wav")), ""},
      {"a key's name", "--key " + quote("5:" + hostile) + " --wav " + quote(path("a.wav")), ""},
      {"a key's time", "--key " + quote("5" + hostile + "s:esc") + " --wav " + quote(path("a.wav")), ""},
      {"a number", "--seed " + quote("1" + hostile) + " --wav " + quote(path("a.wav")), ""},
      {"the frame rate", "--fps " + quote(hostile) + " --video " + quote(path("a.mp4")), ""},
      {"the chip", "--chip " + quote(hostile) + " --wav " + quote(path("a.wav")), ""},
      {"a run file's item", "--replay " + quote(path("run.txt")) + " --wav " + quote(path("a.wav")),
       "oldintro-run 1\nseed 1\n" + hostile + " 5\n"},
      {"a run file's key", "--replay " + quote(path("run.txt")) + " --wav " + quote(path("a.wav")),
       "oldintro-run 1\nseed 1\nkey 5 " + hostile + "\n"},
      {"a run file's seed", "--replay " + quote(path("run.txt")) + " --wav " + quote(path("a.wav")),
       "oldintro-run 1\nseed " + hostile + "\n"},
      {"a run file's path", "--replay " + quote(missing) + " --wav " + quote(path("a.wav")), ""},
      {"an output's path", "--wav " + quote(missing + ".wav"), ""},
      {"a frames folder's path", "--png " + quote(path("plain/file/" + hostile)), ""},
      {"one file named twice", "--wav " + quote(path(hostile)) + " --dump " + quote(path(hostile)), ""},
      {"the environment", "--wav " + quote(path("a.wav")), "", "OLDINTRO_CONVENTIONAL_MEMORY=" + quote(hostile)},
  };
  for (const Case& c : cases) {
    // A case without text leaves the run.txt of an earlier case in place, which does no harm
    // because it does not read it.
    if (!c.text.empty()) std::ofstream(path("run.txt"), std::ios::binary) << c.text;
    const Result r = capture(c.arguments, c.environment);
    // The code is 1 or 2 depending on the case, so only failure is asked for.
    EXPECT_NE(r.code, 0) << c.what;
    EXPECT_NE(r.output.find(hostileShown), std::string::npos) << c.what << " gave: " << r.output;
    for (char ch : r.output) {
      const auto b = static_cast<unsigned char>(ch);
      // Newline is allowed because it ends the messages' own lines. The byte was made unsigned
      // first: where char is signed, 0xE9 would be negative and count as below 0x20.
      if ((b < 0x20 && b != '\n') || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
        ADD_FAILURE() << c.what << ": byte " << int(b) << " reached the terminal in: " << r.output;
        // One report per case is enough; the failure text already holds the whole output.
        break;
      }
    }
  }
}

TEST_F(CaptureTest, AReplayIsTheRunItsFileHoldsAndKeyAddsToIt) {
  // The arguments after "--" must come last here, so the dump is named before them. No --refreshes
  // is given, so this run ends by itself after the Esc at 90.
  const std::string direct = " --seed 77 --key 30:5 --key 70:2 --key 90:esc --dump " + quote(path("a.raw")) + " -- l";
  ASSERT_EQ(capture(direct).code, 0);
  // Hand-written: comments, blank lines, a key in hexadecimal, an argument;
  // `end` stops the replay where the window was closed.
  std::ofstream(path("run.txt")) << "# typed by hand\noldintro-run 1\nseed 77\nargument l\n\nkey 30 5\n"
                                    "key 70 32:03\nend 200\n";
  // The file leaves out the Esc that the direct run has at 90, and --key adds it. The file's 32:03
  // is the key '2' given by character and scan code, the same as 70:2.
  const Result r = capture("--replay " + quote(path("run.txt")) + " --key 90:esc --dump " + quote(path("b.raw")));
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string a = readFile(path("a.raw")), b = readFile(path("b.raw"));
  EXPECT_EQ(b.size(), 200u * (64000 + 768)) << "the run's end";
  // The direct run goes on past refresh 200, so only its first b.size() bytes, 200 * 64,768 =
  // 12,953,600, are compared. A shorter dump from the direct run would fail too.
  EXPECT_TRUE(a.compare(0, b.size(), b) == 0) << "not the same run";
  // --refreshes given with it stops the replay there, before the run's end.
  const Result shorter =
      capture("--replay " + quote(path("run.txt")) + " --refreshes 50 --dump " + quote(path("c.raw")));
  ASSERT_EQ(shorter.code, 0) << shorter.output;
  // This replay has no Esc, but that key comes at refresh 90, so the first 50 refreshes must still
  // be equal to those of b.
  EXPECT_EQ(readFile(path("c.raw")), b.substr(0, 50u * (64000 + 768)));
}

}  // namespace
