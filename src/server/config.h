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
    // `bitrot-server worker`: verifies the site's uploads, serves nothing.
    bool worker = false;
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
    // A request's header and body are in within this, or it is dropped:
    // a 4 MiB upload at 7 KB a second.
    std::chrono::seconds request_time_limit{600};
    // Bytes a second an upload keeps to once begun, or it is refused 408.
    std::size_t upload_min_rate = 2048;
    std::size_t max_connections = 1000;
    std::size_t connections_per_address = 16;
    // Recordings verified at once here, each in a process of its own; 0:
    // none here (worker processes verify). One a core unless given.
    unsigned workers = 0;
    // Publications admitted beyond those verifying, all told and per address.
    std::size_t queue = 32;
    std::size_t queue_per_address = 4;
    std::chrono::seconds verify_time_limit{120};
    // A verifying process's address space.
    std::size_t verify_memory_limit = std::size_t{1024} * 1024 * 1024;
    // Seconds of replay a client address may use an hour; 0 for no limit.
    unsigned verify_seconds_per_hour = 600;
    // A verdict not in by then is answered 202 with the address to follow.
    std::chrono::milliseconds answer_within{10000};
    // Publications per client address per minute; 0 for no limit.
    unsigned publish_per_minute = 30;
    // What running verifications get to finish when the server is stopped.
    std::chrono::seconds stop_grace{10};
    // Connections from these addresses or ranges are a reverse proxy's: the
    // client's address is taken from their X-Forwarded-For.
    std::vector<std::string> proxies;
    // Who may read /metrics: addresses or ranges (the client's own address).
    std::vector<std::string> metrics_from = {"127.0.0.0/8", "::1"};
    bool help = false;
    bool version = false;
};

// What is wrong with a command line, in one line.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A server's command line, or with `worker` first a worker's.
Config parse_command_line(const std::vector<std::string>& args);
std::string usage();
std::string worker_usage();
std::string version_line();
// The version alone ("1.2.3").
std::string version();

}  // namespace server
