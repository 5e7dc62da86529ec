#include "replay/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "demo/format.h"
#include "demo/given_file.h"
#include "cli/command_line.h"

namespace {

constexpr std::int64_t kMaxTicks = 100000000;
constexpr std::int64_t kMaxClock = 2147483647;

// Takes the whole text as one decimal number from low to high, both included; the option's name
// only opens the message.
std::int64_t parse_number(const std::string& option, const std::string& text, std::int64_t low, std::int64_t high)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Trailing text, as in "60x", leaves end short of the terminator. Empty text needs its own
    // test: there end already points at the terminator and the value reads as 0.
    if (text.empty() || *end != '\0' || errno == ERANGE)
        throw UsageError(option + ": not a number: '" + text + "'");
    if (value < low || value > high)
        throw UsageError(option + ": " + text + " is out of range " + std::to_string(low) + " to " +
                         std::to_string(high));
    return static_cast<std::int64_t>(value);
}

// Parses numbers such as "1,60,600", strictly increasing. The replay walks the list with a single
// index as ticks pass, so a repeated or earlier tick would stall it and the rest would not be
// written.
std::vector<std::int64_t> parse_list(const std::string& option, const std::string& text, std::int64_t low, std::int64_t high)
{
    std::vector<std::int64_t> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const std::int64_t v = parse_number(option, item, low, high);
        if (!values.empty() && v <= values.back())
            throw UsageError(option + ": the list must be increasing: '" + text + "'");
        values.push_back(v);
    }
    // getline yields no empty item after a last comma, so "1,2," would pass as "1,2" without the
    // second test. An empty text stops at the first test, before back() is called on it. An empty
    // item in the middle is refused by parse_number.
    if (values.empty() || text.back() == ',')
        throw UsageError(option + ": not a list of numbers: '" + text + "'");
    return values;
}

// Opened for appending, so a check that fails later leaves the file as it was.
void check_writable_file(const std::string& option, const std::string& path)
{
    // A file that does not exist yet is created empty by this check.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out)
        throw UsageError(option + ": cannot write '" + path + "'");
}

void check_writable_dir(const std::string& path)
{
    struct stat st{};
    // Creating a file in a directory takes both write and search permission on it.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(path.c_str(), W_OK | X_OK) != 0)
        throw UsageError("--png-dir: cannot write into '" + path + "'");
}

}  // namespace

