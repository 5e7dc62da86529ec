// Publications whose verdict is still to come: a long recording's replay
// outlasts any sensible wait for an answer, so its client is given an
// address to follow until the verdict is in.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "server/http/message.h"

namespace http_edge {

class Publication {
public:
    explicit Publication(std::string id) : id_(std::move(id)) {}
    const std::string& id() const { return id_; }
    void finish(Response response);
    // `done` is called once with the answer: at once if it is in.
    void when_done(std::function<void(const Response&)> done);
    std::optional<Response> answer() const;
    // Its answer came in before `time`.
    bool finished_before(std::chrono::steady_clock::time_point time) const;

private:
    std::string id_;
    mutable std::mutex mutex_;
    std::optional<Response> answer_;
    std::vector<std::function<void(const Response&)>> waiting_;
    std::chrono::steady_clock::time_point finished_at_;
};

class Publications {
public:
    // At most `most` publications verifying at once; answers kept for an hour.
    Publications(std::size_t threads, std::size_t most);
    ~Publications();
    // Runs `work` beside the network; none if too many are under way.
    std::shared_ptr<Publication> start(std::function<Response()> work);
    std::shared_ptr<Publication> find(const std::string& id);

private:
    std::size_t most_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Publication>> known_;
    std::size_t running_ = 0;
    std::uint64_t next_ = 0;
    std::string prefix_;
    boost::asio::thread_pool pool_;
};

}  // namespace http_edge
