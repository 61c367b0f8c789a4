// Where the capture's files go: frames made new in a locked directory, the
// temporaries' names and their sweeping, and which outputs are one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/capture/frames_directory.h"
#include "hosts/outputs/output.h"
#include "hosts/outputs/paths.h"
#include "hosts/outputs/signal_cleanup.h"
#include "hosts/outputs/temporary_file.h"
#include "pc/quoting.h"
#include "support/as_another_user.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own directory, named by process number and test name so that runs side by side
// do not meet. It is removed before use as well, since entries left by an earlier run would show
// up where names(dir) is compared.
struct OutputsTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("oldintro-outputs-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // A file that cannot be opened reads as an empty string, so comparing with some text also proves
  // that the file is there.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sorted because a directory is walked in no set order. Links and temporaries are listed too,
  // which lets a test show that no temporary is left behind.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(folder)) all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }
};

void writeFrame(hosts::FramesDirectory& frames, const std::string& name, const std::string& data) {
  const auto out = frames.create(name);
  out->write(data.data(), data.size());
  out->commit();
}

TEST_F(OutputsTest, AFrameIsMadeNewAndANameThatAppearedIsRefusedNotWrittenThrough) {
  std::ofstream(path("victim")) << "precious";
  // The folder's name holds a terminal's control bytes: messages show them escaped.
  const std::string folder = "frames\x1B[2J";
  hosts::FramesDirectory frames(path(folder));
  writeFrame(frames, "000000.png", "frame 0");
  EXPECT_EQ(read(path(folder + "/000000.png")), "frame 0");
  // Planted while the run goes on: a link to another file, and a file.
  fs::create_symlink(path("victim"), path(folder + "/000001.png"));
  std::ofstream(path(folder + "/000002.png")) << "someone's";
  for (const char* name : {"000001.png", "000002.png"}) {
    const auto out = frames.create(name);
    out->write("frame", 5);
    try {
      out->commit();
      ADD_FAILURE() << name << " was written over";
    } catch (const hosts::OutputError& error) {
      EXPECT_NE(std::string(error.what()).find(path("frames\\x1B[2J/") + name), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("appeared"), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(read(path("victim")), "precious");
  EXPECT_TRUE(fs::is_symlink(path(folder + "/000001.png")));
  EXPECT_EQ(read(path(folder + "/000002.png")), "someone's");
  EXPECT_EQ(names(path(folder)), (std::vector<std::string>{"000000.png", "000001.png", "000002.png"}))
      << "no temporary file is left";
}

TEST_F(OutputsTest, AFramesDirectoryIsRefusedToASecondRunAndWhenItHoldsFrames) {
  // Its name holds a terminal's control bytes: the messages show them escaped.
  const std::string folder = path("frames\x1B[2J");
  {
    hosts::FramesDirectory first(folder);
    // Another process, as a second capture is.
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        hosts::FramesDirectory second(folder);
      } catch (const hosts::OutputError& error) {
        ::_exit(std::string(error.what()).find("another capture is writing its frames there") != std::string::npos
                    ? 0
                    : 2);
      }
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second run was not refused";
    writeFrame(first, "000000.png", "frame 0");
  }
  try {
    hosts::FramesDirectory again(folder);
    ADD_FAILURE() << "a directory holding frames was taken";
  } catch (const hosts::OutputError& error) {
    EXPECT_NE(std::string(error.what()).find(path("frames\\x1B[2J") + " already holds frames (000000.png)"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(OutputsTest, TheLevelsOfAFramesDirectoryThatARunMadeGoWhenItEndsEmpty) {
  // Made by the test and not by the run, so it has to stay when n2, n3 and n4 go.
  fs::create_directory(path("n1"));
  { hosts::FramesDirectory frames(path("n1/n2/n3/n4/")); }
  // Walking a missing folder throws, so this also proves that n1 itself is still there.
  EXPECT_EQ(names(path("n1")), std::vector<std::string>{}) << "n2 and below were made by the run";
  {
    hosts::FramesDirectory frames(path("m1/m2"));
    writeFrame(frames, "000000.png", "frame 0");
  }
  EXPECT_EQ(read(path("m1/m2/000000.png")), "frame 0") << "frames written stay";
}

TEST_F(OutputsTest, TemporariesOfProcessesGoneAreSweptAndNothingElse) {
  // A process that has ended, whose number no process has now.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = hosts::temporaryName("old", ".raw", gone, 3);
  std::ofstream(path(dead)) << "left by a kill";
  // Each stays: it is not beyond doubt a temporary of ours that is left over.
  std::vector<std::string> expected = {
      hosts::temporaryName("old", ".raw", ::getppid(), 3),  // its process still runs
      "notes.partial-x.txt",
      "user-notes.partial-" + std::to_string(gone) + "-1.txt",  // the name form of old, the user's own
      dead.substr(0, dead.size() - 4) + ".txt",                  // a check that does not hold
      "old.oldintro.partial-" + std::to_string(gone) + "-3.raw",  // no check at all
      "target"};
  for (const std::string& name : expected) std::ofstream(path(name)) << "someone's";
  const std::string link = hosts::temporaryName("link", ".raw", gone, 1);
  fs::create_symlink(path("target"), path(link));
  expected.push_back(link);
  if (::geteuid() == 0) {
    // Another user's file is theirs to remove.
    const std::string theirs = hosts::temporaryName("their", ".raw", gone, 2);
    std::ofstream(path(theirs)) << "someone else's";
    ASSERT_EQ(::chown(path(theirs).c_str(), 65534, 65534), 0);
    expected.push_back(theirs);
  }
  {
    hosts::Output out(path("new.raw"));
    out.commit();
  }
  expected.push_back("new.raw");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(dir), expected);
}

TEST_F(OutputsTest, ALongNameKeepsItsTemporaryWithinAFileNamesLength) {
  std::string euros;
  for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";  // three bytes a character
  for (const std::string& file : {std::string(240, 'x') + ".raw", std::string(251, 'y'),
                                  std::string(80, 'z') + "." + std::string(160, 'e'), euros + ".raw"}) {
    SCOPED_TRACE(file.size());
    hosts::TemporaryFile temporary(dir.string(), fs::path(file).stem().string(), fs::path(file).extension().string(),
                                   file);
    const std::string made = fs::path(temporary.path()).filename().string();
    EXPECT_LE(made.size(), 255u);
    EXPECT_NE(made.find(hosts::partialMark), std::string::npos);
    const std::string stem = made.substr(0, made.find(hosts::partialMark));
    EXPECT_EQ(file.compare(0, stem.size(), stem), 0);
    EXPECT_NE(static_cast<unsigned char>(file[stem.size()]) & 0xC0, 0x80u) << "a character was cut";
    temporary.renameOver(path(file));
    EXPECT_TRUE(fs::exists(path(file)));
  }
}

TEST_F(OutputsTest, WhichOutputsAreOneFile) {
  std::ofstream(path("a")) << "a";
  fs::create_symlink("a", path("link"));
  fs::create_directory(path("d"));
  struct Case {
    std::vector<std::pair<std::string, std::string>> outputs;
    const char* refusal;  // nullptr: allowed
  };
  const std::string d = path("d");
  const Case cases[] = {
      {{{"--dump", path("a")}, {"--wav", path("link")}}, "--dump and --wav name the same file"},
      {{{"--dump", path("x")}, {"--wav", path("./x")}}, "--dump and --wav name the same file"},
      // A character device takes any number of outputs.
      {{{"--dump", "/dev/null"}, {"--wav", "/dev/null"}}, nullptr},
      {{{"--dump", path("a")}, {"--wav", path("b")}}, nullptr},
      // One of the frames, in the directory made or not yet.
      {{{"--png", d}, {"--dump", d + "/000000.png"}}, "--png and --dump name the same file"},
      {{{"--png", d}, {"--dump", d + "/000009.png"}}, "--png and --dump name the same file"},
      {{{"--wav", path("new/0000001.png")}, {"--png", path("new/")}}, "is one of the frames in"},
      {{{"--png", d}, {"--dump", d + "/notes.png"}}, nullptr},
      {{{"--png", d}, {"--dump", d + "/00000.png"}}, nullptr},
      {{{"--png", d}, {"--dump", "/dev/null"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs[0].second + " " + c.outputs[1].second);
    if (!c.refusal) {
      EXPECT_NO_THROW(hosts::checkDistinctOutputs(c.outputs, "--png"));
      continue;
    }
    try {
      hosts::checkDistinctOutputs(c.outputs, "--png");
      ADD_FAILURE() << "allowed";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
    }
  }
  // Standard output is the file it was opened on: "-" and the names of that
  // file are one.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int file = ::open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 1);
  for (const std::string& other : {std::string("/dev/stdout"), path("out")}) {
    EXPECT_THROW(hosts::checkDistinctOutputs({{"--dump", "-"}, {"--wav", other}}, "--png"), std::invalid_argument)
        << other;
  }
  ::dup2(saved, 1);
  ::close(saved);
  ::close(file);
  // The one path given twice is named once, two names of one file both.
  const std::pair<std::pair<std::string, std::string>, std::string> named[] = {
      {{path("a"), path("a")}, "'" + path("a") + "'"},
      {{path("a"), path("link")}, "'" + path("a") + "' and '" + path("link") + "'"},
  };
  for (const auto& [paths, names] : named) {
    try {
      hosts::checkDistinctOutputs({{"--dump", paths.first}, {"--wav", paths.second}}, "--png");
      ADD_FAILURE() << "allowed";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "--dump and --wav name the same file (" + names + "): each output needs its own");
    }
  }
}

TEST_F(OutputsTest, AnOpenFileNamedThroughProcIsWrittenStraightThrough) {
  // A pipe, and a file the shell opened to append to (>>): neither replaced.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::ofstream(path("log")) << "start ";
  const int appended = ::open(path("log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appended, 0);
  for (const std::string& name : {"/proc/self/fd/" + std::to_string(ends[1]), "/dev/fd/" + std::to_string(appended)}) {
    hosts::Output out(name);
    EXPECT_FALSE(out.replaces()) << name;
    out.write("through", 7);
    out.commit();
  }
  ::close(ends[1]);
  ::close(appended);
  char got[16] = {};
  // The write end is closed by now, so if nothing had arrived, read would return 0 instead of
  // waiting.
  EXPECT_EQ(::read(ends[0], got, sizeof got), 7);
  EXPECT_STREQ(got, "through");
  ::close(ends[0]);
  // Truncating the log on opening would have lost the six bytes already in it.
  EXPECT_EQ(read(path("log")), "start through");
  EXPECT_EQ(names(dir), std::vector<std::string>{"log"});
}

}  // namespace

namespace {

// Links that another user could have planted, and those the kernel's
// protected_symlinks rule follows: only where a run as root can give a link
// to another user.
TEST_F(OutputsTest, ALinkAnotherUserPlantedInAStickyFolderIsRefusedAndOnlyThat) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  constexpr uid_t other = 65534;
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner, linkOwner;
    bool throughAFolderLink;  // the link stands on the way, the output below it
    bool followed;
    bool scratch = false;  // a scratch file made in the folder the link names
  };
  const Case cases[] = {
      {"another user's link in a sticky folder anyone may write", 01777, 0, other, false, false},
      {"another user's folder link on the way", 01777, 0, other, true, false},
      {"the folder owner's link", 01777, other, other, false, true},
      {"the follower's own link", 01777, other, 0, false, true},
      {"a folder that is not sticky", 0777, 0, other, false, true},
      {"a sticky folder only its group may write", 01775, 0, other, false, true},
      {"a scratch file in another user's folder link", 01777, 0, other, true, false, true},
      // A uid that no passwd entry names is said as its number.
      {"the link of a user with no name", 01777, 0, 4242424, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path shared = dir / "shared", victims = dir / "victims";
    fs::remove_all(shared);
    fs::remove_all(victims);
    fs::create_directories(victims);
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    std::ofstream(victims / "victim") << "precious";
    // Named with an escape sequence, which the message must not pass on.
    const fs::path link = shared / "planted\x1b]0;title\x07";
    fs::create_symlink(c.throughAFolderLink ? victims : victims / "victim", link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    const fs::path written = victims / "victim";
    const std::string output = c.throughAFolderLink ? (link / "victim").string() : link.string();
    try {
      if (c.scratch) {
        hosts::Output::scratch(link.string(), "scratch", ".raw", pc::escaped(output))->commit();
      } else {
        hosts::Output out(output);
        out.write("written", 7);
        out.commit();
      }
      EXPECT_TRUE(c.followed) << "written through";
    } catch (const hosts::OutputError& error) {
      EXPECT_FALSE(c.followed) << error.what();
      const std::string what = error.what();
      const std::string owner = c.linkOwner == other ? "nobody (uid 65534)" : "uid " + std::to_string(c.linkOwner);
      EXPECT_NE(what.find(": " + pc::escaped(link.string()) + " is a symbolic link that " + owner + " made in " +
                          shared.string()),
                std::string::npos)
          << what;
      EXPECT_EQ(what.find_first_of("\x1b\x07"), std::string::npos) << "a control byte reaches the terminal";
    }
    EXPECT_EQ(read(written), c.followed && !c.scratch ? "written" : "precious");
    EXPECT_EQ(names(shared), std::vector<std::string>{link.filename().string()});
    EXPECT_EQ(names(victims), std::vector<std::string>{"victim"});
  }
}

TEST_F(OutputsTest, AnInputNamedAsAnOutputIsRefused) {
  std::ofstream(path("run.txt")) << "oldintro-run 1\n";
  fs::create_symlink("run.txt", path("link"));
  fs::create_directory(path("frames"));
  std::ofstream(path("frames/000001.png")) << "a run file of a frame's name";
  struct Case {
    std::string input, output, option;
    bool refused;
  };
  const Case cases[] = {
      {path("run.txt"), path("run.txt"), "--dump", true},
      {path("run.txt"), path("link"), "--wav", true},
      {path("link"), path("./run.txt"), "--video", true},
      {path("frames/000001.png"), path("frames"), "--png", true},
      {path("run.txt"), path("out.raw"), "--dump", false},
      {path("run.txt"), "-", "--dump", false},
      {"", path("run.txt"), "--dump", false},
      // "-" is standard output only as an output: as the run, a file of that name.
      {"-", "-", "--dump", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.output);
    try {
      hosts::checkOutputsSpareTheInput({"--replay", c.input}, {{"--dump", path("x.raw")}, {c.option, c.output}},
                                       "--png");
      EXPECT_FALSE(c.refused) << "allowed";
    } catch (const std::invalid_argument& error) {
      EXPECT_TRUE(c.refused) << error.what();
      EXPECT_NE(std::string(error.what()).find("--replay and " + c.option + " name the same file"), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace

namespace {

// The rename at the end fails (the file became a folder that holds a file
// while the run went on): the failure names the output and leaves no
// temporary behind.
TEST_F(OutputsTest, ARenameThatFailsAtTheEndIsReportedAndLeavesNoTemporary) {
  std::ofstream(path("out.raw")) << "earlier";
  {
    hosts::Output out(path("out.raw"));
    out.write("the run", 7);
    fs::remove(path("out.raw"));
    fs::create_directory(path("out.raw"));
    std::ofstream(path("out.raw/inside")) << "someone's";
    try {
      out.commit();
      ADD_FAILURE() << "the rename went through";
    } catch (const hosts::OutputError& error) {
      EXPECT_NE(std::string(error.what()).find("cannot write " + path("out.raw") + ": "), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(names(dir), std::vector<std::string>{"out.raw"});
  EXPECT_EQ(names(path("out.raw")), std::vector<std::string>{"inside"});
}

}  // namespace

namespace {

// Links and dots resolved here, component by component, land where the
// kernel would have opened the path.
TEST_F(OutputsTest, AnOutputIsWrittenWhereTheKernelWouldOpenItsPath) {
  fs::create_directories(dir / "deep" / "sub");
  fs::create_symlink("deep/sub", dir / "tosub");
  fs::create_symlink(dir / "deep" / "sub", dir / "abs");
  fs::create_symlink("deep/made.raw", dir / "dangling");
  const std::pair<std::string, fs::path> cases[] = {
      {"deep/sub/../a.raw", "deep/a.raw"},
      {"tosub/../b.raw", "deep/b.raw"},  // a link's ".." is its target's parent
      {"abs/c.raw", "deep/sub/c.raw"},
      {"tosub/./../../d.raw", "d.raw"},
      {"dangling", "deep/made.raw"},
  };
  for (const auto& [given, written] : cases) {
    SCOPED_TRACE(given);
    hosts::Output out(path(given));
    out.write(given.data(), given.size());
    out.commit();
    EXPECT_EQ(read(dir / written), given);
  }
  // A slash after a file's name names no file: it is refused, not written.
  EXPECT_THROW(hosts::Output(path("d.raw/")), hosts::OutputError);
  EXPECT_EQ(read(dir / "d.raw"), "tosub/./../../d.raw");
}

}  // namespace

namespace {

// A relative path that climbs out of the current folder, and a chain of links
// as long as the kernel follows (40), land where the kernel would open them;
// a loop is refused as the kernel refuses it.
TEST_F(OutputsTest, ARelativePathAndALongChainOfLinksLandWhereTheKernelWouldOpenThem) {
  fs::create_directories(dir / "deep" / "sub");
  for (int i = 1; i < 40; ++i) fs::create_symlink("chain" + std::to_string(i + 1), dir / ("chain" + std::to_string(i)));
  fs::create_symlink("deep/chained.raw", dir / "chain40");
  fs::create_symlink(dir / "deep" / "absolute.raw", dir / "absolute");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  const fs::path before = fs::current_path();
  fs::current_path(dir / "deep" / "sub");
  const std::pair<std::string, fs::path> cases[] = {
      {"../../up.raw", "up.raw"},
      {"../../deep/../across.raw", "across.raw"},
      {"../../chain1", "deep/chained.raw"},
      {"../../absolute", "deep/absolute.raw"},  // a link to a whole path, from a relative one
  };
  for (const auto& [given, written] : cases) {
    SCOPED_TRACE(given);
    try {
      hosts::Output out(given);
      out.write(given.data(), given.size());
      out.commit();
    } catch (const hosts::OutputError& error) {
      ADD_FAILURE() << error.what();
    }
    EXPECT_EQ(read(dir / written), given);
  }
  try {
    hosts::Output out("../../loop1");
    ADD_FAILURE() << "a loop of links was taken";
  } catch (const hosts::OutputError& error) {
    EXPECT_NE(std::string(error.what()).find(std::strerror(ELOOP)), std::string::npos) << error.what();
  }
  // The folder it stands in, named ".", takes the frames.
  try {
    hosts::FramesDirectory here(".");
    writeFrame(here, "000000.png", "frame 0");
  } catch (const hosts::OutputError& error) {
    ADD_FAILURE() << error.what();
  }
  EXPECT_EQ(read(dir / "deep" / "sub" / "000000.png"), "frame 0");
  fs::current_path(before);
}

}  // namespace

namespace {

// Whatever order the folder lists them in, a temporary of a process that
// still runs stays beside those of processes gone, which go.
TEST_F(OutputsTest, ATemporaryOfARunningProcessStaysWhereverTheFolderListsIt) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::vector<std::string> expected = {"new.raw"};
  for (unsigned n = 0; n < 20; ++n) {
    std::ofstream(path(hosts::temporaryName("dead", ".raw", gone, n))) << "left by a kill";
    const std::string running = hosts::temporaryName("live", ".raw", ::getppid(), n);
    std::ofstream(path(running)) << "still written";
    expected.push_back(running);
  }
  {
    hosts::Output out(path("new.raw"));
    out.commit();
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(dir), expected);
}

}  // namespace

namespace {

// A file that its user may not write is refused, not replaced behind its back
// by a new file beside it (which the folder would let the user make). As
// Writes `file` through an Output as another user where the tests are root.
template <typename RightMessage>
int writeAsTheUser(const std::string& file, RightMessage rightMessage) {
  return testing_support::refusalAsAnotherUser(
      [&] {
        hosts::Output out(file);
        out.write("x", 1);
        out.commit();
      },
      rightMessage);
}

// root, whom no mode refuses, the case is another user's.
TEST_F(OutputsTest, AFileTheUserMayNotWriteIsRefusedAndKept) {
  const std::string file = path("kept.raw");
  std::ofstream(file) << "read only";
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  const bool root = ::geteuid() == 0;
  constexpr uid_t other = 65534;
  if (root) {
    ASSERT_EQ(::chown(dir.c_str(), other, other), 0);
    ASSERT_EQ(::chown(file.c_str(), other, other), 0);
  }
  const int status = writeAsTheUser(file, [&](const std::string& said) {
    return said == "cannot write " + file + ": " + std::strerror(EACCES);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "exit " << WEXITSTATUS(status) << " (1: replaced, 2: another message, 3: no other user)";
  EXPECT_EQ(read(file), "read only");
  EXPECT_EQ(names(dir), std::vector<std::string>{"kept.raw"});
}

// A file root replaces stays its owner's, mode and all, as a file written in
// place would.
TEST_F(OutputsTest, AFileReplacedByRootKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string file = path("theirs.raw");
  std::ofstream(file) << "old";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65533), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  hosts::Output out(file);
  out.write("new", 3);
  out.commit();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read(file), "new");
}

// A folder for the frames that the user may not write (or open, or make a
// level in) is refused before the run, with its cause, not at its first frame.
TEST_F(OutputsTest, AFramesDirectoryTheUserMayNotWriteIsRefusedBeforeTheRun) {
  const std::string folder = path("locked"), unlisted = path("unlisted");
  fs::create_directory(folder);
  fs::create_directory(unlisted);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(unlisted.c_str(), 0333), 0);
  const std::pair<std::string, std::string> cases[] = {
      {folder, "cannot write into " + folder + ": " + std::strerror(EACCES)},
      {unlisted, "cannot write into " + unlisted + ": " + std::strerror(EACCES)},
      {folder + "/new/frames", "cannot create " + folder + "/new: " + std::strerror(EACCES)},
  };
  for (const auto& [frames, message] : cases) {
    SCOPED_TRACE(frames);
    const int status = testing_support::refusalAsAnotherUser([&] { hosts::FramesDirectory taken(frames); },
                                                             [&](const std::string& said) { return said == message; });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit " << WEXITSTATUS(status) << " (1: taken, 2: another message, 3: no other user)";
  }
  ::chmod(folder.c_str(), 0755);
  ::chmod(unlisted.c_str(), 0755);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::is_empty(unlisted));
}

// A new file in a folder the user may not write is refused as such: the
// message of a file that may be written but not replaced is not its.
TEST_F(OutputsTest, ANewFileInAFolderTheUserMayNotWriteIsRefusedForThat) {
  const std::string file = path("new.raw");
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const int status = writeAsTheUser(file, [&](const std::string& said) {
    return said.find("cannot write " + file) == 0 && said.find("may be written") == std::string::npos;
  });
  ::chmod(dir.c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "exit " << WEXITSTATUS(status) << " (1: written, 2: another message, 3: no other user)";
  EXPECT_TRUE(names(dir).empty());
}

}  // namespace

namespace {

// A stop signal removes the run's temporaries and says what it leaves: the
// outputs as they were (and the frames so far), or, once they are in place,
// that they are complete, and they stay.
TEST_F(OutputsTest, AStopSaysWhatItLeavesAndTakesTheTemporariesAway) {
  // Forked as it stands, so that the child writes in this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* what;
    bool frames, inPlace;
    const char* said;  // after "oldintro-capture: stopped by SIGTERM "
  };
  const Case cases[] = {
      {"mid-run", false, false, "before the outputs were complete; the files it was to replace are as they were\n"},
      {"mid-run with frames", true, false,
       "before the outputs were complete; the files it was to replace are as they were, and the PNG frames "
       "written so far stay in frames\\\\x07\n"},
      {"after the outputs were put in place", true, true, "after the outputs were complete\n"},
  };
  const std::string output = path("out.raw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          hosts::installSignalCleanup();
          // More than a signal has slots for, each gone before the next: their slots are free again.
          for (int i = 0; i < 100; ++i) hosts::TemporaryFile(dir.string(), "earlier", ".raw", "earlier.raw");
          hosts::TemporaryFile file(dir.string(), "out", ".raw", "out.raw");
          if (c.frames) hosts::noteFramesDirectory("frames\x07");
          if (c.inPlace) {
            file.renameOver(output);
            hosts::noteOutputsInPlace();
          }
          ::raise(SIGTERM);
        },
        testing::KilledBySignal(SIGTERM), std::string("^oldintro-capture: stopped by SIGTERM ") + c.said + "$");
    EXPECT_EQ(names(dir), c.inPlace ? std::vector<std::string>{"out.raw"} : std::vector<std::string>{});
  }
}

}  // namespace
