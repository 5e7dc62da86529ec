#include "server/runs/publications.h"

#include <openssl/rand.h>

#include <algorithm>

#include "server/telemetry/log.h"
#include "server/telemetry/metrics.h"

namespace runs {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string random_id()
{
    unsigned char bits[16];
    if (RAND_bytes(bits, sizeof bits) != 1)
        throw std::runtime_error("no random bits for a publication's address");
    return hex_of(bits, sizeof bits);
}

Refusal stopping_refusal() { return Refusal(Refusal::Kind::Busy, "the server is stopping: try again in a minute", 30); }

// Seconds until a window's oldest entry has left it, at least one.
unsigned seconds_until(std::int64_t oldest, std::int64_t window_ms, std::int64_t now)
{
    return static_cast<unsigned>(std::max<std::int64_t>(1, (oldest + window_ms - now + 999) / 1000));
}

std::int64_t milliseconds_since(Clock::time_point started)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

// An upload taken again and again without an answer (its verifier died
// each time) is answered at last rather than taken for ever.
constexpr std::int64_t kMostClaims = 5;

// A publication refused, counted and logged with why.
void note_refusal(const Refusal& refusal, const nlohmann::json& fields)
{
    telemetry::count_publication(refusal_kind_name(refusal.kind));
    nlohmann::json line = fields;
    line["why"] = refusal_kind_name(refusal.kind);
    line["message"] = refusal.what();
    telemetry::log_info("publication refused", line);
}

}  // namespace

Admission& Admission::operator=(Admission&& other) noexcept
{
    if (this != &other) {
        if (queue_)
            queue_->release(client_);
        queue_ = std::exchange(other.queue_, nullptr);
        client_ = std::move(other.client_);
    }
    return *this;
}

Admission::~Admission()
{
    if (queue_)
        queue_->release(client_);
}

Publications::Publications(Service& service, PublicationQueue& queue, QueueSettings settings)
    : service_(service), queue_(queue), settings_(settings)
{
    queue_.when_changed([this](const std::string& finished_id) { changed(finished_id); });
    for (unsigned i = 0; i < settings_.workers; ++i)
        workers_.emplace_back([this] { work(); });
    keeper_ = std::thread([this] { keep_up(); });
}

Publications::~Publications()
{
    queue_.when_changed(nullptr);
    stop(std::chrono::seconds(0));
}

Admission Publications::admit(const std::string& client, std::optional<std::size_t> length)
{
    try {
        return admitted(client, length);
    } catch (const Refusal& refusal) {
        note_refusal(refusal, {{"client", client}, {"before", "upload"}});
        throw;
    }
}

