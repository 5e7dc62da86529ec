// The runs site's logic without a network or a database: names, the board's
// places, the limit per address, publishing over a store and a verifier of
// the test's own, and the router as a plain function of the request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <condition_variable>
#include <future>

#include "server/http/router.h"
#include "server/runs/publications.h"
#include "server/runs/names.h"
#include "server/runs/rate_limit.h"
#include "server/runs/service.h"
#include "server/store/open_store.h"

#include <sqlite3.h>

namespace {

using runs::Refusal;

TEST(Names, TrimmedAndChecked)
{
    // Some literals are cut in two, as in "a\x01" "b", because a hex escape takes every hex digit
    // that follows it: written in one piece, the b would become part of the escape.
    const struct {
        std::string given;
        std::optional<std::string> kept;  // none: refused
    } cases[] = {
        {"Ada", "Ada"},
        {"  Zoë 🚀 \t", "Zoë 🚀"},
        {std::string(32, 'x'), std::string(32, 'x')},
        {"日本語のなまえ", "日本語のなまえ"},
        {"<script>", "<script>"},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {std::string(33, 'x'), std::nullopt},
        {"a\x01" "b", std::nullopt},
        {"a\x7f", std::nullopt},
        {"a\xc2\x85", std::nullopt},       // U+0085, a C1 control
        {"caf\xe9", std::nullopt},         // Latin-1, not UTF-8
        {"\xc0\xaf", std::nullopt},        // an overlong '/'
        {"\xed\xa0\x80", std::nullopt},    // a surrogate
        {"\xf4\x90\x80\x80", std::nullopt},// past U+10FFFF
        {"ab\xe2\x82", std::nullopt},      // cut inside a character
        {"\xc2\xa0\xc2\xa0", std::nullopt},      // no-break spaces alone
        {"\xe2\x80\x8b\xe2\x80\x8d", std::nullopt},// zero-width space and joiner alone
        {"\xe3\x80\x80", std::nullopt},          // an ideographic space alone
        {"exe.nur\xe2\x80\xae", std::nullopt},   // U+202E, right-to-left override
        {"a\xe2\x81\xa6" "b", std::nullopt},        // U+2066, left-to-right isolate
        {"a\xe2\x80\x8f" "b", std::nullopt},        // U+200F, right-to-left mark
        {"\xc2\xa0" "Ada\xe3\x80\x80", "Ada"},          // no-break and ideographic spaces trimmed
        {"A\xc2\xa0\xc2\xa0" "da", "A\xc2\xa0\xc2\xa0" "da"},  // and kept inside
        {"\xe2\xa0\x80", std::nullopt},             // U+2800, the braille blank, alone
        {"\xe3\x85\xa4\xe1\x85\x9f", std::nullopt},   // Hangul fillers alone
        {"\xcc\xa3", std::nullopt},                  // a combining mark alone
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},  // Hebrew is fine
    };
    for (const auto& c : cases) {
        // The kept text is compared with what is left after trimming, so an accepted name must
        // also come back otherwise unchanged.
        if (c.kept) {
            EXPECT_EQ(runs::checked_name(c.given).text(), *c.kept) << c.given;
        } else {
            EXPECT_THROW(runs::checked_name(c.given), Refusal) << c.given;
        }
    }
    // 32 characters, not 32 bytes.
    std::string rockets;
    // A rocket takes four bytes in UTF-8, so this name is 128 bytes long and still allowed, while
    // one more character of a single byte is refused.
    for (int i = 0; i < 32; ++i)
        rockets += "🚀";
    EXPECT_EQ(runs::checked_name(rockets).text(), rockets);
    EXPECT_THROW(runs::checked_name(rockets + "!"), Refusal);
}

TEST(Names, LookalikesAreOneName)
{
    // Two names are one when their skeletons are equal. The last rows keep the folding from going
    // too far: a space inside a name still counts, though a run of them counts as one and those at
    // the ends not at all.
    const struct {
        const char* one;
        const char* other;
        bool same;
    } cases[] = {
        {"Ada", "ADA", true},
        {"Ada", "\xd0\x90" "da", true},                // a Cyrillic А
        {"Ada", "\xce\x91" "da", true},                // a Greek Alpha
        {"ada", "\xce\xb1" "da", true},                // a Greek alpha
        {"Ada", "A\xe2\x80\x8d" "da", true},          // a zero-width joiner inside
        {"Ada", "\xef\xbc\xa1\xef\xbd\x84\xef\xbd\x81", true},  // full-width letters (NFKC)
        {"fix", "\xef\xac\x81" "x", true},            // the fi ligature (NFKC)
        {"Straße", "STRASSE", true},                   // case folding
        {"lda", "1da", true},
        {"Oscar", "0scar", true},
        {"Ada", "Ada\xc2\xa0", true},                // no-break spaces
        {"Ada", "\xc2\xa0" "Ada", true},
        {"Ada", "Ada\xc2\xa0\xc2\xa0", true},
        {"Ada", "Ada\xe2\xa0\x80", true},            // the braille blank
        {"Ada", "Ada\xe3\x85\xa4", true},            // the Hangul filler
        {"A da", "A  da", true},                       // a run of spaces is one
        {"A da", "A\xe2\x80\x83\xe3\x80\x80" "da", true},  // an em and an ideographic space
        {"Ada", "Ada\xcc\xa3", true},                // a dot below
        {"Ada", "Ad\xcc\xb1" "a", true},             // a macron below
        {"Bob", "Bób", true},                          // accented and plain are one name
        {"Zoë", "Zoe", true},
        {"Ada", "A da", false},
        {"Ada", "Adam", false},
        {"Ada", "Ida", false},
        {"日本", "日本語", false},
    };
    // Compares the equality with the flag, so a pair that is wrongly merged fails just as one that
    // is wrongly kept apart.
    for (const auto& c : cases)
        EXPECT_EQ(runs::name_skeleton(c.one) == runs::name_skeleton(c.other), c.same) << c.one << " and " << c.other;
}

TEST(Names, KeysAreRandomAndKeptOnlyAsHashes)
{
    const std::string key = runs::new_name_key();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(key, runs::new_name_key());
    const std::string hash = runs::name_key_hash(key);
    // The hash is what gets stored, so the key must not be readable in it.
    EXPECT_EQ(hash.find(key), std::string::npos);
    EXPECT_TRUE(runs::same_key_hash(hash, runs::name_key_hash(key)));
    // The near misses are a key one character short and one too long. The hash itself is tried as
    // a key as well: whoever reads the stored hash must not be able to publish with it.
    for (const std::string& wrong : {std::string(), key.substr(1), key + "0", hash, std::string(32, '0')})
        EXPECT_FALSE(runs::same_key_hash(hash, runs::name_key_hash(wrong))) << wrong;
    // No key at all matches nothing, not even no key.
    EXPECT_FALSE(runs::same_key_hash("", ""));
}

TEST(BoardPlaces, RoundTripAndRefuseTheRest)
{
    // The second cursor has no goal tick and the third has goal tick 0. Both must survive the trip
    // through text, so "none" may not be written as a zero.
    for (const runs::Cursor cursor : {runs::Cursor{578, 12}, runs::Cursor{std::nullopt, 99}, runs::Cursor{0, 0}}) {
        const auto back = runs::cursor_from(runs::cursor_text(cursor));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->goal_tick, cursor.goal_tick);
        EXPECT_EQ(back->id, cursor.id);
    }
    // The long numbers lie at the edges of 64 bits: 9223372036854775808 is one more than a signed
    // value holds, and 18446744073709551616 is 2^64, which would wrap to 0 if overflow went
    // unnoticed. "g01-2" is refused so that a place has one spelling only.
    for (const char* text : {"", "g", "g5", "g5-", "g-5-1", "n", "n1x", "x1", "g1-2-3", "n 1", "g01-2",
                             "g9223372036854775808-1", "n9223372036854775808", "g18446744073709551616-1"})
        EXPECT_FALSE(runs::cursor_from(text)) << text;
}

TEST(Allowance, RefillsEvenlyOverThePeriod)
{
    // Three a minute means one back every 20 s. take() returns nothing when it grants, and
    // otherwise the seconds to wait, so EXPECT_FALSE below reads as "granted".
    runs::Allowance limit(3, std::chrono::minutes(1));
    // The time is handed to the allowance with each call, so the test moves the clock by adding to
    // this value and never has to sleep.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(limit.take("10.0.0.1", 1, start));
    EXPECT_EQ(limit.take("10.0.0.1", 1, start), 20u);  // one back every 20 s
    EXPECT_FALSE(limit.take("10.0.0.2", 1, start));    // another address has its own
    // After 15 s three quarters of a unit are back, and the missing quarter takes 5 s more.
    EXPECT_EQ(limit.take("10.0.0.1", 1, start + std::chrono::seconds(15)), 5u);
    // Granted at exactly 20 s, so the two refusals before it cost nothing. The next call at the
    // same instant finds the unit spent.
    EXPECT_FALSE(limit.take("10.0.0.1", 1, start + std::chrono::seconds(20)));
    EXPECT_TRUE(limit.take("10.0.0.1", 1, start + std::chrono::seconds(20)));
    // An amount of zero turns the limit off; it does not mean that nothing is allowed.
    runs::Allowance none(0, std::chrono::minutes(1));
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(none.take("10.0.0.1", 1, start));
}

