// bitrot-server: settings -> store -> verifier -> runs -> network.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "server/config.h"
#include "server/http/listener.h"
#include "server/runs/service.h"
#include "server/store/open_store.h"
#include "server/verifier/verifiers.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == verifier::kWorkerOption)
        return verifier::worker_main();
    server::Config config;
    try {
        config = server::parse_command_line({argv + 1, argv + argc});
    } catch (const server::ConfigError& error) {
        std::cerr << "bitrot-server: " << error.what() << " (see --help)\n";
        return 2;
    }
    if (config.help || config.version) {
        std::cout << (config.help ? server::usage() : server::version_line() + "\n");
        return 0;
    }
    std::unique_ptr<runs::Store> store;
    try {
        store = store::open_store(config.database, config.data_dir);
    } catch (const runs::StoreError& error) {
        std::cerr << "bitrot-server: " << error.what() << '\n';
        return 2;
    }
    // The worker is this very program, found again whatever its path.
    verifier::ChildVerifier verifier(std::filesystem::read_symlink("/proc/self/exe").string(), config.workers,
                                     config.verify_time_limit);
    runs::Service service(*store, verifier, server::version_line(), config.upload_limit, runs::utc_now);

    http_edge::RouterSettings settings;
    settings.site = config.site_dir;
    settings.proxies = config.proxies;
    settings.publish_per_minute = config.publish_per_minute;
    http_edge::Router router(service, settings);

    boost::asio::io_context io;
    std::optional<http_edge::Listener> listener;
    try {
        listener.emplace(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(config.address), config.port),
                         router,
                         http_edge::Limits{config.header_limit, config.upload_limit, config.client_timeout,
                                           config.answer_within});
    } catch (const std::exception& error) {
        std::cerr << "bitrot-server: cannot listen on " << config.address << " port " << config.port << ": "
                  << error.what() << '\n';
        return 2;
    }
    listener->start();
    std::atomic<bool> stopping = false;
    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code&, int) {
        stopping = true;
        listener->stop();
        io.stop();
    });
    std::cout << "bitrot-server: serving http://" << config.address << ":" << listener->port() << "/" << std::endl;

    // Runs judged by another version are replayed again beside the serving.
    std::thread judge([&] {
        try {
            const std::size_t parted = service.judge_again([&] { return stopping.load(); });
            if (parted > 0)
                std::cout << "bitrot-server: " << parted << " kept runs no longer play in sync; they are off the board"
                          << std::endl;
        } catch (const runs::StoreError& error) {
            std::cerr << "bitrot-server: runs not judged again: " << error.what() << std::endl;
        }
    });
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < std::max(4u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back([&] { io.run(); });
    io.run();
    for (auto& thread : threads)
        thread.join();
    judge.join();
    return 0;
}
