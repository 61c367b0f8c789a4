// Run files: what must be taken, and the recorder that writes them as a run
// goes on, into a file, a fifo or a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "hosts/runs/run_file.h"
#include "support/as_another_user.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct RunCase {
  const char* what;
  std::string text;
  hosts::Run run;
};

TEST(RunFile, WhatTheWindowOrAPersonWritesIsTaken) {
  const hosts::BiosKey esc{0x1B, 0x01}, two{'2', 0x03};
  const RunCase cases[] = {
      {"two keys handed over in one refresh, in their order", "oldintro-run 1\nseed 5\nkey 40 2\nkey 40 esc\n",
       {5, {}, {{40, two}, {40, esc}}, {}}},
      {"CRLF line endings", "oldintro-run 1\r\nseed 5\r\nargument l\r\nkey 7 esc\r\nend 9\r\n",
       {5, {"l"}, {{7, esc}}, 9}},
      {"the largest seed", "oldintro-run 1\nseed 18446744073709551615\n", {UINT64_MAX, {}, {}, {}}},
      {"an argument with blanks, kept as it stands", "oldintro-run 1\nseed 0\nargument a  b \n",
       {0, {"a  b "}, {}, {}}},
      {"a key at refresh 0, in hexadecimal", "oldintro-run 1\nseed 1\nkey 0 1b:01\n", {1, {}, {{0, esc}}, {}}},
      {"blanks and tabs after an item's last word", "oldintro-run 1\nseed 5 \nkey 7\tesc \t\nend 9\t\n",
       {5, {}, {{7, esc}}, 9}},
      {"an argument that is the item's own name", "oldintro-run 1\nseed 0\nargument argument\n",
       {0, {"argument"}, {}, {}}},
  };
  for (const RunCase& c : cases) {
    try {
      EXPECT_EQ(hosts::parseRun(c.text, "run.txt"), c.run) << c.what;
    } catch (const hosts::RunFileError& error) {
      ADD_FAILURE() << c.what << ": " << error.what();
    }
    EXPECT_EQ(hosts::parseRun(hosts::formatRun(c.run), "run.txt"), c.run) << c.what << ", written and read again";
  }
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `f` on a thread and says whether it returned within `limit`; a call
// that hangs is left behind rather than hanging the test.
bool returnsWithin(std::chrono::milliseconds limit, std::function<void()> f) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread([f = std::move(f), done] {
    f();
    done->set_value();
  }).detach();
  return returned.wait_for(limit) == std::future_status::ready;
}

