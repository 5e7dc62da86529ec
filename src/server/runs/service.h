// The runs site's logic, free of HTTP and SQL: publishing a recording once
// the replay finds it in sync, reading the board, and judging kept runs again
// after an upgrade.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/runs/queue.h"
#include "server/runs/rate_limit.h"
#include "server/runs/run.h"
#include "server/runs/store.h"
#include "server/runs/verifier.h"

namespace runs {

// Why a request is refused; the HTTP edge turns the kind into a status.
struct Refusal : std::runtime_error {
    enum class Kind {
        BadName,
        TooLarge,
        Unreadable,
        // Read, but there is nothing to publish: not one tick was played.
        NoTicks,
        OutOfSync,
        Unverifiable,
        NotFound,
        BadQuery,
        // This client has asked too much of the site lately.
        TooMany,
        // The site cannot take it now: its queue is full, or it is stopping.
        Busy,
        // The database cannot be reached.
        Unavailable,
        // Not from here, or not under this name without its key.
        Forbidden,
        // Taken off the site by its moderators.
        Removed,
    };
    Refusal(Kind kind, const std::string& message, std::optional<unsigned> retry_after = std::nullopt)
        : std::runtime_error(message), kind(kind), retry_after(retry_after)
    {
    }
    Kind kind;
    // Seconds after which asking again may succeed.
    std::optional<unsigned> retry_after;
};
// A refusal's kind as the queue keeps it ("out_of_sync"), and back.
const char* refusal_kind_name(Refusal::Kind kind);
std::optional<Refusal::Kind> refusal_kind_named(const std::string& name);

struct Published {
    Run run;
    bool created = false;
    // This publication claimed the name for the publisher's key.
    bool claimed = false;
};

// A name as checked_name() leaves it: trimmed and fit to show, with what
// it is the same name as.
class Name {
public:
    const std::string& text() const { return text_; }
    const std::string& skeleton() const { return skeleton_; }

private:
    Name(std::string text, std::string skeleton) : text_(std::move(text)), skeleton_(std::move(skeleton)) {}
    std::string text_;
    std::string skeleton_;
    friend Name checked_name(const std::string& name);
};

// Who publishes: under which name, with the hash of the key that owns the
// name or will claim it if nobody does (never empty), from which address.
struct Publisher {
    Name name;
    std::string key_hash;
    std::string address;
};

// What a report may give as its reason.
inline constexpr const char* kReportReasons[] = {"not a real run", "offensive name", "other"};
inline constexpr std::size_t kReportNoteLimit = 200;

struct NamePage {
    std::string shown;
    std::vector<BestTime> best;
};

class Service {
public:
    // `now` gives the time a run is published, as UTC ISO 8601.
    Service(Store& store, Verifier& verifier, std::string version, std::size_t upload_limit,
            std::function<std::string()> now);

    // The same bytes again give the run they gave before. A name nobody
    // owns is claimed by its first publication; an owned one needs its key.
    Published publish(const Publisher& publisher, const std::vector<unsigned char>& recording);
    // Publishing's two halves: the verdict (a Refusal when there is nothing
    // to keep, or when the publisher may not publish: then nothing is
    // replayed), then keeping it. A verdict whose keeping failed stays here
    // a while, so the same bytes sent again are not replayed again.
    Run judge(const Publisher& publisher, const std::vector<unsigned char>& recording);
    Published keep(const Run& run, const std::vector<unsigned char>& recording, const Publisher& publisher);
    // Keeping as the queue's publication `finishing`, whose answer is kept
    // with the run; none if its claim was lost (nothing was kept).
    std::optional<Published> keep_finishing(const Run& run, const std::vector<unsigned char>& recording,
                                            const Publisher& publisher, PublicationQueue& queue,
                                            const Finishing& finishing);

    // A run the site lists; a removed one is refused with the moderators' reason.
    Run run(std::int64_t id);
    std::vector<unsigned char> recording(const Run& run);
    Page board(const Filter& filter, const std::optional<Cursor>& after);
    NamePage name_page(const Name& name);
    // A player's report on a run, from `address` (counted as `client`).
    void report(std::int64_t run, const std::string& reason, const std::string& note, const std::string& address,
                const std::string& client);
    // After an upgrade: replays the next few runs an older version judged,
    // each claimed in the store so that of several servers sharing it one
    // judges it, and keeps the new verdict; a run no longer in sync stays
    // kept, off the board. A newer version's verdict is left as it is.
    // Returns how many parted, or none once no such run is left. Returns
    // early, where the next call goes on, once `give_way` says so.
    std::optional<std::size_t> judge_again_some(const std::function<bool()>& give_way = [] { return false; });
    // All of them, some at a time.
    std::size_t judge_again(const std::function<bool()>& give_way = [] { return false; });

    std::size_t upload_limit() const { return upload_limit_; }
    Verifier& verifier() { return verifier_; }

private:
    using Adding = std::function<std::optional<Added>(const Run& run, const NameClaim& claim,
                                                      const std::function<bool(const std::string&)>& may_publish)>;
    std::optional<Published> keep_with(const Run& run, const Publisher& publisher, const Adding& add);
    void remember_unkept(const Run& run);
    // A Forbidden refusal, with its reason, if `address` is blocked.
    void refuse_if_blocked(const std::string& address, const std::string& what);
    std::optional<Run> unkept(const std::string& sha256);

    Store& store_;
    Verifier& verifier_;
    std::string version_;
    std::size_t upload_limit_;
    std::function<std::string()> now_;
    // Where judging again has got to.
    std::int64_t judged_again_after_ = 0;
    std::mutex unkept_mutex_;
    // Verdicts whose keeping failed, oldest first.
    std::deque<Run> unkept_;
    Allowance reports_an_hour_;
};

// The name trimmed of spaces at either end: 1 to 32 characters of UTF-8, one
// of them at least visible, no control characters and no bidirectional
// controls (which turn the text around them, a download's name too), else a
// BadName refusal.
Name checked_name(const std::string& name);
// Bytes as lower-case hexadecimal.
std::string hex_of(const unsigned char* bytes, std::size_t size);
std::string sha256_hex(const unsigned char* bytes, std::size_t size);
inline std::string sha256_hex(const std::vector<unsigned char>& bytes) { return sha256_hex(bytes.data(), bytes.size()); }
// The current time, UTC, ISO 8601 to the second.
std::string utc_now();

}  // namespace runs
