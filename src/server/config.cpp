/*
 * Turns the arguments of a server or a worker into a Config, and holds the usage and version
 * texts. Option values are first gathered as plain strings; once the whole line is parsed, those
 * that were given are converted, checked against their ranges and stored over the defaults. A
 * number that is malformed or out of range ends the parse with a ConfigError, so no half-filled
 * Config is returned. Requests for help or the version only set flags in the result; nothing is
 * printed here.
 */
#include "server/config.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <limits>
#include <thread>

#include "cli/command_line.h"

namespace server {
namespace {

// Reads the whole of `text` as a Number within lowest and highest, both included, or throws a
// ConfigError naming the option, the text and the range. The caller picks Number to match the
// field it fills, so the result is stored without narrowing. std::from_chars ignores the locale
// and skips no blanks, so " 80" and "+80" are refused, and so is "-1" for an unsigned type.
template <typename Number>
Number whole_number(const std::string& option, const std::string& text, Number lowest, Number highest)
{
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // All the ways to fail share one message. "80x" yields 80 but stops at the x, short of the
    // end, and is refused; 70000 does not fit an unsigned short, so from_chars reports an error
    // where a plain conversion would wrap it to 4464.
    if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest)
        throw ConfigError(option + ": '" + text + "' is not a whole number from " + std::to_string(lowest) + " to " +
                          std::to_string(highest));
    return value;
}

}  // namespace