// What `fd` has to read within `limit`, up to `wanted` bytes.
std::string readAtMost(int fd, size_t wanted, std::chrono::milliseconds limit) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (text.size() < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, wanted - text.size()));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Stays until the condition holds, at most `limit`.
bool becomes(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct RecorderTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("oldintro-runs-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

constexpr const char* head = "oldintro-run 1\nseed 7\nargument l\n";

TEST_F(RecorderTest, AFileIsWholeAtEveryKeyAndLockedForItsRun) {
  const std::string file = path("run.txt");
  auto first = std::make_unique<hosts::RunRecorder>(file, 7, std::vector<std::string>{"l"});
  EXPECT_EQ(readFile(file), head);
  ASSERT_TRUE(first->key(30, {'2', 0x03}));
  EXPECT_EQ(readFile(file), std::string(head) + "key 30 2\n");

  // A second window into the same file is refused and writes nothing, even
  // after the file was replaced by the first one's next key.
  for (int round = 0; round < 2; ++round) {
    try {
      hosts::RunRecorder second(file, 8, {});
      ADD_FAILURE() << "a second recorder took the file in round " << round;
    } catch (const hosts::OutputError& error) {
      EXPECT_NE(std::string(error.what()).find("another oldintro is recording its run there"), std::string::npos)
          << error.what();
      EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
    }
    ASSERT_TRUE(first->key(40 + round, {0x1B, 0x01}));
  }
  ASSERT_TRUE(first->end(50));
  EXPECT_EQ(readFile(file), std::string(head) + "key 30 2\nkey 40 esc\nkey 41 esc\nend 50\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";

  // The lock lasts the run and no longer.
  first.reset();
  EXPECT_NO_THROW(hosts::RunRecorder(file, 9, {}));
  EXPECT_EQ(readFile(file), "oldintro-run 1\nseed 9\n");
}

// A run file made new has a new file's mode (0666 less the umask), and keeps
// it through the rewrites at each key.
TEST_F(RecorderTest, ANewRunFileHasTheModeOfANewFile) {
  const mode_t previous = ::umask(022);
  const std::string file = path("run.txt");
  {
    hosts::RunRecorder recorder(file, 7, {});
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    ASSERT_TRUE(recorder.key(30, {'2', 0x03}));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  }
  ::umask(previous);
}

TEST_F(RecorderTest, KeysASeekReplacedAreTakenBackFromAFileNotFromAStream) {
  const std::string file = path("run.txt");
  hosts::RunRecorder recorder(file, 7, {"l"});
  ASSERT_TRUE(recorder.key(30, {'2', 0x03}));
  ASSERT_TRUE(recorder.key(90, {'5', 0x06}));
  ASSERT_TRUE(recorder.replaceKeys({{30, {'2', 0x03}}, {60, {'9', 0x0A}}}));
  ASSERT_TRUE(recorder.key(70, {0x1B, 0x01}));
  EXPECT_EQ(readFile(file), std::string(head) + "key 30 2\nkey 60 9\nkey 70 esc\n");

  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  {
    hosts::RunRecorder stream(fifo, 7, {});
    ASSERT_TRUE(stream.key(30, {'2', 0x03}));
    EXPECT_FALSE(stream.replaceKeys({}));
    EXPECT_NE(stream.error().find("cannot take back the keys written to " + fifo), std::string::npos)
        << stream.error();
    EXPECT_FALSE(stream.key(40, {'5', 0x06})) << "a stream records on after the keys it could not take back";
  }
  ::close(reader);
}

TEST_F(RecorderTest, AFileThatCanNoLongerBeRewrittenEndsTheRecordingWithItsCause) {
  // Replaced while the run goes on by a folder, or by a fifo that nobody
  // reads (whose opening would wait for a reader, holding up the run).
  struct Case {
    const char* what;
    std::function<void(const std::string&)> replace;
    const char* cause;
    bool atASeek = false;  // found by the seek's rewrite rather than by a key's
  };
  const Case cases[] = {
      {"a folder", [](const std::string& f) { fs::create_directory(f); }, ": Is a directory"},
      {"a fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, ": it is no longer a file"},
      {"a folder, at a seek", [](const std::string& f) { fs::create_directory(f); }, ": Is a directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path(std::string("run-") + std::to_string(&c - cases) + ".txt");
    hosts::RunRecorder recorder(file, 7, {"l"});
    ASSERT_TRUE(recorder.key(30, {'2', 0x03}));
    // Removed, it is written again whole at the next key.
    fs::remove(file);
    ASSERT_TRUE(recorder.key(35, {'3', 0x04})) << recorder.error();
    EXPECT_EQ(readFile(file), std::string(head) + "key 30 2\nkey 35 3\n");
    fs::remove(file);
    c.replace(file);
    auto typed = std::async(std::launch::async, [&] {
      return c.atASeek ? recorder.replaceKeys({{30, {'2', 0x03}}}) : recorder.key(40, {'5', 0x06});
    });
    if (typed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A reader lets the waiting key go, so that the test ends.
      const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      typed.wait();
      if (reader >= 0) ::close(reader);
      ADD_FAILURE() << "the key waited on the file";
      continue;
    }
    EXPECT_FALSE(typed.get());
    EXPECT_NE(recorder.error().find("cannot write " + file + c.cause), std::string::npos) << recorder.error();
    // Nothing more is tried, nor said again.
    const std::string said = recorder.error();
    fs::remove(file);
    EXPECT_FALSE(recorder.replaceKeys({}));
    EXPECT_FALSE(recorder.end(50));
    EXPECT_EQ(recorder.error(), said);
    EXPECT_FALSE(fs::exists(file));
  }
}

// A stream the recorder writes through, and its reading end.
struct Stream {
  const char* what;
  std::function<std::pair<std::string, std::function<int()>>(const RecorderTest&)> make;
};

TEST_F(RecorderTest, AStreamGetsEachLineAsItIsTypedAndAReaderThatLeavesIsSaidOnce) {
  const Stream streams[] = {
      {"a fifo, its reader coming after the recorder started",
       [](const RecorderTest& t) -> std::pair<std::string, std::function<int()>> {
         const std::string fifo = t.path("fifo");
         ::mkfifo(fifo.c_str(), 0600);
         return {fifo, [fifo] { return ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC); }};
       }},
      {"a fifo whose reader was there first",
       [](const RecorderTest& t) -> std::pair<std::string, std::function<int()>> {
         const std::string fifo = t.path("fifo");
         ::mkfifo(fifo.c_str(), 0600);
         const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         return {fifo, [reader] { return reader; }};
       }},
      {"a pipe, as /dev/stdout | cat gives it",
       [](const RecorderTest&) -> std::pair<std::string, std::function<int()>> {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC) != 0) return {"", [] { return -1; }};
         return {"/proc/self/fd/" + std::to_string(ends[1]), [ends] {
                   ::close(ends[1]);  // the recorder has its own
                   return ends[0];
                 }};
       }},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.what);
    auto [target, openReader] = s.make(*this);
    std::unique_ptr<hosts::RunRecorder> recorder;
    ASSERT_TRUE(returnsWithin(2000ms, [&, target = target] {
      recorder = std::make_unique<hosts::RunRecorder>(target, 7, std::vector<std::string>{"l"});
    })) << "the recorder waited for a reader";
    const int reader = openReader();
    ASSERT_GE(reader, 0);
    EXPECT_EQ(readAtMost(reader, std::string(head).size(), 3000ms), head);
    ASSERT_TRUE(recorder->key(12, {'2', 0x03}));
    EXPECT_EQ(readAtMost(reader, 9, 3000ms), "key 12 2\n") << "a line held back until later";

    ::close(reader);
    testing::internal::CaptureStderr();
    // Whether a key finds the reader gone or the next one does, the process
    // lives on, said so once.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(recorder->key(20 + k, {0x1B, 0x01}));
    EXPECT_TRUE(becomes(3000ms, [&] { return !recorder->error().empty(); }));
    EXPECT_TRUE(recorder->key(30, {0x1B, 0x01}));
    recorder.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Broken pipe; the run goes on unrecorded\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("unrecorded"), said.rfind("unrecorded")) << said;
  }
}

