/*
 * Decides whether a recording becomes a published run and serves what is kept, reaching the
 * database through Store and the replay through Verifier. Publishing runs in two steps: judge()
 * goes from cheap checks to the costly replay and yields a Run, then keep_with() stamps the date,
 * claims the name and hands both to the store or the queue. A verdict whose storing failed waits
 * in a small list under a mutex, where judge() finds it by digest. Names must come through
 * checked_name(), and refusals travel as Refusal exceptions. After an upgrade, judge_again() walks
 * the kept runs by id and replays those an older version judged.
 */
#include "server/runs/service.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <utility>

#include "server/runs/addresses.h"
#include "server/runs/names.h"
#include "server/telemetry/log.h"
#include "server/telemetry/metrics.h"

namespace runs {

const char* system_name(System system)
{
    switch (system) {
    case System::Linux: return "linux";
    case System::Windows: return "windows";
    case System::Web: return "web";
    case System::Any: return "any";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "linux";
}

std::optional<System> system_named(const std::string& name)
{
    // Going through system_name() keeps the two directions in step, but a new System must be added
    // to this list too or its name will not be read back. The match is exact, so "Linux" gives
    // none.
    for (System system : {System::Linux, System::Windows, System::Web, System::Any})
        if (name == system_name(system))
            return system;
    return std::nullopt;
}

namespace {

// One table serves both directions. A new Kind needs a row here, otherwise refusal_kind_name()
// calls it "unverifiable"; the queue keeps these texts, so changing one makes entries already kept
// under the old text unreadable as a kind.
constexpr std::pair<Refusal::Kind, const char*> kRefusalNames[] = {
    {Refusal::Kind::BadName, "bad_name"},         {Refusal::Kind::TooLarge, "too_large"},
    {Refusal::Kind::Unreadable, "unreadable"},    {Refusal::Kind::NoTicks, "no_ticks"},
    {Refusal::Kind::OutOfSync, "out_of_sync"},    {Refusal::Kind::Unverifiable, "unverifiable"},
    {Refusal::Kind::NotFound, "not_found"},       {Refusal::Kind::BadQuery, "bad_query"},
    {Refusal::Kind::TooMany, "too_many"},         {Refusal::Kind::Busy, "busy"},
    {Refusal::Kind::Unavailable, "unavailable"},  {Refusal::Kind::Forbidden, "forbidden"},
    {Refusal::Kind::Removed, "removed"},
};

}  // namespace

const char* refusal_kind_name(Refusal::Kind kind)
{
    for (const auto& [each, name] : kRefusalNames)
        if (each == kind)
            return name;
    return "unverifiable";
}

std::optional<Refusal::Kind> refusal_kind_named(const std::string& name)
{
    for (const auto& [kind, each] : kRefusalNames)
        if (name == each)
            return kind;
    return std::nullopt;
}

std::string seconds_of(std::uint64_t ticks)
{
    // Adding 30, half the divisor, rounds to the nearest hundredth in whole numbers: 578 ticks
    // give 57830 / 60 = 963, shown as "9.63".
    const std::uint64_t hundredths = (ticks * 100 + 30) / 60;
    char text[32];
    // The two-digit padding matters for small fractions: 5 ticks give 8 hundredths, which must
    // read "0.08" and not "0.8".
    std::snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    return text;
}

std::string cursor_text(const Cursor& cursor)
{
    // The first letter says which part of the board the place is in: "g578-42" is run 42 with its
    // goal at tick 578, "n42" is run 42 among those without the goal. cursor_from() accepts
    // exactly this spelling, so the two change together.
    return cursor.goal_tick ? "g" + std::to_string(*cursor.goal_tick) + "-" + std::to_string(cursor.id)
                            : "n" + std::to_string(cursor.id);
}

std::optional<Cursor> cursor_from(const std::string& text)
{
    unsigned long long goal = 0;
    long long id = 0;
    // Catches a character after the number: if one is there, sscanf counts one conversion more and
    // the comparison with 2 or 1 fails.
    char end = 0;
    Cursor cursor;
    // Places the databases' 64-bit integers can hold, and nothing else.
    constexpr unsigned long long kLargest = std::numeric_limits<std::int64_t>::max();
    // Writing the numbers out again and comparing refuses what sscanf lets through, such as
    // blanks, plus signs and leading zeros: "g007-4" reads as 7 and 4, but is written "g7-4".
    if (std::sscanf(text.c_str(), "g%llu-%lld%c", &goal, &id, &end) == 2 && goal <= kLargest &&
        text == "g" + std::to_string(goal) + "-" + std::to_string(id))
        cursor.goal_tick = goal;
    else if (!(std::sscanf(text.c_str(), "n%lld%c", &id, &end) == 1 && text == "n" + std::to_string(id)))
        return std::nullopt;
    cursor.id = id;
    return cursor;
}

namespace {

// The code points of a UTF-8 string, or none if it is not valid UTF-8
// (overlong forms and surrogates included).
std::optional<std::vector<char32_t>> code_points(const std::string& text)
{
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length of the sequence; 0 marks a byte that cannot
        // start one, such as a stray continuation byte.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text is refused and not read past.
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        // The mask keeps the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4. For the
        // bytes C3 A9, C3 leaves 3, and the loop makes it 3 * 64 + 0x29 = 0xE9.
        char32_t point = length == 1 ? lead : lead & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return std::nullopt;
            point = point << 6 | (next & 0x3f);
        }
        // The smallest point that needs each length, indexed by length. The bytes C0 80 decode to
        // 0, below the 0x80 that two bytes start at, so this overlong form is refused.
        static constexpr std::array<char32_t, 5> kShortest = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kShortest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return std::nullopt;
        points.push_back(point);
        i += length;
    }
    return points;
}

std::string utf8_of(const std::vector<char32_t>& points)
{
    std::string text;
    for (char32_t point : points)
        icu::UnicodeString(static_cast<UChar32>(point)).toUTF8String(text);
    return text;
}

// C0, DEL and C1: what steers a terminal rather than shows.
bool is_control(char32_t point) { return point < 0x20 || (point >= 0x7f && point < 0xa0); }
// Bidirectional controls turn the text around them.
bool turns_text(char32_t point) { return u_hasBinaryProperty(static_cast<UChar32>(point), UCHAR_BIDI_CONTROL); }

}  // namespace

