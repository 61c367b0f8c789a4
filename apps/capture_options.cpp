#include "capture_options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "hosts/keys/bios_keys.h"
#include "pc/clock.h"

const char* const captureUsage =
    "usage: oldintro-capture [options] [-- arguments for the intro]\n"
    "  --seed N          seed of the random generator (default: from the clock)\n"
    "  --key WHEN:KEY    type KEY when WHEN comes: a refresh number, or seconds with an s\n"
    "                    suffix (12.5s); repeatable; KEY is esc, enter, space, 0-9, a-z,\n"
    "                    ctrl-c, ctrl-break, up, down, left, right or f1-f10\n"
    "  --refreshes N     stop after N refreshes, N >= 1 (default: run until the intro ends)\n"
    "  --dump FILE       raw state of every refresh: 64,000 framebuffer bytes, then 768 DAC bytes\n"
    "  --png DIR         one PNG a refresh, DIR/000000.png on: the screen with its border,\n"
    "                    1640 x 1242 (each picture pixel 5 x 6); DIR must not hold frames already\n"
    "  --wav FILE        the sound, 16-bit PCM at 49,716 Hz\n"
    "                    FILE may be - (standard output) for --dump and --wav; a device or fifo\n"
    "                    is written straight through, a file is replaced only when complete\n"
    "  --video FILE      video with sound through ffmpeg, when ffmpeg is installed: 1640 x 1242,\n"
    "                    H.264 (4:2:0, BT.709) and AAC (48 kHz), at the VGA's 70.086 frames a second\n"
    "  --fps 60          the video at 60 frames a second, as a 60 Hz monitor shows the intro\n"
    "  --lossless        the video in FFV1 and FLAC (49,716 Hz), for archives; FILE ends in .mkv\n"
    "  --scale K         PNGs and video at 320K x 240K instead, scaled sharp bilinear (1 to 16)\n"
    "  --chip CORE       the OPL2's core: own (default) or nuked, Nuked OPL3 through libadplug,\n"
    "                    the reference that the own core gives the same samples as\n"
    "  --help\n";

namespace {

constexpr uint64_t int64Most = static_cast<uint64_t>(INT64_MAX);

// A whole number in decimal digits alone (no sign, no base, no exponent) from
// `least` to `most`; `what` says what is wanted.
uint64_t parseNumber(const std::string& text, const std::string& what, uint64_t least = 0,
                     uint64_t most = UINT64_MAX) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    throw std::invalid_argument(what + " needs a whole number, not '" + text + "'");
  }
  uint64_t value = 0;
  bool fits = true;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    fits = fits && value <= (UINT64_MAX - digit) / 10;
    if (fits) value = value * 10 + digit;
  }
  if (!fits || value < least || value > most) {
    throw std::invalid_argument(what + " must lie between " + std::to_string(least) + " and " + std::to_string(most) +
                                ", not " + text);
  }
  return value;
}

// Seconds as digits with an optional fraction: 12, 12.5. No sign, base or
// exponent: "0x10" and "1e3" are refused rather than read another way.
constexpr double mostSeconds = 1e7;

int64_t parseWhen(const std::string& text, const std::string& whole) {
  if (!text.empty() && text.back() == 's') {
    const std::string seconds = text.substr(0, text.size() - 1);
    const size_t point = seconds.find('.');
    const std::string integer = seconds.substr(0, point);
    const std::string fraction = point == std::string::npos ? "0" : seconds.substr(point + 1);
    const auto digits = [](const std::string& t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (!digits(integer) || !digits(fraction)) {
      throw std::invalid_argument("--key " + whole + ": '" + text + "' is not a time in seconds (such as 12.5s)");
    }
    const double value = std::stod(seconds);
    if (value > mostSeconds) {
      throw std::invalid_argument("--key " + whole + ": WHEN must lie between 0s and 10000000s, not " + text);
    }
    // The first refresh that starts at or after that time since refresh 0.
    return static_cast<int64_t>(std::ceil(value * pc::refreshHz - 1e-9));
  }
  return static_cast<int64_t>(parseNumber(text, "--key " + whole + ": WHEN", 0, int64Most));
}

}  // namespace