TEST_F(RecorderTest, AFifoThatNobodyReadsHoldsUpNeitherTheStartNorTheEnd) {
  // Its name holds a terminal's control bytes: the message shows them escaped.
  const std::string fifo = path("fifo\x1B[2J");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(returnsWithin(6000ms, [fifo] {
    hosts::RunRecorder recorder(fifo, 7, {});
    recorder.key(5, {0x1B, 0x01});
    recorder.end(9);
  }));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(path("fifo\\x1B[2J") + " was never opened by a reader; the run recorded there is incomplete"),
            std::string::npos)
      << said;
}

// A fifo the user may not write is refused at once with its cause, not
// waited on as one without a reader. Root, whom no mode refuses, tries it as
// another user.
TEST_F(RecorderTest, AFifoTheUserMayNotWriteIsRefusedAtOnce) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0400), 0);
  const int status = testing_support::refusalAsAnotherUser(
      [&] { hosts::RunRecorder recorder(fifo, 7, {}); },
      [&](const std::string& said) { return said == "cannot write " + fifo + ": " + std::strerror(EACCES); });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "exit " << WEXITSTATUS(status) << " (1: taken, 2: another message, 3: no other user)";
}

// A reader that takes the end of a long run a little late (the pipe full) gets
// all of it, and nothing is said: the end waits for it a while.
TEST_F(RecorderTest, AReaderALittleLateAtTheEndGetsTheWholeRun) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  auto recorder = std::make_unique<hosts::RunRecorder>(fifo, 7, std::vector<std::string>{"l"});
  std::string want = head;
  for (int k = 0; k < 10000; ++k) {
    ASSERT_TRUE(recorder->key(k, {'2', 0x03}));
    want += "key " + std::to_string(k) + " 2\n";
  }
  ASSERT_TRUE(recorder->end(10000));
  want += "end 10000\n";
  auto read = std::async(std::launch::async, [reader] {
    std::this_thread::sleep_for(300ms);
    std::string all;
    char chunk[4096];
    for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(n));
    return all;
  });
  testing::internal::CaptureStderr();
  recorder.reset();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "");
  EXPECT_EQ(read.get(), want);
  ::close(reader);
}

