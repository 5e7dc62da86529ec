#include "server/http/router.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace http_edge {
namespace {

using runs::Refusal;

unsigned status_of(Refusal::Kind kind)
{
    switch (kind) {
    case Refusal::Kind::BadName: return 400;
    case Refusal::Kind::BadQuery: return 400;
    case Refusal::Kind::Unreadable: return 400;
    case Refusal::Kind::TooLarge: return 413;
    case Refusal::Kind::OutOfSync: return 422;
    case Refusal::Kind::Unverifiable: return 422;
    case Refusal::Kind::NotFound: return 404;
    }
    return 500;
}

Response json_response(unsigned status, const nlohmann::json& body)
{
    Response response;
    response.status = status;
    response.body = body.dump();
    return response;
}

std::string run_address(std::int64_t id) { return "/api/runs/" + std::to_string(id); }
std::string recording_address(std::int64_t id) { return "/runs/" + std::to_string(id) + ".demo"; }

// Seconds with hundredths, from the server's own tick count at 60 a second.
std::string seconds_of(std::uint64_t ticks)
{
    const std::uint64_t hundredths = (ticks * 100 + 30) / 60;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    return text;
}

nlohmann::json run_json(const runs::Run& run)
{
    return {
        {"id", run.id},
        {"name", run.name},
        {"ticks", run.ticks},
        {"goal_tick", run.goal_tick ? nlohmann::json(*run.goal_tick) : nlohmann::json(nullptr)},
        {"goal_time", run.goal_tick ? nlohmann::json(seconds_of(*run.goal_tick)) : nlohmann::json(nullptr)},
        {"seed", run.seed},
        {"world", run.world ? nlohmann::json(*run.world) : nlohmann::json(nullptr)},
        {"play_world", run.world ? nlohmann::json("/?world=" + std::to_string(*run.world)) : nlohmann::json(nullptr)},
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
    };
}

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
    for (unsigned char c : name)
        part += std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    return part;
}

std::string percent_encoded(const std::string& text)
{
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            encoded += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

const char* content_type_of(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".wasm") return "application/wasm";
    if (extension == ".png") return "image/png";
    if (extension == ".webmanifest") return "application/manifest+json";
    if (extension == ".json") return "application/json";
    if (extension == ".demo") return "application/octet-stream";
    if (extension == ".zip") return "application/zip";
    return "application/octet-stream";
}

}  // namespace

void add_security_headers(Response& response)
{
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

Router::Router(runs::Service& service, RouterSettings settings)
    : service_(service),
      settings_(std::move(settings)),
      rate_limit_(settings_.publish_per_minute),
      publications_(settings_.publication_threads, settings_.publications_at_once)
{
}

std::string Router::client(const Request& request) const
{
    const bool from_proxy =
        std::find(settings_.proxies.begin(), settings_.proxies.end(), request.peer) != settings_.proxies.end();
    const std::string forwarded = request.header("x-forwarded-for");
    if (!from_proxy || forwarded.empty())
        return request.peer;
    // The proxy appends the address it saw; anything before it the client wrote itself.
    const std::size_t comma = forwarded.rfind(',');
    std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    last.erase(0, last.find_first_not_of(' '));
    last.erase(last.find_last_not_of(' ') + 1);
    return last.empty() ? request.peer : last;
}

Reply Router::handle(const Request& request)
{
    Reply reply;
    try {
        const auto target = boost::urls::parse_origin_form(request.target);
        if (!target)
            throw Refusal(Refusal::Kind::BadQuery, "the address cannot be read");
        const std::string path = target->path();
        std::map<std::string, std::string> query;
        for (const auto& param : target->params())
            query[param.key] = param.value;
        const bool get = request.method == "GET" || request.method == "HEAD";
        const auto method_not_allowed = [&](const char* allowed) {
            Response response = error_response(405, "not allowed: " + request.method);
            response.headers.emplace_back("Allow", allowed);
            return response;
        };

        if (path == "/api/runs") {
            if (request.method == "POST")
                return publish(request, query["name"]);
            if (!get)
                reply.response = method_not_allowed("GET, POST");
            else {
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
                    if (!number || *number > 4294967295)
                        throw Refusal(Refusal::Kind::BadQuery, std::string(key) + ": a whole number from 0 to 4294967295");
                    (std::string(key) == "seed" ? filter.seed : filter.world) = static_cast<std::uint32_t>(*number);
                }
                std::optional<runs::Cursor> after;
                if (query.count("after")) {
                    after = runs::cursor_from(query["after"]);
                    if (!after)
                        throw Refusal(Refusal::Kind::BadQuery, "after: not a place on the board");
                }
                const runs::Page page = service_.board(filter, after);
                nlohmann::json list = nlohmann::json::array();
                for (const runs::Run& run : page.runs)
                    list.push_back(run_json(run));
                nlohmann::json next = nullptr;
                if (page.next) {
                    std::string address = "/api/runs?after=" + runs::cursor_text(*page.next);
                    if (filter.system)
                        address += std::string("&system=") + runs::system_name(*filter.system);
                    if (filter.seed)
                        address += "&seed=" + std::to_string(*filter.seed);
                    if (filter.world)
                        address += "&world=" + std::to_string(*filter.world);
                    next = address;
                }
                reply.response = json_response(200, {{"runs", list}, {"next", next}});
            }
        } else if (path.rfind("/api/runs/", 0) == 0) {
            const auto id = whole_number(path.substr(10));
            if (!id)
                throw Refusal(Refusal::Kind::NotFound, "no run '" + path.substr(10) + "'");
            reply.response = get ? json_response(200, run_json(service_.run(*id))) : method_not_allowed("GET");
        } else if (path.rfind("/api/publications/", 0) == 0) {
            const auto publication = publications_.find(path.substr(18));
            if (!publication)
                throw Refusal(Refusal::Kind::NotFound, "no publication '" + path.substr(18) + "' is under way here");
            const auto answer = publication->answer();
            reply.response = answer ? *answer
                                    : json_response(202, {{"verifying", true}, {"poll", path}});
        } else if (path == "/api/site") {
            // Today's world as the game counts it for --daily: whole days since 1970 in UTC.
            reply.response = json_response(200, {{"runs_site", true},
                                                 {"upload_limit", service_.upload_limit()},
                                                 {"today", std::time(nullptr) / 86400}});
        } else if (path.rfind("/api/", 0) == 0) {
            throw Refusal(Refusal::Kind::NotFound, "no such address: " + path);
        } else if (path.rfind("/runs/", 0) == 0 && path.size() > 11 && path.substr(path.size() - 5) == ".demo") {
            const auto id = whole_number(path.substr(6, path.size() - 11));
            if (!id)
                throw Refusal(Refusal::Kind::NotFound, "no run '" + path.substr(6) + "'");
            const runs::Run run = service_.run(*id);
            const auto bytes = service_.recording(run);
            reply.response.content_type = "application/octet-stream";
            reply.response.body.assign(bytes.begin(), bytes.end());
            const std::string file = "bitrot-" + file_name_part(run.name) + "-" + std::to_string(run.id) + ".demo";
            const std::string file_utf8 = "bitrot-" + run.name + "-" + std::to_string(run.id) + ".demo";
            reply.response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file +
                                                                           "\"; filename*=UTF-8''" + percent_encoded(file_utf8));
        } else if (!get) {
            reply.response = method_not_allowed("GET");
        } else {
            reply.response = site_file(path == "/runs" || path == "/runs/" ? "/runs.html" : path);
        }
    } catch (const Refusal& refusal) {
        reply.response = error_response(status_of(refusal.kind), refusal.what());
    } catch (const runs::StoreError& error) {
        reply.response = error_response(503, std::string("the runs cannot be reached: ") + error.what());
    }
    add_security_headers(reply.response);
    return reply;
}