// Works in stages: collect the values as text, convert the numbers, return early for help or
// version, refuse options that clash, then check the lists and paths. The lists come after the
// tick count because it is their upper limit.
ReplayOptions parse_options(const std::vector<std::string>& args)
{
    ReplayOptions o;
    cli::CommandLine line;
    CLI::App& app = line.app();
    // Numbers are bound as text so that parse_number and parse_world_number judge them and word
    // the refusals.
    std::string seed, world, ticks, clock_start, clock_step, play, verify, dump_at, png_at;
    for (auto [name, into] : {std::pair{"--seed", &seed}, {"--world", &world}, {"--ticks", &ticks},
                              {"--keys", &o.keys_file}, {"--clock-start", &clock_start}, {"--clock-step", &clock_step},
                              {"--play", &play}, {"--verify", &verify}, {"--ghost", &o.ghost_file},
                              {"--checksums", &o.checksums_file}, {"--record", &o.record_file},
                              {"--dump", &o.dump_file}, {"--dump-at", &dump_at}, {"--png-dir", &o.png_dir},
                              {"--png-at", &png_at}})
        app.add_option(name, *into);
    app.add_flag("--timedemo", o.timedemo);
    app.add_flag("--calm", o.calm);
    line.parse_as<UsageError>(args);
    o.help = line.help();
    o.version = line.version();
    // Asks whether the option appeared at all, which a default value in the result could not tell:
    // --clock-start 0 equals the default yet still clashes with --play.
    const auto given = [&app](const char* name) { return app.count(name) > 0; };
    const bool has_seed = given("--seed") || given("--world"), has_ticks = given("--ticks");
    const bool has_script = given("--keys") || given("--clock-start") || given("--clock-step");
    if (given("--seed") && given("--world"))
        throw UsageError("--seed and --world: one seed at a time");
    if (given("--play") && given("--verify"))
        throw UsageError("--play and --verify: one recording at a time");
    // Both options end up in o.seed; this flag alone tells which generator the run is to use.
    o.world = given("--world");
    // A world's number as the game takes it, so one is refused alike.
    std::uint32_t world_number = 0;
    if (o.world && !demo::parse_world_number(world, world_number))
        throw UsageError("--world: '" + world + "' is not a whole number from 0 to 4294967295");
    if (given("--seed"))
        o.seed = static_cast<unsigned>(parse_number("--seed", seed, 0, 4294967295L));
    else
        o.seed = world_number;
    if (has_ticks)
        o.ticks = parse_number("--ticks", ticks, 0, kMaxTicks);
    if (given("--clock-start"))
        o.clock_start = parse_number("--clock-start", clock_start, 0, kMaxClock);
    if (given("--clock-step"))
        o.clock_step = parse_number("--clock-step", clock_step, 0, kMaxClock);
    o.verify = given("--verify");
    o.play_file = o.verify ? verify : play;
    // Leaves before the required options and the output paths are checked, so --help works by
    // itself and creates no output file.
    if (o.help || o.version)
        return o;
    // A recording brings its own seed, ticks, keys and clock, so options that set them are refused
    // rather than ignored.
    if (!o.play_file.empty()) {
        const std::string play = o.verify ? "--verify" : "--play";
        if (has_seed || has_ticks || has_script || !o.record_file.empty())
            throw UsageError(play + " takes the seed, ticks, keys and clock from the recording; it goes with none of "
                                    "--seed, --world, --ticks, --keys, --clock-start, --clock-step, --record");
        if (o.verify && (o.timedemo || !o.png_dir.empty() || !png_at.empty() || !o.ghost_file.empty() || o.calm))
            throw UsageError("--verify draws no pixels; it goes with none of --png-dir, --png-at, --timedemo, "
                             "--ghost, --calm (--play draws them)");
        // The recording's length is known once it is read.
        o.ticks = kMaxTicks;
    } else if (!has_seed || !has_ticks) {
        throw UsageError("--seed (or --world) and --ticks are required");
    }
    // Either both are empty or both are filled: a file without ticks would stay empty, and ticks
    // without a file have nowhere to go.
    if (o.dump_file.empty() != dump_at.empty())
        throw UsageError("--dump and --dump-at go together");
    if (o.png_dir.empty() != png_at.empty())
        throw UsageError("--png-dir and --png-at go together");
    // Tick 0 is allowed here, as the state at the start can be dumped. With --ticks 60 the list
    // may run from 0 to 60. For a recording the limit is still kMaxTicks at this point.
    if (!dump_at.empty())
        o.dump_at = parse_list("--dump-at", dump_at, 0, o.ticks);
    // Starts at 1, since no frame is drawn before the first tick.
    if (!png_at.empty())
        o.png_at = parse_list("--png-at", png_at, 1, o.ticks);
    // The path checks come last because opening a file for appending can create it; a command line
    // refused above leaves nothing behind.
    if (!o.png_dir.empty())
        check_writable_dir(o.png_dir);
    if (!o.dump_file.empty())
        check_writable_file("--dump", o.dump_file);
    if (!o.record_file.empty())
        check_writable_file("--record", o.record_file);
    if (!o.checksums_file.empty())
        check_writable_file("--checksums", o.checksums_file);
    return o;
}

std::string replay_usage()
{
    return "usage: bitrot-replay (--seed S | --world N) --ticks N [--keys FILE] [--clock-start C] [--clock-step D]\n"
           "                     [--record FILE] [SHOWN] [OUTPUTS] [--timedemo]\n"
           "       bitrot-replay --play FILE [SHOWN] [OUTPUTS] [--timedemo]\n"
           "       bitrot-replay --verify FILE [--dump FILE --dump-at LIST] [--checksums FILE]\n"
           "       bitrot-replay --help | --version\n"
           "OUTPUTS: [--dump FILE --dump-at LIST] [--png-dir DIR --png-at LIST] [--checksums FILE]\n"
           "SHOWN: [--ghost FILE] [--calm]\n"
           "\n"
           "The game's world, frame and update, offscreen and as fast as the machine goes: a scripted\n"
           "run, a recording played back, or a recording's verdict without pixels.\n"
           "  --seed S           seed the run with S (0 to 4294967295) on this system's generator\n"
           "  --world N          play world N (0 to 4294967295), as bitrot --world N does\n"
           "  --ticks N          play N ticks\n"
           "  --keys FILE        the keys held: lines \"FROM TO KEY[,KEY...]\" (UP DOWN LEFT RIGHT\n"
           "                     SPACE), # comments\n"
           "  --clock-start C    the first frame's processor clock reading (0)\n"
           "  --clock-step D     the clock's step from frame to frame (16667)\n"
           "  --record FILE      record the scripted run as the game records real play\n"
           "  --play FILE        play a recording back, drawn; prints its verdict, exit status 1\n"
           "                     out of sync, 2 a file it cannot play\n"
           "  --verify FILE      the same verdict without drawing anything, many times faster\n"
           "  --dump FILE        write the state after the ticks in --dump-at LIST (0 the start)\n"
           "  --png-dir DIR      write the frames of the ticks in --png-at LIST as PNG files\n"
           "  --checksums FILE   write the state checksum after every tick\n"
           "  --ghost FILE       draw the run recorded in FILE, of the same world, as a ghost\n"
           "  --calm             keep the frames' brightness from swinging, as bitrot --calm\n"
           "  --timedemo         print how long the frames and updates took\n"
           "  -h, --help         print this and exit\n"
           "  --version          print the version and exit\n"
           "An option's value follows it as a word of its own or after '=': --ticks 60, --ticks=60.\n";
}

