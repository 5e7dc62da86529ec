// A request and its response as the router sees them: no socket, no parser.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace http_edge {

struct Request {
    std::string method;
    std::string target;
    // Lower-case names.
    std::map<std::string, std::string> headers;
    std::vector<unsigned char> body;
    // The connection's peer address.
    std::string peer;

    std::string header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

struct Response {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace http_edge
