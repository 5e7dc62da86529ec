// A request to its response, as a plain function of the request: the API,
// the recordings, and the web site's files. Refusals become statuses here
// and nowhere else.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/http/message.h"
#include "server/http/publications.h"
#include "server/http/rate_limit.h"
#include "server/runs/service.h"

namespace http_edge {

struct Reply {
    Response response;
    // A publication still verifying: the session waits a while for its
    // answer before it answers with `response` (202, the address to follow).
    std::shared_ptr<Publication> pending;
};

struct RouterSettings {
    std::filesystem::path site;  // empty: no site
    std::vector<std::string> proxies;
    unsigned publish_per_minute = 30;
    std::size_t publications_at_once = 256;
    std::size_t publication_threads = 32;
};

class Router {
public:
    Router(runs::Service& service, RouterSettings settings);
    Reply handle(const Request& request);
    // Who asked: the peer, or behind a configured proxy the address it names.
    std::string client(const Request& request) const;

private:
    Reply publish(const Request& request, const std::string& name);
    Response site_file(const std::string& path) const;

    runs::Service& service_;
    RouterSettings settings_;
    RateLimit rate_limit_;
    Publications publications_;
};

// Every response's security headers: the pages load nothing from elsewhere
// and run no inline script.
void add_security_headers(Response& response);
Response error_response(unsigned status, const std::string& message);

}  // namespace http_edge