Config parse_command_line(const std::vector<std::string>& args)
{
    Config config;
    // hardware_concurrency may return 0 when the count is unknown, and 0 workers means that this
    // server verifies nothing itself, hence the floor of 1. This replaces the 0 that Config starts
    // with, and --workers may replace it in turn.
    config.workers = std::max(1u, std::thread::hardware_concurrency());
    // Only the first word selects a worker; "worker" anywhere later is an ordinary argument. The
    // test for empty must come first, as front() on an empty vector is undefined.
    config.worker = !args.empty() && args.front() == "worker";
    cli::CommandLine line;
    CLI::App& app = line.app();
    // Each option is bound to the string stored under its name, which the parse fills in later.
    // That needs a container whose elements stay put while others are added: std::map's do, a
    // growing vector's would not. The keys are also the list of options that the loop below goes
    // through, so binding and listing cannot drift apart.
    std::map<std::string, std::string> values;
    // A worker verifies and keeps: it needs only the store and the replay's limits.
    for (const char* name : {"--data", "--database", "--workers", "--verify-time-limit", "--verify-memory-limit"})
        app.add_option(name, values[name]);
    // These options are registered for a server alone. For a worker they never enter `values`, so
    // the loop below neither looks them up nor sets their fields.
    if (!config.worker) {
        for (const char* name :
             {"--address", "--port", "--site", "--upload-limit", "--header-limit", "--client-timeout",
              "--request-time-limit", "--max-connections", "--connections-per-address", "--queue",
              "--queue-per-address", "--verify-budget", "--answer-within", "--publish-limit", "--stop-grace",
              "--upload-min-rate"})
            app.add_option(name, values[name]);
        // One value each time, given as often as needed; the first replaces the default.
        for (auto [name, into] : {std::pair{"--proxy", &config.proxies}, {"--metrics-from", &config.metrics_from}})
            app.add_option(name, *into)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    // The word "worker" is dropped, since it is no option. Taking begin() + 1 is valid because
    // config.worker is true only when there is a first argument.
    line.parse_as<ConfigError>(config.worker ? std::vector<std::string>(args.begin() + 1, args.end()) : args);
    config.help = line.help();
    config.version = line.version();
    constexpr unsigned kDay = 24 * 60 * 60;
    // The map goes by option name, not by the order typed: with a bad --queue followed by a bad
    // --port, the error names --port.
    for (const auto& [option, value] : values) {
        // An option that was not given still has an entry here, an empty string. Skipping it keeps
        // the default; otherwise the address would become empty and each number would be refused.
        // The count is asked rather than the string, so a text option given an empty value still
        // counts as given.
        if (!app.count(option))
            continue;
        // An option registered above needs a branch here as well, or its value is dropped without
        // an error; --proxy and --metrics-from need none, being bound straight to their vectors.
        // The lowest value allowed is 0 where 0 has a meaning of its own, such as no limit or any
        // free port, and otherwise at least 1. That is why --workers takes 0 for a server but not
        // for a worker, which would have nothing to do. --verify-memory-limit is given in MiB and
        // stored in bytes: 64 becomes 67108864.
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
        else if (option == "--request-time-limit")
            config.request_time_limit = std::chrono::seconds(whole_number<unsigned>(option, value, 1, kDay));
        else if (option == "--max-connections")
            config.max_connections = whole_number<std::size_t>(option, value, 1, 1'000'000);
        else if (option == "--connections-per-address")
            config.connections_per_address = whole_number<std::size_t>(option, value, 1, 1'000'000);
        else if (option == "--workers")
            config.workers = whole_number<unsigned>(option, value, config.worker ? 1 : 0, 1024);
        else if (option == "--upload-min-rate")
            config.upload_min_rate = whole_number<std::size_t>(option, value, 0, std::size_t{1} << 30);
        else if (option == "--queue")
            config.queue = whole_number<std::size_t>(option, value, 0, 100'000);
        else if (option == "--queue-per-address")
            config.queue_per_address = whole_number<std::size_t>(option, value, 1, 100'000);
        else if (option == "--verify-time-limit")
            config.verify_time_limit = std::chrono::seconds(whole_number<unsigned>(option, value, 1, kDay));
        else if (option == "--verify-memory-limit")
            config.verify_memory_limit = whole_number<std::size_t>(option, value, 64, 1 << 20) * 1024 * 1024;
        else if (option == "--verify-budget")
            config.verify_seconds_per_hour = whole_number<unsigned>(option, value, 0, 3600 * 1024);
        else if (option == "--stop-grace")
            config.stop_grace = std::chrono::seconds(whole_number<unsigned>(option, value, 0, kDay));
        else if (option == "--answer-within")
            config.answer_within = std::chrono::milliseconds(whole_number<unsigned>(option, value, 0, 600'000));
        else if (option == "--publish-limit")
            config.publish_per_minute = whole_number<unsigned>(option, value, 0, std::numeric_limits<unsigned>::max());
    }
    return config;
}

// The defaults in this text are written out by hand, so a change to one in Config must be made
// here too. Some are in another unit or form: 4194304 is Config's 4 * 1024 * 1024, and the memory
// limit of 1024 is in MiB where Config holds bytes. The default for --workers comes from
// parse_command_line instead.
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
           "  --client-timeout S     drop a connection with no byte either way for S seconds,\n"
           "                         or whose request's header is not in within S seconds\n"
           "                         (default 30)\n"
           "  --request-time-limit S drop a request whose header and body are not in within\n"
           "                         S seconds (default 600: 4 MiB at 7 KB a second)\n"
           "  --upload-min-rate B    refuse an upload with 408, its place freed, once it comes\n"
           "                         slower than B bytes a second on average after its first\n"
           "                         5 seconds (default 2048; 0: no least rate)\n"
           "  --max-connections N    keep at most N connections open; the next client waits\n"
           "                         until one closes (default 1000, fewer if the descriptor\n"
           "                         limit is lower)\n"
           "  --connections-per-address N\n"
           "                         connections one client address (an IPv6 client: its /64)\n"
           "                         may hold (default 16, so that a few dozen addresses\n"
           "                         cannot hold them all)\n"
           "  --workers N            verify N recordings at once in this server (default: one\n"
           "                         a core); 0: none here, worker processes verify them\n"
           "  --queue N              let N more publications wait for a verifier, counted over\n"
           "                         the whole site; more get 503 before their upload is read\n"
           "                         (default 32)\n"
           "  --queue-per-address N  publications one address may have under way on the\n"
           "                         whole site (default 4)\n"
           "  --verify-time-limit S  give up on a verification after S seconds (default 120)\n"
           "  --verify-memory-limit MIB\n"
           "                         a verifying process's address space (default 1024)\n"
           "  --verify-budget S      seconds of verification one address may use an hour, 0\n"
           "                         for no limit; past it 429 (default 600)\n"
           "  --answer-within MS     answer 202 for a verdict not in by then (default 10000)\n"
           "  --publish-limit N      publications a client address may make a minute, 0 for\n"
           "                         no limit (default 30)\n"
           "  --stop-grace S         on SIGTERM, give running verifications S seconds before\n"
           "                         they are cut short (default 10)\n"
           "  --proxy ADDRESS|RANGE  a reverse proxy's address, or a range such as\n"
           "                         10.0.0.0/8: take the client's address from its\n"
           "                         X-Forwarded-For (may be given more than once)\n"
           "  --metrics-from ADDRESS|RANGE\n"
           "                         who may read /metrics (default 127.0.0.0/8 and ::1;\n"
           "                         may be given more than once)\n"
           "  -h, --help             print this and exit\n"
           "  --version              print the version and exit\n"
           "An option's value follows it as a word of its own or after '=': --port 8080,\n"
           "--port=8080.\n"
           "\n"
           "An upload is kept in the database's queue before its client hears a word;\n"
           "any server answers its poll, and any server or worker on the same database\n"
           "verifies it. One that dies while verifying loses its claim, and another takes\n"
           "the upload up within 15 seconds.\n"
           "\n"
           "It logs a JSON object a line on standard error: each request, and each\n"
           "publication, refusal, report, database fault, start and stop. /livez answers\n"
           "while the process runs, /readyz while it can serve (503 with the reason if\n"
           "not), /metrics in Prometheus's text format.\n";
}

// Names the five options that parse_command_line registers for a worker; one added there belongs
// here too.
std::string worker_usage()
{
    return "usage: bitrot-server worker [--database URL | --data DIR] [--workers N]\n"
           "                            [--verify-time-limit S] [--verify-memory-limit MIB]\n"
           "Verifies the uploads of the site whose database it names, N at once (default:\n"
           "one a core), and serves nothing. Run as many as the machines have cores, beside\n"
           "servers started with --workers 0 that take the uploads; SIGTERM gives its\n"
           "uploads back to the queue at once.\n";
}

// Takes the same BITROT_VERSION as version(), so the two agree: "1.2.3" gives "bitrot-server
// 1.2.3".
std::string version_line() { return std::string("bitrot-server ") + BITROT_VERSION; }

std::string version() { return BITROT_VERSION; }

}  // namespace server
