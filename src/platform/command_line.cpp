/*
 * Turns the argument list into GameOptions, or throws CommandLineError with the line to show. The
 * parser first collects words and flags; parse_command_line then converts the moment and the world
 * number, takes a lone file as the recording to play, and last refuses options that do not go
 * together. That order matters, because the final checks read the converted fields and the play
 * file wherever it came from. The other functions convert a moment to a tick and a time to a day's
 * number, and supply the texts to print.
 */
#include "platform/command_line.h"

#include "cli/command_line.h"
#include "core/world.h"
#include "demo/format.h"

GameOptions parse_command_line(const std::vector<std::string>& args)
{
    GameOptions o;
    cli::CommandLine line;
    CLI::App& app = line.app();
    // The moment and the world number are taken as text, so the checks below decide what is valid
    // and their messages can quote the word as it was typed.
    std::string lone_file, moment, number;
    app.add_option("--record", o.record_file);
    app.add_option("--play", o.play_file);
    app.add_option("--at", moment);
    app.add_option("--ghost", o.ghost_file);
    app.add_option("--world", number);
    app.add_flag("--calm", o.calm);
    app.add_flag("--fullscreen", o.fullscreen);
    app.add_flag("--integer-scale", o.integer_scale);
    app.add_flag("--timedemo", o.timedemo);
    app.add_flag("--daily", o.daily);
    // A recording dropped onto the program arrives as its only word.
    app.add_option("FILE", lone_file);
    line.parse_as<CommandLineError>(args);
    o.help = line.help();
    o.version = line.version();
    if (app.count("--at")) {
        std::uint64_t tick = 0;
        if (!parse_moment(moment, tick))
            throw CommandLineError("--at: '" + moment + "' is neither a tick (744) nor a time (12.40s or 12.40)");
        o.at = tick;
    }
    if (app.count("--world")) {
        std::uint32_t world = 0;
        if (!demo::parse_world_number(number, world))
            throw CommandLineError("--world: '" + number + "' is not a whole number from 0 to 4294967295");
        o.world = world;
    }
    // Runs before the checks on play_file below, so a lone file counts as --play there: FILE --at
    // 744 is accepted and FILE --daily is refused.
    if (!lone_file.empty()) {
        if (!o.play_file.empty() || !o.record_file.empty())
            throw CommandLineError("unexpected argument '" + lone_file + "'");
        o.play_file = lone_file;
    }
    if (o.world && o.daily)
        throw CommandLineError("--world and --daily: one world at a time");
    // At most one of the two is set by now, so the message names the option that was given.
    if ((o.world || o.daily) && !o.play_file.empty())
        throw CommandLineError(std::string(o.daily ? "--daily" : "--world") +
                               ": a recording plays the world it names; it goes with no --play");
    if (o.at && o.play_file.empty())
        throw CommandLineError("--at: needs a recording to play (--play FILE)");
    if (o.at && o.timedemo)
        throw CommandLineError("--at and --timedemo: the timedemo plays the whole recording");
    if (o.at && !o.record_file.empty())
        throw CommandLineError("--at and --record: a copy is made of the whole recording, played straight");
    if (o.timedemo && o.play_file.empty() && !o.help && !o.version)
        throw CommandLineError("--timedemo: needs a recording to play (--play FILE)");
    return o;
}

