/*
 * Runs one moderator action against the site's store and turns the outcome into an exit status.
 * Arguments are parsed into a Command, help is answered before a store is opened, and act() then
 * dispatches on the first word. An action that changes the store checks its arguments first, fills
 * in the target of a log entry and passes that entry along with the change, so that the store can
 * log both together. Listing actions print and return early, while a completed change goes on to a
 * telemetry line. Malformed arguments are thrown as UsageError, and a thing that is not there
 * returns 2.
 */
#include "server/moderate.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "cli/command_line.h"
#include "server/runs/addresses.h"
#include "server/runs/names.h"
#include "server/runs/service.h"
#include "server/store/open_store.h"
#include "server/store_tool.h"
#include "server/telemetry/log.h"

namespace server {
namespace {

// The optional fields tell an option that was not given from one given with a value, which
// only_for() needs to refuse options that do not fit the action. The words keep the action at
// index 0 and its operands from index 1.
struct Command {
    std::string data_dir = "data";
    std::string database;
    std::optional<std::string> reason;
    std::optional<std::string> duration;
    std::optional<std::string> name;
    std::optional<std::string> world;
    bool reported = false;
    bool help = false;
    // The action and what it acts on.
    std::vector<std::string> words;
};

// Binds the options to the fields of a local Command, which the parser fills during parse_as(), so
// the fields hold defaults until then and help is read after it. How many words an action takes is
// not checked here but in need_words().
Command parsed(const std::vector<std::string>& args)
{
    Command command;
    cli::CommandLine line;
    CLI::App& app = line.app();
    app.add_option("--data", command.data_dir);
    app.add_option("--database", command.database);
    app.add_option("--reason", command.reason);
    app.add_option("--for", command.duration);
    app.add_option("--name", command.name);
    app.add_option("--world", command.world);
    app.add_flag("--reported", command.reported);
    app.add_option("ACTION", command.words);
    line.parse_as<UsageError>(args);
    command.help = line.help();
    return command;
}

// Accepts a whole positive decimal number and nothing else. The end pointer must reach the end of
// the text, so "12x" is refused although its digits parse; "0" and "-3" fail the id <= 0 test, and
// a number too large for 64 bits comes back as an error. Report numbers go through here too.
std::int64_t run_number(const std::string& text)
{
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || id <= 0)
        throw UsageError("'" + text + "' is not a run's number");
    return id;
}

// "90m", "12h", "7d", "2w" as seconds.
std::int64_t seconds_of(const std::string& text)
{
    // This table is the full set of units: a letter missing from it makes the duration a usage
    // error.
    static const std::map<char, std::int64_t> kUnits = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}};
    std::int64_t count = 0;
    const char* last = text.data() + text.size() - 1;
    // A duration needs at least one digit and a unit, so shorter text gets a made-up parse error
    // and falls into the same refusal below. Otherwise the digits are parsed up to, not including,
    // the last character, which is the unit.
    const auto [end, error] = text.size() < 2 ? std::from_chars_result{text.data(), std::errc::invalid_argument}
                                              : std::from_chars(text.data(), last, count);
    // The order matters: the unit must be known to be in the table before at() looks it up, since
    // at() throws its own exception for a missing key. The cap of 100 years is divided by the unit
    // rather than the count multiplied, so a huge count cannot overflow: for weeks the limit is
    // 3153600000 / 604800 = 5214, so "5214w" passes and "5215w" is refused.
    if (error != std::errc() || end != last || count <= 0 || !kUnits.count(*last) ||
        count > std::int64_t{100} * 365 * 86400 / kUnits.at(*last))
        throw UsageError("--for: a duration such as 90m, 12h, 7d or 2w, not '" + text + "'");
    // For "90m" the count is 90 and the unit 60, which gives 5400.
    return count * kUnits.at(*last);
}

// Names the real user id of the process, which becomes the actor in the log. An id without a
// passwd entry is still recorded, as "uid 1234" for example, so the actor is not left blank.
std::string system_user()
{
    if (const passwd* user = getpwuid(getuid()))
        return user->pw_name;
    return "uid " + std::to_string(getuid());
}

