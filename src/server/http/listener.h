// The network edge: accepts connections and reads each request within the
// limits (header size, body size before it is read, silence), hands it to
// the router, and writes the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/http/router.h"

namespace http_edge {

struct Limits {
    std::size_t header = 16 * 1024;
    std::size_t body = 4 * 1024 * 1024;
    std::chrono::seconds silence{30};
    std::chrono::milliseconds answer_within{10000};
};

class Listener {
public:
    // Throws boost::system::system_error if it cannot listen there.
    Listener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& where, Router& router, Limits limits);
    // The port it listens on (the one asked for, or the one given for 0).
    unsigned short port() const;
    void start();
    void stop();

private:
    void accept();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Router& router_;
    Limits limits_;
};

}  // namespace http_edge
