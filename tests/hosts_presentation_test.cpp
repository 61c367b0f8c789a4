// Which way the window presents its frames, its size and place, and the window
// program's options.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "hosts/window/presentation.h"
#include "hosts/window/window_geometry.h"
#include "window_options.h"

namespace {

using hosts::Presentation;

// Fills the report as an OpenGL renderer that answered and doesn't call itself software, so with
// no option or variable given, the outcome rests on the renderer string alone.
hosts::RendererReport gl(const char* renderer) { return {true, false, "opengl", renderer}; }

// The rows pin an order of precedence. An explicit --present wins even against variables that say
// otherwise, then a variable with a value decides, and only then does the report count. A report
// leads to the surface if it is flagged as software or its GL string belongs to a software
// rasterizer; otherwise the renderer is kept.
TEST(Presentation, TheUsersChoiceThenWhatTheRendererTurnsOutToBe) {
  // The software flag is enough by itself: the GL string is empty here, and the surface is still
  // expected.
  const hosts::RendererReport sdlSoftware{true, true, "software", ""};
  // Value-initialised, so answered is false. Without an answer the automatic choice stays with the
  // renderer.
  const hosts::RendererReport unanswered{};
  struct Case {
    const char* what;
    Presentation option;
    // A null pointer is a variable that isn't set, and an empty string must give the same result.
    const char* renderDriver;
    const char* framebufferAcceleration;
    // Rows decided by the user carry a report too, to show that it is ignored:
    // SDL_RENDER_DRIVER=opengl keeps the renderer although the report says llvmpipe.
    hosts::RendererReport report;
    Presentation expected;
  };
  const Case cases[] = {
      {"llvmpipe", Presentation::automatic, nullptr, nullptr, gl("llvmpipe (LLVM 15.0.6, 256 bits)"), Presentation::surface},
      {"softpipe", Presentation::automatic, nullptr, nullptr, gl("softpipe"), Presentation::surface},
      {"classic swrast", Presentation::automatic, nullptr, nullptr, gl("Software Rasterizer"), Presentation::surface},
      {"swrast by its driver's name", Presentation::automatic, nullptr, nullptr, gl("Gallium 0.4 on swrast"),
       Presentation::surface},
      {"zink on lavapipe", Presentation::automatic, nullptr, nullptr, gl("zink (llvmpipe (LLVM 15.0.6, 256 bits))"),
       Presentation::surface},
      {"SDL's software renderer", Presentation::automatic, nullptr, nullptr, sdlSoftware, Presentation::surface},
      {"a graphics card", Presentation::automatic, nullptr, nullptr, gl("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"),
       Presentation::renderer},
      {"another card", Presentation::automatic, nullptr, nullptr, gl("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"),
       Presentation::renderer},
      {"GLES on a card", Presentation::automatic, nullptr, nullptr, {true, false, "opengles2", "Mali-G52"},
       Presentation::renderer},
      {"no answer: SDL's own pick", Presentation::automatic, nullptr, nullptr, unanswered, Presentation::renderer},
      {"empty variables are unset", Presentation::automatic, "", "", gl("llvmpipe"), Presentation::surface},
      {"SDL_RENDER_DRIVER=software", Presentation::automatic, "software", nullptr, unanswered, Presentation::surface},
      {"SDL_RENDER_DRIVER=Software (SDL reads it in any case)", Presentation::automatic, "Software", nullptr, unanswered,
       Presentation::surface},
      {"SDL_RENDER_DRIVER=opengl on llvmpipe", Presentation::automatic, "opengl", nullptr, gl("llvmpipe"),
       Presentation::renderer},
      {"SDL_FRAMEBUFFER_ACCELERATION given", Presentation::automatic, nullptr, "1", gl("NVIDIA GeForce GTX 1060"),
       Presentation::surface},
      {"--present surface on a card", Presentation::surface, "opengl", nullptr, gl("NVIDIA GeForce GTX 1060"),
       Presentation::surface},
      {"--present renderer on llvmpipe", Presentation::renderer, "software", "0", gl("llvmpipe"), Presentation::renderer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hosts::choosePresentation(c.option, c.renderDriver, c.framebufferAcceleration, c.report), c.expected)
        << c.what;
    // The look is needed exactly when nothing the user gave decides.
    const bool userDecides = c.option != Presentation::automatic || (c.renderDriver && *c.renderDriver) ||
                             (c.framebufferAcceleration && *c.framebufferAcceleration);
    EXPECT_EQ(hosts::needsRendererReport(c.option, c.renderDriver, c.framebufferAcceleration), !userDecides) << c.what;
  }
}

// Own options are recognised before or after the intro's arguments, with a value either in the
// next argument or behind an equals sign. What remains must keep its order. Arguments such as -l
// and /x are passed on, although -h is the program's own.
TEST(WindowOptions, OwnOptionsAreTakenAndEverythingElseGoesToTheIntro) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> intro;
    bool help, version, fullscreen;
    Presentation presentation;
    // The default lets rows that don't concern the chip leave this out and still check that the
    // parser falls back to own.
    pc::ChipCore chip = pc::ChipCore::own;
  };
  const Case cases[] = {
      {{}, {}, false, false, false, Presentation::automatic},
      {{"l"}, {"l"}, false, false, false, Presentation::automatic},
      {{"--fullscreen", "L"}, {"L"}, false, false, true, Presentation::automatic},
      {{"l", "--fullscreen"}, {"l"}, false, false, true, Presentation::automatic},
      {{"--help"}, {}, true, false, false, Presentation::automatic},
      {{"-h", "l"}, {"l"}, true, false, false, Presentation::automatic},
      {{"--version"}, {}, false, true, false, Presentation::automatic},
      {{"--present", "surface"}, {}, false, false, false, Presentation::surface},
      {{"--present=renderer", "l"}, {"l"}, false, false, false, Presentation::renderer},
      {{"--present=auto"}, {}, false, false, false, Presentation::automatic},
      {{"--chip", "nuked", "l"}, {"l"}, false, false, false, Presentation::automatic, pc::ChipCore::nuked},
      {{"--chip=own"}, {}, false, false, false, Presentation::automatic, pc::ChipCore::own},
      // After --, even the program's own options are the intro's.
      {{"--", "--help", "l"}, {"--help", "l"}, false, false, false, Presentation::automatic},
      {{"/x", "-l"}, {"/x", "-l"}, false, false, false, Presentation::automatic},
  };
  for (const Case& c : cases) {
    const WindowOptions o = parseWindowOptions(c.args);
    // The first row has no arguments, so args[0] must not be read for it.
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.run.introArguments, c.intro) << what;
    EXPECT_EQ(o.help, c.help) << what;
    EXPECT_EQ(o.version, c.version) << what;
    EXPECT_EQ(o.run.fullscreen, c.fullscreen) << what;
    EXPECT_EQ(o.run.presentation, c.presentation) << what;
    EXPECT_EQ(o.chip, c.chip) << what;
  }
}