Reply Router::publish(const Request& request, const std::string& name)
{
    Reply reply;
    if (const auto wait = rate_limit_.take(client(request))) {
        reply.response = error_response(429, "too many publications from this address: try again in " +
                                                 std::to_string(*wait) + " s");
        reply.response.headers.emplace_back("Retry-After", std::to_string(*wait));
        add_security_headers(reply.response);
        return reply;
    }
    const auto answer = [this, name, body = request.body] {
        Response response;
        try {
            const runs::Published published = service_.publish(name, body);
            response = json_response(published.created ? 201 : 200, run_json(published.run));
            response.headers.emplace_back("Location", run_address(published.run.id));
        } catch (const Refusal& refusal) {
            response = error_response(status_of(refusal.kind), refusal.what());
        } catch (const runs::StoreError& error) {
            response = error_response(503, std::string("the run could not be kept: ") + error.what());
        } catch (const std::exception& error) {
            response = error_response(500, error.what());
        }
        add_security_headers(response);
        return response;
    };
    try {
        runs::checked_name(name);
    } catch (const Refusal& refusal) {
        reply.response = error_response(status_of(refusal.kind), refusal.what());
        add_security_headers(reply.response);
        return reply;
    }
    reply.pending = publications_.start(answer);
    if (!reply.pending) {
        reply.response = error_response(503, "too many publications are being verified: try again in a minute");
        reply.response.headers.emplace_back("Retry-After", "60");
    } else {
        const std::string poll = "/api/publications/" + reply.pending->id();
        reply.response = json_response(202, {{"verifying", true}, {"poll", poll}});
        reply.response.headers.emplace_back("Location", poll);
    }
    add_security_headers(reply.response);
    return reply;
}

Response Router::site_file(const std::string& path) const
{
    if (settings_.site.empty())
        return error_response(404, "this server serves no site");
    // Only files inside the site: no dot-segments, no hidden files.
    std::filesystem::path relative = std::filesystem::path(path == "/" ? "/index.html" : path).relative_path();
    for (const auto& part : relative)
        if (part.empty() || part.string().front() == '.')
            return error_response(404, "no such page");
    const std::filesystem::path file = settings_.site / relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return error_response(404, "no such page");
    std::ifstream in(file, std::ios::binary);
    Response response;
    response.content_type = content_type_of(file);
    response.body.assign(std::istreambuf_iterator<char>(in), {});
    response.headers.emplace_back("Cache-Control", "no-cache");
    return response;
}

}  // namespace http_edge
