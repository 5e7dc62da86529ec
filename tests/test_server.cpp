// The runs site's logic without a network or a database: names, the board's
// places, the limit per address, publishing over a store and a verifier of
// the test's own, and the router as a plain function of the request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "server/http/rate_limit.h"
#include "server/http/router.h"
#include "server/runs/service.h"

namespace {

using runs::Refusal;

TEST(Names, TrimmedAndChecked)
{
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
    };
    for (const auto& c : cases) {
        if (c.kept) {
            EXPECT_EQ(runs::checked_name(c.given), *c.kept) << c.given;
        } else {
            EXPECT_THROW(runs::checked_name(c.given), Refusal) << c.given;
        }
    }
    // 32 characters, not 32 bytes.
    std::string rockets;
    for (int i = 0; i < 32; ++i)
        rockets += "🚀";
    EXPECT_EQ(runs::checked_name(rockets), rockets);
    EXPECT_THROW(runs::checked_name(rockets + "!"), Refusal);
}

TEST(BoardPlaces, RoundTripAndRefuseTheRest)
{
    for (const runs::Cursor cursor : {runs::Cursor{578, 12}, runs::Cursor{std::nullopt, 99}, runs::Cursor{0, 0}}) {
        const auto back = runs::cursor_from(runs::cursor_text(cursor));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->goal_tick, cursor.goal_tick);
        EXPECT_EQ(back->id, cursor.id);
    }
    for (const char* text : {"", "g", "g5", "g5-", "g-5-1", "n", "n1x", "x1", "g1-2-3", "n 1", "g01-2"})
        EXPECT_FALSE(runs::cursor_from(text)) << text;
}

TEST(RateLimit, RefillsEvenlyOverTheMinute)
{
    http_edge::RateLimit limit(3);
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(limit.take("10.0.0.1", start));
    EXPECT_EQ(limit.take("10.0.0.1", start), 20u);  // one back every 20 s
    EXPECT_FALSE(limit.take("10.0.0.2", start));    // another address has its own
    EXPECT_EQ(limit.take("10.0.0.1", start + std::chrono::seconds(15)), 5u);
    EXPECT_FALSE(limit.take("10.0.0.1", start + std::chrono::seconds(20)));
    EXPECT_TRUE(limit.take("10.0.0.1", start + std::chrono::seconds(20)));
    http_edge::RateLimit none(0);
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(none.take("10.0.0.1", start));
}