TEST(Allowance, ChargedPastZeroWaitsUntilPaidBack)
{
    // An hour's 600 s of replay: 10 s back a minute.
    runs::Allowance replay(600, std::chrono::hours(1));
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Taking 0 spends nothing and only asks whether the address may go on. The cost of a replay is
    // charged afterwards, when it is known.
    EXPECT_FALSE(replay.take("a", 0, start));
    // The charge is not cut off at zero: 600 - 630 leaves a debt of 30 s. At 10 s a minute, or 1 s
    // every 6 s, that is paid back after 180 s, and the balance must be above zero, hence 181.
    replay.charge("a", 630, start);
    EXPECT_EQ(replay.take("a", 0, start), 181u);  // owing 30 s, nothing left until past 180 s
    EXPECT_TRUE(replay.take("a", 0, start + std::chrono::seconds(179)));
    EXPECT_FALSE(replay.take("a", 0, start + std::chrono::seconds(181)));
    EXPECT_FALSE(replay.take("b", 0, start));
}

// Past 10,000 addresses the full balances are forgotten, and only they: a
// drained address is not served again at once, and the table shrinks.
TEST(Allowance, PruningForgetsOnlyFullBalances)
{
    runs::Allowance limit(2, std::chrono::minutes(1));
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Takes both units at once, so this address has nothing left when the table grows past its
    // bound.
    EXPECT_FALSE(limit.take("drained", 2, start));
    // Each of these addresses spends one of its two units, so none is full and none may be
    // forgotten, though there are more than 10,000 of them.
    for (int i = 0; i < 10050; ++i)
        limit.take("10.1." + std::to_string(i), 1, start + std::chrono::seconds(1));
    // Two seconds bring back only 2/30 of a unit. Had the address been forgotten it would have
    // started again with two and been served.
    EXPECT_TRUE(limit.take("drained", 1, start + std::chrono::seconds(2)));
    EXPECT_GT(limit.addresses(), 10000u);
    // A period later every balance is full: the next address finds them forgotten.
    EXPECT_FALSE(limit.take("late", 1, start + std::chrono::minutes(2)));
    // Two minutes refill any balance here, as a unit takes 30 s and two are the most. What remains
    // is the address that has just taken one.
    EXPECT_EQ(limit.addresses(), 1u);
}

TEST(Addresses, RangesAndClients)
{
    // An IPv4 address may also arrive written as IPv6, with ::ffff: in front, and must match the
    // same ranges. Text that is no address lies in no range and is not an error.
    const struct {
        const char* range;
        const char* address;
        bool inside;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},          {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},         {"10.0.0.0/8", "10.200.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},         {"10.1.0.0/16", "::ffff:10.1.9.9", true},
        {"2001:db8::/32", "2001:db8:5::1", true},  {"2001:db8::/32", "2001:db9::1", false},
        {"::1", "::1", true},                      {"::1", "127.0.0.1", false},
        {"0.0.0.0/0", "192.0.2.7", true},          {"10.0.0.0/8", "not an address", false},
    };
    for (const auto& c : cases) {
        const auto range = runs::AddressRange::parse(c.range);
        ASSERT_TRUE(range) << c.range;
        EXPECT_EQ(range->contains(c.address), c.inside) << c.range << " " << c.address;
    }
    // A prefix may have at most 32 bits for IPv4 and 128 for IPv6. Host names are refused and not
    // looked up.
    for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "example.org", "10.0.0.0/8/8"})
        EXPECT_FALSE(runs::AddressRange::parse(bad)) << bad;
    EXPECT_EQ(runs::client_key("::ffff:192.0.2.7"), "192.0.2.7");
    // IPv6 clients are counted by their /64, since one subscriber commonly holds all of it and
    // could otherwise take a new address for each request. The two addresses here differ only in
    // the lower half and get one key.
    EXPECT_EQ(runs::client_key("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(runs::client_key("2001:db8:1:2:bbbb::9"), "2001:db8:1:2::/64");
    EXPECT_NE(runs::client_key("2001:db8:1:3::1"), "2001:db8:1:2::/64");
}

// A store in memory, as the databases behave.
class MemoryStore final : public runs::Store {
public:
    // The lock is held from the check of the owner to the storing of the run, so two publishers
    // cannot both claim a name. The order matters: failure first, then ownership, then the claim,
    // then the search for a kept recording.
    runs::Added add(const runs::Run& run, const std::vector<unsigned char>& recording, const runs::NameClaim& claim,
                    const std::function<bool(const std::string&)>& may_publish) override
    {
        std::lock_guard lock(mutex_);
        // Throws before anything is changed, so a failed add leaves neither a name nor a run
        // behind.
        if (failing_adds > 0) {
            --failing_adds;
            throw runs::StoreError("the database is away");
        }
        runs::Added added;
        const auto owner = names_.find(claim.skeleton);
        // A name owned under a key that may not publish adds nothing. If the recording is already
        // kept, its run is returned all the same; only an unknown recording counts as refused.
        if (owner != names_.end() && !may_publish(owner->second.key_hash)) {
            const auto kept = find_recording(run.sha256);
            added.run = kept.value_or(runs::Run{});
            added.refused = !kept;
            return added;
        }
        // The name is claimed before the recording is looked up, so a new name sent with a known
        // recording is claimed even though no run is created.
        if (owner == names_.end()) {
            names_[claim.skeleton] = {claim.shown, claim.key_hash};
            added.claimed = true;
        }
        // The run kept first wins, with the name it was published under.
        if (auto kept = find_recording(run.sha256)) {
            added.run = *kept;
            return added;
        }
        runs::Run stored = run;
        // Ids count from 1 in the order of adding, and no run is ever removed, so run `id` is at
        // runs_[id - 1]. find() and set_verdict() rely on this.
        stored.id = static_cast<std::int64_t>(runs_.size()) + 1;
        runs_.push_back(stored);
        recordings_[run.sha256] = recording;
        added.run = stored;
        added.created = true;
        return added;
    }
    std::optional<runs::NameOwner> name_owner(const std::string& skeleton) override
    {
        std::lock_guard lock(mutex_);
        const auto found = names_.find(skeleton);
        return found == names_.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<runs::Block> blocks(std::int64_t now) override
    {
        std::lock_guard lock(mutex_);
        std::vector<runs::Block> in_force;
        // A block is over at the very moment of its `until`, as the comparison is strict.
        std::copy_if(blocks_.begin(), blocks_.end(), std::back_inserter(in_force), [&](const auto& b) { return b.until > now; });
        return in_force;
    }
    void add_report(const runs::Report& report) override
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(report);
    }
    std::vector<runs::BestTime> best_per_world(const std::string&) override { return {}; }
    std::optional<runs::Run> find(std::int64_t id) override
    {
        std::lock_guard lock(mutex_);
        // The range is checked before the index is used, so 0, negative and too large ids give
        // none.
        return id >= 1 && id <= static_cast<std::int64_t>(runs_.size()) ? std::optional(runs_[id - 1]) : std::nullopt;
    }
    std::optional<runs::Run> find_recording(const std::string& sha256) override
    {
        std::lock_guard lock(mutex_);
        for (const auto& run : runs_)
            if (run.sha256 == sha256)
                return run;
        return std::nullopt;
    }
    std::optional<std::vector<unsigned char>> recording(const std::string& sha256) override
    {
        std::lock_guard lock(mutex_);
        const auto found = recordings_.find(sha256);
        return found == recordings_.end() ? std::nullopt : std::optional(found->second);
    }
    // The filter and the cursor are ignored: this store lists runs in the order they were added,
    // whatever was asked for. Tests of filters and places need the SQLite store.
    std::vector<runs::Run> board(const runs::Filter&, const std::optional<runs::Cursor>&, std::size_t limit) override
    {
        std::lock_guard lock(mutex_);
        std::vector<runs::Run> listed;
        std::copy_if(runs_.begin(), runs_.end(), std::back_inserter(listed), [](const auto& r) { return r.in_sync; });
        // Cuts the list to the limit; a shorter list keeps its length.
        listed.resize(std::min(listed.size(), limit));
        return listed;
    }
    std::vector<runs::Run> verified_by_other(const std::string& version, std::int64_t after, std::size_t limit) override
    {
        std::lock_guard lock(mutex_);
        std::vector<runs::Run> other;
        // Versions are compared as text for being different, not for being older, so runs judged
        // by a newer version are handed out as well. Leaving those alone is up to the service.
        for (const auto& run : runs_)
            if (run.verified_by != version && run.id > after && other.size() < limit)
                other.push_back(run);
        return other;
    }
    bool claim(std::int64_t id, std::int64_t until, std::int64_t now) override
    {
        std::lock_guard lock(mutex_);
        // A run that was never claimed gets an entry of 0 here, which lies before any present
        // time, so its first claim succeeds. A claim still holds at the exact time it runs out.
        std::int64_t& held = claimed_until[id];
        if (held >= now)
            return false;
        held = until;
        return true;
    }
    void set_verdict(std::int64_t id, bool in_sync, const std::string& verdict, const std::string& version) override
    {
        // The id must be that of a stored run; it is used as an index without a check.
        std::lock_guard lock(mutex_);
        runs_[id - 1].in_sync = in_sync;
        runs_[id - 1].verdict = verdict;
        runs_[id - 1].verified_by = version;
    }

    std::vector<runs::Run> runs_;
    std::map<std::string, std::vector<unsigned char>> recordings_;
    std::map<std::string, runs::NameOwner> names_;
    std::vector<runs::Block> blocks_;
    std::vector<runs::Report> reports_;
    std::map<std::int64_t, std::int64_t> claimed_until;
    // The next adds that fail, as a database that went away fails them.
    int failing_adds = 0;

private:
    // Recursive because add() holds it while it calls find_recording(), which locks it again. With
    // a plain mutex that second lock by the same thread would not be allowed.
    std::recursive_mutex mutex_;
};

// Judges by the first byte: 'S' in sync (the goal in tick 578 if the second
// is 'G'), 'Z' in sync but no tick, 'O' out of sync, 'F' a failed replay,
// 'W' in sync once let go (see let_go), anything else unreadable.
class ScriptedVerifier final : public runs::Verifier {
public:
    runs::Verification verify(const std::vector<unsigned char>& recording) override
    {
        // An empty recording gives 0, which matches no letter and so ends as unreadable.
        const char first = recording.empty() ? 0 : static_cast<char>(recording[0]);
        bool cut_short = false;
        {
            // Guards the counters and the gate. Waiting at the gate releases the mutex, so other
            // threads can be counted while a 'W' is held; the verdict is built after the lock is
            // gone.
            std::unique_lock lock(mutex_);
            ++calls;
            ++running;
            // A recording counts as running while it waits at the gate. An 'S' passes through
            // while a 'W' is held and still raises this to 2.
            most_at_once = std::max(most_at_once, running);
            // Permits are counted, so one given before the recording arrives is not lost: the wait
            // then ends at once.
            if (first == 'W')
                gate_.wait(lock, [&] { return let_go_ > 0 || cancelled_; });
            // Each 'W' uses up one permit, unless it was cancelled. Without this a single
            // let_go(1) would open the gate for all of them.
            if (first == 'W' && !cancelled_)
                --let_go_;
            cut_short = first == 'W' && cancelled_;
            --running;
        }
        runs::Verification v;
        // A cancelled wait is tested first, or its 'W' would pass for a recording in sync.
        v.outcome = cut_short                                      ? runs::Verification::Outcome::Failed
                    : first == 'S' || first == 'W' || first == 'Z' ? runs::Verification::Outcome::InSync
                    : first == 'O'                                 ? runs::Verification::Outcome::OutOfSync
                    : first == 'F'                                 ? runs::Verification::Outcome::Failed
                                                                   : runs::Verification::Outcome::Unreadable;
        v.message = v.outcome == runs::Verification::Outcome::InSync ? "in sync: 600 ticks"
                    : first == 'O'                                    ? "out of sync from tick 7 of 600"
                                                                      : "no";
        v.ticks = first == 'Z' ? 0 : 600;
        // Looks at the second byte whatever the first one is, so a goal can be reported beside any
        // outcome.
        if (recording.size() > 1 && recording[1] == 'G')
            v.goal_tick = 578;
        v.system = runs::System::Web;
        v.ended = true;
        return v;
    }
    // There is no way back from this: every later 'W' given to this verifier fails without
    // waiting. A test that starts a server again needs a new verifier.
    void cancel_all() override
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        gate_.notify_all();
    }
    // Lets `n` waiting 'W' recordings through.
    void let_go(int n)
    {
        // All the waiting threads are woken, since they share one condition. Each looks at the
        // permits again under the lock, and those that find none go back to waiting.
        std::lock_guard lock(mutex_);
        let_go_ += n;
        gate_.notify_all();
    }
    int running_now()
    {
        std::lock_guard lock(mutex_);
        return running;
    }
    int calls = 0;
    int running = 0;
    int most_at_once = 0;

private:
    std::mutex mutex_;
    std::condition_variable gate_;
    int let_go_ = 0;
    bool cancelled_ = false;
};

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct ServiceTest : ::testing::Test {
    MemoryStore store;
    ScriptedVerifier verifier;
    // Built after the store and the verifier it refers to, so their order above must stay. The
    // limit of 16 is in bytes, which keeps an oversized recording short, and the clock always
    // gives the same date.
    runs::Service service{store, verifier, "v2", 16, [] { return std::string("2026-12-16T12:00:00Z"); }};

    // Publishes as the name's owner would, with the key it made for its first publication.
    runs::Published publish(const std::string& name, const std::string& recording, const std::string& address = "192.0.2.1")
    {
        const runs::Name checked = runs::checked_name(name);
        // Keys are looked up by skeleton, so "Ada" and "ADA" publish with the same one. A name not
        // seen before gets a new key.
        const std::string key = keys.count(checked.skeleton()) ? keys[checked.skeleton()] : runs::new_name_key();
        runs::Published published = service.publish({checked, runs::name_key_hash(key), address}, bytes(recording));
        // The key is remembered only if the publication claimed the name. After a failed one, the
        // next attempt makes another key.
        if (published.claimed)
            keys[checked.skeleton()] = key;
        return published;
    }
    std::map<std::string, std::string> keys;
    // Only a Refusal is caught; other exceptions reach the test. The kind returned after an
    // unexpected success is there to return something, as the failure has already been recorded.
    Refusal::Kind refused(const std::string& name, const std::string& recording)
    {
        try {
            publish(name, recording);
        } catch (const Refusal& refusal) {
            return refusal.kind;
        }
        ADD_FAILURE() << "published: " << recording;
        return Refusal::Kind::NotFound;
    }
};

