/*
 * Sorts the window program's command line into its own options and the intro's arguments.
 * parseWindowOptions makes one pass; small lambdas inside it recognise an option, fetch its value
 * and refuse a repeated one, and they share the loop's index, so fetching a value also moves the
 * pass on. Numbers and chip names go to the parsers that the capture program uses as well. Bad
 * input throws std::invalid_argument.
 */
#include "window_options.h"

#include <set>
#include <stdexcept>
#include <string>

#include "chip_option.h"
#include "option_numbers.h"
#include "pc/quoting.h"

// The limits for --scale and --window are plain text here, while the parser takes them from
// hosts::largestWindowScale and hosts::largestWindowSide: change them together.
const char* const windowUsage =
    "usage: oldintro [options] [l] [-- arguments for the intro]\n"
    "  l                 the pages go round until Esc (without it the intro ends by itself)\n"
    "  --fullscreen      start in fullscreen (F11 or Alt+Enter switch back and forth)\n"
    "  --present HOW     how frames reach the screen: auto (default), surface or renderer\n"
    "                    surface: drawn by the CPU onto the window, the cheapest without a\n"
    "                    graphics card; renderer: SDL's accelerated renderer (OpenGL and the\n"
    "                    like); auto: the renderer unless its OpenGL runs on the CPU\n"
    "                    (llvmpipe, softpipe, swrast); SDL_RENDER_DRIVER=software or\n"
    "                    SDL_FRAMEBUFFER_ACCELERATION choose the surface, any other\n"
    "                    SDL_RENDER_DRIVER the renderer\n"
    "  --scale N         the window N times the monitor area (picture and border): 328N x 246N,\n"
    "                    every picture column N pixels wide (1 to 16); by default the largest N\n"
    "                    that fits 90 % of the desktop, 984 x 738 on a 1280 x 1024 one\n"
    "  --window WxH      the window W pixels wide and H high (each 1 to 16384), the picture\n"
    "                    4:3 inside it with black bars\n"
    "  --seed N          seed of the random generator, 0 to 18446744073709551615 (default: from\n"
    "                    the clock); the same seed and keys give the same run\n"
    "  --record FILE     write the run to FILE as it goes on (the seed, the intro's arguments,\n"
    "                    every key with its refresh): oldintro-capture --replay FILE renders it\n"
    "  --chip CORE       the OPL2's core: own (default) or nuked, the reference\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "Keys: Esc fades out and ends; 1 and 2 choose a song, 9 stops the music; 3 to 8 change\n"
    "the band's wobble (digit row or keypad with NumLock on). F11 or Alt+Enter: fullscreen.\n"
    "Ctrl+F5: the refresh on the screen as a PNG in $XDG_PICTURES_DIR or ~/Pictures, named\n"
    "oldintro-SEED-REFRESH.png. Print Screen does the same where the desktop lets it through\n"
    "(GNOME, KDE and openbox keep it for their own screenshot tool). Pause: pause and go on.\n"
    "Left and Right: 5 s back or on; Home: the start (the same frame and sound as a straight\n"
    "run there; keys typed after a seek replace the run's later ones).\n"
    "Without a display, oldintro-capture renders the intro to files.\n";

