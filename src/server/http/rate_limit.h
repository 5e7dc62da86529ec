// Publications per client address: each address may publish `per_minute`
// times in any minute, refilled evenly.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace http_edge {

class RateLimit {
public:
    explicit RateLimit(unsigned per_minute) : per_minute_(per_minute) {}
    // None if `address` may go on now, else the seconds until it may.
    std::optional<unsigned> take(const std::string& address,
                                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point at;
    };
    unsigned per_minute_;
    std::mutex mutex_;
    std::map<std::string, Bucket> buckets_;
};

}  // namespace http_edge