Admission Publications::admitted(const std::string& client, std::optional<std::size_t> length)
{
    if (length && *length > service_.upload_limit())
        throw Refusal(Refusal::Kind::TooLarge, "the recording is larger than this site's limit of " +
                                                   std::to_string(service_.upload_limit()) + " bytes");
    if (stopping())
        throw stopping_refusal();
    const std::int64_t now = now_ms();
    QueueCounts counts;
    try {
        counts = queue_.counts(client, now - 60'000, now - 3'600'000);
    } catch (const StoreError& error) {
        if (error.fault != StoreError::Fault::Unreachable)
            throw;
        telemetry::log_warning("publication not admitted", {{"error", error.what()}});
        throw Refusal(Refusal::Kind::Unavailable, "the runs cannot be kept just now: try again in a few seconds", 5);
    }
    std::lock_guard lock(mutex_);
    const std::size_t reading_from = reading_from_.count(client) ? reading_from_.at(client) : 0;
    if (counts.under_way_from + reading_from >= settings_.per_address)
        throw Refusal(Refusal::Kind::TooMany, "this address has " + std::to_string(settings_.per_address) +
                                                  " publications under way: wait for their answers", 5);
    if (counts.under_way + reading_ >= settings_.workers + settings_.waiting)
        throw Refusal(Refusal::Kind::Busy, "too many publications are being verified: try again in a minute", 30);
    if (settings_.publish_per_minute && counts.this_minute + reading_from >= settings_.publish_per_minute) {
        const unsigned wait = seconds_until(counts.oldest_this_minute.value_or(now), 60'000, now);
        throw Refusal(Refusal::Kind::TooMany,
                      "too many publications from this address: try again in " + std::to_string(wait) + " s", wait);
    }
    if (settings_.verify_seconds_per_hour &&
        counts.replay_this_hour >= static_cast<std::int64_t>(settings_.verify_seconds_per_hour) * 1000) {
        const unsigned wait = seconds_until(counts.oldest_this_hour.value_or(now), 3'600'000, now);
        throw Refusal(Refusal::Kind::TooMany, "this address has used this site's replay time for now: try again in " +
                                                  std::to_string(wait) + " s", wait);
    }
    ++reading_;
    ++reading_from_[client];
    return Admission(this, client);
}

void Publications::release(const std::string& client)
{
    std::lock_guard lock(mutex_);
    --reading_;
    if (--reading_from_[client] == 0)
        reading_from_.erase(client);
}

std::string Publications::publish(Admission admission, const Publisher& publisher, const std::string& client,
                                  std::vector<unsigned char> recording, std::chrono::milliseconds wait, WhenDone done)
{
    QueuedUpload upload;
    upload.sha256 = sha256_hex(recording);
    // Sent again after an answer was lost: the same publication.
    const auto same = queue_.under_way_as(upload.sha256, publisher.key_hash);
    upload.id = same.value_or(random_id());
    {
        std::lock_guard lock(mutex_);
        waiting_[upload.id].push_back({Clock::now() + wait, std::move(done)});
        changed_.notify_all();
    }
    try {
        if (!same) {
            upload.name = publisher.name.text();
            upload.key_hash = publisher.key_hash;
            upload.address = publisher.address;
            upload.client = client;
            upload.recording = std::move(recording);
            upload.admitted = now_ms();
            queue_.enqueue(upload);
        }
        // Freed before the place is given back, so that the memory's bound holds.
        std::vector<unsigned char>().swap(upload.recording);
        std::vector<unsigned char>().swap(recording);
    } catch (...) {
        std::lock_guard lock(mutex_);
        waiting_.erase(upload.id);
        throw;
    }
    // In the queue, it is counted there: its place here is given back.
    Admission counted_there = std::move(admission);
    std::lock_guard lock(mutex_);
    // Its answer may have come in before its client began to wait.
    if (same)
        finished_told_.insert(upload.id);
    changed_.notify_all();
    return upload.id;
}

std::optional<Outcome> Publications::answer(const std::string& id)
{
    const auto state = queue_.state(id);
    if (!state)
        throw Refusal(Refusal::Kind::NotFound, "no publication '" + id + "' is known to this site");
    return state->answer ? outcome_of(*state->answer) : std::nullopt;
}

std::optional<Outcome> Publications::outcome_of(const KeptAnswer& answer)
{
    if (!answer.refusal.empty())
        return Refusal(refusal_kind_named(answer.refusal).value_or(Refusal::Kind::Unverifiable), answer.message,
                       answer.retry_after);
    try {
        return Published{service_.run(answer.run_id), answer.created, answer.claimed};
    } catch (const Refusal& refusal) {
        // Taken off the site since: its answer is the moderators' words.
        return refusal;
    }
}

void Publications::when_idle(std::function<bool()> step)
{
    std::lock_guard lock(mutex_);
    idle_step_ = std::move(step);
    changed_.notify_all();
}

bool Publications::stopping() const
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool Publications::publication_ready() const
{
    std::lock_guard lock(mutex_);
    return work_told_;
}

void Publications::changed(const std::string& finished_id)
{
    std::lock_guard lock(mutex_);
    if (finished_id.empty())
        work_told_ = true;
    else if (waiting_.count(finished_id))
        finished_told_.insert(finished_id);
    changed_.notify_all();
}

void Publications::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait_for(lock, settings_.poll, [&] { return stopping_ || work_told_; });
        if (stopping_)
            return;
        work_told_ = false;
        lock.unlock();
        std::optional<QueueClaim> claim;
        try {
            const std::int64_t now = now_ms();
            claim = queue_.claim_upload(now, now + settings_.lease.count());
        } catch (const StoreError& error) {
            telemetry::log_warning("no upload taken", {{"error", error.what()}});
        }
        lock.lock();
        if (!claim) {
            if (!idle_step_ || stopping_)
                continue;
            auto step = std::exchange(idle_step_, nullptr);
            lock.unlock();
            bool more = false;
            try {
                more = step();
            } catch (const std::exception& error) {
                telemetry::log_error("work between publications failed", {{"error", error.what()}});
            }
            lock.lock();
            if (more && !idle_step_)
                idle_step_ = std::move(step);
            continue;
        }
        // There may be more: another worker looks.
        work_told_ = true;
        changed_.notify_all();
        held_[claim->upload.id] = claim->token;
        ++running_;
        lock.unlock();
        telemetry::add_busy_workers(1);
        verify(*claim);
        telemetry::add_busy_workers(-1);
        lock.lock();
        held_.erase(claim->upload.id);
        finished_told_.insert(claim->upload.id);
        --running_;
        changed_.notify_all();
    }
}