// Formats epoch seconds in UTC whatever the machine's time zone: 0 gives "1970-01-01T00:00:00Z". A
// four-digit year takes 20 characters and a terminator, well within the buffer.
std::string utc_at(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The count leaves out the action itself, hence the + 1: rename asks for 2 and needs three words.
// act() indexes words[1] and words[2] without a check of its own, so this call has to come first
// in each branch.
void need_words(const Command& command, std::size_t count, const char* usage)
{
    if (command.words.size() != count + 1)
        throw UsageError(std::string("usage: bitrot-server moderate ") + usage);
}

// A reason that is empty or made of spaces and tabs counts as missing. act() uses this for the
// check alone, as its log entry already carries the reason.
std::string needed_reason(const Command& command, const char* action)
{
    if (!command.reason || command.reason->find_first_not_of(" \t") == std::string::npos)
        throw UsageError(std::string(action) + " needs --reason TEXT");
    return *command.reason;
}

// Text a player wrote, as a terminal cannot take it for its own: control
// characters (C0, DEL and C1, which may clear a screen or move its cursor)
// are shown as escapes.
std::string shown(const std::string& text)
{
    std::string safe;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed, and then bytes from 0x80 up would compare as less than 0x20
        // and be escaped as controls. The conversion keeps UTF-8 letters intact.
        const auto byte = static_cast<unsigned char>(text[i]);
        // Past the end the next byte reads as 0, so a lone 0xc2 at the end of the text is copied
        // as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char escape[8];
        // A newline comes out as \x0a, so a player's text cannot begin a line of its own in a
        // listing.
        if (byte < 0x20 || byte == 0x7f) {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            safe += escape;
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            safe += escape;
            ++i;
        } else {
            safe += static_cast<char>(byte);
        }
    }
    return safe;
}

// The qualified runs::seconds_of formats a tick count; the unqualified one in this namespace
// parses a duration.
std::string goal_of(const runs::Run& run) { return run.goal_tick ? runs::seconds_of(*run.goal_tick) + " s" : "no goal"; }

// Where the site plays the run, from its root.
std::string watch_address(std::int64_t run) { return "/?play=runs/" + std::to_string(run) + ".demo"; }

// Unlike run_number(), this takes 0. The unsigned parse refuses a minus sign, and a number above
// 4294967295 is an error rather than wrapping round.
std::uint32_t world_number(const std::string& text)
{
    std::uint32_t world = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), world);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError("--world: '" + text + "' is not a world's number");
    return world;
}

// The options only some actions take, refused by the others.
void only_for(const Command& command, const std::string& action)
{
    // Runs before the action is looked at, so a misplaced option is refused before the store is
    // touched, instead of being silently ignored. --reason is let through for every action.
    if (action != "runs" && (command.name || command.world || command.reported))
        throw UsageError("--name, --world and --reported are for the runs action");
    if (action != "block" && command.duration)
        throw UsageError("--for is for the block action");
}

