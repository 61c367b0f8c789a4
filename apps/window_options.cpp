#include "window_options.h"

#include <stdexcept>
#include <string>

#include "option_numbers.h"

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
    "  --seed N          seed of the random generator, 0 to 18446744073709551615 (default: from\n"
    "                    the clock); the same seed and keys give the same run\n"
    "  --record FILE     write the run to FILE as it goes on (the seed, the intro's arguments,\n"
    "                    every key with its refresh): oldintro-capture --replay FILE renders it\n"
    "  --chip CORE       the OPL2's core: own (default) or nuked, the reference\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "Keys: Esc fades out and ends; 1 and 2 choose a song, 9 stops the music; 3 to 8 change\n"
    "the band's wobble (digit row or keypad with NumLock on). F11 or Alt+Enter: fullscreen.\n"
    "Print Screen or Ctrl+F5: the refresh on the screen as a PNG in $XDG_PICTURES_DIR or\n"
    "~/Pictures, named oldintro-SEED-REFRESH.png.\n"
    "Without a display, oldintro-capture renders the intro to files.\n";

WindowOptions parseWindowOptions(const std::vector<std::string>& args) {
  WindowOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      options.run.introArguments.insert(options.run.introArguments.end(), args.begin() + static_cast<long>(i) + 1,
                                        args.end());
      break;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--fullscreen") {
      options.run.fullscreen = true;
    } else if (arg == "--seed" || arg == "--record") {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw std::invalid_argument(arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "--seed") {
        options.run.seed = parseNumber(value, "--seed");
      } else {
        options.run.record = value;
      }
    } else if (arg == "--present" || arg.rfind("--present=", 0) == 0) {
      std::string how;
      if (arg == "--present") {
        if (i + 1 >= args.size()) throw std::invalid_argument("--present needs a value: auto, surface or renderer");
        how = args[++i];
      } else {
        how = arg.substr(10);
      }
      if (how == "auto") {
        options.run.presentation = hosts::Presentation::automatic;
      } else if (how == "surface") {
        options.run.presentation = hosts::Presentation::surface;
      } else if (how == "renderer") {
        options.run.presentation = hosts::Presentation::renderer;
      } else {
        throw std::invalid_argument("--present " + how + ": expected auto, surface or renderer");
      }
    } else if (arg == "--chip" || arg.rfind("--chip=", 0) == 0) {
      std::string name;
      if (arg == "--chip") {
        if (i + 1 >= args.size()) throw std::invalid_argument(std::string("--chip needs a value: ") + pc::chipChoices);
        name = args[++i];
      } else {
        name = arg.substr(7);
      }
      const auto core = pc::chipCoreNamed(name);
      if (!core) throw std::invalid_argument("--chip is " + std::string(pc::chipChoices) + ", not '" + name + "'");
      options.chip = *core;
    } else if (arg.rfind("--", 0) == 0) {
      throw std::invalid_argument("unknown option '" + arg + "' (arguments for the intro go after --)");
    } else {
      options.run.introArguments.push_back(arg);
    }
  }
  return options;
}
