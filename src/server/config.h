// bitrot-server's settings: where it listens, where it keeps runs, and the
// limits that keep a hostile client from tiring it.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace server {

struct Config {
    std::string address = "127.0.0.1";
    unsigned short port = 8080;
    // The SQLite file lies here unless `database` names another store.
    std::string data_dir = "data";
    // "postgresql://…" or "sqlite:PATH"; empty for runs.sqlite in data_dir.
    std::string database;
    // The web site served beside the API; empty for none.
    std::string site_dir;
    // About 50 minutes of play.
    std::size_t upload_limit = 4 * 1024 * 1024;
    std::size_t header_limit = 16 * 1024;
    // A client that sends or reads nothing for this long is dropped.
    std::chrono::seconds client_timeout{30};
    // Recordings verified at once, each in a process of its own.
    unsigned workers = 0;  // 0: one a core
    std::chrono::seconds verify_time_limit{120};
    // A verdict not in by then is answered 202 with the address to follow.
    std::chrono::milliseconds answer_within{10000};
    // Publications per client address per minute; 0 for no limit.
    unsigned publish_per_minute = 30;
    // Connections from these addresses are a reverse proxy's: the client's
    // address is taken from their X-Forwarded-For.
    std::vector<std::string> proxies;
    bool help = false;
    bool version = false;
};

// What is wrong with a command line, in one line.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Config parse_command_line(const std::vector<std::string>& args);
std::string usage();
std::string version_line();

}  // namespace server