// Carries out the action named by the first word and returns the exit status. The words must not
// be empty, which moderate() sees to before calling.
int act(runs::Moderation& store, const Command& command)
{
    const std::string& action = command.words.at(0);
    only_for(command, action);
    // Time, actor, action and reason are the same for every change, so they are set once. The
    // target stays empty until a branch fills it in, which has to happen before the store call
    // because the store logs this entry.
    runs::LogEntry entry{runs::utc_now(), system_user(), action, "", command.reason.value_or("")};
    // For well-formed arguments that name something the store does not have or will not give.
    // Returning its 2 from act() also skips the telemetry line at the end.
    const auto missing = [](const std::string& what) -> int {
        std::cerr << "bitrot-server moderate: " << what << '\n';
        return 2;
    };
    if (action == "hide" || action == "restore") {
        need_words(command, 1, action == "hide" ? "hide RUN --reason TEXT" : "restore RUN [--reason TEXT]");
        const std::int64_t run = run_number(command.words[1]);
        if (action == "hide")
            needed_reason(command, "hide");
        entry.target = "run " + std::to_string(run);
        if (!(action == "hide" ? store.hide(run, entry) : store.restore(run, entry)))
            return missing("no run " + std::to_string(run));
        std::cout << (action == "hide" ? "hid run " : "restored run ") << run << '\n';
    } else if (action == "rename") {
        need_words(command, 2, "rename NAME NEW [--reason TEXT]");
        const runs::Name old_name = runs::checked_name(command.words[1]);
        const runs::Name new_name = runs::checked_name(command.words[2]);
        entry.target = old_name.text() + " -> " + new_name.text();
        // The old name is looked up by skeleton, so a lookalike spelling finds it too; the new one
        // goes in both as text to show and as skeleton to compare. Unknown and Taken return from
        // here, so only Done reaches the message below.
        switch (store.rename(old_name.skeleton(), new_name.text(), new_name.skeleton(), entry)) {
        case runs::Renamed::Unknown: return missing("no name " + old_name.text() + " on this site");
        case runs::Renamed::Taken: return missing("the name " + new_name.text() + " is another's");
        case runs::Renamed::Done: break;
        }
        std::cout << "renamed " << old_name.text() << " to " << new_name.text() << '\n';
    } else if (action == "free") {
        need_words(command, 1, "free NAME [--reason TEXT]");
        const runs::Name name = runs::checked_name(command.words[1]);
        entry.target = name.text();
        if (!store.free_name(name.skeleton(), entry))
            return missing("nobody owns the name " + name.text());
        std::cout << "freed the name " << name.text() << ": its next publication claims it\n";
    } else if (action == "block") {
        need_words(command, 1, "block ADDRESS|RANGE --for DURATION --reason TEXT");
        // The parsed range serves as a check and is then dropped: the store, the log entry and the
        // message get the text as typed.
        if (!runs::AddressRange::parse(command.words[1]))
            throw UsageError("'" + command.words[1] + "' is neither an address nor a range such as 192.0.2.0/24");
        if (!command.duration)
            throw UsageError("block needs --for DURATION");
        // A block is stored as the moment it ends, not as a length: "90m" gives now + 5400. The
        // cap in seconds_of() keeps this sum far from overflow.
        const std::int64_t until = static_cast<std::int64_t>(std::time(nullptr)) + seconds_of(*command.duration);
        needed_reason(command, "block");
        entry.target = command.words[1] + " until " + utc_at(until);
        store.block(command.words[1], until, entry);
        std::cout << "blocked " << command.words[1] << " until " << utc_at(until) << '\n';
    } else if (action == "unblock") {
        need_words(command, 1, "unblock ADDRESS|RANGE [--reason TEXT]");
        entry.target = command.words[1];
        if (!store.unblock(command.words[1], entry))
            return missing("no block on " + command.words[1]);
        std::cout << "unblocked " << command.words[1] << '\n';
    } else if (action == "dismiss") {
        need_words(command, 1, "dismiss REPORT [--reason TEXT]");
        const std::int64_t report = run_number(command.words[1]);
        entry.target = "report " + std::to_string(report);
        if (!store.dismiss(report, entry))
            return missing("no open report " + std::to_string(report));
        std::cout << "dismissed report " << report << '\n';
    } else if (action == "reports") {
        need_words(command, 0, "reports");
        // The name, reason, note and address pass through shown() because they can hold text from
        // outside.
        const auto reports = store.open_reports();
        for (const runs::OpenReport& report : reports)
            std::cout << "report " << report.id << " on run " << report.run.id << " (" << shown(report.run.name) << ", "
                      << goal_of(report.run) << (report.run.removed ? ", hidden" : "") << "): " << shown(report.reason)
                      << (report.note.empty() ? "" : ": " + shown(report.note)) << " (from " << shown(report.address)
                      << " at " << report.made << ") " << watch_address(report.run.id) << "\n";
        std::cout << reports.size() << (reports.size() == 1 ? " open report\n" : " open reports\n");
        // Nothing was changed, so the listing returns before the telemetry line, as runs and log
        // do.
        return 0;
    } else if (action == "runs") {
        need_words(command, 0, "runs [--name NAME] [--world N] [--reported]");
        runs::RunQuery query;
        // Searching by skeleton finds the runs of a name however its lookalike spelling was typed.
        if (command.name)
            query.owner = runs::checked_name(*command.name).skeleton();
        if (command.world)
            query.world = world_number(*command.world);
        query.reported = command.reported;
        const auto found = store.runs_matching(query);
        for (const runs::Run& run : found)
            std::cout << "run " << run.id << " (" << shown(run.name) << ", " << goal_of(run)
                      << (run.world ? ", world " + std::to_string(*run.world) : "") << (run.in_sync ? "" : ", out of sync")
                      << (run.removed ? ", hidden" : "") << ", published " << run.published << ") "
                      << watch_address(run.id) << '\n';
        // A count equal to the limit is the only sign that older runs may have been cut off, so
        // exactly 100 matches print the hint as well.
        std::cout << found.size() << (found.size() == 1 ? " run" : " runs")
                  << (found.size() == query.limit ? " (the newest; narrow the search for older ones)\n" : "\n");
        return 0;
    } else if (action == "log") {
        need_words(command, 0, "log");
        for (const runs::LogEntry& logged : store.log())
            std::cout << logged.at << ' ' << shown(logged.actor) << ' ' << logged.action << ' ' << shown(logged.target)
                      << (logged.reason.empty() ? "" : ": " + shown(logged.reason)) << '\n';
        return 0;
    } else {
        // "help" followed by more words ends here too, since moderate() answers it only when it
        // stands alone.
        throw UsageError("no action '" + action + "'");
    }
    // Reached only by a change the store has accepted; refusals and listings have returned or
    // thrown by now.
    telemetry::log_info("moderated", {{"action", entry.action},
                                      {"target", entry.target},
                                      {"reason", entry.reason},
                                      {"actor", entry.actor}});
    return 0;
}

}  // namespace