// Call it once o.ticks holds the recording's length. For a recording of 500 ticks, 500 passes and
// 501 is refused. An empty list passes, and has to be tested first because max_element would
// return end().
void check_ticks_asked(const ReplayOptions& o)
{
    const auto past = [&o](const std::vector<std::int64_t>& ticks) {
        return !ticks.empty() && *std::max_element(ticks.begin(), ticks.end()) > o.ticks;
    };
    if (past(o.dump_at) || past(o.png_at))
        throw UsageError("--dump-at and --png-at may name ticks up to the recording's last, " +
                         std::to_string(o.ticks));
}

std::vector<std::uint8_t> read_key_script(const std::string& path, std::int64_t ticks)
{
    // No script means no key is held. The extra element lets a tick be its own index, with element
    // 0 unused.
    if (path.empty())
        return std::vector<std::uint8_t>(static_cast<std::size_t>(ticks) + 1, 0);
    std::vector<unsigned char> bytes;
    try {
        // A script holds a line for each span of held keys: a few lines.
        bytes = demo::read_given_file(path, {16 << 20, "16 MiB, far more than any key script needs"});
    } catch (const demo::UnreadableFile& e) {
        // Rethrown as a UsageError, so an unreadable script is reported like any other bad
        // argument.
        throw UsageError("--keys: '" + path + "': " + e.what());
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    return read_key_script(in, path, ticks);
}

// Each line adds its keys to a span of ticks, both ends included. Spans may overlap and come in
// any order: "1 10 UP" and "5 8 LEFT" hold both keys in ticks 5 to 8.
std::vector<std::uint8_t> read_key_script(std::istream& in, const std::string& name, std::int64_t ticks)
{
    std::vector<std::uint8_t> keys(static_cast<std::size_t>(ticks) + 1, 0);
    const std::pair<const char*, GameKey> names[] = {{"LEFT", GameKey::Left},
                                                     {"RIGHT", GameKey::Right},
                                                     {"UP", GameKey::Up},
                                                     {"DOWN", GameKey::Down},
                                                     {"SPACE", GameKey::Space}};
    std::string line;
    // The count goes up for blank and comment lines too, so messages name the line as an editor
    // shows it.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = name + ":" + std::to_string(number) + ": ";
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::string from_text, to_text, key_list, extra;
        if (!(fields >> from_text))
            continue;
        // The key list must be one word: in "1 10 UP, LEFT" the space makes LEFT a fourth field,
        // and the line is refused.
        if (!(fields >> to_text >> key_list) || (fields >> extra))
            throw UsageError(where + "expected 'FROM TO KEY[,KEY...]'");
        std::int64_t from = 0, to = 0;
        try {
            from = parse_number("FROM", from_text, 1, kMaxTicks);
            // FROM is the lower limit for TO, so a backward span such as "10 5 UP" is refused,
            // while "5 5 UP" holds the key for one tick.
            to = parse_number("TO", to_text, from, kMaxTicks);
        } catch (const UsageError& e) {
            // Puts the script's name and line number before the message.
            throw UsageError(where + e.what());
        }
        std::uint8_t bits = 0;
        std::stringstream list(key_list);
        std::string key;
        while (std::getline(list, key, ',')) {
            std::uint8_t bit = 0;
            for (const auto& [name, value] : names)
                if (key == name)
                    bit = static_cast<std::uint8_t>(key_bit(value));
            // No bit set means that no name matched. Names are matched in capitals, and the empty
            // name in "UP,,LEFT" ends here too.
            if (bit == 0)
                throw UsageError(where + "unknown key '" + key + "'");
            bits |= bit;
        }
        // getline gives no item after a last comma, so "UP," has to be caught separately. The list
        // has at least one character, having been read as a word.
        if (key_list.back() == ',')
            throw UsageError(where + "empty key name");
        // A span may reach past the run's end and is cut there, which keeps the index inside the
        // vector. With 60 ticks, "50 100 UP" fills 50 to 60 and "70 80 UP" fills nothing.
        for (std::int64_t k = from; k <= std::min(to, ticks); ++k)
            keys[static_cast<std::size_t>(k)] |= bits;
    }
    return keys;
}
