/*
 * Holds a token bucket for each address: a call first adds what has flowed in since the last one,
 * up to per_minute_, then takes a token or tells how long to wait. A limit of 0 turns it off.
 */
#include "server/http/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace http_edge {

std::optional<unsigned> RateLimit::take(const std::string& address, std::chrono::steady_clock::time_point now)
{
    if (per_minute_ == 0)
        return std::nullopt;
    const double capacity = per_minute_, per_second = per_minute_ / 60.0;
    std::lock_guard lock(mutex_);
    // Full buckets tell nothing: forget them, so the map holds only the
    // addresses of the last minute.
    if (buckets_.size() > 10000)
        std::erase_if(buckets_, [&](const auto& entry) {
            return entry.second.tokens + std::chrono::duration<double>(now - entry.second.at).count() * per_second >= capacity;
        });
    auto [bucket, added] = buckets_.try_emplace(address, Bucket{capacity, now});
    Bucket& b = bucket->second;
    b.tokens = std::min(capacity, b.tokens + std::chrono::duration<double>(now - b.at).count() * per_second);
    b.at = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return std::nullopt;
    }
    // At 6 a minute with 0.25 tokens left: 0.75 / 0.1 = 7.5, so 8 seconds.
    return static_cast<unsigned>(std::ceil((1 - b.tokens) / per_second));
}

}  // namespace http_edge