TEST_F(RecorderTest, APathQuotedInAMessageHasItsControlBytesEscaped) {
  try {
    hosts::RunRecorder(path("\x1B[2J/run.txt"), 1, {});
    ADD_FAILURE() << "a run recorded into a folder that is not there";
  } catch (const hosts::OutputError& error) {
    EXPECT_NE(std::string(error.what()).find("\\x1B[2J/run.txt"), std::string::npos) << error.what();
  }
}

// A file far larger than any run (a video given by mistake, /dev/zero) is
// refused by its size, without being read into memory whole.
TEST_F(RecorderTest, AFileFarLargerThanARunIsRefusedByItsSize) {
  const std::string file = path("huge.txt");
  {
    std::ofstream out(file);
    out << "oldintro-run 1\nseed 5\n";
  }
  fs::resize_file(file, (64u << 20) + 1);  // sparse: the rest reads as zero bytes
  try {
    hosts::readRun(file);
    ADD_FAILURE() << "a file of 64 MiB and a byte was read as a run";
  } catch (const hosts::RunFileError& error) {
    EXPECT_EQ(std::string(error.what()), file + ": larger than 64 MiB, not a run file");
  }
  // 64 MiB itself is read, and refused for what it holds.
  fs::resize_file(file, 64u << 20);
  try {
    hosts::readRun(file);
    ADD_FAILURE() << "a file of zero bytes after its seed was read as a run";
  } catch (const hosts::RunFileError& error) {
    EXPECT_EQ(std::string(error.what()), file + " line 3: not a text line (a zero byte)");
  }
}

// A run file that cannot be read is refused with the system's cause.
TEST_F(RecorderTest, ARunThatCannotBeReadIsRefusedWithItsCause) {
  const std::pair<std::string, std::string> cases[] = {
      {path("none.txt"), "cannot read " + path("none.txt") + ": No such file or directory"},
      {dir.string(), "cannot read " + dir.string() + ": Is a directory"},
  };
  for (const auto& [file, message] : cases) {
    try {
      hosts::readRun(file);
      ADD_FAILURE() << file << " was read as a run";
    } catch (const hosts::RunFileError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

// An argument that a run file cannot hold (a line break would start a line
// of its own) is refused before anything is written.
TEST_F(RecorderTest, AnArgumentWithALineBreakIsRefusedAndNothingIsWritten) {
  for (const char* argument : {"a\nkey 5 esc", "b\r"}) {
    const std::string file = path("run.txt");
    try {
      hosts::RunRecorder recorder(file, 7, {"l", argument});
      ADD_FAILURE() << "recorded an argument with a line break";
    } catch (const hosts::OutputError& error) {
      EXPECT_EQ(std::string(error.what()),
                "cannot record the run in " + file + ": an argument for the intro holds a line break");
    }
    EXPECT_FALSE(fs::exists(file));
  }
}

// A new file that cannot take the run (here: a file size limit, as a full
// disk would) is reported and leaves nothing behind: neither the empty file
// made to hold the name nor a temporary.
TEST_F(RecorderTest, ARunThatCannotBeWrittenLeavesNoFileBehind) {
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string said;
  try {
    hosts::RunRecorder recorder(path("run.txt"), 7, {"l"});
  } catch (const hosts::OutputError& error) {
    said = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_NE(said.find("cannot write " + path("run.txt")), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(dir)) << "left: " << fs::directory_iterator(dir)->path();
}

// What a stream is given over a whole run is a run file: read back, it is the
// run. The writer's thread starts with every signal blocked; the caller's own
// mask is left as it was.
TEST_F(RecorderTest, AStreamGetsTheWholeRunItsEndLineIncluded) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  sigset_t before, after;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  {
    hosts::RunRecorder recorder("/proc/self/fd/" + std::to_string(ends[1]), 7, {"l"});
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int number = 1; number < NSIG; ++number) {
      EXPECT_EQ(sigismember(&after, number), sigismember(&before, number)) << "signal " << number;
    }
    ::close(ends[1]);
    ASSERT_TRUE(recorder.key(12, {'2', 0x03}));
    ASSERT_TRUE(recorder.end(40));
  }
  const std::string text = readAtMost(ends[0], 1000, 3000ms);
  ::close(ends[0]);
  EXPECT_EQ(text, std::string(head) + "key 12 2\nend 40\n");
  EXPECT_EQ(hosts::parseRun(text, "the stream"), (hosts::Run{7, {"l"}, {{12, {'2', 0x03}}}, 40}));
}

}  // namespace