std::optional<hosts::ScriptedKey> keyByName(const std::string& name) {
  namespace u = hosts::usage;
  int usage = -1;
  hosts::KeyState state;
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') usage = u::a + (name[0] - 'a');
  if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') usage = u::digit1 + (name[0] - '1');
  if (name == "0") usage = u::digit0;
  if (name.size() >= 2 && name[0] == 'f') {
    const std::string digits = name.substr(1);
    if (std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }) && digits.size() <= 2) {
      const int n = std::stoi(digits);
      if (n >= 1 && n <= 10) usage = u::f1 + n - 1;
    }
  }
  struct Named {
    const char* name;
    int usage;
    bool ctrl;
  };
  static constexpr Named named[] = {{"esc", u::escape, false}, {"enter", u::enter, false}, {"space", u::space, false},
                                    {"ctrl-c", u::a + 2, true},  {"ctrl-break", u::pause, true}, {"up", u::up, false},
                                    {"down", u::down, false},    {"left", u::left, false},     {"right", u::right, false}};
  for (const Named& n : named) {
    if (name == n.name) {
      usage = n.usage;
      state.ctrl = n.ctrl;
    }
  }
  const auto key = hosts::biosKey(usage, state);
  if (!key) return std::nullopt;
  return hosts::ScriptedKey{0, key->character, key->scan};
}

CaptureOptions parseCaptureOptions(const std::vector<std::string>& args) {
  CaptureOptions options;
  const char* videoOnly = nullptr;  // the last option given that only a video takes
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      options.introArguments.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw std::invalid_argument(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--seed") {
      options.seed = parseNumber(value(), "--seed");
    } else if (arg == "--key") {
      const std::string& keyArgument = value();
      const size_t colon = keyArgument.rfind(':');
      if (colon == std::string::npos) throw std::invalid_argument("--key " + keyArgument + ": expected WHEN:KEY");
      std::string keyName = keyArgument.substr(colon + 1);
      for (char& c : keyName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto key = keyByName(keyName);
      if (!key) throw std::invalid_argument("--key " + keyArgument + ": unknown key '" + keyArgument.substr(colon + 1) + "'");
      key->refresh = parseWhen(keyArgument.substr(0, colon), keyArgument);
      options.keys.push_back(*key);
    } else if (arg == "--refreshes") {
      // No refresh at all would be an empty recording; leaving the option
      // out runs to the intro's own end.
      options.refreshes = static_cast<int64_t>(parseNumber(value(), "--refreshes", 1, int64Most));
    } else if (arg == "--dump") {
      options.dump = value();
    } else if (arg == "--png") {
      options.png = value();
    } else if (arg == "--wav") {
      options.wav = value();
    } else if (arg == "--video") {
      options.video = value();
    } else if (arg == "--fps") {
      const std::string& rate = value();
      if (rate != "60" && rate != "70.086") {
        throw std::invalid_argument("--fps is 60 or 70.086 (the VGA's own rate), not '" + rate + "'");
      }
      options.sixtyHz = rate == "60";
      videoOnly = "--fps";
    } else if (arg == "--lossless") {
      options.lossless = true;
      videoOnly = "--lossless";
    } else if (arg == "--chip") {
      const std::string& name = value();
      const auto core = pc::chipCoreNamed(name);
      if (!core) throw std::invalid_argument("--chip is " + std::string(pc::chipChoices) + ", not '" + name + "'");
      options.chip = *core;
    } else if (arg == "--scale") {
      options.scale = static_cast<int>(parseNumber(value(), "--scale", 1, 16));
    } else {
      throw std::invalid_argument("unknown option '" + arg + "' (arguments for the intro go after --)");
    }
  }
  if (options.video.empty() && videoOnly) {
    throw std::invalid_argument(std::string(videoOnly) + " is about the video: give --video FILE too");
  }
  if (options.png == "-") throw std::invalid_argument("--png needs a directory; '-' (standard output) is for --dump and --wav");
  if (options.video == "-") {
    throw std::invalid_argument("--video needs a file, whose extension picks the format; '-' (standard output) is for "
                                "--dump and --wav");
  }
  std::string lowered = options.video;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // ffmpeg reads extensions in either case.
  if (options.lossless && !lowered.ends_with(".mkv")) {
    throw std::invalid_argument("--lossless writes FFV1 and FLAC, which need a Matroska file: name the video "
                                "FILE.mkv, not " + options.video);
  }
  return options;
}