void Publications::verify(const QueueClaim& claim)
{
    const auto started = Clock::now();
    try {
        const auto answer = answer_for(claim, started);
        if (!answer)
            return;
        queue_.finish({claim.upload.id, claim.token, milliseconds_since(started), now_ms()}, *answer);
    } catch (const Refusal&) {
        // Cut short by stopping: another verifier, or this one started again, verifies it.
        try {
            queue_.give_back(claim.upload.id, claim.token);
        } catch (const StoreError& error) {
            telemetry::log_warning("upload not given back (its claim lapses)", {{"publication", claim.upload.id}, {"error", error.what()}});
        }
    } catch (const StoreError& error) {
        telemetry::log_warning("answer not kept (its claim lapses)", {{"publication", claim.upload.id}, {"error", error.what()}});
    }
}

// The answer to keep for the claim; none once a verified run was kept with
// its answer, or another verifier had taken the upload over. A Refusal is
// thrown only when the replay was cut short by stopping.
std::optional<KeptAnswer> Publications::answer_for(const QueueClaim& claim, Clock::time_point started)
{
    KeptAnswer answer;
    try {
        if (claim.token > kMostClaims)
            throw Refusal(Refusal::Kind::Unverifiable, "the recording was taken up " + std::to_string(kMostClaims) +
                                                           " times and never verified");
        const Publisher publisher{checked_name(claim.upload.name), claim.upload.key_hash, claim.upload.address};
        const Run run = service_.judge(publisher, claim.upload.recording);
        if (run.id != 0) {
            telemetry::count_publication("again");
            telemetry::log_info("published again", {{"publication", claim.upload.id}, {"run", run.id}});
            answer.run_id = run.id;
            return answer;
        }
        keep_patiently(run, claim, publisher, started);
        return std::nullopt;
    } catch (const Refusal& refusal) {
        if (stopping())
            throw;
        note_refusal(refusal, {{"publication", claim.upload.id}, {"name", claim.upload.name}, {"client", claim.upload.address}});
        answer.refusal = refusal_kind_name(refusal.kind);
        answer.message = refusal.what();
        answer.retry_after = refusal.retry_after;
        return answer;
    }
}

void Publications::keep_patiently(const Run& run, const QueueClaim& claim, const Publisher& publisher,
                                  Clock::time_point started)
{
    const auto deadline = Clock::now() + settings_.store_patience;
    auto pause = std::chrono::milliseconds(250);
    for (;;) {
        try {
            const auto kept = service_.keep_finishing(run, claim.upload.recording, publisher, queue_,
                                                      {claim.upload.id, claim.token, milliseconds_since(started), now_ms()});
            if (kept) {
                telemetry::count_publication(kept->created ? "published" : "again");
                telemetry::log_info("published", {{"publication", claim.upload.id},
                                                  {"run", kept->run.id},
                                                  {"name", kept->run.name},
                                                  {"new", kept->created},
                                                  {"claimed_name", kept->claimed},
                                                  {"in_sync", kept->run.in_sync},
                                                  {"client", claim.upload.address}});
            }
            return;
        } catch (const StoreError& error) {
            // A full or read-only disk will not mend itself in seconds: the claim lapses at once.
            if (Clock::now() + pause >= deadline || stopping() || error.fault != StoreError::Fault::Unreachable)
                throw;
            telemetry::log_warning("verified run waits for the database", {{"publication", claim.upload.id}, {"error", error.what()}});
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(2000));
    }
}