TEST_F(ServiceTest, PublishesWhatPlaysInSyncOnce)
{
    const runs::Published first = publish(" Ada ", "SG one");
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.run.name, "Ada");
    EXPECT_EQ(first.run.goal_tick, 578u);
    EXPECT_EQ(first.run.system, runs::System::Web);
    EXPECT_EQ(first.run.verified_by, "v2");
    EXPECT_EQ(first.run.sha256, runs::sha256_hex(bytes("SG one")));
    // The same bytes again are the same run, not replayed again.
    const runs::Published again = publish("Bob", "SG one");
    // Another publisher sending known bytes is given the run as it was first published, with Ada's
    // name on it.
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.run.id, first.run.id);
    EXPECT_EQ(again.run.name, "Ada");
    EXPECT_EQ(verifier.calls, 1);
    EXPECT_EQ(service.recording(service.run(first.run.id)), bytes("SG one"));
}

TEST_F(ServiceTest, ANameIsItsFirstPublishersAndTheirKeysAlone)
{
    const runs::Published first = publish("Ada", "S first");
    ASSERT_TRUE(first.claimed);
    // The map is keyed by the skeleton, which is the name folded to lower case.
    const std::string key = keys.at("ada");
    // The store keeps its hash, never the key.
    EXPECT_TRUE(runs::same_key_hash(store.names_.at("ada").key_hash, runs::name_key_hash(key)));
    EXPECT_EQ(store.names_.at("ada").key_hash.find(key), std::string::npos);
    // Strangers try new keys under the name, another case of it and a Cyrillic lookalike, then the
    // owner's key with its last character changed, and last no key at all.
    const struct {
        const char* name;
        std::string key;
    } strangers[] = {{"Ada", runs::new_name_key()}, {"ADA", runs::new_name_key()}, {"\xd0\x90" "da", runs::new_name_key()},
                     {"Ada", key.substr(0, 31) + "x"}, {"Ada", ""}};
    for (const auto& stranger : strangers) {
        try {
            // No key is passed on as an empty hash and not as the hash of an empty text, because
            // that is how a missing key must be recognised and refused.
            service.publish({runs::checked_name(stranger.name), stranger.key.empty() ? "" : runs::name_key_hash(stranger.key),
                             "192.0.2.9"},
                            bytes("S stranger"));
            ADD_FAILURE() << "published under " << stranger.name;
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.kind, Refusal::Kind::Forbidden);
            // The message names the spelling the stranger used, not the one the owner claimed.
            EXPECT_EQ(std::string(refusal.what()),
                      std::string("the name ") + stranger.name + " is taken: publish with its key, or under another name");
        }
    }
    EXPECT_EQ(verifier.calls, 1) << "a stranger's recording was replayed";
    // The owner publishes under any of its forms, claiming nothing anew.
    const runs::Published second =
        service.publish({runs::checked_name("ADA"), runs::name_key_hash(key), "192.0.2.9"}, bytes("S second"));
    EXPECT_TRUE(second.created);
    EXPECT_FALSE(second.claimed);
    // The run shows the name as typed this time, while its owner is the skeleton shared by all the
    // spellings.
    EXPECT_EQ(second.run.name, "ADA");
    EXPECT_EQ(second.run.owner, "ada");
}