WindowOptions parseWindowOptions(const std::vector<std::string>& args) {
  WindowOptions options;
  std::string sizeOption;  // the one of --scale and --window already given
  std::set<std::string> given;  // options that take a value: a second one would silently win
  // The set holds bare names, so callers pass the name without its =VALUE; otherwise two different
  // values would look like two options.
  const auto once = [&](const std::string& name) {
    if (!given.insert(name).second) throw std::invalid_argument(name + " is given twice: give it once");
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --name VALUE or --name=VALUE
    auto valueOf = [&](const std::string& name, const char* expected) {
      // Valid only after takes() has matched: an argument that is not the bare name is then
      // NAME=VALUE, and size() + 1 skips the name and its equals sign. "--scale=" gives an empty
      // text, which parseNumber refuses.
      if (arg != name) return arg.substr(name.size() + 1);
      if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value: " + expected);
      // Steps `i` onto the value so that the loop does not read it as an argument of its own.
      return args[++i];
    };
    // The equals sign is part of the test, so a longer name such as --scales does not match
    // --scale.
    auto takes = [&](const std::string& name) { return arg == name || arg.rfind(name + "=", 0) == 0; };
    if (arg == "--") {
      // Appended, not assigned, because intro arguments may have come before: "l -- x" gives l,
      // then x.
      options.run.introArguments.insert(options.run.introArguments.end(), args.begin() + static_cast<long>(i) + 1,
                                        args.end());
      break;
    }
    if (arg == "--help" || arg == "-h") {
      // The pass goes on after --help and --version, so a bad option later on the line still
      // throws.
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--fullscreen") {
      options.run.fullscreen = true;
    } else if (arg == "--seed" || arg == "--record") {
      // An empty value is refused here, so --record cannot end up with an empty file name.
      if (i + 1 >= args.size() || args[i + 1].empty()) throw std::invalid_argument(arg + " needs a value");
      once(arg);
      const std::string& value = args[++i];
      if (arg == "--seed") {
        options.run.seed = parseNumber(value, "--seed");
      } else {
        options.run.record = value;
      }
    } else if (takes("--scale") || takes("--window")) {
      // Without an equals sign find gives npos, and substr then takes the whole argument.
      const std::string name = arg.substr(0, arg.find('='));
      if (name == sizeOption) throw std::invalid_argument(name + " is given twice");
      // Both options set the window's size, so one name is enough to remember: the same name again
      // was refused just above, and a different one is the other option.
      if (!sizeOption.empty()) {
        throw std::invalid_argument(sizeOption + " and " + name + " both choose the window's size: give one");
      }
      sizeOption = name;
      if (name == "--scale") {
        options.run.size.scale = static_cast<int>(
            parseNumber(valueOf(name, "a whole number from 1 to 16"), "--scale", 1, hosts::largestWindowScale));
      } else {
        const std::string size = valueOf(name, "WIDTHxHEIGHT, e.g. 1280x960");
        // Only the first x splits: 1280x960x2 leaves "960x2" as the height, which parseNumber
        // refuses. A side left empty, as in x960, is refused the same way.
        const size_t x = size.find_first_of("xX");
        if (x == std::string::npos) {
          throw std::invalid_argument("--window " + pc::escaped(size) + ": expected WIDTHxHEIGHT, e.g. 1280x960");
        }
        options.run.size.width =
            static_cast<int>(parseNumber(size.substr(0, x), "--window's width", 1, hosts::largestWindowSide));
        options.run.size.height =
            static_cast<int>(parseNumber(size.substr(x + 1), "--window's height", 1, hosts::largestWindowSide));
      }
    } else if (takes("--present")) {
      // The bare name is registered, so --present auto followed by --present=surface counts as
      // given twice.
      once("--present");
      const std::string how = valueOf("--present", "auto, surface or renderer");
      if (how == "auto") {
        options.run.presentation = hosts::Presentation::automatic;
      } else if (how == "surface") {
        options.run.presentation = hosts::Presentation::surface;
      } else if (how == "renderer") {
        options.run.presentation = hosts::Presentation::renderer;
      } else {
        throw std::invalid_argument("--present " + pc::escaped(how) + ": expected auto, surface or renderer");
      }
    } else if (arg == "--chip" || arg.rfind("--chip=", 0) == 0) {
      once("--chip");
      std::string name;
      if (arg == "--chip") {
        if (i + 1 >= args.size()) throw std::invalid_argument(std::string("--chip needs a value: ") + pc::chipChoices);
        name = args[++i];
      } else {
        // 7 is the length of "--chip=".
        name = arg.substr(7);
      }
      options.chip = chipOption(name);
    } else if (arg.rfind("--", 0) == 0) {
      // This branch must stay below the known options, since it catches whatever else begins with
      // two dashes.
      throw std::invalid_argument("unknown option " + pc::quoted(arg) + " (arguments for the intro go after --)");
    } else {
      // Anything left is for the intro, such as l, and keeps its order. A single dash does not
      // make an option here, apart from -h.
      options.run.introArguments.push_back(arg);
    }
  }
  return options;
}