// A store in memory, as the databases behave.
class MemoryStore final : public runs::Store {
public:
    std::pair<runs::Run, bool> add(const runs::Run& run, const std::vector<unsigned char>& recording) override
    {
        if (auto kept = find_recording(run.sha256))
            return {*kept, false};
        runs::Run stored = run;
        stored.id = static_cast<std::int64_t>(runs_.size()) + 1;
        runs_.push_back(stored);
        recordings_[run.sha256] = recording;
        return {stored, true};
    }
    std::optional<runs::Run> find(std::int64_t id) override
    {
        return id >= 1 && id <= static_cast<std::int64_t>(runs_.size()) ? std::optional(runs_[id - 1]) : std::nullopt;
    }
    std::optional<runs::Run> find_recording(const std::string& sha256) override
    {
        for (const auto& run : runs_)
            if (run.sha256 == sha256)
                return run;
        return std::nullopt;
    }
    std::optional<std::vector<unsigned char>> recording(const std::string& sha256) override
    {
        const auto found = recordings_.find(sha256);
        return found == recordings_.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<runs::Run> board(const runs::Filter&, const std::optional<runs::Cursor>&, std::size_t limit) override
    {
        std::vector<runs::Run> listed;
        std::copy_if(runs_.begin(), runs_.end(), std::back_inserter(listed), [](const auto& r) { return r.in_sync; });
        listed.resize(std::min(listed.size(), limit));
        return listed;
    }
    std::vector<runs::Run> verified_by_other(const std::string& version) override
    {
        std::vector<runs::Run> other;
        std::copy_if(runs_.begin(), runs_.end(), std::back_inserter(other), [&](const auto& r) { return r.verified_by != version; });
        return other;
    }
    void set_verdict(std::int64_t id, bool in_sync, const std::string& verdict, const std::string& version) override
    {
        runs_[id - 1].in_sync = in_sync;
        runs_[id - 1].verdict = verdict;
        runs_[id - 1].verified_by = version;
    }

    std::vector<runs::Run> runs_;
    std::map<std::string, std::vector<unsigned char>> recordings_;
};

// Judges by the first byte: 'S' in sync (the goal in tick 578 if the second
// is 'G'), 'O' out of sync, 'F' a failed replay, anything else unreadable.
class ScriptedVerifier final : public runs::Verifier {
public:
    runs::Verification verify(const std::vector<unsigned char>& recording) override
    {
        ++calls;
        runs::Verification v;
        const char first = recording.empty() ? 0 : static_cast<char>(recording[0]);
        v.outcome = first == 'S'   ? runs::Verification::Outcome::InSync
                    : first == 'O' ? runs::Verification::Outcome::OutOfSync
                    : first == 'F' ? runs::Verification::Outcome::Failed
                                   : runs::Verification::Outcome::Unreadable;
        v.message = first == 'S' ? "in sync: 600 ticks" : first == 'O' ? "out of sync from tick 7 of 600" : "no";
        v.ticks = 600;
        if (recording.size() > 1 && recording[1] == 'G')
            v.goal_tick = 578;
        v.system = runs::System::Web;
        v.ended = true;
        return v;
    }
    int calls = 0;
};

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct ServiceTest : ::testing::Test {
    MemoryStore store;
    ScriptedVerifier verifier;
    runs::Service service{store, verifier, "v2", 16, [] { return std::string("2026-12-16T12:00:00Z"); }};

    Refusal::Kind refused(const std::string& name, const std::string& recording)
    {
        try {
            service.publish(name, bytes(recording));
        } catch (const Refusal& refusal) {
            return refusal.kind;
        }
        ADD_FAILURE() << "published: " << recording;
        return Refusal::Kind::NotFound;
    }
};

TEST_F(ServiceTest, PublishesWhatPlaysInSyncOnce)
{
    const runs::Published first = service.publish(" Ada ", bytes("SG one"));
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.run.name, "Ada");
    EXPECT_EQ(first.run.goal_tick, 578u);
    EXPECT_EQ(first.run.system, runs::System::Web);
    EXPECT_EQ(first.run.verified_by, "v2");
    EXPECT_EQ(first.run.sha256, runs::sha256_hex(bytes("SG one")));
    // The same bytes again are the same run, not replayed again.
    const runs::Published again = service.publish("Bob", bytes("SG one"));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.run.id, first.run.id);
    EXPECT_EQ(again.run.name, "Ada");
    EXPECT_EQ(verifier.calls, 1);
    EXPECT_EQ(service.recording(service.run(first.run.id)), bytes("SG one"));
}

TEST_F(ServiceTest, RefusesAndKeepsNothing)
{
    EXPECT_EQ(refused("Ada", "O"), Refusal::Kind::OutOfSync);
    EXPECT_EQ(refused("Ada", "junk"), Refusal::Kind::Unreadable);
    EXPECT_EQ(refused("Ada", "F"), Refusal::Kind::Unverifiable);
    EXPECT_EQ(refused("", "S"), Refusal::Kind::BadName);
    const int replays = verifier.calls;
    EXPECT_EQ(refused("Ada", "S" + std::string(16, 'x')), Refusal::Kind::TooLarge);
    EXPECT_EQ(verifier.calls, replays) << "a recording over the limit was replayed";
    EXPECT_TRUE(store.runs_.empty());
    EXPECT_THROW(service.run(1), Refusal);
}

TEST_F(ServiceTest, JudgesAgainWhatAnotherVersionJudged)
{
    const auto kept = service.publish("Ada", bytes("S kept")).run;
    const auto parts = service.publish("Bob", bytes("S parts")).run;
    const auto fails = service.publish("Cy", bytes("S fails")).run;
    for (auto& run : store.runs_)
        run.verified_by = "v1";
    // This version's replay parts from one and fails on another.
    store.recordings_[parts.sha256] = bytes("O");
    store.recordings_[fails.sha256] = bytes("F");
    EXPECT_EQ(service.judge_again(), 1u);
    EXPECT_TRUE(service.run(kept.id).in_sync);
    EXPECT_FALSE(service.run(parts.id).in_sync);
    EXPECT_EQ(service.run(parts.id).verdict, "out of sync from tick 7 of 600");
    EXPECT_EQ(service.run(fails.id).verified_by, "v1") << "a failed replay gave a verdict";
    EXPECT_EQ(service.board({}, std::nullopt).runs.size(), 2u);
}

