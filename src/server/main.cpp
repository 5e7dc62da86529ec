// bitrot-server: settings -> store -> verifier -> runs -> network.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <atomic>
#include <iostream>
#include <thread>

#include "cli/command_line.h"
#include "server/backup.h"
#include "server/config.h"
#include "server/http/listener.h"
#include "server/moderate.h"
#include "server/runs/publications.h"
#include "server/runs/service.h"
#include "server/store/open_store.h"
#include "server/telemetry/log.h"
#include "server/telemetry/metrics.h"
#include "server/verifier/verifiers.h"

namespace {

// Every descriptor the system allows: each connection is one.
rlim_t raise_descriptor_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Connections to fit the descriptors left by everything else: the database's
// connections, a verifier's few, the listener, the log.
std::size_t connections_within(const server::Config& config, rlim_t descriptors)
{
    const rlim_t others = 32 + 4 * static_cast<rlim_t>(config.workers);
    const std::size_t room = descriptors > others + 1 ? static_cast<std::size_t>(descriptors - others) : 1;
    if (room < config.max_connections)
        telemetry::log_warning("fewer connections", {{"connections", room}, {"descriptor_limit", descriptors}});
    return std::min(room, config.max_connections);
}

// Why a socket cannot listen, in plain words rather than the library's own.
std::string why_not_listening(const boost::system::error_code& error)
{
    namespace asio_error = boost::asio::error;
    if (error == asio_error::address_in_use)
        return "the address is already in use";
    if (error == asio_error::access_denied)
        return "this user may not listen there";
    if (error == asio_error::address_family_not_supported || error.value() == EADDRNOTAVAIL)
        return "this machine has no such address";
    return error.message();
}

sigset_t stop_signals()
{
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    return stopping;
}

// What the log says of a start: everything that shapes how the site behaves.
nlohmann::json settings_of(const server::Config& config)
{
    return {{"version", server::version()},
            {"role", config.worker ? "worker" : "server"},
            {"address", config.address},
            {"port", config.port},
            {"store", config.database.empty() ? "sqlite:" + config.data_dir + "/runs.sqlite"
                                              : store::shown_address(config.database)},
            {"site", config.site_dir},
            {"workers", config.workers},
            {"queue", config.queue},
            {"queue_per_address", config.queue_per_address},
            {"upload_limit", config.upload_limit},
            {"max_connections", config.max_connections},
            {"connections_per_address", config.connections_per_address},
            {"verify_time_limit", config.verify_time_limit.count()},
            {"answer_within_ms", config.answer_within.count()},
            {"publish_limit", config.publish_per_minute},
            {"verify_budget", config.verify_seconds_per_hour},
            {"proxies", config.proxies},
            {"metrics_from", config.metrics_from}};
}

// A worker: verifies until SIGINT or SIGTERM (blocked in every thread from
// the start, so that this wait takes them), then gives back at once what it holds.
int verify_until_stopped(runs::Publications& publications, const server::Config& config)
{
    const sigset_t stopping = stop_signals();
    std::cout << "bitrot-server: verifying with " << config.workers << " workers" << std::endl;
    telemetry::log_info("started", settings_of(config));
    int signal = 0;
    sigwait(&stopping, &signal);
    telemetry::log_info("stopping", {{"signal", signal}});
    publications.stop(std::chrono::seconds(0));
    telemetry::log_info("stopped");
    return 0;
}

// Addresses or ranges from the command line, or a ConfigError naming the option.
std::vector<runs::AddressRange> ranges_of(const std::vector<std::string>& given, const char* option)
{
    std::vector<runs::AddressRange> ranges;
    for (const std::string& text : given) {
        const auto range = runs::AddressRange::parse(text);
        if (!range)
            throw server::ConfigError(std::string(option) + ": '" + text +
                                      "' is neither an address nor a range such as 10.0.0.0/8");
        ranges.push_back(*range);
    }
    return ranges;
}

}  // namespace

