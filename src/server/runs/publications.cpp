#include "server/runs/publications.h"

#include <openssl/rand.h>

#include <algorithm>
#include <iostream>

namespace runs {
namespace {

using Clock = std::chrono::steady_clock;

std::string random_id()
{
    unsigned char bits[16];
    if (RAND_bytes(bits, sizeof bits) != 1)
        throw std::runtime_error("no random bits for a publication's address");
    return hex_of(bits, sizeof bits);
}

Refusal stopping_refusal() { return Refusal(Refusal::Kind::Busy, "the server is stopping: try again in a minute", 30); }

}  // namespace

std::optional<Outcome> Publication::answer() const
{
    std::lock_guard lock(mutex_);
    return answer_;
}

void Publication::when_done(std::function<void(const Outcome&)> done)
{
    std::unique_lock lock(mutex_);
    if (!answer_) {
        waiting_.push_back(std::move(done));
        return;
    }
    const Outcome outcome = *answer_;
    lock.unlock();
    done(outcome);
}

void Publication::finish(Outcome outcome)
{
    std::vector<std::function<void(const Outcome&)>> waiting;
    {
        std::lock_guard lock(mutex_);
        answer_ = outcome;
        finished_at_ = Clock::now();
        waiting.swap(waiting_);
    }
    for (auto& done : waiting)
        done(outcome);
}

bool Publication::finished_before(Clock::time_point time) const
{
    std::lock_guard lock(mutex_);
    return answer_ && finished_at_ < time;
}

Admission& Admission::operator=(Admission&& other) noexcept
{
    if (this != &other) {
        if (queue_)
            queue_->release(address_);
        queue_ = std::exchange(other.queue_, nullptr);
        address_ = std::move(other.address_);
    }
    return *this;
}

Admission::~Admission()
{
    if (queue_)
        queue_->release(address_);
}

Publications::Publications(Service& service, QueueSettings settings)
    : service_(service),
      settings_(settings),
      publications_per_minute_(settings.publish_per_minute, std::chrono::minutes(1)),
      verify_seconds_(settings.verify_seconds_per_hour, std::chrono::hours(1))
{
    for (unsigned i = 0; i < std::max(1u, settings_.workers); ++i)
        workers_.emplace_back([this] { work(); });
}

Publications::~Publications() { stop(std::chrono::seconds(0)); }

Admission Publications::admit(const std::string& address, std::optional<std::size_t> length)
{
    if (length && *length > service_.upload_limit())
        throw Refusal(Refusal::Kind::TooLarge, "the recording is larger than this site's limit of " +
                                                   std::to_string(service_.upload_limit()) + " bytes");
    std::lock_guard lock(mutex_);
    if (stopping_)
        throw stopping_refusal();
    if (admitted_from_[address] >= settings_.per_address)
        throw Refusal(Refusal::Kind::TooMany, "this address has " + std::to_string(settings_.per_address) +
                                                  " publications under way: wait for their answers", 5);
    if (admitted_ >= settings_.workers + settings_.waiting)
        throw Refusal(Refusal::Kind::Busy, "too many publications are being verified: try again in a minute", 30);
    if (const auto wait = publications_per_minute_.take(address, 1))
        throw Refusal(Refusal::Kind::TooMany,
                      "too many publications from this address: try again in " + std::to_string(*wait) + " s", *wait);
    if (const auto wait = verify_seconds_.take(address, 0))
        throw Refusal(Refusal::Kind::TooMany, "this address has used this site's replay time for now: try again in " +
                                                  std::to_string(*wait) + " s", *wait);
    ++admitted_;
    ++admitted_from_[address];
    return Admission(this, address);
}

void Publications::release(const std::string& address)
{
    std::lock_guard lock(mutex_);
    --admitted_;
    if (--admitted_from_[address] == 0)
        admitted_from_.erase(address);
}

std::shared_ptr<Publication> Publications::publish(Admission admission, const Publisher& publisher,
                                                   std::vector<unsigned char> recording)
{
    auto publication = std::make_shared<Publication>(random_id());
    std::lock_guard lock(mutex_);
    const auto forgotten = Clock::now() - settings_.answers_kept;
    std::erase_if(known_, [&](const auto& entry) { return entry.second->finished_before(forgotten); });
    known_[publication->id()] = publication;
    if (stopping_) {
        publication->finish(stopping_refusal());
        return publication;
    }
    const std::string address = admission.address_;
    waiting_.push_back(Job{address, publisher, std::move(recording), publication, std::move(admission)});
    changed_.notify_all();
    return publication;
}

std::shared_ptr<Publication> Publications::find(const std::string& id)
{
    std::lock_guard lock(mutex_);
    const auto found = known_.find(id);
    return found == known_.end() ? nullptr : found->second;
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

// The oldest publication whose address has no replay running. Under the lock.
std::deque<Publications::Job>::iterator Publications::next_ready()
{
    return std::find_if(waiting_.begin(), waiting_.end(), [&](const Job& job) { return !verifying_.count(job.address); });
}

bool Publications::publication_ready() const
{
    std::lock_guard lock(mutex_);
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const Job& job) { return !verifying_.count(job.address); });
}

