// Figures for a timedemo: the median, 95th percentile and maximum of a list
// of durations, as one line.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

struct Timings {
    std::vector<double> ms;
    void line(const char* what) const
    {
        if (ms.empty())
            return;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) { return sorted[static_cast<std::size_t>(q * (sorted.size() - 1))]; };
        std::printf("%s %zu median %.3f p95 %.3f max %.3f ms\n", what, sorted.size(), at(0.5), at(0.95),
                    sorted.back());
    }
};
