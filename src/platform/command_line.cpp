#include "platform/command_line.h"

#include "demo/format.h"

GameOptions parse_command_line(const std::vector<std::string>& args)
{
    GameOptions o;
    std::string lone_file;
    const auto value = [&](std::size_t& i, std::string& into) {
        const std::string& option = args[i];
        // An option where its value should be is a value forgotten.
        if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].rfind("--", 0) == 0)
            throw CommandLineError(option + ": missing value");
        if (!into.empty())
            throw CommandLineError(option + ": given twice");
        into = args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help")
            o.help = true;
        else if (arg == "--version")
            o.version = true;
        else if (arg == "--record")
            value(i, o.record_file);
        else if (arg == "--play")
            value(i, o.play_file);
        else if (arg == "--at") {
            std::string moment;
            value(i, moment);
            if (o.at)
                throw CommandLineError("--at: given twice");
            std::uint64_t tick = 0;
            if (!parse_moment(moment, tick))
                throw CommandLineError("--at: '" + moment + "' is neither a tick (744) nor a time (12.40s)");
            o.at = tick;
        }
        else if (arg == "--ghost")
            value(i, o.ghost_file);
        else if (arg == "--calm")
            o.calm = true;
        else if (arg == "--fullscreen")
            o.fullscreen = true;
        else if (arg == "--integer-scale")
            o.integer_scale = true;
        else if (arg == "--timedemo")
            o.timedemo = true;
        else if (arg == "--daily")
            o.daily = true;
        else if (arg == "--world") {
            std::string number;
            value(i, number);
            if (o.world)
                throw CommandLineError("--world: given twice");
            std::uint32_t world = 0;
            if (!demo::parse_world_number(number, world))
                throw CommandLineError("--world: '" + number + "' is not a whole number from 0 to 4294967295");
            o.world = world;
        }
        else if (arg.rfind("-", 0) == 0)
            throw CommandLineError("unknown option '" + arg + "'");
        else if (!lone_file.empty() || arg.empty())
            throw CommandLineError("unexpected argument '" + arg + "'");
        else
            lone_file = arg;
    }
    if (!lone_file.empty()) {
        if (!o.play_file.empty() || !o.record_file.empty())
            throw CommandLineError("unexpected argument '" + lone_file + "'");
        o.play_file = lone_file;
    }
    if (o.world && o.daily)
        throw CommandLineError("--world and --daily: one world at a time");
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

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool parse_moment(const std::string& text, std::uint64_t& tick)
{
    constexpr std::uint64_t kTicksPerSecond = 60;
    // Up to 12 digits: far past any recording, far from overflow.
    constexpr std::size_t kMostDigits = 12;
    if (all_digits(text) && text.size() <= kMostDigits) {
        tick = std::stoull(text);
        return true;
    }
    if (text.size() < 2 || text.back() != 's')
        return false;
    const std::string seconds = text.substr(0, text.size() - 1);
    const std::size_t point = seconds.find('.');
    const std::string whole = seconds.substr(0, point);
    std::string fraction = point == std::string::npos ? "0" : seconds.substr(point + 1);
    if (!all_digits(whole) || whole.size() > kMostDigits || !all_digits(fraction) || fraction.size() > 3)
        return false;
    fraction.resize(3, '0');
    const std::uint64_t milliseconds = std::stoull(whole) * 1000 + std::stoull(fraction);
    tick = (milliseconds * kTicksPerSecond + 500) / 1000;
    return true;
}

std::uint32_t world_of_day(std::time_t now)
{
    constexpr std::time_t kDay = 24 * 60 * 60;
    // Whole days, counted down for a time before 1970.
    return static_cast<std::uint32_t>(now / kDay - (now % kDay < 0 ? 1 : 0));
}

std::string version_line() { return std::string("bitrot ") + BITROT_VERSION; }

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
           "                   (12.40s), paused there\n"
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
           "  --help           print this and exit\n"
           "  --version        print the version and exit\n";
}
