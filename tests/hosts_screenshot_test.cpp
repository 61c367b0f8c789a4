// The window's screenshots: where they go, and that they never replace a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "hosts/outputs/output.h"
#include "hosts/window/screenshot.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// SetUp only clears the directory and does not make it, so saving has to create the folders
// itself. Both tests use the same directory name within a process, which works because it is
// removed around each of them.
struct ScreenshotTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("oldintro-screenshot-test-" + std::to_string(::getpid()));
  // One byte for each of 320 x 200 pixels, and below it 256 colours of three components at 63, the
  // DAC's highest value.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64000, 1);
  std::vector<uint8_t> dac = std::vector<uint8_t>(768, 63);
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }
  // The fixed 42 and 7 come back in the file's name, the 7 padded to six digits:
  // oldintro-42-000007.png.
  std::string save(const fs::path& where) { return hosts::saveScreenshot(where, 42, 7, pixels.data(), dac.data()); }
};

TEST_F(ScreenshotTest, AFolderIsMadeAndATakenNameOrAPlantedLinkIsLeftAsItWas) {
  const fs::path pictures = dir / "home" / "Pictures";
  EXPECT_EQ(save(pictures), (pictures / "oldintro-42-000007.png").string());
  EXPECT_EQ(readFile(pictures / "oldintro-42-000007.png").substr(1, 3), "PNG");

  // The next of the same name, and a link planted at the one after, to a
  // file of someone else's: neither is written through.
  std::ofstream(dir / "victim") << "keep me";
  fs::create_symlink(dir / "victim", pictures / "oldintro-42-000007-2.png");
  EXPECT_EQ(save(pictures), (pictures / "oldintro-42-000007-3.png").string());
  EXPECT_EQ(readFile(dir / "victim"), "keep me");
  EXPECT_TRUE(fs::is_symlink(pictures / "oldintro-42-000007-2.png"));
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(pictures)) ++files;
  EXPECT_EQ(files, 3u) << "no temporary file is left";

  // A folder that cannot be made: the message names it.
  std::ofstream(dir / "plain") << "";
  try {
    save(dir / "plain" / "Pictures");
    ADD_FAILURE() << "saved below a plain file";
  } catch (const hosts::OutputError& error) {
    EXPECT_NE(std::string(error.what()).find((dir / "plain" / "Pictures").string()), std::string::npos) << error.what();
  }
  // One whose name holds a terminal's control bytes: they are shown escaped.
  try {
    save(dir / "plain" / "\x1B]0;owned\x07");
    ADD_FAILURE() << "saved below a plain file";
  } catch (const hosts::OutputError& error) {
    EXPECT_NE(std::string(error.what()).find("plain/\\x1B]0;owned\\x07"), std::string::npos) << error.what();
  }
}

// The refresh's last free name is taken; then, every name taken, it says so,
// naming the folder and the first name, and leaves nothing behind.
TEST_F(ScreenshotTest, WhenEveryNameOfTheRefreshIsTakenItSaysSoAndLeavesNothing) {
  fs::create_directories(dir);
  for (int n = 1; n < 999; ++n) {
    std::ofstream(dir / ("oldintro-42-000007" + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".png")) << n;
  }
  EXPECT_EQ(save(dir), (dir / "oldintro-42-000007-999.png").string());
  try {
    save(dir);
    ADD_FAILURE() << "saved where every name is taken";
  } catch (const hosts::OutputError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot save a screenshot in " + dir.string() +
                                             ": oldintro-42-000007.png and 998 more names are taken");
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 999u) << "a temporary file is left";
}

TEST_F(ScreenshotTest, ThePicturesFolderIsTheVariablesElseTheUserDirsElseHomesPictures) {
  const char* keep[] = {"XDG_PICTURES_DIR", "XDG_CONFIG_HOME", "HOME"};
  std::vector<std::string> saved;
  for (const char* name : keep) saved.push_back(std::getenv(name) ? std::getenv(name) : "");
  fs::create_directories(dir / "config");
  ::setenv("HOME", (dir / "h").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::unsetenv("XDG_PICTURES_DIR");
  EXPECT_EQ(hosts::picturesDirectory(), (dir / "h" / "Pictures").string());
  const std::string home = (dir / "h").string();
  struct Case {
    const char* variable;  // XDG_PICTURES_DIR, nullptr: unset
    const char* userDirs;  // user-dirs.dirs
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "# written by xdg-user-dirs\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home + "/Bilder"},
      {"/elsewhere", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/elsewhere"},
      // A relative path is no path by the XDG rules: the next place is taken.
      {"Pictures", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home + "/Bilder"},
      {"Pictures", "XDG_PICTURES_DIR=\"Bilder\"\n", home + "/Pictures"},
      // The shell's escapes within double quotes, and only those.
      {nullptr, "XDG_PICTURES_DIR=\"$HOME/say \\\"cheese\\\"\"\n", home + "/say \"cheese\""},
      {nullptr, "XDG_PICTURES_DIR=\"/p/a\\\\b \\$HOME \\`x\\` \\n\"\n", "/p/a\\b $HOME `x` \\n"},
      {nullptr, "XDG_PICTURES_DIR=\"\\$HOME/x\"\n", home + "/Pictures"},
      // The last line that sets it decides, as when the shell reads the file.
      {nullptr, "XDG_PICTURES_DIR=\"/first\"\n  XDG_PICTURES_DIR=\"/second\" # moved\n", "/second"},
      {nullptr, "XDG_PICTURES_DIR=\"/not closed\n", home + "/Pictures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userDirs);
    if (c.variable) {
      ::setenv("XDG_PICTURES_DIR", c.variable, 1);
    } else {
      ::unsetenv("XDG_PICTURES_DIR");
    }
    std::ofstream(dir / "config" / "user-dirs.dirs") << c.userDirs;
    EXPECT_EQ(hosts::picturesDirectory(), c.expected);
  }
  // A relative XDG_CONFIG_HOME is none either: ~/.config is read instead.
  fs::create_directories(dir / "h" / ".config");
  std::ofstream(dir / "h" / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
  ::unsetenv("XDG_PICTURES_DIR");
  ::setenv("XDG_CONFIG_HOME", "config", 1);
  EXPECT_EQ(hosts::picturesDirectory(), home + "/Fotos");
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].empty()) {
      ::unsetenv(keep[i]);
    } else {
      ::setenv(keep[i], saved[i].c_str(), 1);
    }
  }
}

}  // namespace