TEST_F(ServiceTest, ABlockedRangeNeitherPublishesNorReports)
{
    const auto run = publish("Ada", "S kept").run;
    // The first block practically never ends. The second ended at time 0, so its address must be
    // able to publish again.
    store.blocks_ = {{"198.51.100.0/24", std::numeric_limits<std::int64_t>::max(), "a flood of fakes"},
                     {"203.0.113.7", 0, "long over"}};
    try {
        publish("Bob", "S blocked", "198.51.100.77");
        ADD_FAILURE() << "published from a blocked range";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.kind, Refusal::Kind::Forbidden);
        EXPECT_EQ(std::string(refusal.what()), "publishing from here is blocked by this site: a flood of fakes");
    }
    EXPECT_THROW(service.report(run.id, "other", "", "198.51.100.1", "198.51.100.1"), Refusal);
    // Still the one replay from before the block: the address is judged before any work is spent
    // on the recording.
    EXPECT_EQ(verifier.calls, 1);
    EXPECT_TRUE(publish("Cy", "S from elsewhere", "203.0.113.7").created);
}

TEST_F(ServiceTest, ReportsAreCheckedAndLimitedPerAddress)
{
    const auto run = publish("Ada", "S kept").run;
    // 200 is the longest note allowed. The third one reaches it in bytes with a two-byte letter in
    // the middle: 100 + 2 + 98. The last run id was never given out.
    const struct {
        std::int64_t run;
        std::string reason;
        std::string note;
        std::optional<Refusal::Kind> refused;
    } cases[] = {
        {run.id, "offensive name", "", std::nullopt},
        {run.id, "not a real run", std::string(200, 'x'), std::nullopt},
        {run.id, "other", std::string(100, 'x') + std::string(100, 'x').replace(0, 2, "é"), std::nullopt},
        {run.id, "spam", "", Refusal::Kind::BadQuery},
        {run.id, "other", std::string(201, 'x'), Refusal::Kind::BadQuery},
        {run.id, "other", "caf\xe9", Refusal::Kind::BadQuery},
        {run.id + 1, "other", "", Refusal::Kind::NotFound},
    };
    for (const auto& c : cases) {
        std::optional<Refusal::Kind> refused;
        try {
            service.report(c.run, c.reason, c.note, "192.0.2.5", "192.0.2.5");
        } catch (const Refusal& refusal) {
            refused = refusal.kind;
        }
        EXPECT_EQ(refused, c.refused) << c.reason << " / " << c.note.size();
    }
    EXPECT_EQ(store.reports_.size(), 3u);
    // Three of the cases were kept, so these seven make ten, the most for one address in an hour.
    // All seven must pass, which shows that the four refused cases used up nothing.
    for (int i = 3; i < 10; ++i)
        service.report(run.id, "other", "", "192.0.2.5", "192.0.2.5");
    try {
        service.report(run.id, "other", "", "192.0.2.5", "192.0.2.5");
        ADD_FAILURE() << "an eleventh report within the hour";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.kind, Refusal::Kind::TooMany);
        EXPECT_TRUE(refusal.retry_after);
    }
    // The limit belongs to the address, so a neighbour is still heard: ten reports and one make
    // the eleven counted below.
    service.report(run.id, "other", "", "192.0.2.6", "192.0.2.6");
    EXPECT_EQ(store.reports_.size(), 11u);
}

TEST_F(ServiceTest, RefusesAndKeepsNothing)
{
    EXPECT_EQ(refused("Ada", "O"), Refusal::Kind::OutOfSync);
    EXPECT_EQ(refused("Ada", "junk"), Refusal::Kind::Unreadable);
    EXPECT_EQ(refused("Ada", "F"), Refusal::Kind::Unverifiable);
    EXPECT_EQ(refused("Ada", "Z"), Refusal::Kind::NoTicks);
    EXPECT_EQ(refused("", "S"), Refusal::Kind::BadName);
    // Taken after the replays of the cases above, so that the next check sees whether the
    // oversized recording caused one more.
    const int replays = verifier.calls;
    // 17 bytes, one over the service's limit. The first letter would be judged in sync, so only
    // the size can be the reason for refusing it.
    EXPECT_EQ(refused("Ada", "S" + std::string(16, 'x')), Refusal::Kind::TooLarge);
    EXPECT_EQ(verifier.calls, replays) << "a recording over the limit was replayed";
    EXPECT_TRUE(store.runs_.empty());
    // The first run stored would have had id 1.
    EXPECT_THROW(service.run(1), Refusal);
}

TEST_F(ServiceTest, AVerdictWhoseKeepingFailedIsNotReplayedAgain)
{
    store.failing_adds = 1;
    // The database's failure reaches the publisher as what it is and not as a refusal, so the same
    // recording may be sent again.
    EXPECT_THROW(publish("Ada", "S outage"), runs::StoreError);
    EXPECT_EQ(verifier.calls, 1);
    // The store works again and keeps the run, using the verdict from the first attempt: the count
    // of replays stays at 1.
    const runs::Published later = publish("Ada", "S outage");
    EXPECT_TRUE(later.created);
    EXPECT_EQ(verifier.calls, 1) << "the verdict was thrown away with the failed keeping";
}

TEST_F(ServiceTest, JudgesAgainWhatAnOlderVersionJudged)
{
    // A second service on the same store and verifier, differing in its version. The runs are
    // published through the fixture's service and judged again through this one.
    runs::Service upgraded{store, verifier, "bitrot-server 1.2.0", 16, [] { return std::string("2026-12-16T12:00:00Z"); }};
    std::vector<runs::Run> kept;
    for (int i = 0; i < 40; ++i)
        kept.push_back(publish("Ada", "S kept " + std::to_string(i)).run);
    const auto parts = publish("Bob", "S parts").run;
    const auto fails = publish("Cy", "S fails").run;
    const auto newer = publish("Di", "S newer").run;
    const auto claimed = publish("Ed", "S claimed").run;
    for (auto& run : store.runs_)
        run.verified_by = "bitrot-server 1.1.9";
    // As text 1.10.0 sorts before 1.2.0, but by number it is the later version. Comparing versions
    // as strings would judge this run again.
    store.runs_[newer.id - 1].verified_by = "bitrot-server 1.10.0";
    // Another server is judging this one now.
    store.claimed_until[claimed.id] = std::numeric_limits<std::int64_t>::max();
    // This version's replay parts from one and fails on another.
    store.recordings_[parts.sha256] = bytes("O");
    // Only the stored bytes are exchanged; the runs keep their hashes. What was in sync when
    // published now replays with another result, as under a changed game.
    store.recordings_[fails.sha256] = bytes("F");
    const int replays = verifier.calls;
    EXPECT_EQ(upgraded.judge_again(), 1u);
    // 40 + 1 + 1 = 42 of the 44 runs. The newer one and the claimed one must not reach the
    // verifier at all.
    EXPECT_EQ(verifier.calls - replays, 42) << "the kept runs, the one that parts and the one that fails";
    EXPECT_TRUE(upgraded.run(kept.back().id).in_sync);
    EXPECT_EQ(upgraded.run(kept.back().id).verified_by, "bitrot-server 1.2.0");
    // The run stays in the store and can still be fetched by its id; only its verdict changes, and
    // that takes it off the board.
    EXPECT_FALSE(upgraded.run(parts.id).in_sync);
    EXPECT_EQ(upgraded.run(parts.id).verdict, "out of sync from tick 7 of 600");
    EXPECT_EQ(upgraded.run(fails.id).verified_by, "bitrot-server 1.1.9") << "a failed replay gave a verdict";
    EXPECT_EQ(upgraded.run(newer.id).verified_by, "bitrot-server 1.10.0") << "an older version judged a newer one's run";
    EXPECT_EQ(upgraded.run(claimed.id).verified_by, "bitrot-server 1.1.9") << "a run another server claimed";
    // Nothing is left to do even though the failed and the claimed run still carry the old
    // version. A pass that kept reporting them as work would be repeated without end.
    EXPECT_FALSE(upgraded.judge_again_some()) << "a second pass found more to do";
}

TEST_F(ServiceTest, BoardPagesOfFifty)
{
    // One run more than a page holds, so that there is a next page to point to.
    for (int i = 0; i < 51; ++i)
        publish("Ada", "S" + std::to_string(i));
    const runs::Page page = service.board({}, std::nullopt);
    ASSERT_EQ(page.runs.size(), runs::kPageSize);
    ASSERT_TRUE(page.next);
    // The place handed out is that of the last run listed, and the next page goes on after it.
    EXPECT_EQ(page.next->id, page.runs.back().id);
}

