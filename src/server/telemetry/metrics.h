// What the server counts for Prometheus: requests by route and status and
// their durations, publications by outcome, verification time, the queue,
// busy verifiers and database errors. One set a process, read in the text
// exposition format.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace telemetry {

void count_request(const std::string& route, unsigned status, double seconds);
// "published", "again" (the same bytes, the same run), or a refusal's kind.
void count_publication(const std::string& outcome);
void count_verification(double seconds);
void count_database_error();
// A verifier of this process started (+1) or ended (-1) its work.
void add_busy_workers(int change);
void set_workers(unsigned workers);
// Asked at each scrape; none when it cannot be known just now.
void measure_queue_depth(std::function<std::optional<double>()> depth);

// Every metric, `version` in bitrot_server_info.
std::string metrics_text(const std::string& version);

}  // namespace telemetry