namespace {

// Keeps from std::stoull what it would take or throw on: it skips leading blanks, accepts a sign,
// stops quietly at a letter and throws when there is no digit.
bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Tries a plain tick first, then seconds. On false, tick is left as it was.
bool parse_moment(const std::string& text, std::uint64_t& tick)
{
    // Up to 12 digits: far past any recording, far from overflow.
    constexpr std::size_t kMostDigits = 12;
    if (all_digits(text) && text.size() <= kMostDigits) {
        tick = std::stoull(text);
        return true;
    }
    // Seconds: "12.40s", "12s", or with a point and no unit, "12.40", as the page's address takes them.
    const bool unit = text.size() >= 2 && text.back() == 's';
    // A number of 13 digits or more, refused as a tick above, ends here too unless it has a point
    // or the unit. So does a lone "s", which is too short to count as having a unit.
    if (!unit && text.find('.') == std::string::npos)
        return false;
    const std::string seconds = unit ? text.substr(0, text.size() - 1) : text;
    // "12.40" splits into "12" and "40"; "12" has no point, so it is taken whole with the fraction
    // "0". Both ".5" and "12." leave one side empty, which all_digits refuses.
    const std::size_t point = seconds.find('.');
    const std::string whole = seconds.substr(0, point);
    std::string fraction = point == std::string::npos ? "0" : seconds.substr(point + 1);
    if (!all_digits(whole) || whole.size() > kMostDigits || !all_digits(fraction) || fraction.size() > 3)
        return false;
    // Zeros go on the right to make thousandths: "4" and "40" both become 400, "05" becomes 050.
    // Unpadded, "4" would count as 4 milliseconds.
    fraction.resize(3, '0');
    const std::uint64_t milliseconds = std::stoull(whole) * 1000 + std::stoull(fraction);
    // Adding half the divisor rounds to the nearest tick in whole numbers. At 60 ticks a second,
    // 12.40 is 12400 ms, and 744500 / 1000 gives 744; 12.345 gives 741200 / 1000, which is 741.
    tick = (milliseconds * kTicksPerSecond + 500) / 1000;
    return true;
}

// Division truncates toward zero, so one second before 1970 gives 0 with a negative remainder, and
// the correction makes it day -1. Exactly one day before has no remainder and is -1 already. The
// cast wraps that to 4294967295.
std::uint32_t world_of_day(std::time_t now)
{
    constexpr std::time_t kDay = 24 * 60 * 60;
    // Whole days, counted down for a time before 1970.
    return static_cast<std::uint32_t>(now / kDay - (now % kDay < 0 ? 1 : 0));
}

std::string version_line() { return std::string("bitrot ") + BITROT_VERSION; }

// Written by hand, not built from the parser's options: an option or a rule changed in
// parse_command_line has to be changed here as well.
std::string usage()
{
    return "usage: bitrot [--record FILE] [--world N | --daily] [--play FILE [--at MOMENT]] [--help] [--version]\n"
           "       bitrot FILE          watch the recording FILE (as --play FILE)\n"
           "       [--ghost FILE] [--calm] [--fullscreen] [--integer-scale] [--timedemo] with any of these\n"
           "\n"
           "Without options: play. Keys: arrows walk and turn, Space looks down, Escape quits,\n"
           "F11 or Alt+Enter switches between the window and the full screen.\n"
           "  --record FILE    record the game into FILE as it is played\n"
           "  --world N        play world N (0 to 4294967295): the same tunnel and powerups\n"
           "                   on Linux, on Windows and in the page\n"
           "  --daily          play today's world: N is the whole days since 1970-01-01 in UTC\n"
           "  --play FILE      watch the recording FILE in the game's window; Escape ends it.\n"
           "                   Prints whether it played in sync; exit status 1 if not.\n"
           "                   While watching: Space or K pause and go on; while paused, . and ,\n"
           "                   step a tick forward and back; Left and Right (J, L) five seconds\n"
           "                   back and forward; Home and End the first and the last tick; 0-9\n"
           "                   0 % to 90 % of the run; < and > slower and faster (1/4x to 8x).\n"
           "                   The window's title shows the tick, the time and the speed.\n"
           "  --at MOMENT      with --play: open the recording at a tick (744) or a time\n"
           "                   (12.40s, or 12.40 with its point), paused there\n"
           "  --ghost FILE     race the run recorded in FILE: it is drawn as a blue figure\n"
           "                   where it was at each tick, and its time at the goal shows in\n"
           "                   the corner beside yours. FILE must be a run of the world\n"
           "                   played (alone, --ghost plays its world), in sync\n"
           "  --calm           a calm picture: the game flashes white and black at every\n"
           "                   pickup; this keeps the brightness from swinging more than\n"
           "                   three times a second\n"
           "  --fullscreen     start filling the screen, at the desktop's own resolution\n"
           "  --integer-scale  scale the 800 x 600 picture by whole numbers only: sharp\n"
           "                   square pixels, wider black bars (smooth scaling otherwise)\n"
           "  --timedemo       with a recording: play it as fast as the machine goes,\n"
           "                   then print the time each tick took and end\n"
           "  -h, --help       print this and exit\n"
           "  --version        print the version and exit\n"
           "An option's value follows it as a word of its own or after '=': --world 5, --world=5.\n";
}