// The site on a real SQLite file: the publication queue, shared by every
// process that opens the file, and the router over it.
struct SiteTest : ::testing::Test {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("bitrot-site-" + std::to_string(getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is made inside this initialiser because members are set up in the order they are
    // declared, and the store on the next line needs the folder to exist when it opens the file.
    std::string file = (std::filesystem::create_directories(folder), (folder / "runs.sqlite").string());
    std::unique_ptr<store::SqlStore> store = store::open_sqlite(file);
    ScriptedVerifier verifier;
    runs::Service service{*store, verifier, "v2", 16, [] { return std::string("2026-12-16T12:00:00Z"); }};
    int sent = 0;

    void TearDown() override { std::filesystem::remove_all(folder); }

    static runs::QueueSettings settings()
    {
        runs::QueueSettings queue;
        // Two being verified and three waiting make five places in all, the number the admission
        // test fills.
        queue.workers = 2;
        queue.waiting = 3;
        queue.per_address = 3;
        // Zero turns off the two budgets, so a test that does not set one is never refused for its
        // rate.
        queue.publish_per_minute = 0;
        queue.verify_seconds_per_hour = 0;
        // Short times let the tests see patience and leases run out within seconds. The poll must
        // stay well below the lease, or a lapsed claim would be noticed late.
        queue.store_patience = std::chrono::seconds(1);
        queue.lease = std::chrono::milliseconds(1500);
        queue.poll = std::chrono::milliseconds(100);
        return queue;
    }
    // A publication and its answer to come: none if there was none within `wait`.
    struct Sent {
        std::string id;
        // Shared, because get() on a plain future works once only, while answer() may be asked
        // about the same publication more than once and takes it as const.
        std::shared_future<std::optional<runs::Outcome>> answer;
    };
    Sent send(runs::Publications& queue, const std::string& address, const std::string& recording,
              std::chrono::milliseconds wait = std::chrono::seconds(60), const std::string& key = "")
    {
        // The promise is shared with the callback, which may run after this function has returned.
        // It also cannot be captured by value, as a std::function must be copyable and a promise
        // is not.
        auto answered = std::make_shared<std::promise<std::optional<runs::Outcome>>>();
        Sent sent_one{"", answered->get_future().share()};
        // Each under a name of its own: owning names is not what the queue is for.
        const runs::Publisher publisher{runs::checked_name("player " + std::to_string(++sent)),
                                        runs::name_key_hash(key.empty() ? runs::new_name_key() : key), address};
        // The upload is admitted first, as with a real request, and its admission is handed to
        // publish(). A refusal by either is thrown out of send().
        sent_one.id = queue.publish(queue.admit(address, recording.size()), publisher, address, bytes(recording), wait,
                                    [answered](const std::optional<runs::Outcome>& outcome) { answered->set_value(outcome); });
        return sent_one;
    }
    static std::optional<runs::Outcome> answer(const Sent& sent_one)
    {
        // Waits longer than the 60 s that send() gives the queue by default, so the queue's own
        // "no answer yet" arrives before the test gives up. Both come back as none, but only the
        // second is recorded as a failure.
        if (sent_one.answer.wait_for(std::chrono::seconds(90)) == std::future_status::ready)
            return sent_one.answer.get();
        ADD_FAILURE() << "not told within 90 s";
        return std::nullopt;
    }
    static bool published(const Sent& sent_one)
    {
        // True for a Published outcome whether or not it created a run; a refusal and a missing
        // answer both give false.
        const auto outcome = answer(sent_one);
        return outcome && std::holds_alternative<runs::Published>(*outcome);
    }
    // None means that the call went through. An admission made in the call and not stored is
    // dropped inside it, so asking this way does not keep a place.
    static std::optional<Refusal::Kind> refusal(const std::function<void()> admit)
    {
        try {
            admit();
        } catch (const Refusal& refusal) {
            return refusal.kind;
        }
        return std::nullopt;
    }
    void wait_running(int n)
    {
        // A deadline keeps a replay that never starts from hanging the test. The ASSERT below
        // leaves only this helper, so the test itself goes on after a failure.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (verifier.running_now() != n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(verifier.running_now(), n);
    }
    // Statements on the file from a connection of the test's own, as another process would.
    void on_the_file(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // The queue's own connections may be writing at that moment. SQLite then waits up to 10 s
        // for the lock instead of failing at once.
        sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // The message is allocated by SQLite and must be freed by it; when there was no error this
        // frees a null pointer, which does nothing.
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // Counts through the board, so a run out of sync would not be counted, and at most 1000 are.
    std::size_t runs_kept() { return store->board({}, std::nullopt, 1000).size(); }
};

using QueueTest = SiteTest;

TEST_F(QueueTest, OneAddressHoldsOneReplayAndOthersGoPastIt)
{
    runs::Publications queue(service, *store, settings());
    const auto first = send(queue, "flood", "W1");
    const auto second = send(queue, "flood", "W2");
    // Waits until the first replay holds its worker. Otherwise the later checks might pass only
    // because nothing had started yet.
    wait_running(1);
    // The flood's second waits though a worker is free; another address's run goes past it.
    const auto other = send(queue, "player", "S player");
    const auto answered = answer(other);
    ASSERT_TRUE(answered && std::holds_alternative<runs::Published>(*answered));
    EXPECT_TRUE(std::get<runs::Published>(*answered).created);
    // An empty answer means that the publication is known but still undecided.
    EXPECT_FALSE(queue.answer(second.id));
    // Two permits at once, but the second recording can use its own only after the first has
    // finished.
    verifier.let_go(2);
    EXPECT_TRUE(published(first));
    EXPECT_TRUE(published(second));
    // The held W1 and the player's run. Two from the flood side by side would not raise this
    // further, so it is the unanswered second above that shows the limit per address.
    EXPECT_EQ(verifier.most_at_once, 2);
}

TEST_F(QueueTest, AdmitsFromTheHeaderAlone)
{
    runs::Publications queue(service, *store, settings());
    // One byte over the service's limit of 16, refused on the announced size with no recording in
    // sight.
    EXPECT_EQ(refusal([&] { queue.admit("a", 17); }), Refusal::Kind::TooLarge);
    {
        // Uploads still being read count against their address.
        std::vector<runs::Admission> reading;
        for (int i = 0; i < 3; ++i)
            reading.push_back(queue.admit("e", 2));
        EXPECT_EQ(refusal([&] { queue.admit("e", 2); }), Refusal::Kind::TooMany);
    }
    std::vector<Sent> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(send(queue, "a", "W" + std::to_string(i)));
    // Refused for the address's own three places, while the site still has two of its five free; a
    // full site gives Busy instead.
    EXPECT_EQ(refusal([&] { queue.admit("a", 2); }), Refusal::Kind::TooMany);
    held.push_back(send(queue, "b", "W3"));
    // An upload still being read holds its place too.
    auto reading = queue.admit("c", 2);
    // Two verifying and three waiting fill it.
    EXPECT_EQ(refusal([&] { queue.admit("d", 2); }), Refusal::Kind::Busy);
    { auto given_back = std::move(reading); }
    // The place given back just above is free at once. The admission made here ends with the
    // lambda and leaves no trace.
    EXPECT_FALSE(refusal([&] { auto admitted = queue.admit("d", 2); }));
    // One permit for each 'W' sent: three from "a" and one from "b".
    verifier.let_go(4);
    for (const auto& publication : held)
        EXPECT_TRUE(published(publication));
}

TEST_F(QueueTest, AnAddressPastItsBudgetsWaits)
{
    auto limited = settings();
    // One second of replay an hour, so a single slow replay is enough to use it up.
    limited.verify_seconds_per_hour = 1;
    runs::Publications queue(service, *store, limited);
    const auto slow = send(queue, "a", "W slow");
    wait_running(1);
    // Held at the gate for 1.1 s, the replay takes longer than the whole budget of 1 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    verifier.let_go(1);
    // The replay itself is allowed to finish and is published. Its cost only stands in the way of
    // the address's next upload.
    EXPECT_TRUE(published(slow));
    EXPECT_EQ(refusal([&] { queue.admit("a", 2); }), Refusal::Kind::TooMany);
    EXPECT_FALSE(refusal([&] { auto admitted = queue.admit("b", 2); }));

    auto per_minute = settings();
    // This budget counts publications, not seconds, and the one for replay time is off in these
    // settings, so only the third admission can be refused.
    per_minute.publish_per_minute = 2;
    runs::Publications minute(service, *store, per_minute);
    EXPECT_TRUE(published(send(minute, "c", "S one")));
    EXPECT_TRUE(published(send(minute, "c", "S two")));
    try {
        minute.admit("c", 2);
        ADD_FAILURE() << "a third publication within the minute";
    } catch (const Refusal& refused) {
        EXPECT_EQ(refused.kind, Refusal::Kind::TooMany);
        // The wait must be a usable one: at least a second, and no longer than the minute the
        // budget covers.
        EXPECT_TRUE(refused.retry_after && *refused.retry_after >= 1 && *refused.retry_after <= 60);
    }
}

TEST_F(QueueTest, AVerifiedRunWaitsForTheDatabaseAndIsNotReplayedAgain)
{
    runs::Publications queue(service, *store, settings());
    // The trigger makes each insert into the runs table fail while the rest of the file still
    // works. The queue can thus go on with its uploads and claims and fails only at keeping the
    // run.
    on_the_file("CREATE TRIGGER away BEFORE INSERT ON runs BEGIN SELECT RAISE(ABORT, 'the disk is away'); END;");
    // With a wait of 0 the client is told at once that there is no verdict yet, and the upload
    // goes on without it.
    const auto kept_late = send(queue, "a", "S kept late", std::chrono::milliseconds(0));
    EXPECT_FALSE(answer(kept_late)) << "answered though nothing could be kept";
    // Past its patience its claim lapses; the upload stays the site's.
    std::this_thread::sleep_for(settings().store_patience + settings().lease + std::chrono::seconds(1));
    // By now 1 s of patience, 1.5 s of lease and 1 s more have passed. Still undecided is right:
    // an outage must not turn into a refusal.
    EXPECT_FALSE(queue.answer(kept_late.id));
    EXPECT_EQ(runs_kept(), 0u);
    on_the_file("DROP TRIGGER away;");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Which poll picks the upload up again is not known, so this asks until the answer is there or
    // a minute is over.
    while (!queue.answer(kept_late.id) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto outcome = queue.answer(kept_late.id);
    ASSERT_TRUE(outcome && std::holds_alternative<runs::Published>(*outcome));
    // The verdict outlived the lapsed claim, so taking the upload up again needed no second
    // replay.
    EXPECT_EQ(verifier.calls, 1) << "the verdict was thrown away with the failed keeping";
    EXPECT_EQ(runs_kept(), 1u);
}

TEST_F(QueueTest, AVerifierThatDiedLosesItsClaimAndStoresNothingAfter)
{
    auto none = settings();
    // Without workers the queue takes uploads in and passes answers on but verifies nothing, which
    // leaves the test to claim the upload by hand.
    none.workers = 0;
    runs::Publications front(service, *store, none);
    const auto upload = send(front, "a", "S orphan", std::chrono::seconds(60));
    // Milliseconds of the system clock, which processes on one machine share, as claims have to be
    // compared between them.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // A verifier elsewhere takes the upload and goes silent; past its lease another takes it.
    const auto dead = store->claim_upload(now(), now() + 300);
    ASSERT_TRUE(dead);
    EXPECT_FALSE(store->claim_upload(now(), now() + 300)) << "a claim held was taken again";
    // Longer than the lease of 300 ms, so the claim has lapsed without being given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto taken_over = store->claim_upload(now(), now() + 60'000);
    ASSERT_TRUE(taken_over) << "a lapsed claim was not taken over";
    // Each claim gets a higher token than the one before. That is how the store tells the present
    // holder from one that has lost the upload.
    EXPECT_GT(taken_over->token, dead->token);
    // The silent one comes back: its token is old, so nothing it says is kept.
    runs::KeptAnswer late;
    late.refusal = "out_of_sync";
    late.message = "late";
    // The id is right but the token is the first one's, so the answer is turned down.
    EXPECT_FALSE(store->finish({dead->upload.id, dead->token, 0, now()}, late));
    runs::Run run;
    run.name = "late";
    run.sha256 = runs::sha256_hex(bytes("S orphan"));
    run.verified_by = "v2";
    // The permission callback agrees to any key, so nothing but the lost claim can keep this run
    // out.
    const auto added = store->add_and_finish(run, bytes("S orphan"), {"late", "late", "hash", "now"},
                                             [](const std::string&) { return true; },
                                             {dead->upload.id, dead->token, 0, now()});
    EXPECT_TRUE(added.lost);
    EXPECT_EQ(runs_kept(), 0u) << "a lost claim kept a run";
    EXPECT_FALSE(front.answer(upload.id)) << "a lost claim's answer was kept";
    // The one holding it now dies too; verifiers here take it up once its lease has passed.
    store->extend_lease(taken_over->upload.id, taken_over->token, now() + 300);
    // The call above cut the 60 s lease down to 300 ms, so these workers can take the upload over
    // soon and well before the front stops waiting for its answer.
    runs::Publications verifying(service, *store, settings());
    EXPECT_TRUE(published(upload)) << "nobody took the upload up after its lease";
    // The two claims made by hand never reached the verifier; the one replay is the workers' own.
    EXPECT_EQ(verifier.calls, 1);
    EXPECT_EQ(runs_kept(), 1u);
}

TEST_F(QueueTest, AnyProcessAnswersAndTheSameUploadAgainIsTheSamePublication)
{
    // Two processes on one file: one takes uploads, the other verifies.
    auto none = settings();
    none.workers = 0;
    runs::Publications front(service, *store, none);
    // A connection and a service of its own, as a second process would have. The verifier is
    // shared, so its count covers both sides.
    auto other_store = store::open_sqlite(file);
    runs::Service other_service{*other_store, verifier, "v2", 16, [] { return std::string("2026-12-16T12:00:00Z"); }};
    runs::Publications worker(other_service, *other_store, settings());
    const std::string key = runs::new_name_key();
    const auto first = send(front, "a", "W once", std::chrono::seconds(60), key);
    wait_running(1);
    // Sent again after its answer was lost: the same publication, not a second.
    sent = 0;
    // With the counter back at 0 the name is "player 1" again, and the key, the address and the
    // bytes are the same too. With any other name this would be a different publication.
    const auto again = send(front, "a", "W once", std::chrono::seconds(60), key);
    EXPECT_EQ(again.id, first.id);
    // One permit is enough for both clients, since only one replay is waiting.
    verifier.let_go(1);
    EXPECT_TRUE(published(first)) << "the front was not told of the other's verdict";
    EXPECT_TRUE(published(again));
    EXPECT_EQ(verifier.calls, 1);
    // The side that verified it answers for the publication as well, although it was sent to the
    // other one.
    EXPECT_TRUE(std::holds_alternative<runs::Published>(*worker.answer(first.id)));
    // An id that was never given out is refused, unlike a known but undecided one, which gives
    // none.
    EXPECT_THROW(front.answer("0123456789abcdef0123456789abcdef"), Refusal);
}

TEST_F(QueueTest, AnswersAreForgottenPastTheirTime)
{
    auto brief = settings();
    // Answers may be forgotten as soon as they are given.
    brief.answers_kept = std::chrono::seconds(0);
    runs::Publications queue(service, *store, brief);
    const auto sent_one = send(queue, "a", "S brief");
    // The waiting client is still told, since its answer comes through the callback and not from a
    // later question.
    EXPECT_TRUE(published(sent_one));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Forgetting happens at a time of the queue's choosing, so this asks again until the id is
    // refused as unknown.
    while (std::chrono::steady_clock::now() < until && !refusal([&] { queue.answer(sent_one.id); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(refusal([&] { queue.answer(sent_one.id); }), Refusal::Kind::NotFound);
    EXPECT_EQ(runs_kept(), 1u) << "forgetting the publication forgot its run";
}

TEST_F(QueueTest, StoppingGivesTheUploadsBackToTheSite)
{
    auto one = settings();
    one.workers = 1;
    // In an optional, so that the test can destroy the queue halfway and then start another on the
    // same file.
    std::optional<runs::Publications> queue(std::in_place, service, *store, one);
    const auto running = send(*queue, "a", "W running");
    wait_running(1);
    // The only worker is held by the first recording, so this one is still waiting when the queue
    // stops.
    const auto waiting = send(*queue, "b", "S waiting");
    // With no time allowed for finishing, the replay in progress is given up as well.
    queue->stop(std::chrono::seconds(0));
    // Their clients are told to follow the address; nothing was kept or refused.
    EXPECT_FALSE(answer(running));
    EXPECT_FALSE(answer(waiting));
    EXPECT_EQ(runs_kept(), 0u);
    // A stopped queue turns uploads away as if it were full, which tells the client to try again
    // and not that its recording is bad.
    EXPECT_EQ(refusal([&] { queue->admit("c", 2); }), Refusal::Kind::Busy);
    queue.reset();
    // Started again, the server verifies both at once: nothing waits for a lease.
    verifier.let_go(1);
    // A new verifier, because a cancelled one stays cancelled and would fail the 'W' at once.
    ScriptedVerifier fresh;
    runs::Service again{*store, fresh, "v2", 16, [] { return std::string("2026-12-16T12:00:00Z"); }};
    // Given before the queue starts; the permit waits for the recording.
    fresh.let_go(1);
    runs::Publications restarted(again, *store, one);
    // The lease is in milliseconds: 1500 / 1000 gives 1, and with 30 added the limit is 31 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(one.lease.count() / 1000 + 30);
    while ((!restarted.answer(running.id) || !restarted.answer(waiting.id)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(restarted.answer(running.id) && std::holds_alternative<runs::Published>(*restarted.answer(running.id)));
    EXPECT_TRUE(restarted.answer(waiting.id) && std::holds_alternative<runs::Published>(*restarted.answer(waiting.id)));
}

// A store whose names an earlier version folded: on opening, each name's
// skeleton and its runs' owner are made again by today's rules, except a
// name that now reads as an older claim's, which stays as it was.
TEST_F(SiteTest, NamesFoldedByEarlierRulesAreFoldedAgain)
{
    std::map<std::string, std::string> keys;
    // The order counts: Bob claims before Carl, whose row is turned into "Bób" below, so Bob's is
    // the older claim.
    for (const std::string name : {"Zoë", "Bob", "Carl"}) {
        keys[name] = runs::new_name_key();
        service.publish({runs::checked_name(name), runs::name_key_hash(keys[name]), "192.0.2.1"}, bytes("SG " + name));
    }
    // Closes the file before it is changed by hand. The fixture's service still refers to this
    // store object, so from here on the test must use only the store opened anew.
    store.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Puts the file into an earlier state: Zoë under an outdated skeleton, Carl's name and run as
    // "Bób" under another, and the version of the rules set back so that opening sees something to
    // do.
    const char* earlier = "UPDATE names SET skeleton = 'legacy zoe' WHERE shown = 'Zoë';"
                          "UPDATE runs SET owner = 'legacy zoe' WHERE name = 'Zoë';"
                          "UPDATE names SET skeleton = 'legacy bob', shown = 'Bób' WHERE shown = 'Carl';"
                          "UPDATE runs SET owner = 'legacy bob', name = 'Bób' WHERE name = 'Carl';"
                          "UPDATE name_rules SET version = 1;";
    ASSERT_EQ(sqlite3_exec(db, earlier, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    // The folding happens inside this call; everything below only reads its result.
    store = store::open_sqlite(file);
    const auto zoe = store->name_owner(runs::name_skeleton("Zoe"));
    ASSERT_TRUE(zoe);
    EXPECT_EQ(zoe->shown, "Zoë");
    // Folding changes what a name is found by and not who owns it: the key from before still fits.
    EXPECT_EQ(zoe->key_hash, runs::name_key_hash(keys["Zoë"]));
    runs::Filter mine;
    // The run must have moved along with its name, or the owner's runs would no longer be found.
    mine.owner = runs::name_skeleton("Zoë");
    EXPECT_EQ(store->board(mine, std::nullopt, 10).size(), 1u);
    // "Bób" now reads as Bob's, who claimed first: it keeps its own skeleton and run.
    EXPECT_EQ(store->name_owner(runs::name_skeleton("Bob"))->key_hash, runs::name_key_hash(keys["Bob"]));
    ASSERT_TRUE(store->name_owner("legacy bob"));
    mine.owner = "legacy bob";
    EXPECT_EQ(store->board(mine, std::nullopt, 10).size(), 1u);
    // The name was moved, not copied, so nothing is left under its old skeleton.
    EXPECT_FALSE(store->name_owner("legacy zoe"));
}

struct RouterTest : SiteTest {
    std::filesystem::path site = folder / "site";
    std::unique_ptr<runs::Publications> publications;
    std::unique_ptr<http_edge::Router> router;
    // What /readyz is told.
    std::optional<std::string> not_ready;

    void SetUp() override
    {
        std::filesystem::create_directories(site / "sub");
        std::ofstream(site / "index.html") << "<p>page</p>";
        std::ofstream(site / ".secret") << "hidden";
        // A real file right beside the site's folder. Without it the paths that climb out would
        // give 404 merely because there was nothing to find.
        std::ofstream(site.parent_path() / "outside.txt") << "outside";
        // Called before the local variable `settings` is declared below, which hides the fixture's
        // function of that name.
        runs::QueueSettings queue = settings();
        queue.workers = 1;
        publications = std::make_unique<runs::Publications>(service, *store, queue);
        http_edge::RouterSettings settings;
        settings.site = site;
        settings.answer_within = std::chrono::seconds(30);
        settings.proxies = {*runs::AddressRange::parse("10.0.0.0/24")};
        settings.metrics_readers = {*runs::AddressRange::parse("127.0.0.0/8")};
        // Called for each question, not once, so a test can set not_ready after the router was
        // built and see the answer change.
        settings.why_not_ready = [this] { return not_ready; };
        router = std::make_unique<http_edge::Router>(service, *publications, settings);
    }
    void TearDown() override
    {
        // The router refers to the queue, and the queue works on the store's file, so they go in
        // this order and before the folder is removed.
        router.reset();
        publications.reset();
        SiteTest::TearDown();
    }

    http_edge::Response ask(const http_edge::Request& request)
    {
        // A reply is either complete or a function that still has to ask the store. This runs that
        // function on the spot, so the tests need not tell the two apart.
        http_edge::Reply reply = router->handle(request);
        return reply.from_store ? reply.from_store() : reply.response;
    }
    // The peer is a loopback address, which is within the range allowed to read the metrics.
    http_edge::Response get(const std::string& target) { return ask({"GET", target, {}, {}, "127.0.0.1"}); }
    runs::Run publish(const std::string& name, const std::string& recording)
    {
        // Goes straight to the service, past the queue. The key is new each time and thrown away,
        // so a test can publish under one name only once.
        return service.publish({runs::checked_name(name), runs::name_key_hash(runs::new_name_key()), "192.0.2.1"},
                               bytes(recording))
            .run;
    }
    static std::string header(const http_edge::Response& response, const std::string& name)
    {
        // Names are compared exactly, upper and lower case included, and a missing header gives an
        // empty text.
        const auto found = std::find_if(response.headers.begin(), response.headers.end(),
                                        [&](const auto& h) { return h.first == name; });
        return found == response.headers.end() ? "" : found->second;
    }
};

TEST_F(RouterTest, ServesOnlyTheSitesFiles)
{
    EXPECT_EQ(get("/").body, "<p>page</p>");
    EXPECT_EQ(get("/index.html").status, 200u);
    // The same escape in several spellings: plain, percent-encoded, through an existing folder,
    // and with a doubled slash. Hidden files get the same answer as missing ones, so nothing tells
    // that they exist.
    for (const char* outside : {"/../outside.txt", "/%2e%2e/outside.txt", "/sub/../../outside.txt", "/.secret",
                                "/%2Esecret", "/sub/%2e%2e/%2e%2e/outside.txt", "//etc/passwd", "/nothing.html"})
        EXPECT_EQ(get(outside).status, 404u) << outside;
    // An encoded zero byte is refused as a bad request: C functions would end the path there and
    // open index.html.
    EXPECT_EQ(get("/index.html%00.png").status, 400u);
    const auto page = get("/");
    const std::string policy = header(page, "Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
    // A client holding the page's validator is told it has not changed.
    const std::string etag = header(page, "ETag");
    ASSERT_FALSE(etag.empty());
    // The header may list several validators, and a match on the second is enough.
    const auto again = ask({"GET", "/", {{"if-none-match", "\"other\", " + etag}}, {}, "127.0.0.1"});
    EXPECT_EQ(again.status, 304u);
    EXPECT_TRUE(again.body.empty());
    std::ofstream(site / "index.html") << "<p>a new page</p>";
    // The time is moved on by 2 s so that the file counts as changed even where file times are
    // coarse and the rewriting fell within the same step.
    std::filesystem::last_write_time(site / "index.html",
                                     std::filesystem::last_write_time(site / "index.html") + std::chrono::seconds(2));
    EXPECT_EQ(ask({"GET", "/", {{"if-none-match", etag}}, {}, "127.0.0.1"}).status, 200u);
}

TEST_F(RouterTest, AnswersTheApiWithStatusesAndJson)
{
    const auto run = publish("<b>Ada</b>", "SG");
    const auto one = get("/api/runs/" + std::to_string(run.id));
    EXPECT_EQ(one.status, 200u);
    // 578 ticks at 60 a second are 9.633 s, shown with two decimals.
    EXPECT_NE(one.body.find("\"goal_time\":\"9.63\""), std::string::npos) << one.body;
    // The name goes into the JSON as it is, markup and all. Making it harmless is left to whatever
    // shows it.
    EXPECT_NE(one.body.find("\"name\":\"<b>Ada</b>\""), std::string::npos) << one.body;
    // One run exists, with id 1, so ids 2 and 7 are unknown. Broken UTF-8 in an id gives 404, as
    // no such id can exist, but in a name it gives 400. A 405 must also list the methods that the
    // path does accept.
    const struct {
        const char* method;
        const char* target;
        unsigned status;
        const char* allow;
    } cases[] = {{"GET", "/api/runs", 200, ""},
                 {"GET", "/api/runs?system=web", 200, ""},
                 {"GET", "/api/runs?system=amiga", 400, ""},
                 {"GET", "/api/runs?seed=4294967296", 400, ""},
                 {"GET", "/api/runs?after=n5", 200, ""},
                 {"GET", "/api/runs?after=5", 400, ""},
                 {"GET", "/api/runs?after=g9223372036854775808-1", 400, ""},
                 {"GET", "/api/runs/2", 404, ""},
                 {"GET", "/api/runs/-1", 404, ""},
                 {"GET", "/api/runs/%FF", 404, ""},
                 {"GET", "/api/runs/%C0%AF", 404, ""},
                 {"GET", "/api/%FF", 404, ""},
                 {"GET", "/runs/%FF.demo", 404, ""},
                 {"GET", "/api/publications/x", 404, ""},
                 {"GET", "/api/publications/%FF%FE", 404, ""},
                 {"GET", "/runs/1.demo", 200, ""},
                 {"GET", "/runs/7.demo", 404, ""},
                 {"GET", "/api/site", 200, ""},
                 {"GET", "/api/other", 404, ""},
                 {"GET", "/runs/", 301, ""},
                 {"PUT", "/api/runs", 405, "GET, HEAD, POST"},
                 {"DELETE", "/runs/1.demo", 405, "GET, HEAD"},
                 {"PUT", "/api/site", 405, "GET, HEAD"},
                 {"OPTIONS", "/api/runs/1", 405, "GET, HEAD"},
                 {"TRACE", "/index.html", 405, "GET, HEAD"},
                 {"POST", "/api/publications/x", 405, "GET, HEAD"},
                 {"GET", "/api/runs?name=%3Cb%3EADA%3C%2Fb%3E", 200, ""},
                 {"GET", "/api/runs?name=%01", 400, ""},
                 {"GET", "/api/names/%3Cb%3EAda%3C%2Fb%3E", 200, ""},
                 {"GET", "/api/names/%FF", 400, ""},
                 {"GET", "/api/runs/1/reports", 405, "POST"},
                 {"POST", "/api/runs/1/reports", 400, ""},
                 {"POST", "/api/runs/x/reports", 404, ""}};
    for (const auto& c : cases) {
        const auto response = ask({c.method, c.target, {}, {}, "127.0.0.1"});
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
        // An absent header reads as an empty text, so this also checks that Allow is sent with no
        // other status.
        EXPECT_EQ(header(response, "Allow"), c.allow) << c.method << " " << c.target;
        EXPECT_EQ(response.body.empty(), false) << c.target;
    }
    // The redirect drops the slash but keeps the query, so a link to a later page of the board
    // still leads there.
    EXPECT_EQ(header(get("/runs/?after=n5"), "Location"), "/runs?after=n5");
    // Cached an hour, then validated by its digest: a hidden run leaves caches within the hour.
    const auto recording = get("/runs/1.demo");
    // The digest of the recording serves as its validator, in the quotes that the header requires.
    EXPECT_EQ(header(recording, "ETag"), "\"" + run.sha256 + "\"");
    EXPECT_EQ(header(recording, "Cache-Control"), "public, max-age=3600");
    EXPECT_EQ(ask({"GET", "/runs/1.demo", {{"if-none-match", header(recording, "ETag")}}, {}, "127.0.0.1"}).status, 304u);
}

TEST_F(RouterTest, AnswersHealthAndMetricsToWhomItMay)
{
    publish("Ada", "SG");
    EXPECT_EQ(get("/livez").status, 200u);
    EXPECT_EQ(get("/readyz").status, 200u);
    not_ready = "the database: gone";
    // The reason was set after the router was made, so this also shows that readiness is asked for
    // anew.
    const auto unready = get("/readyz");
    EXPECT_EQ(unready.status, 503u);
    EXPECT_NE(unready.body.find("the database: gone"), std::string::npos) << unready.body;
    get("/api/runs/1");
    const auto metrics = get("/metrics");
    EXPECT_EQ(metrics.status, 200u);
    EXPECT_EQ(metrics.content_type.rfind("text/plain; version=0.0.4", 0), 0u) << metrics.content_type;
    // Those counted without labels are there from the start; the rest once counted (server.metrics).
    for (const char* line : {"# TYPE bitrot_verification_duration_seconds histogram", "# TYPE bitrot_database_errors_total counter",
                             "bitrot_workers_busy", "bitrot_server_info{version=\""})
        EXPECT_NE(metrics.body.find(line), std::string::npos) << line;
    // Outside the readers' range, and through the proxy for an outside client.
    EXPECT_EQ(ask({"GET", "/metrics", {}, {}, "192.0.2.7"}).status, 403u);
    // The peer is the proxy here, so the forwarded client is the one judged, and it is outside the
    // readers' range.
    EXPECT_EQ(ask({"GET", "/metrics", {{"x-forwarded-for", "192.0.2.7"}}, {}, "10.0.0.1"}).status, 403u);
    EXPECT_EQ(ask({"POST", "/livez", {}, {}, "127.0.0.1"}).status, 405u);
    // The route is the label under which requests are counted. Ids and names become placeholders
    // and unknown API paths share one route, so the number of labels does not grow with what
    // clients ask for.
    const std::pair<const char*, const char*> routes[] = {
        {"/api/runs", "/api/runs"},          {"/api/runs/12", "/api/runs/{id}"},
        {"/api/runs/12/reports", "/api/runs/{id}/reports"}, {"/api/names/Ada", "/api/names/{name}"},
        {"/api/publications/ab", "/api/publications/{id}"}, {"/api/nothing", "/api/other"},
        {"/runs/3.demo", "/runs/{id}.demo"}, {"/runs", "site"},
        {"/metrics", "/metrics"},            {"/readyz", "/readyz"}};
    for (const auto& [path, route] : routes)
        EXPECT_EQ(http_edge::route_of(path), route) << path;
}

TEST_F(RouterTest, APublicationAnswersAtItsOwnUnguessableAddress)
{
    const struct {
        const char* authorization;
        bool key_shown;
    } cases[] = {{"", true}, {"Bearer 00112233445566778899aabbccddeeff", false}};
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers{{"content-length", "5"}};
        if (*c.authorization)
            headers["authorization"] = c.authorization;
        // The flag is added to the name as 1 or 0. Each round thus has a name of its own, and the
        // second is not refused for lacking the first one's key.
        const http_edge::Request post{"POST", "/api/runs?name=Ada" + std::to_string(c.key_shown), headers,
                                      bytes(c.key_shown ? "S new" : "S mine"), "127.0.0.1"};
        http_edge::Reply reply = router->handle(post);
        ASSERT_TRUE(reply.publish);
        std::promise<std::optional<http_edge::Response>> answered;
        // The call returns the 202 at once, and the verdict comes later through the callback,
        // possibly on another thread, hence the promise.
        const http_edge::Response accepted = reply.publish([&](const std::optional<http_edge::Response>& verdict) {
            answered.set_value(verdict);
        });
        EXPECT_EQ(accepted.status, 202u);
        const std::string poll = header(accepted, "Location");
        EXPECT_EQ(poll.size(), std::string("/api/publications/").size() + 32) << "128 random bits, in hexadecimal";
        // A key is shown only if the site made it. A client that sent its own already has it and
        // gets nothing back.
        EXPECT_EQ(accepted.body.find("\"key\":") != std::string::npos, c.key_shown) << accepted.body;
        auto verdict = answered.get_future();
        ASSERT_EQ(verdict.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto final_answer = verdict.get();
        ASSERT_TRUE(final_answer);
        EXPECT_EQ(final_answer->status, 201u);
        EXPECT_EQ(final_answer->body.find("\"key\":") != std::string::npos, c.key_shown) << final_answer->body;
        // Any poll answers from the queue, and never with the key.
        const auto polled = get(poll);
        EXPECT_EQ(polled.status, 201u);
        EXPECT_EQ(polled.body.find("\"key\""), std::string::npos) << polled.body;
        // Changes only the last digit, to one that surely differs. An address that is nearly right
        // must look the same as one that never existed.
        EXPECT_EQ(get(poll.substr(0, poll.size() - 1) + (poll.back() == '0' ? "1" : "0")).status, 404u);
    }
    // The name decodes to U+202E alone, the right-to-left override, which no name may hold. It is
    // refused on the request line, before a body is read, and so no upload is admitted.
    const auto refused = router->before_body({"POST", "/api/runs?name=%E2%80%AE", {}, {}, "127.0.0.1"});
    ASSERT_TRUE(refused.answer);
    EXPECT_EQ(refused.answer->status, 400u);
    EXPECT_FALSE(refused.upload);
}

TEST_F(RouterTest, BelievesForwardedAddressesOnlyFromTheProxy)
{
    // The last address in the list is the one the proxy added itself. Those before it came with
    // the request, and a client can write there what it likes.
    http_edge::Request request{"GET", "/", {{"x-forwarded-for", "1.2.3.4, 5.6.7.8"}}, {}, "10.0.0.9"};
    EXPECT_EQ(router->client(request), "5.6.7.8");
    request.peer = "::ffff:10.0.0.9";
    EXPECT_EQ(router->client(request), "5.6.7.8");
    request.peer = "10.0.1.10";
    EXPECT_EQ(router->client(request), "10.0.1.10");
}

}  // namespace
