#include "server/config.h"

#include <charconv>
#include <limits>
#include <thread>

namespace server {
namespace {

template <typename Number>
Number whole_number(const std::string& option, const std::string& text, Number lowest, Number highest)
{
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest)
        throw ConfigError(option + ": '" + text + "' is not a whole number from " + std::to_string(lowest) + " to " +
                          std::to_string(highest));
    return value;
}

}  // namespace

Config parse_command_line(const std::vector<std::string>& args)
{
    Config config;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help") {
            config.help = true;
            continue;
        }
        if (option == "--version") {
            config.version = true;
            continue;
        }
        const bool known = option == "--address" || option == "--port" || option == "--data" ||
                           option == "--database" || option == "--site" || option == "--upload-limit" ||
                           option == "--header-limit" || option == "--client-timeout" || option == "--workers" ||
                           option == "--verify-time-limit" || option == "--answer-within" ||
                           option == "--publish-limit" || option == "--proxy";
        if (!known)
            throw ConfigError("unknown option '" + option + "'");
        if (i + 1 >= args.size())
            throw ConfigError(option + ": missing value");
        const std::string& value = args[++i];
        constexpr unsigned kDay = 24 * 60 * 60;
        if (option == "--address")
            config.address = value;
        else if (option == "--port")
            config.port = whole_number<unsigned short>(option, value, 0, 65535);
        else if (option == "--data")
            config.data_dir = value;
        else if (option == "--database")
            config.database = value;
        else if (option == "--site")
            config.site_dir = value;
        else if (option == "--upload-limit")
            config.upload_limit = whole_number<std::size_t>(option, value, 1, std::size_t{1} << 30);
        else if (option == "--header-limit")
            config.header_limit = whole_number<std::size_t>(option, value, 1024, 1024 * 1024);
        else if (option == "--client-timeout")
            config.client_timeout = std::chrono::seconds(whole_number<unsigned>(option, value, 1, kDay));
        else if (option == "--workers")
            config.workers = whole_number<unsigned>(option, value, 1, 1024);
        else if (option == "--verify-time-limit")
            config.verify_time_limit = std::chrono::seconds(whole_number<unsigned>(option, value, 1, kDay));
        else if (option == "--answer-within")
            config.answer_within = std::chrono::milliseconds(whole_number<unsigned>(option, value, 0, 600'000));
        else if (option == "--publish-limit")
            config.publish_per_minute = whole_number<unsigned>(option, value, 0, std::numeric_limits<unsigned>::max());
        else
            config.proxies.push_back(value);
    }
    if (config.workers == 0)
        config.workers = std::max(1u, std::thread::hardware_concurrency());
    return config;
}

std::string usage()
{
    return "usage: bitrot-server [OPTION]...\n"
           "Serves a runs site: players publish recordings, the server replays each one\n"
           "tick by tick and lists only those that play in sync, fastest goal first.\n"
           "\n"
           "  --address A            listen on address A (default 127.0.0.1)\n"
           "  --port P               listen on port P (default 8080; 0: any free port)\n"
           "  --data DIR             keep runs.sqlite in DIR (default ./data)\n"
           "  --database URL         keep runs in postgresql://… or sqlite:PATH instead\n"
           "  --site DIR             serve the web site in DIR beside the API\n"
           "  --upload-limit BYTES   refuse larger recordings with 413 (default 4194304)\n"
           "  --header-limit BYTES   refuse larger request headers with 431 (default 16384)\n"
           "  --client-timeout S     drop a client silent for S seconds (default 30)\n"
           "  --workers N            verify N recordings at once (default: one a core)\n"
           "  --verify-time-limit S  give up on a verification after S seconds (default 120)\n"
           "  --answer-within MS     answer 202 for a verdict not in by then (default 10000)\n"
           "  --publish-limit N      publications a client address may make a minute, 0 for\n"
           "                         no limit (default 30)\n"
           "  --proxy ADDRESS        a reverse proxy's address: take the client's address from\n"
           "                         its X-Forwarded-For (may be given more than once)\n"
           "  --help                 print this and exit\n"
           "  --version              print the version and exit\n";
}

std::string version_line() { return std::string("bitrot-server ") + BITROT_VERSION; }

}  // namespace server