TEST_F(ServiceTest, BoardPagesOfFifty)
{
    for (int i = 0; i < 51; ++i)
        service.publish("Ada", bytes("S" + std::to_string(i)));
    const runs::Page page = service.board({}, std::nullopt);
    ASSERT_EQ(page.runs.size(), runs::kPageSize);
    ASSERT_TRUE(page.next);
    EXPECT_EQ(page.next->id, page.runs.back().id);
}

struct RouterTest : ServiceTest {
    std::filesystem::path site = std::filesystem::temp_directory_path() / ("bitrot-site-" + std::to_string(getpid()));
    std::unique_ptr<http_edge::Router> router;

    void SetUp() override
    {
        std::filesystem::create_directories(site / "sub");
        std::ofstream(site / "index.html") << "<p>page</p>";
        std::ofstream(site / ".secret") << "hidden";
        std::ofstream(site.parent_path() / "outside.txt") << "outside";
        router = std::make_unique<http_edge::Router>(service, http_edge::RouterSettings{site, {"10.0.0.9"}, 30, 4, 1});
    }
    void TearDown() override { std::filesystem::remove_all(site); }

    http_edge::Response get(const std::string& target)
    {
        return router->handle({"GET", target, {}, {}, "127.0.0.1"}).response;
    }
};

TEST_F(RouterTest, ServesOnlyTheSitesFiles)
{
    EXPECT_EQ(get("/").body, "<p>page</p>");
    EXPECT_EQ(get("/index.html").status, 200u);
    for (const char* outside : {"/../outside.txt", "/%2e%2e/outside.txt", "/sub/../../outside.txt", "/.secret",
                                "/%2Esecret", "/sub/%2e%2e/%2e%2e/outside.txt", "//etc/passwd", "/nothing.html"})
        EXPECT_EQ(get(outside).status, 404u) << outside;
    const auto page = get("/");
    const auto policy = std::find_if(page.headers.begin(), page.headers.end(),
                                     [](const auto& h) { return h.first == "Content-Security-Policy"; });
    ASSERT_NE(policy, page.headers.end());
    EXPECT_NE(policy->second.find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(policy->second.find("unsafe-inline"), std::string::npos);
}

TEST_F(RouterTest, AnswersTheApiWithStatusesAndJson)
{
    const auto run = service.publish("<b>Ada</b>", bytes("SG")).run;
    const auto one = get("/api/runs/" + std::to_string(run.id));
    EXPECT_EQ(one.status, 200u);
    EXPECT_NE(one.body.find("\"goal_time\":\"9.63\""), std::string::npos) << one.body;
    EXPECT_NE(one.body.find("\"name\":\"<b>Ada</b>\""), std::string::npos) << one.body;
    const struct {
        const char* target;
        unsigned status;
    } cases[] = {{"/api/runs", 200},          {"/api/runs?system=web", 200}, {"/api/runs?system=amiga", 400},
                 {"/api/runs?seed=4294967296", 400}, {"/api/runs?after=n5", 200}, {"/api/runs?after=5", 400},
                 {"/api/runs/2", 404},        {"/api/runs/-1", 404},         {"/api/publications/x", 404},
                 {"/runs/1.demo", 200},       {"/runs/7.demo", 404},         {"/api/site", 200},
                 {"/api/other", 404}};
    for (const auto& c : cases)
        EXPECT_EQ(get(c.target).status, c.status) << c.target;
    EXPECT_EQ(router->handle({"PUT", "/api/runs", {}, {}, "127.0.0.1"}).response.status, 405u);
}

TEST_F(RouterTest, BelievesForwardedAddressesOnlyFromTheProxy)
{
    http_edge::Request request{"GET", "/", {{"x-forwarded-for", "1.2.3.4, 5.6.7.8"}}, {}, "10.0.0.9"};
    EXPECT_EQ(router->client(request), "5.6.7.8");
    request.peer = "10.0.0.10";
    EXPECT_EQ(router->client(request), "10.0.0.10");
}

}  // namespace
