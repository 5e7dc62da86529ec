// Publishing, admitted before a byte of the upload is read, then kept in the
// site's queue (runs/queue.h) before the client hears a word: from then on
// the upload is the site's, and any server's verifiers may take it up. A
// client address has at most one upload being verified at a time; the
// others wait their turn address by address. What this process holds in
// memory is only the uploads being read and the ones its own verifiers
// replay, so the bound on admissions here is the memory's bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "server/runs/queue.h"
#include "server/runs/service.h"

namespace runs {

struct QueueSettings {
    // Replays at once in this process, each in a process of its own; 0:
    // this process only takes uploads, others verify them.
    unsigned workers = 2;
    // Publications the site lets wait beyond this process's workers.
    std::size_t waiting = 32;
    // Publications one address may have under way at once.
    std::size_t per_address = 4;
    // Publications one address may make a minute; 0 for no limit.
    unsigned publish_per_minute = 30;
    // Seconds of replay one address may use an hour; 0 for no limit.
    unsigned verify_seconds_per_hour = 600;
    // How long an answer can be fetched after it is in.
    std::chrono::seconds answers_kept{3600};
    // How long a verified run waits for the database before its claim is
    // let lapse (another verifier then takes it up).
    std::chrono::seconds store_patience{20};
    // How long a claim holds without word from its verifier: a verifier
    // that died is replaced within this and a poll.
    std::chrono::milliseconds lease{15000};
    // How often the queue is looked at without being told of a change;
    // answers past their time are forgotten every 60 of these.
    std::chrono::milliseconds poll{1000};
};

// What a publication came to.
using Outcome = std::variant<Published, Refusal>;
// The answer, or none when it is not in within the wait or this server stops first.
using WhenDone = std::function<void(const std::optional<Outcome>&)>;

class Publications;

// A place for an upload being read, held from its header until it is in the queue.
class Admission {
public:
    Admission(Admission&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)), client_(std::move(other.client_)) {}
    Admission& operator=(Admission&& other) noexcept;
    ~Admission();

private:
    friend class Publications;
    Admission(Publications* queue, std::string client) : queue_(queue), client_(std::move(client)) {}
    Publications* queue_;
    std::string client_;
};

class Publications {
public:
    Publications(Service& service, PublicationQueue& queue, QueueSettings settings);
    ~Publications();

    // Decides from the header alone whether to read an upload of `length`
    // bytes (none: not announced) from `client`; a Refusal if not.
    Admission admit(const std::string& client, std::optional<std::size_t> length);
    // Keeps the upload in the site's queue and returns its id; `done` is
    // called once, with its answer, or with none if it is not in within
    // `wait` or this server stops first. The same bytes for the same key,
    // still under way, are that publication.
    std::string publish(Admission admission, const Publisher& publisher, const std::string& client,
                        std::vector<unsigned char> recording, std::chrono::milliseconds wait, WhenDone done);
    // The answer, none while it is verified; a NotFound refusal for an id
    // the site does not know.
    std::optional<Outcome> answer(const std::string& id);
    // Work for a worker with nothing to verify, one step a call: false once
    // there is none left. A step gives way (returns early) once
    // publication_ready() says so, and is called again later.
    void when_idle(std::function<bool()> step);
    bool stopping() const;
    // An upload may be waiting for a verifier.
    bool publication_ready() const;
    // Admits nothing more, tells the waiting clients there is no answer
    // here, gives the running replays `grace`, then cuts them short and
    // gives their uploads back to the queue, and returns once every worker
    // has ended.
    void stop(std::chrono::seconds grace);

private:
    friend class Admission;
    Admission admitted(const std::string& client, std::optional<std::size_t> length);
    void release(const std::string& client);
    void changed(const std::string& finished_id);
    void work();
    void keep_up();
    void verify(const QueueClaim& claim);
    std::optional<KeptAnswer> answer_for(const QueueClaim& claim, std::chrono::steady_clock::time_point started);
    void keep_patiently(const Run& run, const QueueClaim& claim, const Publisher& publisher,
                        std::chrono::steady_clock::time_point started);
    void deliver(const std::vector<std::string>& ids);
    std::optional<Outcome> outcome_of(const KeptAnswer& answer);

    Service& service_;
    PublicationQueue& queue_;
    QueueSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool work_told_ = true;
    // Uploads admitted here whose bodies are not in the queue yet.
    std::size_t reading_ = 0;
    std::map<std::string, std::size_t> reading_from_;
    // Clients waiting for answers, by publication, each until a time.
    struct Waiter {
        std::chrono::steady_clock::time_point until;
        WhenDone done;
    };
    std::map<std::string, std::vector<Waiter>> waiting_;
    std::set<std::string> finished_told_;
    // The claims this process's workers hold: id -> token.
    std::map<std::string, std::int64_t> held_;
    std::size_t running_ = 0;
    std::function<bool()> idle_step_;
    std::vector<std::thread> workers_;
    std::thread keeper_;
};

}  // namespace runs