// The unit is 328 x 246. With no size asked for, the window takes the largest whole multiple that
// fits in 90 % of the usable area, and at least one. For 1280 x 1024 that leaves 1152 x 921: three
// times is 984 x 738 and fits, four times is 1312 wide and doesn't. It is then centred, x = (1280
// - 984) / 2 = 148 and y = (1024 - 738) / 2 = 143, and the area's own origin is added, as the
// panel and second monitor rows show.
TEST(WindowGeometry, FitsTheDesktopByWholeFactorsOrTakesWhatWasAsked) {
  using hosts::Rect;
  struct Case {
    const char* what;
    // In the order scale, width, height, where zero means not asked for. A size that was asked for
    // is not held to the 90 %, and one larger than the area starts at its corner instead of at a
    // negative offset.
    hosts::WindowSize wanted;
    Rect usable;
    Rect expected;
  };
  const Case cases[] = {
      {"800 x 600: twice the area, the title bar's room above", {}, {0, 0, 800, 600}, {72, 54, 656, 492}},
      {"1280 x 1024", {}, {0, 0, 1280, 1024}, {148, 143, 984, 738}},
      {"1920 x 1080 less a panel at the top", {}, {0, 32, 1920, 1048}, {468, 187, 984, 738}},
      {"3840 x 2160", {}, {0, 0, 3840, 2160}, {772, 219, 2296, 1722}},
      {"just 90 % of 984 x 738", {}, {0, 0, 1094, 820}, {55, 41, 984, 738}},
      {"room across for three times the area, but not in 90 % of it", {}, {0, 0, 1000, 900}, {172, 204, 656, 492}},
      {"a second monitor to the right", {}, {1920, 0, 1280, 1024}, {2068, 143, 984, 738}},
      {"too small for one: one, at the corner", {}, {0, 0, 300, 200}, {0, 0, 328, 246}},
      {"no desktop known", {}, {0, 0, 0, 0}, {0, 0, 328, 246}},
      {"--scale 2", {2, 0, 0}, {0, 0, 1280, 1024}, {312, 266, 656, 492}},
      {"--scale larger than the desktop", {4, 0, 0}, {10, 20, 1280, 900}, {10, 20, 1312, 984}},
      {"--window", {0, 1000, 400}, {0, 0, 1280, 1024}, {140, 312, 1000, 400}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hosts::placeWindow(c.wanted, c.usable), c.expected) << c.what;
  }
}

