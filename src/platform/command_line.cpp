#include "platform/command_line.h"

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
        else if (arg == "--fullscreen")
            o.fullscreen = true;
        else if (arg == "--integer-scale")
            o.integer_scale = true;
        else if (arg == "--timedemo")
            o.timedemo = true;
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
    if (o.timedemo && o.play_file.empty() && !o.help && !o.version)
        throw CommandLineError("--timedemo: needs a recording to play (--play FILE)");
    return o;
}

std::string version_line() { return std::string("bitrot ") + BITROT_VERSION; }

std::string usage()
{
    return "usage: bitrot [--record FILE] [--play FILE] [--help] [--version]\n"
           "       bitrot FILE          watch the recording FILE (as --play FILE)\n"
           "       [--fullscreen] [--integer-scale] [--timedemo] with any of these\n"
           "\n"
           "Without options: play. Keys: arrows walk and turn, Space looks down, Escape quits,\n"
           "F11 or Alt+Enter switches between the window and the full screen.\n"
           "  --record FILE    record the game into FILE as it is played\n"
           "  --play FILE      watch the recording FILE in the game's window; Escape ends it.\n"
           "                   Prints whether it played in sync; exit status 1 if not.\n"
           "  --fullscreen     start filling the screen, at the desktop's own resolution\n"
           "  --integer-scale  scale the 800 x 600 picture by whole numbers only: sharp\n"
           "                   square pixels, wider black bars (smooth scaling otherwise)\n"
           "  --timedemo       with a recording: play it as fast as the machine goes,\n"
           "                   then print the time each tick took and end\n"
           "  --help           print this and exit\n"
           "  --version        print the version and exit\n";
}