// Keeps the leases of the claims held here, hands answers to the clients
// waiting here (told of them, or found by polling), and forgets answers
// kept past their time.
void Publications::keep_up()
{
    auto next_lease = Clock::now();
    auto next_poll = Clock::now();
    auto next_forgetting = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto next = std::min(next_lease, next_poll);
        for (const auto& [id, waiters] : waiting_)
            for (const Waiter& waiter : waiters)
                next = std::min(next, waiter.until);
        changed_.wait_until(lock, next, [&] { return stopping_ || !finished_told_.empty(); });
        if (stopping_)
            break;
        const auto now = Clock::now();
        // Those whose wait is over are answered with the address to follow.
        std::vector<WhenDone> waited;
        for (auto entry = waiting_.begin(); entry != waiting_.end();) {
            auto& waiters = entry->second;
            for (auto waiter = waiters.begin(); waiter != waiters.end();)
                if (waiter->until <= now) {
                    waited.push_back(std::move(waiter->done));
                    waiter = waiters.erase(waiter);
                } else {
                    ++waiter;
                }
            entry = waiters.empty() ? waiting_.erase(entry) : std::next(entry);
        }
        std::vector<std::string> told(finished_told_.begin(), finished_told_.end());
        finished_told_.clear();
        std::vector<std::pair<std::string, std::int64_t>> held;
        if (now >= next_lease) {
            held.assign(held_.begin(), held_.end());
            next_lease = now + settings_.lease / 4;
        }
        std::vector<std::string> polled;
        if (now >= next_poll) {
            for (const auto& entry : waiting_)
                polled.push_back(entry.first);
            next_poll = now + settings_.poll;
        }
        const bool forgetting = now >= next_forgetting;
        if (forgetting)
            next_forgetting = now + settings_.poll * 60;
        lock.unlock();
        for (auto& done : waited)
            done(std::nullopt);
        try {
            for (const auto& [id, token] : held)
                queue_.extend_lease(id, token, now_ms() + settings_.lease.count());
            const auto finished = queue_.finished_of(polled);
            told.insert(told.end(), finished.begin(), finished.end());
            deliver(told);
            if (forgetting) {
                const std::int64_t before = now_ms() - std::chrono::milliseconds(settings_.answers_kept).count();
                while (queue_.forget_finished(before, 500) == 500 && !stopping()) {
                }
            }
        } catch (const StoreError& error) {
            telemetry::log_warning("queue not kept up", {{"error", error.what()}});
        }
        lock.lock();
    }
    // The clients still waiting are told there is no answer here: they poll.
    std::vector<WhenDone> told;
    for (auto& [id, waiters] : waiting_)
        for (auto& waiter : waiters)
            told.push_back(std::move(waiter.done));
    waiting_.clear();
    lock.unlock();
    for (auto& done : told)
        done(std::nullopt);
}

void Publications::deliver(const std::vector<std::string>& ids)
{
    for (const std::string& id : ids) {
        {
            std::lock_guard lock(mutex_);
            if (!waiting_.count(id))
                continue;
        }
        std::optional<Outcome> outcome;
        try {
            outcome = answer(id);
        } catch (const Refusal&) {
            // Forgotten meanwhile: its waiting clients are told when their wait is over.
        }
        if (!outcome)
            continue;
        std::vector<Waiter> told;
        {
            std::lock_guard lock(mutex_);
            const auto found = waiting_.find(id);
            if (found == waiting_.end())
                continue;
            told.swap(found->second);
            waiting_.erase(found);
        }
        for (auto& waiter : told)
            waiter.done(outcome);
    }
}

void Publications::stop(std::chrono::seconds grace)
{
    {
        std::unique_lock lock(mutex_);
        if (stopping_ && workers_.empty() && !keeper_.joinable())
            return;
        stopping_ = true;
        changed_.notify_all();
    }
    if (keeper_.joinable())
        keeper_.join();
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, grace, [&] { return running_ == 0; });
    }
    // What still runs (a publication, a run judged again) is cut short now.
    service_.verifier().cancel_all();
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
}

}  // namespace runs
