/*
 * Turns a request into a response, or into work that yields one later. before_body() sees the head
 * alone and, for a POST to /api/runs, gets an Upload ready or an answer that refuses it; handle()
 * then routes the whole request. Simple answers are filled in at once, others leave as closures in
 * the reply, from_store or publish, for the caller to run. Routing and closures alike go through
 * guarded(), which turns exceptions into error responses. The closures hold `this`, so the Router
 * must outlive them. Site files are cached under site_mutex_.
 */
#include "server/http/router.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "server/runs/names.h"
#include "server/telemetry/log.h"
#include "server/telemetry/metrics.h"

namespace http_edge {
namespace {

using runs::Refusal;

// There is no default case, so a compiler that checks switches over enums can point out a kind
// added without a status. The 500 at the end covers a value outside the list.
unsigned status_of(Refusal::Kind kind)
{
    switch (kind) {
    case Refusal::Kind::BadName: return 400;
    case Refusal::Kind::BadQuery: return 400;
    case Refusal::Kind::Unreadable: return 400;
    case Refusal::Kind::TooLarge: return 413;
    case Refusal::Kind::NoTicks: return 422;
    case Refusal::Kind::OutOfSync: return 422;
    case Refusal::Kind::Unverifiable: return 422;
    case Refusal::Kind::NotFound: return 404;
    case Refusal::Kind::TooMany: return 429;
    case Refusal::Kind::Busy: return 503;
    case Refusal::Kind::Unavailable: return 503;
    case Refusal::Kind::Forbidden: return 403;
    case Refusal::Kind::Removed: return 410;
    }
    return 500;
}

// Text from a client's bytes may be anything: what is not UTF-8 is shown
// as U+FFFD rather than refused.
Response json_response(unsigned status, const nlohmann::json& body)
{
    Response response;
    response.status = status;
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

Response refusal_response(const Refusal& refusal)
{
    Response response = error_response(status_of(refusal.kind), refusal.what());
    if (refusal.retry_after)
        response.headers.emplace_back("Retry-After", std::to_string(*refusal.retry_after));
    return response;
}

// The database's own words go to the log; the client gets ours: a disk that
// is full or read-only, or damaged, is said at once, not as a short outage.
Response store_failure(const runs::StoreError& error)
{
    telemetry::log_error("request failed on the database", {{"error", error.what()}});
    switch (error.fault) {
    case runs::StoreError::Fault::Unwritable:
        return error_response(507, "this site cannot keep anything just now: its disk is full or read-only");
    case runs::StoreError::Fault::Damaged:
        return error_response(500, "this site's database is damaged: its operators must restore it");
    // Leaves the switch for the answer below it, a 503 that invites another try, which a fault not
    // listed here would get as well.
    case runs::StoreError::Fault::Unreachable:
        break;
    }
    return refusal_response(
        Refusal(Refusal::Kind::Unavailable, "the runs cannot be reached just now: try again in a few seconds", 5));
}

// The exception's text goes to the log and not to the client, who gets a fixed sentence.
Response our_fault(const char* what)
{
    telemetry::log_error("request failed", {{"error", what}});
    return error_response(500, "the server failed on this request");
}

// Runs `answer`, turning whatever it throws into the response for it.
template <typename Answer>
Response guarded(Answer answer)
{
    // Handlers are tried in order, so the specific types stand before std::exception: it would
    // otherwise take whichever of them derive from it and answer 500 for a plain refusal.
    try {
        return answer();
    } catch (const Refusal& refusal) {
        return refusal_response(refusal);
    } catch (const runs::StoreError& error) {
        return store_failure(error);
    } catch (const std::exception& error) {
        return our_fault(error.what());
    } catch (...) {
        return our_fault("an unknown exception");
    }
}

// Whether one of the validators a client holds is `etag`.
bool holds(const std::string& if_none_match, const std::string& etag)
{
    // Walks the comma-separated list of If-None-Match. For the etag "b" and the header W/"a", "b"
    // the first piece loses its weak mark and differs, the second loses its leading space and
    // matches. A comma always ends a piece, so an etag passed in must not contain one.
    std::size_t at = 0;
    while (at < if_none_match.size()) {
        std::size_t end = if_none_match.find(',', at);
        if (end == std::string::npos)
            end = if_none_match.size();
        std::string tag = if_none_match.substr(at, end - at);
        tag.erase(0, tag.find_first_not_of(' '));
        // For a piece of nothing but spaces the line above has erased everything; here npos + 1
        // wraps to 0, and erase(0) on the empty string is harmless.
        tag.erase(tag.find_last_not_of(' ') + 1);
        if (tag.rfind("W/", 0) == 0)
            tag.erase(0, 2);
        if (tag == etag || tag == "*")
            return true;
        at = end + 1;
    }
    return false;
}

// The response with its validator, or 304 if the client holds it already.
Response validated(Response response, const std::string& etag, const Request& request)
{
    // Added before the check, so that the 200 and the 304 both carry the validator.
    response.headers.emplace_back("ETag", etag);
    if (!holds(request.header("if-none-match"), etag))
        return response;
    response.status = 304;
    response.body.clear();
    return response;
}

std::string run_address(std::int64_t id) { return "/api/runs/" + std::to_string(id); }
std::string recording_address(std::int64_t id) { return "/runs/" + std::to_string(id) + ".demo"; }

std::string percent_encoded(const std::string& text)
{
    std::string encoded;
    // Works byte by byte: "a b" becomes "a%20b", and a two-byte UTF-8 letter becomes two escapes.
    // The bytes must be unsigned, since std::isalnum is undefined for negative values and %02X
    // would print a negative one with more than two digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            encoded += static_cast<char>(c);
        } else {
            // A percent sign, two digits and the closing NUL.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

nlohmann::json run_json(const runs::Run& run)
{
    // Optional values come out as null rather than being left out, so a client finds the same keys
    // for each run; both arms of a conditional are made json because they need one type. For run 7
    // in sync in world 5, "race" is "/?world=5&ghost=runs/7.demo": substr(1) drops the leading
    // slash of the recording's address.
    return {
        {"id", run.id},
        {"name", run.name},
        {"ticks", run.ticks},
        {"goal_tick", run.goal_tick ? nlohmann::json(*run.goal_tick) : nlohmann::json(nullptr)},
        {"goal_time", run.goal_tick ? nlohmann::json(runs::seconds_of(*run.goal_tick)) : nlohmann::json(nullptr)},
        {"seed", run.seed},
        {"world", run.world ? nlohmann::json(*run.world) : nlohmann::json(nullptr)},
        {"play_world", run.world ? nlohmann::json("/?world=" + std::to_string(*run.world)) : nlohmann::json(nullptr)},
        // Only a run in sync can be raced: the page traces it before the game.
        {"race", run.world && run.in_sync ? nlohmann::json("/?world=" + std::to_string(*run.world) + "&ghost=" +
                                                           recording_address(run.id).substr(1))
                                          : nlohmann::json(nullptr)},
        {"system", runs::system_name(run.system)},
        {"ended", run.ended},
        {"published", run.published},
        {"in_sync", run.in_sync},
        {"verdict", run.verdict},
        {"sha256", run.sha256},
        {"verified_by", run.verified_by},
        {"address", run_address(run.id)},
        {"recording", recording_address(run.id)},
        {"watch", "/?play=" + recording_address(run.id).substr(1)},
        {"name_page", "/runs?name=" + percent_encoded(run.name)},
        {"reports", run_address(run.id) + "/reports"},
    };
}

// Takes the text only if it is a number to its very end: "12x" stops at the x and gives none, as
// do the empty text, a space in front and a number too large for 64 bits. "-5" is parsed, then
// turned away by value < 0, while "007" gives 7.
std::optional<std::int64_t> whole_number(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// A name for the downloaded file that every system accepts.
std::string file_name_part(const std::string& name)
{
    std::string part;
    // Goes by bytes, so in the "C" locale "Zoë" becomes "Zo__": the last letter is two bytes in
    // UTF-8.
    for (unsigned char c : name)
        part += std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    return part;
}

const char* content_type_of(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    // Browsers compile WebAssembly while it streams in only under this exact type.
    if (extension == ".wasm") return "application/wasm";
    if (extension == ".png") return "image/png";
    if (extension == ".webmanifest") return "application/manifest+json";
    if (extension == ".json") return "application/json";
    if (extension == ".demo") return "application/octet-stream";
    if (extension == ".zip") return "application/zip";
    // An unknown extension, or a known one in capitals, ends here; with nosniff set on the
    // response the browser does not guess another type.
    return "application/octet-stream";
}

}  // namespace

// Reduces a path to one of a fixed set of names, with ids and names replaced by placeholders, so
// the number of different results stays bounded whatever clients ask for. The id's form is not
// checked: /api/runs/12 and /api/runs/x give the same route. The path must come without its query,
// or "/api/runs?seed=1" would miss the exact match and end as "/api/other".
std::string route_of(const std::string& path)
{
    static const std::pair<const char*, const char*> kExact[] = {
        {"/api/runs", "/api/runs"}, {"/api/site", "/api/site"}, {"/livez", "/livez"},
        {"/readyz", "/readyz"},     {"/healthz", "/healthz"},   {"/metrics", "/metrics"}};
    for (const auto& [exact, route] : kExact)
        if (path == exact)
            return route;
    const auto under = [&](const char* prefix) { return path.rfind(prefix, 0) == 0; };
    const auto ends = [&](const std::string& suffix) {
        // The size is compared first because the subtraction is unsigned and would wrap for a path
        // shorter than the suffix.
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (under("/api/runs/"))
        return ends("/reports") ? "/api/runs/{id}/reports" : "/api/runs/{id}";
    if (under("/api/names/"))
        return "/api/names/{name}";
    if (under("/api/publications/"))
        return "/api/publications/{id}";
    // Must stay behind the longer /api/ prefixes, which it would swallow if it came first.
    if (under("/api/"))
        return "/api/other";
    if (under("/runs/") && ends(".demo"))
        return "/runs/{id}.demo";
    return "site";
}

void add_security_headers(Response& response)
{
    // 'wasm-unsafe-eval' lets a page compile WebAssembly while JavaScript's eval stays barred.
    // Inline scripts and styles are barred too, so pages must load both from files of this site;
    // images may also come from data: and blob: addresses.
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
                                  "img-src 'self' data: blob:; connect-src 'self'; worker-src 'self'; "
                                  "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "same-origin");
}

Response error_response(unsigned status, const std::string& message)
{
    return json_response(status, {{"error", message}});
}

Router::Router(runs::Service& service, runs::Publications& publications, RouterSettings settings)
    : service_(service), publications_(publications), settings_(std::move(settings))
{
}

bool Router::is_proxy(const std::string& peer) const
{
    // With no proxies configured this is false for each peer, and client_address() then ignores
    // X-Forwarded-For.
    return std::any_of(settings_.proxies.begin(), settings_.proxies.end(),
                       [&](const runs::AddressRange& proxy) { return proxy.contains(peer); });
}

std::string Router::client_address(const Request& request) const
{
    const std::string forwarded = request.header("x-forwarded-for");
    // The header counts only when the peer is a known proxy, since a client that connects directly
    // can write into it what it likes.
    if (!is_proxy(request.peer) || forwarded.empty())
        return request.peer;
    // The proxy appends the address it saw; anything before it the client wrote itself.
    const std::size_t comma = forwarded.rfind(',');
    std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    last.erase(0, last.find_first_not_of(' '));
    last.erase(last.find_last_not_of(' ') + 1);
    // A header that ends in a comma or holds only spaces leaves nothing here, and the peer's
    // address stands in.
    return last.empty() ? request.peer : last;
}

std::string Router::client(const Request& request) const { return runs::client_key(client_address(request)); }

namespace {

// Both parts are already percent-decoded, so the router compares and cuts plain text: "%2e%2e" in
// a target arrives here as "..", which site_file() relies on when it looks for dots.
struct Target {
    std::string path;
    std::map<std::string, std::string> query;
};

Target parsed_target(const std::string& text)
{
    // A proxy may send the absolute form ("http://host/path"): its path and query are the target.
    auto target = boost::urls::parse_origin_form(text);
    if (!target)
        target = boost::urls::parse_absolute_uri(text);
    if (!target)
        throw Refusal(Refusal::Kind::BadQuery, "the address cannot be read");
    Target parsed;
    parsed.path = target->path();
    // A NUL would end the path early for whatever reads it as C text.
    if (parsed.path.find('\0') != std::string::npos)
        throw Refusal(Refusal::Kind::BadQuery, "the address holds a NUL byte");
    // A repeated key keeps its last value: "?seed=1&seed=2" gives 2. A key without a value is
    // present with an empty text, so "?seed" does not count as absent and is refused as no number.
    for (const auto& param : target->params())
        parsed.query[param.key] = param.value;
    return parsed;
}

// The key of "Bearer KEY": the scheme in any case, then spaces or tabs
// (RFC 9110 §11); empty for anything else.
std::string bearer_key(const std::string& authorization)
{
    constexpr std::string_view kScheme = "bearer";
    if (authorization.size() <= kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), authorization.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return "";
    const std::size_t key = authorization.find_first_not_of(" \t", kScheme.size());
    // The scheme is 6 long. In "Bearerabc" the search stops at 6 at once, so no blank parts scheme
    // and key; npos means only blanks follow. In "Bearer  abc " the key starts at 8 and its last
    // letter is at 10, so 11 - 8 = 3 characters are taken.
    if (key == kScheme.size() || key == std::string::npos)
        return "";
    return authorization.substr(key, authorization.find_last_not_of(" \t") + 1 - key);
}

// Must hold for whatever route() sends to publish(): that method takes the upload out of
// before_body()'s plan whenever the plan has no answer.
bool is_publishing(const Request& request, const Target& target)
{
    return request.method == "POST" && target.path == "/api/runs";
}

}  // namespace

// Ends in one of three ways: an upload for a publication that may go on, an answer for a request
// refused on its head alone, or neither for other requests, which go straight to handle(). A
// target that cannot be read is refused here too, whatever the method.
BeforeBody Router::before_body(const Request& head)
{
    BeforeBody plan;
    // guarded() needs a Response back, so the lambda reports success with an empty one, whose
    // status is 200; the upload itself leaves through the captured plan.
    const Response answer = guarded([&] {
        const Target target = parsed_target(head.target);
        if (!is_publishing(head, target))
            return Response{};
        // Checked before admit() is called, so a bad name is refused without asking for a place. A
        // missing name is checked as an empty one.
        runs::Name name = runs::checked_name(target.query.count("name") ? target.query.at("name") : "");
        std::optional<std::size_t> length;
        if (head.headers.count("content-length")) {
            std::size_t value = 0;
            const std::string& text = head.headers.at("content-length");
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // A length that is not a plain number, or too large for size_t, goes to admit() as the
            // largest value there is and not as an absent one: "12x" gives SIZE_MAX.
            length = error == std::errc() && end == text.data() + text.size() ? value : SIZE_MAX;
        }
        // "Bearer KEY": the key that owns the name, or will claim it. A
        // publisher who sends none gets one made here.
        std::optional<std::string> made_key;
        std::string key = bearer_key(head.header("authorization"));
        // made_key stays empty when the client sent a key of its own, so later answers repeat only
        // a key made here. The Publisher gets the key's hash, not the key.
        if (key.empty())
            key = *(made_key = runs::new_name_key());
        const std::string who = client(head);
        // The parts are built before emplace runs: if one of them throws, plan.upload stays empty,
        // and the check below turns the refusal into the plan's answer.
        plan.upload.emplace(Upload{publications_.admit(who, length),
                                   runs::Publisher{std::move(name), runs::name_key_hash(key), client_address(head)}, who,
                                   made_key});
        return Response{};
    });
    if (!plan.upload && answer.status != 200) {
        plan.answer = answer;
        add_security_headers(*plan.answer);
    }
    return plan;
}

Reply Router::handle(Request request, std::optional<Upload> upload)
{
    Reply reply;
    // If route() throws, the assignment to reply does not happen: its closures stay empty and only
    // the response is replaced by the error. The caller then has nothing further to run.
    reply.response = guarded([&] {
        reply = route(request, upload);
        return reply.response;
    });
    add_security_headers(reply.response);
    // The closure runs after handle() has returned, out of reach of the guard above, so it is
    // wrapped in a guard of its own. The old function is moved into the capture before the new one
    // is assigned over it.
    if (reply.from_store)
        reply.from_store = [work = std::move(reply.from_store)] {
            Response response = guarded(work);
            add_security_headers(response);
            return response;
        };
    // What comes back here is the immediate answer. The verdict goes through `answered` instead,
    // possibly much later, which is why answer_of() guards itself.
    if (reply.publish)
        reply.publish = [work = std::move(reply.publish)](WhenAnswered answered) {
            Response response = guarded([&] { return work(std::move(answered)); });
            add_security_headers(response);
            return response;
        };
    return reply;
}

// Chooses by path first and then by method. The order of the branches matters: an address ending
// in /reports is tested before the plain /api/runs/ prefix, and the catch-all for /api/ comes
// after the addresses it would hide. Bad input throws a Refusal for handle() to turn into a
// response. Closures capture what they need by value, because the request is gone by the time they
// run.
Reply Router::route(Request& request, std::optional<Upload>& upload)
{
    Reply reply;
    const Target target = parsed_target(request.target);
    const std::string& path = target.path;
    // A copy, because operator[] does not work on the const target; it is used below only after
    // count() has found the key, so it adds none.
    auto query = target.query;
    const bool get = request.method == "GET" || request.method == "HEAD";
    const auto only = [&](const char* allowed) {
        Response response = error_response(405, "not allowed here: " + request.method);
        // A 405 has to name the methods that would be accepted.
        response.headers.emplace_back("Allow", allowed);
        reply.response = response;
        return reply;
    };

    if (path == "/api/runs") {
        if (request.method == "POST")
            return publish(request, upload);
        if (!get)
            return only("GET, HEAD, POST");
        runs::Filter filter;
        if (query.count("system")) {
            filter.system = runs::system_named(query["system"]);
            if (!filter.system)
                throw Refusal(Refusal::Kind::BadQuery, "system: one of linux, windows, web, any");
        }
        for (const char* key : {"seed", "world"}) {
            if (!query.count(key))
                continue;
            const auto number = whole_number(query[key]);
            // The limit is 2^32 - 1, the largest std::uint32_t, so the cast below loses nothing:
            // 4294967296 is refused instead of turning into 0.
            if (!number || *number > 4294967295)
                throw Refusal(Refusal::Kind::BadQuery, std::string(key) + ": a whole number from 0 to 4294967295");
            (std::string(key) == "seed" ? filter.seed : filter.world) = static_cast<std::uint32_t>(*number);
        }
        if (query.count("name"))
            filter.owner = runs::checked_name(query["name"]).skeleton();
        std::optional<runs::Cursor> after;
        if (query.count("after")) {
            after = runs::cursor_from(query["after"]);
            if (!after)
                throw Refusal(Refusal::Kind::BadQuery, "after: not a place on the board");
        }
        reply.from_store = [this, filter, after, query] {
            const runs::Page page = service_.board(filter, after);
            nlohmann::json list = nlohmann::json::array();
            for (const runs::Run& run : page.runs)
                list.push_back(run_json(run));
            // Stays null on the last page. Otherwise the address repeats the filters beside the
            // cursor, so following it goes on through the same selection.
            nlohmann::json next = nullptr;
            if (page.next) {
                std::string address = "/api/runs?after=" + runs::cursor_text(*page.next);
                if (filter.system)
                    address += std::string("&system=") + runs::system_name(*filter.system);
                if (filter.seed)
                    address += "&seed=" + std::to_string(*filter.seed);
                if (filter.world)
                    address += "&world=" + std::to_string(*filter.world);
                // Repeats the name as the client gave it, not filter.owner: that is the skeleton,
                // and the next request passes through checked_name() again.
                if (query.count("name"))
                    address += "&name=" + percent_encoded(query.at("name"));
                next = address;
            }
            return json_response(200, {{"runs", list}, {"next", next}});
        };
    } else if (path.rfind("/api/runs/", 0) == 0 && path.size() > 18 && path.substr(path.size() - 8) == "/reports") {
        if (request.method != "POST")
            return only("POST");
        // "/api/runs/" is 10 long and "/reports" 8. "/api/runs/7/reports" has 19 characters, so
        // substr(10, 1) is "7". The test for more than 18 also keeps out "/api/runs/reports",
        // where both parts would share a slash and 17 - 18 would wrap.
        const auto id = whole_number(path.substr(10, path.size() - 18));
        if (!id)
            throw Refusal(Refusal::Kind::NotFound, "no run '" + path.substr(10, path.size() - 18) + "'");
        // With exceptions turned off, text that is not JSON gives a discarded value. is_object()
        // is false for it, so it meets the same refusal as JSON of the wrong shape.
        nlohmann::json body = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
        if (!body.is_object() || !body.contains("reason") || !body["reason"].is_string() ||
            (body.contains("note") && !body["note"].is_string()))
            throw Refusal(Refusal::Kind::BadQuery, "a report is JSON: {\"reason\": \"…\", \"note\": \"…\"}");
        const std::string reason = body["reason"];
        // The note may be missing and is then empty. Its type was checked above, as value() would
        // throw for anything but a string.
        const std::string note = body.value("note", "");
        reply.from_store = [this, id = *id, reason, note, address = client_address(request), who = client(request)] {
            service_.report(id, reason, note, address, who);
            return json_response(201, {{"reported", true}});
        };
    } else if (path.rfind("/api/names/", 0) == 0) {
        if (!get)
            return only("GET, HEAD");
        const runs::Name name = runs::checked_name(path.substr(11));
        reply.from_store = [this, name] {
            const runs::NamePage page = service_.name_page(name);
            nlohmann::json best = nlohmann::json::array();
            for (const runs::BestTime& time : page.best)
                best.push_back({{"world", time.world},
                                {"goal_tick", time.goal_tick},
                                {"goal_time", runs::seconds_of(time.goal_tick)},
                                {"run", run_address(time.id)}});
            return json_response(200, {{"name", page.shown},
                                       {"best", best},
                                       {"runs", "/api/runs?name=" + percent_encoded(name.text())}});
        };
    } else if (path.rfind("/api/runs/", 0) == 0) {
        if (!get)
            return only("GET, HEAD");
        // "/api/runs/" with nothing behind it gives an empty text and so a 404, not the list. Text
        // that is no number is a 404 as well, since no run can have such an id.
        const auto id = whole_number(path.substr(10));
        if (!id)
            throw Refusal(Refusal::Kind::NotFound, "no run '" + path.substr(10) + "'");
        reply.from_store = [this, id = *id] { return json_response(200, run_json(service_.run(id))); };
    } else if (path.rfind("/api/publications/", 0) == 0) {
        if (!get)
            return only("GET, HEAD");
        // Without a verdict yet, the client is told to poll the same address again. answer_of()
        // gets no key here: publish() has already given a made key in its first answer, and
        // whoever polls is not told it.
        reply.from_store = [this, id = path.substr(18), path] {
            const auto answer = publications_.answer(id);
            return answer ? answer_of(*answer, std::nullopt) : json_response(202, {{"verifying", true}, {"poll", path}});
        };
    } else if (path == "/api/site") {
        if (!get)
            return only("GET, HEAD");
        // Today's world as the game counts it for --daily: whole days since 1970 in UTC.
        reply.response = json_response(200, {{"runs_site", true},
                                             {"upload_limit", service_.upload_limit()},
                                             {"today", std::time(nullptr) / 86400}});
    } else if (path == "/livez") {
        if (!get)
            return only("GET, HEAD");
        // Answered without from_store, so a database outage does not make the process look dead.
        reply.response = json_response(200, {{"live", true}});
    } else if (path == "/readyz" || path == "/healthz") {
        if (!get)
            return only("GET, HEAD");
        reply.from_store = [this] {
            // With no why_not_ready set, the server counts as ready. The answer must not be
            // stored, or a cache could report a state that has passed.
            const auto why = settings_.why_not_ready ? settings_.why_not_ready() : std::nullopt;
            Response response = why ? json_response(503, {{"ready", false}, {"why", *why}})
                                    : json_response(200, {{"ready", true}});
            response.headers.emplace_back("Cache-Control", "no-store");
            return response;
        };
    } else if (path == "/metrics") {
        if (!get)
            return only("GET, HEAD");
        const std::string reader = client_address(request);
        // none_of is true for an empty list, so with no readers configured the metrics are refused
        // to everyone. The address tested is the client's, so behind a known proxy it is not the
        // proxy's own that decides.
        if (std::none_of(settings_.metrics_readers.begin(), settings_.metrics_readers.end(),
                         [&](const runs::AddressRange& range) { return range.contains(reader); }))
            throw Refusal(Refusal::Kind::Forbidden, "the metrics are not shown to this address");
        // The queue's depth is read from the database.
        reply.from_store = [this] {
            Response response;
            response.content_type = "text/plain; version=0.0.4; charset=utf-8";
            response.body = telemetry::metrics_text(settings_.version);
            response.headers.emplace_back("Cache-Control", "no-store");
            return response;
        };
    } else if (path.rfind("/api/", 0) == 0) {
        // Stands before the method check and the site's files, so an unknown /api/ address is a
        // JSON 404 for any method and is not looked for on disk.
        throw Refusal(Refusal::Kind::NotFound, "no such address: " + path);
    } else if (path.rfind("/runs/", 0) == 0 && path.size() > 11 && path.substr(path.size() - 5) == ".demo") {
        if (!get)
            return only("GET, HEAD");
        // "/runs/" is 6 long and ".demo" 5: in "/runs/7.demo", 12 characters, substr(6, 1) is "7".
        const auto id = whole_number(path.substr(6, path.size() - 11));
        if (!id)
            throw Refusal(Refusal::Kind::NotFound, "no run '" + path.substr(6) + "'");
        reply.from_store = [this, id = *id, request] {
            // Asked even when the client already holds the bytes, so a run that the service
            // refuses is not answered 304.
            const runs::Run run = service_.run(id);
            Response response;
            response.content_type = "application/octet-stream";
            // Two names are sent: a plain one for clients that know only filename, and the true
            // one in UTF-8. For "Zoë" and run 7 they end in "Zo__-7.demo" and "Zo%C3%AB-7.demo".
            // The plain one stands in quotes, which file_name_part() keeps out of the name.
            const std::string file = "bitrot-" + file_name_part(run.name) + "-" + std::to_string(run.id) + ".demo";
            const std::string file_utf8 = "bitrot-" + run.name + "-" + std::to_string(run.id) + ".demo";
            response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file +
                                                                     "\"; filename*=UTF-8''" + percent_encoded(file_utf8));
            // A recording never changes, but its moderators may hide it: kept an hour, then
            // asked again by its digest, so a hidden run leaves every cache within the hour.
            // A 304 carries the headers its 200 would.
            response.headers.emplace_back("Cache-Control", "public, max-age=3600");
            const std::string etag = "\"" + run.sha256 + "\"";
            // Saves reading the recording when the client has it. validated() makes the same test
            // with the same etag and sets the 304, so the two must stay alike, or an empty body
            // would go out as a 200.
            if (!holds(request.header("if-none-match"), etag)) {
                const auto bytes = service_.recording(run);
                response.body.assign(bytes.begin(), bytes.end());
            }
            return validated(std::move(response), etag, request);
        };
    } else if (!get) {
        return only("GET, HEAD");
    } else if (path == "/runs/") {
        // The board's relative addresses work only from /runs itself.
        const std::size_t question = request.target.find('?');
        reply.response = error_response(301, "the board is at /runs");
        reply.response.headers.emplace_back(
            "Location", "/runs" + (question == std::string::npos ? "" : request.target.substr(question)));
    } else {
        reply.response = site_file(path == "/runs" ? "/runs.html" : path, request);
    }
    return reply;
}

Reply Router::publish(Request& request, std::optional<Upload>& upload)
{
    Reply reply;
    // A caller that did not go through before_body() gets the same checks now, with the body
    // already read.
    if (!upload) {
        BeforeBody plan = before_body(request);
        if (plan.answer) {
            reply.response = *plan.answer;
            return reply;
        }
        upload = std::move(plan.upload);
    }
    // Held by shared pointers so that the closure can be copied without copying the recording, and
    // so that its contents can be moved out although a lambda's captures are const. Since the
    // admission and the recording are moved out, the closure can be run only once.
    auto taken = std::make_shared<Upload>(std::move(*upload));
    upload.reset();
    reply.publish = [this, taken, recording = std::make_shared<std::vector<unsigned char>>(std::move(request.body))](
                        WhenAnswered answered) {
        const std::optional<std::string> key = taken->made_key;
        // The callback may run after this closure has ended, so it owns its copies of `answered`
        // and the key. An empty outcome is passed on as no answer, which leaves the client with
        // the address to poll.
        const std::string id = publications_.publish(
            std::move(taken->admission), taken->publisher, taken->client, std::move(*recording), settings_.answer_within,
            [this, answered = std::move(answered), key](const std::optional<runs::Outcome>& outcome) {
                answered(outcome ? std::optional(answer_of(*outcome, key)) : std::nullopt);
            });
        const std::string poll = "/api/publications/" + id;
        nlohmann::json body = {{"verifying", true}, {"poll", poll}};
        // The only answer sure to carry the key: the verdict may come after the client has gone.
        if (key)
            body["key"] = *key;
        Response response = json_response(202, body);
        response.headers.emplace_back("Location", poll);
        return response;
    };
    return reply;
}

Response Router::answer_of(const runs::Outcome& outcome, const std::optional<std::string>& made_key) const
{
    // Guarded here because the callback in publish() calls this outside handle()'s guards. An
    // outcome is either a Refusal or a Published, and a refusal becomes the same response as one
    // thrown while routing.
    Response response = guarded([&] {
        if (const auto* refusal = std::get_if<Refusal>(&outcome))
            return refusal_response(*refusal);
        const auto& published = std::get<runs::Published>(outcome);
        nlohmann::json body = run_json(published.run);
        // The key is shown only if it was made here and this publication claimed the name with it;
        // a key the client sent is not echoed.
        if (published.claimed && made_key)
            body["key"] = *made_key;
        // 201 for a run that is new, 200 for one that was there before; Location names the run in
        // both cases.
        Response answer = json_response(published.created ? 201 : 200, body);
        answer.headers.emplace_back("Location", run_address(published.run.id));
        return answer;
    });
    add_security_headers(response);
    return response;
}

Response Router::site_file(const std::string& path, const Request& request)
{
    if (settings_.site.empty())
        return error_response(404, "this server serves no site");
    // Only files inside the site: no dot-segments, no hidden files.
    std::filesystem::path relative = std::filesystem::path(path == "/" ? "/index.html" : path).relative_path();
    // The path is already decoded, so escaped dots are seen as dots. A trailing slash gives an
    // empty last part and thus a 404; the test for empty must come first, as front() needs a
    // character.
    for (const auto& part : relative)
        if (part.empty() || part.string().front() == '.')
            return error_response(404, "no such page");
    // The leading slash has been dropped by relative_path(): with an absolute path on its right,
    // the / operator would discard the site's directory.
    const std::filesystem::path file = settings_.site / relative;
    std::error_code error;
    // The error code makes a missing file a 404 instead of an exception; the next check turns
    // directories away.
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error || !std::filesystem::is_regular_file(file, error))
        return error_response(404, "no such page");
    SiteFile kept;
    {
        // Copies the cached file under the lock, so that another thread may replace the entry
        // while this one answers.
        std::lock_guard lock(site_mutex_);
        const auto found = site_files_.find(file);
        if (found != site_files_.end() && found->second.modified == modified)
            kept = found->second;
    }
    // An empty etag means there was no entry or the file has changed since: a stored etag has at
    // least its quotes. The file is read without the lock, so two requests may both read it, and
    // the later one's entry stays.
    if (kept.etag.empty()) {
        std::ifstream in(file, std::ios::binary);
        // The time taken before the read is kept: if the file changes while it is read, the next
        // request sees a newer time and reads it again.
        kept.modified = modified;
        kept.body.assign(std::istreambuf_iterator<char>(in), {});
        // The first 32 hex digits of the digest, 128 bits. Made from the content, the tag stays
        // the same across restarts and when a file is written again unchanged.
        kept.etag = "\"" +
                    runs::sha256_hex(reinterpret_cast<const unsigned char*>(kept.body.data()), kept.body.size()).substr(0, 32) +
                    "\"";
        std::lock_guard lock(site_mutex_);
        site_files_[file] = kept;
    }
    Response response;
    response.content_type = content_type_of(file);
    // Moves out of the local copy, not the cache's entry; the etag is still needed below.
    response.body = std::move(kept.body);
    // Asked again each time, answered 304 while it has not changed.
    response.headers.emplace_back("Cache-Control", "no-cache");
    return validated(std::move(response), kept.etag, request);
}

}  // namespace http_edge