int main(int argc, char** argv)
{
    // Recordings are read, kept and verified in buffers of up to the upload
    // limit on many threads; left to glibc, freeing one raises the mmap
    // threshold past them and each thread's arena keeps them, 100 MiB over
    // the queue's bound with 15 workers. Mapped, they go back when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (argc == 2 && std::string(argv[1]) == verifier::kWorkerOption)
        return verifier::worker_main();
    if (argc >= 2 && std::string(argv[1]) == "moderate")
        return server::moderate({argv + 2, argv + argc});
    if (argc >= 2 && std::string(argv[1]) == "backup")
        return server::backup({argv + 2, argv + argc});
    server::Config config;
    std::vector<runs::AddressRange> proxies, metrics_readers;
    try {
        config = server::parse_command_line({argv + 1, argv + argc});
        proxies = ranges_of(config.proxies, "--proxy");
        metrics_readers = ranges_of(config.metrics_from, "--metrics-from");
    } catch (const server::ConfigError& error) {
        std::cerr << cli::refusal("bitrot-server", error.what());
        return 2;
    }
    if (config.help || config.version) {
        std::cout << (!config.help     ? server::version_line() + "\n"
                      : config.worker ? server::worker_usage()
                                      : server::usage() + "\n" + server::worker_usage() + "\n" + server::moderation_usage() + "\n" +
                                          server::backup_usage());
        return 0;
    }
    if (config.worker) {
        const sigset_t stopping = stop_signals();
        pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    }
    const rlim_t descriptors = raise_descriptor_limit();
    std::unique_ptr<store::SqlStore> store;
    try {
        store = store::open_store(config.database, config.data_dir);
        // A store that cannot keep runs, or is damaged, ends the start here,
        // rather than fail every publication later.
        store->check_at_start();
    } catch (const runs::StoreError& error) {
        std::cerr << "bitrot-server: " << error.what() << '\n';
        return 2;
    }
    verifier::ChildVerifier verifier({config.verify_time_limit, config.verify_memory_limit});
    runs::Service service(*store, verifier, server::version_line(), config.upload_limit, runs::utc_now);
    runs::QueueSettings queue;
    queue.workers = config.workers;
    queue.waiting = config.queue;
    queue.per_address = config.queue_per_address;
    queue.publish_per_minute = config.publish_per_minute;
    queue.verify_seconds_per_hour = config.verify_seconds_per_hour;
    telemetry::set_workers(config.workers);
    telemetry::measure_queue_depth([&]() -> std::optional<double> {
        try {
            return static_cast<double>(store->counts("", 0, 0).under_way);
        } catch (const runs::StoreError&) {
            return std::nullopt;
        }
    });
    runs::Publications publications(service, *store, queue);
    if (config.worker)
        return verify_until_stopped(publications, config);
    http_edge::RouterSettings routing;
    routing.site = config.site_dir;
    routing.answer_within = config.answer_within;
    routing.proxies = proxies;
    routing.metrics_readers = metrics_readers;
    routing.version = server::version();
    routing.why_not_ready = [&]() -> std::optional<std::string> {
        if (publications.stopping())
            return "the server is stopping";
        if (const auto why = store->why_not_ready())
            return why;
        return config.workers > 0 ? verifier.why_not_ready() : std::nullopt;
    };
    http_edge::Router router(service, publications, routing);

    boost::asio::io_context io;
    // Sessions waiting on a verdict have nothing pending on the loop: it runs until stopped.
    const auto running = boost::asio::make_work_guard(io);
    std::optional<http_edge::Listener> listener;
    try {
        http_edge::Limits limits;
        limits.header = config.header_limit;
        limits.idle = config.client_timeout;
        limits.request_time = config.request_time_limit;
        limits.upload_rate = config.upload_min_rate;
        limits.connections = connections_within(config, descriptors);
        limits.connections_per_address = config.connections_per_address;
        listener.emplace(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(config.address), config.port),
                         router, limits);
    } catch (const boost::system::system_error& error) {
        std::cerr << "bitrot-server: cannot listen on " << config.address << ":" << config.port << ": "
                  << why_not_listening(error.code()) << '\n';
        return 1;
    }
    listener->start();

    // Stopping: no new connection; the waiting publications answered 503,
    // the running ones given their grace; then a moment for the answers to
    // be written, and the end. Nothing is left to post to the event loop.
    std::thread stopper;
    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code& error, int signal) {
        if (error)
            return;
        telemetry::log_info("stopping", {{"signal", signal}});
        listener->stop();
        stopper = std::thread([&] {
            publications.stop(config.stop_grace);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (listener->open_connections() > 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            io.stop();
        });
    });
    std::cout << "bitrot-server: serving http://" << config.address << ":" << listener->port() << "/" << std::endl;
    nlohmann::json started = settings_of(config);
    started["port"] = listener->port();
    telemetry::log_info("started", started);

    // Runs an older version judged are replayed again, some at a time, by a
    // worker that has no publication to verify.
    publications.when_idle([&] {
        try {
            const auto parted = service.judge_again_some(
                [&] { return publications.stopping() || publications.publication_ready(); });
            if (parted.value_or(0) > 0)
                telemetry::log_warning("runs parted on judging again", {{"runs", *parted}});
            return parted.has_value();
        } catch (const runs::StoreError& error) {
            telemetry::log_error("runs not judged again", {{"error", error.what()}});
            return false;
        }
    });

    // A fault in one request's handling is that request's: the loop goes on.
    const auto serve = [&] {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& error) {
                telemetry::log_error("request failed", {{"error", error.what()}});
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < std::max(4u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back(serve);
    serve();
    for (auto& thread : threads)
        thread.join();
    if (stopper.joinable())
        stopper.join();
    publications.stop(std::chrono::seconds(0));
    telemetry::log_info("stopped");
    return 0;
}
