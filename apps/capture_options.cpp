/*
 * Turns the capture program's command line into a CaptureOptions and can then merge a recorded run
 * into it. parseCaptureOptions walks the arguments once, left to right, and leaves the checks that
 * weigh several options against each other until the walk is over, so those do not depend on the
 * order of the options. Bad input surfaces as std::invalid_argument with a message ready to print.
 * addReplay belongs after the parser, which compares --replay with the seed and the arguments
 * while these still hold only what the command line gave.
 */
#include "capture_options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>

#include "chip_option.h"
#include "hosts/keys/key_names.h"
#include "hosts/runs/run_file.h"
#include "option_numbers.h"
#include "pc/clock.h"
#include "pc/quoting.h"

// The parser repeats the ranges and defaults told here, such as 1 to 16 for --scale, so a change
// to one needs the same change in the other.
const char* const captureUsage =
    "usage: oldintro-capture [options] [-- arguments for the intro]\n"
    "  --seed N          seed of the random generator (default: from the clock)\n"
    "  --key WHEN:KEY    type KEY when WHEN comes: a refresh number, or seconds with an s\n"
    "                    suffix (12.5s: in the refresh that time falls in); repeatable; KEY is\n"
    "                    esc, enter, space, 0-9, a-z, ctrl-c, ctrl-break, up, down, left,\n"
    "                    right or f1-f10\n"
    "  --replay FILE     render the run that oldintro --record wrote to FILE: its seed, arguments\n"
    "                    and keys (--key adds to them)\n"
    "  --refreshes N     stop after N refreshes, N >= 1 (default: run until the intro ends)\n"
    "  --dump FILE       raw state of every refresh: 64,000 framebuffer bytes, then 768 DAC bytes\n"
    "  --png DIR         one PNG a refresh, DIR/000000.png on: the screen with its border,\n"
    "                    1640 x 1242 (each picture pixel 5 x 6); DIR must not hold frames already\n"
    "  --wav FILE        the sound, 16-bit PCM at 49,716 Hz\n"
    "                    FILE may be - (standard output) for --dump and --wav; a device or fifo\n"
    "                    is written straight through, a file is replaced only when complete\n"
    "  --video FILE      video with sound through ffmpeg, when ffmpeg is installed: 1280 x 960,\n"
    "                    H.264 (4:2:0, BT.709) and AAC (48 kHz), at the VGA's 70.086 frames a second\n"
    "  --share           the video small enough to post or send: 960 x 720, the whole run at\n"
    "                    most 40 MB\n"
    "  --fps 60          the video at 60 frames a second, as a 60 Hz monitor shows the intro\n"
    "  --lossless        the video in FFV1 and FLAC (49,716 Hz), for archives, at 1640 x 1242;\n"
    "                    FILE ends in .mkv\n"
    "  --scale K         PNGs and video at 320K x 240K instead, scaled sharp bilinear (1 to 16)\n"
    "  --chip CORE       the OPL2's core: own (default) or nuked, Nuked OPL3 through libadplug,\n"
    "                    the reference that the own core gives the same samples as\n"
    "  --help\n"
    "At least one of --dump, --png, --wav and --video. On a terminal a line shows the progress.\n";