// The one maker of a Name, whose constructor is private, so code holding a Name can rely on these
// checks. Lengths are counted in code points after trimming, not in bytes.
Name checked_name(const std::string& name)
{
    auto points = code_points(name);
    if (!points)
        throw Refusal(Refusal::Kind::BadName, "the name is not valid UTF-8");
    // Trimmed of blanks of every kind, as they show: nothing.
    const auto shown = std::find_if_not(points->begin(), points->end(), is_blank);
    points->erase(points->begin(), shown);
    while (!points->empty() && is_blank(points->back()))
        points->pop_back();
    const std::string trimmed = utf8_of(*points);
    // Told apart from an empty name only for the message: something was typed, but all of it was
    // blank.
    if (points->empty() && !name.empty())
        throw Refusal(Refusal::Kind::BadName, "a name has at least one visible character");
    if (points->empty() || points->size() > 32)
        throw Refusal(Refusal::Kind::BadName, "a name has 1 to 32 characters");
    for (char32_t point : *points) {
        if (is_control(point))
            throw Refusal(Refusal::Kind::BadName, "a name has no control characters");
        if (turns_text(point))
            throw Refusal(Refusal::Kind::BadName, "a name has no characters that change the direction of text");
    }
    // Spaces, fillers, joiners and other marks alone show as nothing at all.
    if (std::none_of(points->begin(), points->end(),
                     [](char32_t point) {
                         // One character that shows is enough for the whole name; the others may
                         // be joiners or marks.
                         const auto category = u_charType(static_cast<UChar32>(point));
                         // A mark shows only on the letter it sits on.
                         return u_isgraph(static_cast<UChar32>(point)) && !is_blank(point) &&
                                category != U_NON_SPACING_MARK && category != U_ENCLOSING_MARK;
                     }))
        throw Refusal(Refusal::Kind::BadName, "a name has at least one visible character");
    // The text keeps the publisher's spelling for display, while ownership is looked up and
    // claimed by the skeleton.
    return Name(trimmed, name_skeleton(trimmed));
}

