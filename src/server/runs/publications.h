// Publishing, admitted before a byte of the upload is read and verified in
// one bounded queue: at most `workers` replays at once, a client address at
// most one of them, the rest waiting their turn address by address. What is
// admitted is what the server holds in memory, so the queue's bound is the
// memory's bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <variant>
#include <vector>

#include "server/runs/rate_limit.h"
#include "server/runs/service.h"

namespace runs {

struct QueueSettings {
    // Replays at once, each in a process of its own.
    unsigned workers = 2;
    // Publications admitted beyond those being verified.
    std::size_t waiting = 32;
    // Publications one address may have under way at once.
    std::size_t per_address = 4;
    // Publications one address may make a minute; 0 for no limit.
    unsigned publish_per_minute = 30;
    // Seconds of replay one address may use an hour; 0 for no limit.
    unsigned verify_seconds_per_hour = 600;
    // How long an answer can be fetched after it is in.
    std::chrono::seconds answers_kept{3600};
    // How long a verified run waits for the database before it is refused.
    std::chrono::seconds store_patience{20};
};

// What a publication came to.
using Outcome = std::variant<Published, Refusal>;

class Publication {
public:
    explicit Publication(std::string id) : id_(std::move(id)) {}
    // 128 random bits: nobody reaches another's answer by guessing.
    const std::string& id() const { return id_; }
    std::optional<Outcome> answer() const;
    // `done` is called once with the answer: at once if it is in.
    void when_done(std::function<void(const Outcome&)> done);

private:
    friend class Publications;
    void finish(Outcome outcome);
    bool finished_before(std::chrono::steady_clock::time_point time) const;

    std::string id_;
    mutable std::mutex mutex_;
    std::optional<Outcome> answer_;
    std::vector<std::function<void(const Outcome&)>> waiting_;
    std::chrono::steady_clock::time_point finished_at_;
};

class Publications;

// A place in the queue, held from the upload's header until its answer.
class Admission {
public:
    Admission(Admission&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)), address_(std::move(other.address_)) {}
    Admission& operator=(Admission&& other) noexcept;
    ~Admission();

private:
    friend class Publications;
    Admission(Publications* queue, std::string address) : queue_(queue), address_(std::move(address)) {}
    Publications* queue_;
    std::string address_;
};

class Publications {
public:
    Publications(Service& service, QueueSettings settings);
    ~Publications();

    // Decides from the header alone whether to read an upload of `length`
    // bytes (none: not announced) from `address`; a Refusal if not.
    Admission admit(const std::string& address, std::optional<std::size_t> length);
    std::shared_ptr<Publication> publish(Admission admission, const Publisher& publisher, std::vector<unsigned char> recording);
    std::shared_ptr<Publication> find(const std::string& id);
    // Work for a worker with nothing to publish, one step a call: false once
    // there is none left. A step gives way (returns early) once
    // publication_ready() says so, and is called again later.
    void when_idle(std::function<bool()> step);
    bool stopping() const;
    // A publication waits that a worker could take now.
    bool publication_ready() const;
    // Admits nothing more, answers the waiting ones Busy, gives the running
    // replays `grace`, then cuts them short, and returns once every worker
    // has ended.
    void stop(std::chrono::seconds grace);

private:
    friend class Admission;
    struct Job {
        std::string address;
        Publisher publisher;
        std::vector<unsigned char> recording;
        std::shared_ptr<Publication> publication;
        Admission admission;
    };
    void release(const std::string& address);
    std::deque<Job>::iterator next_ready();
    void work();
    void run(Job& job);
    Outcome publish_now(Job& job);
    Published keep_patiently(const Run& run, const Job& job);

    Service& service_;
    QueueSettings settings_;
    Allowance publications_per_minute_;
    Allowance verify_seconds_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::size_t admitted_ = 0;
    std::map<std::string, std::size_t> admitted_from_;
    std::deque<Job> waiting_;
    std::set<std::string> verifying_;
    std::size_t running_ = 0;
    std::function<bool()> idle_step_;
    std::map<std::string, std::shared_ptr<Publication>> known_;
    std::vector<std::thread> workers_;
};

}  // namespace runs
