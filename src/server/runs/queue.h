// Where publications wait to be verified: a table the whole site shares, so
// that an upload, once taken, outlives the server that took it, any server
// answers its poll, and any verifier may take it up. Times are
// milliseconds since 1970, from the caller's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/runs/store.h"

namespace runs {

// An upload taken for verifying, as it is kept until its answer is in.
struct QueuedUpload {
    // 128 random bits in hexadecimal: the poll's address.
    std::string id;
    // The name as the publisher gave it (checked before it was taken).
    std::string name;
    // The hash of the publisher's key: the name is claimed for it.
    std::string key_hash;
    // The client's own address (as a block names it) and as the limits count it.
    std::string address;
    std::string client;
    std::string sha256;
    std::vector<unsigned char> recording;
    std::int64_t admitted = 0;
};

// A verifier's hold on an upload. Whoever holds the newest token may store
// its answer; an older token, once the lease has passed and another took
// the upload, stores nothing.
struct QueueClaim {
    QueuedUpload upload;
    std::int64_t token = 0;
};

// What a publication came to, as kept for its polls.
struct KeptAnswer {
    // Published: the run's id, whether it is new and whether it claimed the name.
    std::int64_t run_id = 0;
    bool created = false;
    bool claimed = false;
    // Refused: the refusal's kind (refusal_kind_name) and its words.
    std::string refusal;
    std::string message;
    std::optional<unsigned> retry_after;
};

struct QueueState {
    // None while it waits or is being verified.
    std::optional<KeptAnswer> answer;
};

// What admitting one more upload from a client depends on, counted over
// every server of the site.
struct QueueCounts {
    // Publications waiting or being verified, all told and from the client.
    std::size_t under_way = 0;
    std::size_t under_way_from = 0;
    // The client's publications taken since `minute_from`, the oldest of them.
    std::size_t this_minute = 0;
    std::optional<std::int64_t> oldest_this_minute;
    // Milliseconds of replay the client's publications finished since
    // `hour_from` took, and when the oldest of them finished.
    std::int64_t replay_this_hour = 0;
    std::optional<std::int64_t> oldest_this_hour;
};

// A finished publication, to be stored with its run in one transaction.
struct Finishing {
    std::string id;
    std::int64_t token = 0;
    std::int64_t replay_ms = 0;
    std::int64_t now = 0;
};

class PublicationQueue {
public:
    virtual ~PublicationQueue() = default;
    // Keeps the upload; once it returns, the upload survives any crash.
    virtual void enqueue(const QueuedUpload& upload) = 0;
    // An unfinished publication of the same bytes for the same key, if any.
    virtual std::optional<std::string> under_way_as(const std::string& sha256, const std::string& key_hash) = 0;
    virtual QueueCounts counts(const std::string& client, std::int64_t minute_from, std::int64_t hour_from) = 0;
    // Takes the oldest waiting upload (or one whose lease has passed) of a
    // client with no other upload being verified, until `lease_until`.
    virtual std::optional<QueueClaim> claim_upload(std::int64_t now, std::int64_t lease_until) = 0;
    // Extends the lease; false if the claim was lost.
    virtual bool extend_lease(const std::string& id, std::int64_t token, std::int64_t lease_until) = 0;
    // Lets the upload wait again for any verifier.
    virtual void give_back(const std::string& id, std::int64_t token) = 0;
    // Keeps the answer unless the claim was lost: false then, nothing kept.
    virtual bool finish(const Finishing& finishing, const KeptAnswer& answer) = 0;
    // Keeps the verified run as Store::add does and the answer with it, in
    // one transaction; `lost` in the result if the claim was lost.
    struct AddedAndFinished {
        Added added;
        bool lost = false;
    };
    virtual AddedAndFinished add_and_finish(const Run& run, const std::vector<unsigned char>& recording,
                                            const NameClaim& claim,
                                            const std::function<bool(const std::string& owner_key_hash)>& may_publish,
                                            const Finishing& finishing) = 0;
    // None for an id the site does not know (or no longer remembers).
    virtual std::optional<QueueState> state(const std::string& id) = 0;
    // Of `ids`, those whose answers are in.
    virtual std::vector<std::string> finished_of(const std::vector<std::string>& ids) = 0;
    // Forgets up to `most` publications finished before `before`; how many.
    virtual std::size_t forget_finished(std::int64_t before, std::size_t most) = 0;
    // `changed` is called (on a thread of the queue's own, or inside a call
    // of this process's) when an upload may be waiting, with an empty id,
    // or when a publication's answer is in, with its id. It must not call
    // the queue itself. A missed call costs a poll: callers poll too.
    virtual void when_changed(std::function<void(const std::string& finished_id)> changed) = 0;
};

}  // namespace runs