// Zero marks what wasn't given, which is how placeWindow tells the cases apart. The rows touch the
// limits that are still accepted: scale 16, and sides of 1 and 16384, with the x in either case.
TEST(WindowOptions, ScaleAndWindowChooseTheSize) {
  struct Case {
    std::vector<std::string> args;
    int scale, width, height;
  };
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{"--scale", "3"}, 3, 0, 0},
      {{"--scale=16", "l"}, 16, 0, 0},
      {{"--window", "1280x960"}, 0, 1280, 960},
      {{"--window=1X16384"}, 0, 1, 16384},
  };
  for (const Case& c : cases) {
    const WindowOptions o = parseWindowOptions(c.args);
    EXPECT_EQ(o.run.size.scale, c.scale);
    EXPECT_EQ(o.run.size.width, c.width);
    EXPECT_EQ(o.run.size.height, c.height);
  }
}

TEST(WindowOptions, MistakesNameTheOptionInsteadOfReachingTheIntro) {
  // Besides unknown names and missing or empty values, these cover numbers just out of range (17,
  // 16385), signs, trailing characters, a number too large for an integer, and sizes given twice,
  // whether by --scale with --window or by two --window options.
  const std::vector<std::vector<std::string>> bad = {
      {"--fulscreen"}, {"--present"}, {"--present", "opengl"}, {"--present="}, {"--version=2"},
      {"--scale"}, {"--scale", "0"}, {"--scale=17"}, {"--scale", "-1"}, {"--scale", "2x"},
      {"--scale=99999999999999999999"}, {"--window", "800"}, {"--window=x600"}, {"--window", "800x0"},
      {"--window", "16385x10"}, {"--window", "+800x600"}, {"--scale", "2", "--window", "800x600"},
      {"--window=800x600", "--window=640x480"}, {"--chip"}, {"--chip", "opl3"}, {"--chip="},
      // Longer names that begin like an option are none of them.
      {"--scaled", "2"}, {"--windowed"}, {"--presenting", "surface"}, {"--chips=own"}};
  for (const auto& args : bad) {
    try {
      parseWindowOptions(args);
      // Reached only if the parser returned normally. The failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << args[0] << " was taken";
    } catch (const std::invalid_argument& error) {
      // The message must contain the first argument's name without its value: "--present=" is cut
      // to "--present", and an argument without an equals sign is searched for whole.
      EXPECT_NE(std::string(error.what()).find(args[0].substr(0, args[0].find('='))), std::string::npos) << error.what();
    }
  }
}

}  // namespace

namespace {

// The look at the renderer in a child process: what SDL gives the window
// (here its "dummy" display, which renders in software), and no answer when
// the child fails or takes too long, whichever it is.
TEST(RendererLook, TellsWhatTheRendererIsOrNothingWhenTheChildFailsOrHangs) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below can't capture anything. Its result says
    // whether video could be opened.
    bool (*openVideo)(std::string&);
    // Long where the child is expected to finish, so a slow machine doesn't fail the test, and
    // short for the row that has to run into the limit.
    int timeoutMs;
    hosts::RendererReport expected;
  };
  const Case cases[] = {
      {"SDL's software renderer",
       [](std::string&) {
         // The hint has to come before the initialisation, because SDL picks its video driver when
         // the subsystem starts.
         SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
         return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
       },
       10000, {true, true, "software", ""}},
      {"no display", [](std::string&) { return false; }, 10000, {}},
      {"a display that never answers",
       [](std::string&) {
         ::pause();
         // pause() returns only after a signal handler has run, so normally this isn't reached and
         // the child hangs until the time is up.
         return false;
       },
       200, {}},
  };
  for (const Case& c : cases) {
    hosts::RendererLook look;
    look.start(c.openVideo);
    const hosts::RendererReport got = look.finish(c.timeoutMs);
    EXPECT_EQ(got.answered, c.expected.answered) << c.what;
    EXPECT_EQ(got.software, c.expected.software) << c.what;
    EXPECT_EQ(got.name, c.expected.name) << c.what;
    EXPECT_EQ(got.glRenderer, c.expected.glRenderer) << c.what;
    // Carries the report through to the choice: an answer from the software renderer leads to the
    // surface, while a failed or hung child leaves the renderer, just as if nothing had been
    // learned.
    EXPECT_EQ(hosts::choosePresentation(Presentation::automatic, nullptr, nullptr, got),
              c.expected.answered ? Presentation::surface : Presentation::renderer)
        << c.what;
  }
}

}  // namespace
