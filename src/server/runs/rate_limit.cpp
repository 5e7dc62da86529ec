#include "server/runs/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace runs {

Allowance::Balance& Allowance::balance(const std::string& address, Clock::time_point now)
{
    const double per_second = capacity_ / std::chrono::duration<double>(period_).count();
    const auto refilled = [&](const Balance& b) {
        return std::min(capacity_, b.left + std::chrono::duration<double>(now - b.at).count() * per_second);
    };
    // Full balances tell nothing: forget them, so the map holds only the
    // addresses of the last period.
    if (balances_.size() > 10000)
        std::erase_if(balances_, [&](const auto& entry) { return refilled(entry.second) >= capacity_; });
    auto [found, added] = balances_.try_emplace(address, Balance{capacity_, now});
    Balance& b = found->second;
    b.left = refilled(b);
    b.at = now;
    return b;
}

std::optional<unsigned> Allowance::take(const std::string& address, double amount, Clock::time_point now)
{
    if (capacity_ <= 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    Balance& b = balance(address, now);
    const double needed = std::max(amount, 1e-9);
    if (b.left >= needed) {
        b.left -= amount;
        return std::nullopt;
    }
    const double per_second = capacity_ / std::chrono::duration<double>(period_).count();
    return static_cast<unsigned>(std::max(1.0, std::ceil((needed - b.left) / per_second)));
}

void Allowance::charge(const std::string& address, double amount, Clock::time_point now)
{
    if (capacity_ <= 0)
        return;
    std::lock_guard lock(mutex_);
    balance(address, now).left -= amount;
}

std::size_t Allowance::addresses()
{
    std::lock_guard lock(mutex_);
    return balances_.size();
}

}  // namespace runs
