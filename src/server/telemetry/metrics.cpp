/*
 * Keeps one process-wide set of Prometheus metrics and renders it as text. The counting functions
 * all go through metrics(), which registers the whole set on its first call. Most values are
 * pushed as things happen, but the queue depth is pulled: measure_queue_depth stores a callback,
 * and metrics_text asks it just before collecting the registry.
 */
#include "server/telemetry/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <mutex>

namespace telemetry {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// Request times from a cached page to a slow board; replays from a short
// run to the verifier's time limit.
const prometheus::Histogram::BucketBoundaries kRequestBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                                  0.1,   0.25,   0.5,   1,    2.5,   10};
// Upper bounds in seconds, ascending. A replay of 0.3 s first counts under 0.5; one over 120 s
// counts only under the +Inf bucket the library adds.
const prometheus::Histogram::BucketBoundaries kVerificationBuckets = {0.05, 0.1, 0.25, 0.5, 1,  2.5,
                                                                       5,    10,  30,   60,  120};

// The registry must stay the first member: members are initialised in order, and each reference
// below comes from registering with it. The registry owns what they refer to.
struct Metrics {
    prometheus::Registry registry;
    prometheus::Family<prometheus::Counter>& requests =
        BuildCounter().Name("bitrot_http_requests_total").Help("HTTP requests answered, by route and status").Register(registry);
    prometheus::Family<prometheus::Histogram>& request_seconds =
        BuildHistogram()
            .Name("bitrot_http_request_duration_seconds")
            .Help("From a request's first byte to its answer's start, by route")
            .Register(registry);
    prometheus::Family<prometheus::Counter>& publications =
        BuildCounter().Name("bitrot_publications_total").Help("Publications answered, by outcome").Register(registry);
    prometheus::Histogram& verification =
        BuildHistogram()
            .Name("bitrot_verification_duration_seconds")
            .Help("Replaying one recording to its verdict")
            .Register(registry)
            .Add({}, kVerificationBuckets);
    // Added at once without labels, so it is exported as 0 before the first failure. A labelled
    // family has no series until its first Add.
    prometheus::Counter& database_errors =
        BuildCounter().Name("bitrot_database_errors_total").Help("Database operations that failed").Register(registry).Add({});
    prometheus::Gauge& busy =
        BuildGauge().Name("bitrot_workers_busy").Help("This process's verifiers at work").Register(registry).Add({});
    prometheus::Gauge& workers =
        BuildGauge().Name("bitrot_workers").Help("This process's verifiers").Register(registry).Add({});
    prometheus::Gauge& queue_depth =
        BuildGauge()
            .Name("bitrot_queue_depth")
            .Help("Publications of the whole site waiting or being verified")
            .Register(registry)
            .Add({});
    prometheus::Family<prometheus::Gauge>& info =
        BuildGauge().Name("bitrot_server_info").Help("The server's version").Register(registry);
    // Guards `depth`, which one thread may replace while another is calling it for a scrape.
    std::mutex depth_mutex;
    std::function<std::optional<double>()> depth;
};

// Never destroyed: a verifier thread still finishing while the process
// exits counts into it after every static has gone.
Metrics& metrics()
{
    // A local static is initialised once even when several threads make the first call together.
    static Metrics& made = *new Metrics;
    return made;
}

}  // namespace

void count_request(const std::string& route, unsigned status, double seconds)
{
    Metrics& m = metrics();
    // Add returns the existing series when the labels are already known. Each new route or status
    // makes another, kept as long as the process, so the set of different routes passed in bounds
    // the memory used.
    m.requests.Add({{"route", route}, {"status", std::to_string(status)}}).Increment();
    m.request_seconds.Add({{"route", route}}, kRequestBuckets).Observe(seconds);
}

void count_publication(const std::string& outcome) { metrics().publications.Add({{"outcome", outcome}}).Increment(); }
void count_verification(double seconds) { metrics().verification.Observe(seconds); }
void count_database_error() { metrics().database_errors.Increment(); }
void add_busy_workers(int change) { metrics().busy.Increment(change); }
void set_workers(unsigned workers) { metrics().workers.Set(workers); }

void measure_queue_depth(std::function<std::optional<double>()> depth)
{
    std::lock_guard lock(metrics().depth_mutex);
    metrics().depth = std::move(depth);
}

std::string metrics_text(const std::string& version)
{
    Metrics& m = metrics();
    m.info.Add({{"version", version}}).Set(1);
    {
        // Held while the callback runs, so the callback must not call measure_queue_depth, which
        // would wait on the same mutex. In return, once measure_queue_depth has come back, the old
        // callback is no longer running.
        std::lock_guard lock(m.depth_mutex);
        // With no callback, or no answer from it, the gauge keeps its last value, 0 at first.
        if (const auto depth = m.depth ? m.depth() : std::nullopt)
            m.queue_depth.Set(*depth);
    }
    return prometheus::TextSerializer().Serialize(m.registry.Collect());
}

}  // namespace telemetry