// Nothing is caught here: exceptions from parsing, from the store or from act() leave the lambda
// and are left to store_tool().
int moderate(const std::vector<std::string>& args)
{
    return store_tool("moderate", [&] {
        const Command command = parsed(args);
        // Answered before the store is opened, so help works where there is no database.
        if (command.help || command.words == std::vector<std::string>{"help"}) {
            std::cout << moderation_usage();
            return 0;
        }
        if (command.words.empty())
            throw UsageError("which action?");
        // Opened before the action's name and operands are checked, so a store that cannot be
        // opened is reported ahead of a mistyped action.
        const auto store = store::open_store(command.database, command.data_dir, store::Opening::ExistingOnly);
        return act(*store, command);
    });
}

// Keep this in step with the code: the 100 runs repeat RunQuery's default limit, and the forms of
// the actions repeat the usage strings in act().
std::string moderation_usage()
{
    return "usage: bitrot-server moderate [--data DIR | --database URL] ACTION\n"
           "Keeps the board clean, on the store the servers use, while they run; every\n"
           "action goes into the moderators' log with the time, the system user and the reason.\n"
           "\n"
           "  hide RUN --reason TEXT   take a run off every list (its bytes are kept); its\n"
           "                           address answers \"removed by this site: TEXT\"\n"
           "  restore RUN              list a hidden run again\n"
           "  rename NAME NEW          rename a name and its runs; the key stays its owner's\n"
           "  free NAME                forget a name's key: its next publication claims it\n"
           "  block ADDRESS|RANGE --for DURATION --reason TEXT\n"
           "                           refuse publishing and reports from there for 90m,\n"
           "                           12h, 7d, 2w...\n"
           "  unblock ADDRESS|RANGE    lift a block\n"
           "  reports                  list the open reports with their runs and where to\n"
           "                           watch them\n"
           "  runs [--name NAME] [--world N] [--reported]\n"
           "                           list the newest 100 runs that match, hidden ones too,\n"
           "                           with where to watch them (from the site's root)\n"
           "  dismiss REPORT           close a report (hide closes a run's reports)\n"
           "  log                      every action taken\n"
           "Any action takes --reason TEXT for the log.\n";
}

}  // namespace server
