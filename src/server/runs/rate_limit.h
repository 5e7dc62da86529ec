// What each client address may spend: `capacity` in any `period`, given back
// evenly (publications a minute, seconds of verification an hour).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace runs {

class Allowance {
public:
    using Clock = std::chrono::steady_clock;
    // A capacity of 0 is no limit.
    Allowance(double capacity, std::chrono::seconds period) : capacity_(capacity), period_(period) {}
    // None if `address` may spend `amount` now (it is spent), else the
    // seconds until it may. An amount of 0 asks only that nothing is owed.
    std::optional<unsigned> take(const std::string& address, double amount, Clock::time_point now = Clock::now());
    // Spends what a thing turned out to cost: the balance may go below zero,
    // and the address then waits until it is paid back.
    void charge(const std::string& address, double amount, Clock::time_point now = Clock::now());
    // How many addresses it remembers: those of about the last period.
    std::size_t addresses();

private:
    struct Balance {
        double left;
        Clock::time_point at;
    };
    Balance& balance(const std::string& address, Clock::time_point now);

    double capacity_;
    std::chrono::seconds period_;
    std::mutex mutex_;
    std::map<std::string, Balance> balances_;
};

}  // namespace runs