namespace {

// parseNumber works in uint64_t but refresh numbers are int64_t; with this as the upper bound the
// cast cannot turn a large number negative.
constexpr uint64_t int64Most = static_cast<uint64_t>(INT64_MAX);

// Seconds as digits with an optional fraction: 12, 12.5. No sign, base or
// exponent: "0x10" and "1e3" are refused rather than read another way.
constexpr double mostSeconds = 1e7;

// Gives the refresh that `text` names; `whole`, the full WHEN:KEY, serves the messages alone. A
// trailing s selects seconds: at 70.086 refreshes a second, 12.5s is floor(876.075) = refresh 876.
// Other text, the empty one of ":a" included, goes to parseNumber, which takes digits only.
int64_t parseWhen(const std::string& text, const std::string& whole) {
  if (!text.empty() && text.back() == 's') {
    const std::string seconds = text.substr(0, text.size() - 1);
    // The first point splits the number, so 1.2.3s leaves "2.3" as its fraction and fails the
    // digit check. Without a point, substr up to npos takes the whole text.
    const size_t point = seconds.find('.');
    const std::string integer = seconds.substr(0, point);
    const std::string fraction = point == std::string::npos ? "0" : seconds.substr(point + 1);
    const auto digits = [](const std::string& t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    // Both parts need at least one digit: "s", ".5s" and "12.s" are refused.
    if (!digits(integer) || !digits(fraction)) {
      throw std::invalid_argument("--key " + pc::escaped(whole) + ": " + pc::quoted(text) + " is not a time in seconds (such as 12.5s)");
    }
    // Read from its leading digits alone, so that no length of either part
    // is out of range: past 10,000,000 the whole part has more than eight
    // digits once its zeros are dropped, and the fraction's twelfth place is
    // far below a refresh.
    const size_t firstDigit = std::min(integer.find_first_not_of('0'), integer.size());
    // For a whole part of zeros alone, find_first_not_of gives npos; the min above makes that the
    // length, so the difference is 0 and does not wrap. The "0" put in front then gives stod a
    // digit to read: 000.5 becomes "0.5", and 007.5 becomes "07.5".
    const double value = integer.size() - firstDigit > 8
                             ? mostSeconds + 1
                             : std::stod(integer.substr(firstDigit).insert(0, "0") + "." + fraction.substr(0, 12));
    // 10000000s itself passes. Eight digits, as in 99999999s, still go through stod and are
    // refused here.
    if (value > mostSeconds) {
      throw std::invalid_argument("--key " + pc::escaped(whole) + ": WHEN must lie between 0s and 10000000s, not " + pc::quoted(text));
    }
    // The refresh that time falls in, counted from refresh 0's start (a
    // time written to the digit where a refresh starts is that refresh's).
    return static_cast<int64_t>(std::floor(value * pc::refreshHz + 1e-9));
  }
  return static_cast<int64_t>(parseNumber(text, "--key " + pc::escaped(whole) + ": WHEN", 0, int64Most));
}

}  // namespace

// Call it once for each parsed command line: a second call would put the run's keys in front
// again. Seed and arguments are overwritten without a look, since the parser refuses either beside
// --replay.
void addReplay(CaptureOptions& options) {
  if (options.replay.empty()) return;
  const hosts::Run run = hosts::readRun(options.replay);
  options.seed = run.seed;
  options.introArguments = run.arguments;
  std::vector<hosts::ScriptedKey> keys;
  for (const hosts::RunKey& k : run.keys) keys.push_back({k.refresh, k.key.character, k.key.scan});
  // The joined list is not sorted by refresh: run keys at 100 and 300 with a --key at 200 give
  // 100, 300, 200.
  keys.insert(keys.end(), options.keys.begin(), options.keys.end());
  options.keys = keys;
  // A negative count means that --refreshes was not given, as the parser accepts nothing below 1.
  // A run without an end leaves the count negative.
  if (run.end && options.refreshes < 0) options.refreshes = *run.end;
}

// An output that was not asked for cannot be confused with one whose path is empty, because the
// parser refuses empty values.
std::string CaptureOptions::outputPath(const std::string& option) const {
  for (const auto& [kind, path] : outputs) {
    if (kind->option == option) return path;
  }
  return "";
}

CaptureOptions parseCaptureOptions(const std::vector<std::string>& args, OutputKinds kinds) {
  CaptureOptions options;
  // One slot for each kind, at the same index as in `kinds`. Filling options.outputs from it after
  // the loop gives the table's order, whatever order the command line had.
  std::vector<std::string> paths(kinds.size());
  const char* videoOnly = nullptr;  // the last option given that only a video takes
  std::set<std::string> given;      // options that take one value, once
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // What follows goes to the intro unread, even where it looks like an option of this program.
      options.introArguments.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg == "--help" || arg == "-h") {
      // The walk goes on, so a bad option beside --help still throws.
      options.help = true;
      continue;
    }
    // Takes the next argument as the option's value and moves `i` past it, so a branch may call it
    // only once. The value may begin with dashes: it is not checked against the option names.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw std::invalid_argument(arg + " needs a value");
      // A second value would silently win over the first.
      if (arg != "--key" && !given.insert(arg).second) {
        throw std::invalid_argument(arg + " is given twice: give it once");
      }
      // `arg` was bound before this step and still names the option, not its value, in the
      // messages that follow.
      return args[++i];
    };
    if (arg == "--seed") {
      options.seed = parseNumber(value(), "--seed");
    } else if (arg == "--key") {
      const std::string& keyArgument = value();
      // Splitting at the last colon leaves an earlier one in WHEN, where it is refused: 1:2:a
      // gives WHEN "1:2".
      const size_t colon = keyArgument.rfind(':');
      if (colon == std::string::npos) throw std::invalid_argument("--key " + pc::escaped(keyArgument) + ": expected WHEN:KEY");
      std::string keyName = keyArgument.substr(colon + 1);
      // Key names match in either case. The cast matters because std::tolower is undefined for
      // negative char values.
      for (char& c : keyName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto key = hosts::keyByName(keyName);
      if (!key) throw std::invalid_argument("--key " + pc::escaped(keyArgument) + ": unknown key " + pc::quoted(keyArgument.substr(colon + 1)));
      options.keys.push_back({parseWhen(keyArgument.substr(0, colon), keyArgument), key->character, key->scan});
    } else if (arg == "--replay") {
      options.replay = value();
    } else if (arg == "--refreshes") {
      // No refresh at all would be an empty recording; leaving the option
      // out runs to the intro's own end.
      options.refreshes = static_cast<int64_t>(parseNumber(value(), "--refreshes", 1, int64Most));
    } else if (const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](auto k) { return k->option == arg; });
               kind != kinds.end()) {
      paths[static_cast<size_t>(kind - kinds.begin())] = value();
    } else if (arg == "--fps") {
      const std::string& rate = value();
      // The rate is compared as text, so 60.0 is refused.
      if (rate != "60" && rate != "70.086") {
        throw std::invalid_argument("--fps is 60 or 70.086 (the VGA's own rate), not " + pc::quoted(rate));
      }
      options.sixtyHz = rate == "60";
      // Set for 70.086 too: naming the default rate still requires --video.
      videoOnly = "--fps";
    } else if (arg == "--lossless") {
      options.lossless = true;
      videoOnly = "--lossless";
    } else if (arg == "--share") {
      options.sharing = true;
      videoOnly = "--share";
    } else if (arg == "--chip") {
      options.chip = chipOption(value());
    } else if (arg == "--scale") {
      // The least is 1 because 0 in options.scale stands for the default 5 x 6 factors.
      options.scale = static_cast<int>(parseNumber(value(), "--scale", 1, 16));
    } else {
      throw std::invalid_argument("unknown option " + pc::quoted(arg) + " (arguments for the intro go after --)");
    }
  }
  std::string streams;  // the options that take "-"
  for (size_t k = 0; k < kinds.size(); ++k) {
    // The list comes from the table, so the message below stays right when a kind is added: two
    // such kinds read "--dump and --wav".
    if (!kinds[k]->notStandardOutput) streams += (streams.empty() ? "" : " and ") + std::string(kinds[k]->option);
  }
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (paths[k].empty()) continue;
    // notStandardOutput is both the flag and the reason: a kind that cannot go to standard output
    // holds the words that complete this message.
    if (paths[k] == "-" && kinds[k]->notStandardOutput) {
      throw std::invalid_argument(std::string(kinds[k]->option) + " " + kinds[k]->notStandardOutput +
                                  "; '-' (standard output) is for " + streams);
    }
    options.outputs.emplace_back(kinds[k], paths[k]);
  }
  const std::string video = options.outputPath("--video");
  if (video.empty() && videoOnly) {
    throw std::invalid_argument(std::string(videoOnly) + " is about the video: give --video FILE too");
  }
  // The seed is an optional, so --seed 0 counts as given.
  if (!options.replay.empty() && options.seed) {
    throw std::invalid_argument("--seed and --replay: the run file holds the seed of its run");
  }
  // A bare -- with nothing after it leaves the list empty and passes.
  if (!options.replay.empty() && !options.introArguments.empty()) {
    throw std::invalid_argument("arguments for the intro and --replay: the run file holds the arguments of its run");
  }
  if (options.lossless && options.sharing) {
    throw std::invalid_argument("--lossless and --share: an archive's video or a small one, not both");
  }
  // ffmpeg reads extensions in either case.
  std::string lowered = video;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // --lossless without --video has already thrown above, so `video` holds a path here. The message
  // shows it as typed, not in lower case.
  if (options.lossless && !lowered.ends_with(".mkv")) {
    throw std::invalid_argument("--lossless writes FFV1 and FLAC, which need a Matroska file: name the video "
                                "FILE.mkv, not " + pc::quoted(video));
  }
  return options;
}
