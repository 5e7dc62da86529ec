/*
 * Runs slow work on a thread pool of its own and keeps the answer under an id for callers to come
 * back to. start() counts the work in, files a Publication and posts the work; the pool thread
 * counts it out and calls finish(), which stores the answer and hands it to the callbacks queued
 * by when_done(). The registry and each Publication have a mutex of their own.
 */
#include "server/http/publications.h"

#include <boost/asio/post.hpp>

#include <random>

namespace http_edge {
namespace {
constexpr auto kKeptFor = std::chrono::hours(1);
}

void Publication::finish(Response response)
{
    std::vector<std::function<void(const Response&)>> waiting;
    {
        std::lock_guard lock(mutex_);
        answer_ = response;
        finished_at_ = std::chrono::steady_clock::now();
        waiting.swap(waiting_);
    }
    // Called with the mutex released, so a callback may use this publication again without a
    // deadlock.
    for (auto& done : waiting)
        done(response);
}

void Publication::when_done(std::function<void(const Response&)> done)
{
    std::unique_lock lock(mutex_);
    // finish() sets the answer under the same lock, so a callback is either queued before that or
    // finds the answer here.
    if (!answer_) {
        waiting_.push_back(std::move(done));
        return;
    }
    const Response response = *answer_;
    lock.unlock();
    done(response);
}

std::optional<Response> Publication::answer() const
{
    std::lock_guard lock(mutex_);
    return answer_;
}

bool Publication::finished_before(std::chrono::steady_clock::time_point time) const
{
    std::lock_guard lock(mutex_);
    return answer_ && finished_at_ < time;
}

Publications::Publications(std::size_t threads, std::size_t most) : most_(most), pool_(threads)
{
    // Addresses nobody can guess from another's.
    std::random_device random;
    prefix_ = std::to_string(random()) + std::to_string(random());
}

Publications::~Publications()
{
    // The posted work uses `this`, so it must end first.
    pool_.join();
}

std::shared_ptr<Publication> Publications::start(std::function<Response()> work)
{
    std::shared_ptr<Publication> publication;
    {
        std::lock_guard lock(mutex_);
        if (running_ >= most_)
            return nullptr;
        ++running_;
        const auto forgotten = std::chrono::steady_clock::now() - kKeptFor;
        // Work still running has no answer yet and is kept.
        std::erase_if(known_, [&](const auto& entry) { return entry.second->finished_before(forgotten); });
        publication = std::make_shared<Publication>(prefix_ + "-" + std::to_string(++next_));
        known_[publication->id()] = publication;
    }
    boost::asio::post(pool_, [this, publication, work = std::move(work)] {
        Response response = work();
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        publication->finish(std::move(response));
    });
    return publication;
}

std::shared_ptr<Publication> Publications::find(const std::string& id)
{
    std::lock_guard lock(mutex_);
    const auto found = known_.find(id);
    return found == known_.end() ? nullptr : found->second;
}

}  // namespace http_edge
