// A request to its response, as a plain function of the request: the API,
// the recordings, and the web site's files. Refusals become statuses here
// and nowhere else, and nothing a request does escapes as an exception.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/http/message.h"
#include "server/runs/addresses.h"
#include "server/runs/publications.h"
#include "server/runs/service.h"

namespace http_edge {

// A publication's final answer, or none: the 202 stands.
using WhenAnswered = std::function<void(const std::optional<Response>&)>;

// What a request needs before it can be answered.
struct Reply {
    Response response;
    // Work on the database: run away from the network threads, its answer
    // is the response.
    std::function<Response()> from_store;
    // A publication: kept in the site's queue away from the network
    // threads. Its answer is a refusal, or 202 with the address to follow;
    // after a 202 `answered` is called once, when the verdict is in or the
    // wait is over.
    std::function<Response(WhenAnswered answered)> publish;
};

// An upload admitted to the queue, with who publishes it.
struct Upload {
    runs::Admission admission;
    runs::Publisher publisher;
    // As the limits count it.
    std::string client;
    // The key made here for a publisher who sent none: shown in this
    // publication's own answer, never in a poll's.
    std::optional<std::string> made_key;
};

// What to do with a request once its header is read.
struct BeforeBody {
    // Answered from the header alone (a refusal): the body is never read.
    std::optional<Response> answer;
    // An upload admitted: read its body.
    std::optional<Upload> upload;
};

struct RouterSettings {
    std::filesystem::path site;  // empty: no site
    // How long a publication's request waits for its verdict before 202.
    std::chrono::milliseconds answer_within{10000};
    // Reverse proxies whose X-Forwarded-For names the client.
    std::vector<runs::AddressRange> proxies;
    // Who may read /metrics (the client's own address, as a block names it).
    std::vector<runs::AddressRange> metrics_readers;
    // Why the site cannot serve just now, in a sentence; none when it can.
    std::function<std::optional<std::string>()> why_not_ready;
    // As /metrics names it.
    std::string version;
};

class Router {
public:
    Router(runs::Service& service, runs::Publications& publications, RouterSettings settings);
    BeforeBody before_body(const Request& head);
    // `upload` is before_body's for a publication; without it one is admitted here.
    Reply handle(Request request, std::optional<Upload> upload = std::nullopt);
    // A publication's answer as the client gets it, with the key made for
    // it if it claimed the name.
    Response answer_of(const runs::Outcome& outcome, const std::optional<std::string>& made_key) const;
    // Who asked, as the limits count clients: the peer, or behind a
    // configured proxy the address it names; an IPv6 client by its /64.
    std::string client(const Request& request) const;
    // The client's own address, as a block names it.
    std::string client_address(const Request& request) const;
    bool is_proxy(const std::string& peer) const;
    std::size_t upload_limit() const { return service_.upload_limit(); }

private:
    Reply route(Request& request, std::optional<Upload>& upload);
    Reply publish(Request& request, std::optional<Upload>& upload);
    Response site_file(const std::string& path, const Request& request);

    runs::Service& service_;
    runs::Publications& publications_;
    RouterSettings settings_;
    // The site's files as last read, with their validators.
    struct SiteFile {
        std::filesystem::file_time_type modified;
        std::string etag;
        std::string body;
    };
    std::mutex site_mutex_;
    std::map<std::filesystem::path, SiteFile> site_files_;
};

// What the metrics count a request under: its path with the run, name or
// publication in it left out ("/api/runs/{id}"), the site's files as one.
std::string route_of(const std::string& path);

// Every response's security headers: the pages load nothing from elsewhere
// and run no inline script.
void add_security_headers(Response& response);
Response error_response(unsigned status, const std::string& message);

}  // namespace http_edge
