// The network edge: accepts connections up to a cap (all told and per
// address), reads each request within the limits (the header's size, the
// body's size and admission before a byte of it is read, silence, the whole
// request's time), hands it to the router, runs what needs the database off
// the network threads, and writes the answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "server/http/router.h"

namespace http_edge {

struct Limits {
    std::size_t header = 16 * 1024;
    // A connection with no byte either way for this long is dropped, and
    // a request's header must be in within it.
    std::chrono::seconds idle{30};
    // A request's header and body must be in within this.
    std::chrono::seconds request_time{600};
    // Once an upload's body has begun (and a few seconds' grace), it comes
    // at least this fast on average or is refused 408, its place freed.
    std::size_t upload_rate = 2048;
    std::size_t connections = 1000;
    // Connections from one client address (a proxy's are not counted): a
    // few dozen addresses cannot take them all.
    std::size_t connections_per_address = 16;
    // Threads that wait on the database, and requests that may queue for them.
    unsigned store_threads = 8;
    std::size_t store_queue = 512;
};

class Connections;

class Listener {
public:
    // Throws boost::system::system_error if it cannot listen there.
    Listener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& where, Router& router, Limits limits);
    ~Listener();
    // The port it listens on (the one asked for, or the one given for 0).
    unsigned short port() const;
    void start();
    // Accepts no more connections; those open go on.
    void stop();
    std::size_t open_connections() const;

private:
    void accept();
    void accept_later();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer backoff_;
    std::chrono::milliseconds pause_{0};
    Router& router_;
    Limits limits_;
    std::shared_ptr<Connections> connections_;
    boost::asio::thread_pool store_work_;
    std::atomic<std::size_t> store_queued_{0};
};

}  // namespace http_edge