void Publications::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || next_ready() != waiting_.end() || idle_step_; });
        if (stopping_)
            return;
        const auto next = next_ready();
        if (next == waiting_.end()) {
            auto step = std::exchange(idle_step_, nullptr);
            lock.unlock();
            bool more = false;
            try {
                more = step();
            } catch (const std::exception& error) {
                std::cerr << "bitrot-server: " << error.what() << std::endl;
            }
            lock.lock();
            if (more && !idle_step_)
                idle_step_ = std::move(step);
            continue;
        }
        Job job = std::move(*next);
        waiting_.erase(next);
        verifying_.insert(job.address);
        ++running_;
        lock.unlock();
        run(job);
        lock.lock();
        verifying_.erase(job.address);
        --running_;
        changed_.notify_all();
    }
}

void Publications::run(Job& job)
{
    const auto started = Clock::now();
    Outcome outcome = publish_now(job);
    verify_seconds_.charge(job.address, std::chrono::duration<double>(Clock::now() - started).count());
    if (stopping() && std::holds_alternative<Refusal>(outcome))
        outcome = stopping_refusal();
    // The place is given back once the recording is freed, so the memory
    // bound holds, and before the queue's lock is taken again.
    job.recording = {};
    job.publication->finish(std::move(outcome));
    Admission done = std::move(job.admission);
}

Outcome Publications::publish_now(Job& job)
{
    try {
        const Run run = service_.judge(job.publisher, job.recording);
        if (run.id != 0)
            return Published{run, false, std::nullopt};
        return keep_patiently(run, job);
    } catch (const Refusal& refusal) {
        return refusal;
    } catch (const StoreError& error) {
        std::cerr << "bitrot-server: a publication: " << error.what() << std::endl;
        return Refusal(Refusal::Kind::Unavailable, "the runs cannot be kept just now: try again in a few seconds", 5);
    }
}

Published Publications::keep_patiently(const Run& run, const Job& job)
{
    const auto deadline = Clock::now() + settings_.store_patience;
    auto pause = std::chrono::milliseconds(250);
    for (;;) {
        try {
            return service_.keep(run, job.recording, job.publisher);
        } catch (const StoreError& error) {
            if (Clock::now() + pause >= deadline || stopping())
                throw;
            std::cerr << "bitrot-server: a verified run waits for the database: " << error.what() << std::endl;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(2000));
    }
}

void Publications::stop(std::chrono::seconds grace)
{
    std::deque<Job> answered;
    {
        std::unique_lock lock(mutex_);
        if (workers_.empty())
            return;
        stopping_ = true;
        answered.swap(waiting_);
        changed_.notify_all();
    }
    for (Job& job : answered)
        job.publication->finish(stopping_refusal());
    answered.clear();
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