std::string hex_of(const unsigned char* bytes, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0xAF becomes "af" and the text is twice as long as the
        // input.
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

std::string sha256_hex(const unsigned char* bytes, std::size_t size)
{
    std::array<unsigned char, 32> digest{};
    unsigned length = 0;
    // A failure is thrown as a StoreError, whose fault defaults to Unreachable, so callers meet it
    // as a failure that may pass when tried again.
    if (EVP_Digest(bytes, size, digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw StoreError("SHA-256 failed");
    return hex_of(digest.data(), digest.size());
}

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own tm, where gmtime would share one buffer between threads.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Keeps references to the store and the verifier, so both must outlive the service. Ten reports an
// hour, given back evenly, means that a client who has spent them all gets one back every six
// minutes.
Service::Service(Store& store, Verifier& verifier, std::string version, std::size_t upload_limit,
                 std::function<std::string()> now)
    : store_(store),
      verifier_(verifier),
      version_(std::move(version)),
      upload_limit_(upload_limit),
      now_(std::move(now)),
      reports_an_hour_(10, std::chrono::hours(1))
{
}

namespace {

// Block expiry and claims are counted in these seconds since 1970, while now_ gives the text date
// of a publication or report.
std::int64_t seconds_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

Refusal name_taken(const Name& name)
{
    return Refusal(Refusal::Kind::Forbidden,
                   "the name " + name.text() + " is taken: publish with its key, or under another name");
}

}  // namespace

// Asks the store on each call, so a new block takes effect without a restart. A range that does
// not parse is passed over, and the first range that contains the address supplies the reason.
void Service::refuse_if_blocked(const std::string& address, const std::string& what)
{
    for (const Block& block : store_.blocks(seconds_now())) {
        const auto range = AddressRange::parse(block.range);
        if (range && range->contains(address))
            throw Refusal(Refusal::Kind::Forbidden, what + " from here is blocked by this site: " + block.reason);
    }
}

Published Service::publish(const Publisher& publisher, const std::vector<unsigned char>& recording)
{
    const Run run = judge(publisher, recording);
    // A nonzero id means that judge() found these bytes in the store, so there is nothing to add;
    // a fresh verdict still has id 0.
    return run.id != 0 ? Published{run, false, false} : keep(run, recording, publisher);
}

// The order of the checks matters: size, block and name ownership come before any hashing, and the
// replay, the costly part, comes last. A publisher who may not use the name is therefore turned
// away without a replay, even for bytes already kept.
Run Service::judge(const Publisher& publisher, const std::vector<unsigned char>& recording)
{
    const Name& name = publisher.name;
    Run run;
    run.name = name.text();
    run.owner = name.skeleton();
    if (recording.size() > upload_limit_)
        throw Refusal(Refusal::Kind::TooLarge, "the recording is larger than this site's limit of " +
                                                   std::to_string(upload_limit_) + " bytes");
    refuse_if_blocked(publisher.address, "publishing");
    if (const auto owner = store_.name_owner(name.skeleton()); owner && !same_key_hash(owner->key_hash, publisher.key_hash))
        throw name_taken(name);
    run.sha256 = sha256_hex(recording);
    // The run comes back as first kept, under its first name, whatever name is asked for now. A
    // removed run is refused here, so sending its bytes again does not bring it back.
    if (auto kept = store_.find_recording(run.sha256)) {
        if (kept->removed)
            throw Refusal(Refusal::Kind::Removed, "removed by this site: " + *kept->removed);
        return *kept;
    }
    // The verdict depends on the bytes alone, so it is reused, but the name is this publisher's,
    // who may not be the one whose keeping failed.
    if (auto judged = unkept(run.sha256)) {
        judged->name = run.name;
        judged->owner = run.owner;
        return *judged;
    }
    const auto replay_started = std::chrono::steady_clock::now();
    const Verification verification = verifier_.verify(recording);
    // Counted before the outcome is looked at, so replays that end in a refusal are measured too.
    telemetry::count_verification(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - replay_started).count());
    switch (verification.outcome) {
    case Verification::Outcome::InSync: break;
    case Verification::Outcome::OutOfSync: throw Refusal(Refusal::Kind::OutOfSync, verification.message);
    case Verification::Outcome::Unreadable: throw Refusal(Refusal::Kind::Unreadable, verification.message);
    case Verification::Outcome::Failed: throw Refusal(Refusal::Kind::Unverifiable, verification.message);
    }
    if (verification.ticks == 0)
        throw Refusal(Refusal::Kind::NoTicks, "the recording holds no tick of play: there is no run to publish");
    run.ticks = verification.ticks;
    run.goal_tick = verification.goal_tick;
    run.seed = verification.seed;
    run.world = verification.world;
    run.system = verification.system;
    run.ended = verification.ended;
    // Recorded so that judge_again_some() can later tell which runs an older version judged.
    run.verified_by = version_;
    run.verdict = verification.message;
    return run;
}

Published Service::keep(const Run& run, const std::vector<unsigned char>& recording, const Publisher& publisher)
{
    // The result can be dereferenced because this adder always gives a value; keep_with() returns
    // none only when the adder does.
    return *keep_with(run, publisher, [&](const Run& dated, const NameClaim& claim, const auto& may_publish) {
        return std::optional(store_.add(dated, recording, claim, may_publish));
    });
}

std::optional<Published> Service::keep_finishing(const Run& run, const std::vector<unsigned char>& recording,
                                                 const Publisher& publisher, PublicationQueue& queue,
                                                 const Finishing& finishing)
{
    return keep_with(run, publisher,
                     [&](const Run& dated, const NameClaim& claim, const auto& may_publish) -> std::optional<Added> {
        auto done = queue.add_and_finish(dated, recording, claim, may_publish, finishing);
        // A lost claim means nothing was kept, so it is passed on as none instead of as a refusal.
        return done.lost ? std::nullopt : std::optional(done.added);
    });
}

// The part keep() and keep_finishing() share; `add` is the one step that differs. None from `add`
// is handed on as none.
std::optional<Published> Service::keep_with(const Run& judged, const Publisher& publisher, const Adding& add)
{
    if (publisher.key_hash.empty())
        throw std::logic_error("a publisher without a key would claim the name for anyone");
    Run run = judged;
    // The date is that of the keeping, not of the judging, and replaces any date a remembered
    // verdict still carries from a failed attempt.
    run.published = now_();
    // Claimed for the publisher's key unless somebody owns the name by
    // then; then its owner's key is needed, as when it was judged.
    const NameClaim claim{publisher.name.skeleton(), publisher.name.text(), publisher.key_hash, run.published};
    try {
        // judge() has checked the owner already, but another publisher may have claimed the name
        // during the replay. The store therefore asks again through this callback, and a mismatch
        // comes back as `refused`.
        const auto added = add(run, claim, [&](const std::string& owner_key_hash) {
            return same_key_hash(owner_key_hash, publisher.key_hash);
        });
        if (!added)
            return std::nullopt;
        if (added->refused)
            throw name_taken(publisher.name);
        return Published{added->run, added->created, added->claimed};
    } catch (const StoreError&) {
        // Only a StoreError leads here; a name taken in the meantime is a Refusal and passes by
        // without being remembered. The error is still thrown on, so the caller knows that nothing
        // was confirmed as kept.
        remember_unkept(run);
        throw;
    }
}

void Service::remember_unkept(const Run& run)
{
    // Enough for the publications of an outage of some minutes.
    constexpr std::size_t kRemembered = 1024;
    std::lock_guard lock(unkept_mutex_);
    // One entry for each digest, so repeated attempts with the same bytes do not push out other
    // verdicts. Entries are not taken out once a later keeping succeeds: judge() asks the store
    // first, and old ones leave as new ones arrive.
    if (std::none_of(unkept_.begin(), unkept_.end(), [&](const Run& r) { return r.sha256 == run.sha256; }))
        unkept_.push_back(run);
    // At most one is added per call, so dropping one is enough: the 1025th pushes out the oldest.
    if (unkept_.size() > kRemembered)
        unkept_.pop_front();
}

std::optional<Run> Service::unkept(const std::string& sha256)
{
    std::lock_guard lock(unkept_mutex_);
    const auto found = std::find_if(unkept_.begin(), unkept_.end(), [&](const Run& r) { return r.sha256 == sha256; });
    // Returns a copy made under the lock, since another thread may drop the entry as soon as the
    // lock is released.
    return found == unkept_.end() ? std::nullopt : std::optional(*found);
}

Run Service::run(std::int64_t id)
{
    const auto kept = store_.find(id);
    if (!kept)
        throw Refusal(Refusal::Kind::NotFound, "no run " + std::to_string(id));
    if (kept->removed)
        throw Refusal(Refusal::Kind::Removed, "removed by this site: " + *kept->removed);
    return *kept;
}

// Looks only at the digest, not at `removed`; it is run() that refuses a removed run, so take the
// Run from there.
std::vector<unsigned char> Service::recording(const Run& run)
{
    if (auto bytes = store_.recording(run.sha256)) {
        // Served under its digest, it must be those bytes: a damaged page is not passed on.
        if (sha256_hex(*bytes) != run.sha256)
            throw StoreError("the recording of run " + std::to_string(run.id) + " does not match its SHA-256",
                             StoreError::Fault::Damaged);
        return *bytes;
    }
    throw Refusal(Refusal::Kind::NotFound, "the recording of run " + std::to_string(run.id) + " is not kept");
}

Page Service::board(const Filter& filter, const std::optional<Cursor>& after)
{
    // One more than a page tells whether another follows.
    Page page;
    // Asks for 51: if 51 come, the last is cut off and another page follows; if exactly 50 come,
    // this is the last page and `next` stays empty.
    page.runs = store_.board(filter, after, kPageSize + 1);
    if (page.runs.size() > kPageSize) {
        page.runs.resize(kPageSize);
        // Taken after the resize, so it names the last run shown. The next page starts after it,
        // with the run that was cut off.
        page.next = Cursor{page.runs.back().goal_tick, page.runs.back().id};
    }
    return page;
}

NamePage Service::name_page(const Name& name)
{
    const auto owner = store_.name_owner(name.skeleton());
    // The owner's own spelling wins over the one asked for; a name nobody has claimed is shown as
    // it was asked.
    return {owner ? owner->shown : name.text(), store_.best_per_world(name.skeleton())};
}

void Service::report(std::int64_t id, const std::string& reason, const std::string& note, const std::string& address,
                     const std::string& client)
{
    if (std::find(std::begin(kReportReasons), std::end(kReportReasons), reason) == std::end(kReportReasons))
        throw Refusal(Refusal::Kind::BadQuery, "reason: one of 'not a real run', 'offensive name', 'other'");
    const auto note_points = code_points(note);
    if (!note_points || note_points->size() > kReportNoteLimit)
        throw Refusal(Refusal::Kind::BadQuery, "note: at most 200 characters of UTF-8");
    // A moderator reads it in a terminal, where these would steer the screen.
    if (std::any_of(note_points->begin(), note_points->end(), [](char32_t point) { return is_control(point) || turns_text(point); }))
        throw Refusal(Refusal::Kind::BadQuery, "note: no control characters");
    refuse_if_blocked(address, "reporting");
    // Called for its refusals alone: an unknown or removed run cannot be reported.
    run(id);
    // Last of the checks, so a report refused for another reason costs the client nothing. The
    // seconds to wait go into the refusal's retry_after.
    if (const auto wait = reports_an_hour_.take(client, 1))
        throw Refusal(Refusal::Kind::TooMany, "too many reports from here: try again later", *wait);
    store_.add_report({id, reason, note, address, now_()});
    telemetry::log_info("reported", {{"run", id}, {"reason", reason}, {"note", note}, {"client", address}});
}

namespace {

// "bitrot-server 1.2.3" as (1, 2, 3); anything else as older than every version.
std::vector<unsigned long> version_numbers(const std::string& version)
{
    // Numbers and not text, because vectors compare element by element: (1, 2, 10) is later than
    // (1, 2, 9), while as text "1.2.10" would sort before "1.2.9".
    std::vector<unsigned long> numbers;
    const std::size_t space = version.rfind(' ');
    std::size_t at = space == std::string::npos ? 0 : space + 1;
    while (at < version.size()) {
        char* end = nullptr;
        numbers.push_back(std::strtoul(version.c_str() + at, &end, 10));
        at = static_cast<std::size_t>(end - version.c_str());
        // Text without digits leaves `end` where it started, so this check also catches a word
        // where a number belongs. The empty result sorts before any vector with numbers in it.
        if (at < version.size() && version[at] != '.')
            return {};
        ++at;
    }
    return numbers;
}

}  // namespace

// Call it from one thread at a time, as judged_again_after_ has no lock; other servers are kept
// apart by the store's claim. Zero means that none parted in this batch, and more may follow.
std::optional<std::size_t> Service::judge_again_some(const std::function<bool()>& give_way)
{
    // A claim outlasts any replay: a server that died holding it lets it go then.
    constexpr std::int64_t kClaimSeconds = 3600;
    constexpr std::size_t kBatch = 16;
    const std::vector<Run> batch = store_.verified_by_other(version_, judged_again_after_, kBatch);
    if (batch.empty())
        return std::nullopt;
    const auto mine = version_numbers(version_);
    std::size_t parted = 0;
    for (const Run& run : batch) {
        // Asked before the place moves on, so the next call starts with this very run.
        if (give_way())
            return parted;
        // Moved before the run is looked at, so one that is skipped or fails cannot hold up the
        // walk. The place lives in memory only, and a restart begins from the first id again.
        judged_again_after_ = run.id;
        // The version is compared first, so a run judged by a newer server is left without taking
        // a claim on it.
        if (version_numbers(run.verified_by) >= mine || !store_.claim(run.id, seconds_now() + kClaimSeconds, seconds_now()))
            continue;
        const auto bytes = store_.recording(run.sha256);
        if (!bytes)
            continue;
        const Verification verification = verifier_.verify(*bytes);
        // A replay that failed says nothing of the run: it is judged again at the next start.
        if (verification.outcome == Verification::Outcome::Failed)
            continue;
        // Being in sync is not enough: the replay must also reach the goal at the same tick and
        // last as long. A run kept with its goal at tick 578 that now takes it at 580 counts as
        // parted.
        const bool in_sync = verification.outcome == Verification::Outcome::InSync &&
                             verification.goal_tick == run.goal_tick && verification.ticks == run.ticks;
        parted += in_sync ? 0 : 1;
        store_.set_verdict(run.id, in_sync, verification.message, version_);
    }
    return parted;
}

std::size_t Service::judge_again(const std::function<bool()>& give_way)
{
    std::size_t parted = 0;
    // The loop ends on none, not on zero: a batch in which nothing parted is no sign that the walk
    // is over.
    while (!give_way())
        if (const auto some = judge_again_some(give_way))
            parted += *some;
        else
            break;
    return parted;
}

}  // namespace runs
