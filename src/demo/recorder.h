// Writes a recording while the game plays (layout in format.h). Each tick
// goes to the file as it ends, in one write, so a game that is killed leaves
// every tick it finished.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/seam.h"
#include "demo/format.h"

namespace demo {

class Recorder {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder() { close(); }

    // Creates the file; false if it cannot, with errno saying why. After
    // `max_ticks` ticks the recording stops, playable as a killed game's.
    bool open(const std::string& path, std::uint64_t max_ticks = kMaxTicks);
    bool recording() const { return file_ != nullptr; }

    // The header, once world generation's seed is known, naming the
    // generator the random stream runs on, and whether the seed is a world's
    // number. Reseeds the random stream (signature), so it comes before world
    // generation.
    void start(unsigned seed, bool world = false);
    // What the tick now running reads from outside.
    void clock_read(std::int64_t clock) { clock_ = clock; }
    void key_read(GameKey key, bool held)
    {
        if (held)
            keys_ |= key_bit(key) & kRecordedKeys;
    }
    // After the tick's update: the tick with the state it left.
    void tick_done();
    // The footer, after the last tick; then the file is closed.
    void finish();
    // Closes the file without a footer, as a killed game leaves it.
    void finish_without_footer() { close(); }
    // The message, also written on standard error, of a write that failed
    // or a full recording that stopped; empty while none has.
    const std::string& failure() const { return failure_; }

private:
    void write_checked(unsigned char* record, unsigned char* check_at);
    void write(const unsigned char* bytes, std::size_t n);
    void close();
    std::string cannot_write() const;
    void fail(const std::string& message);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string failure_;
    Hash hash_;
    bool started_ = false;
    std::uint64_t ticks_ = 0;
    std::uint64_t max_ticks_ = kMaxTicks;
    std::int64_t clock_ = 0;
    unsigned keys_ = 0;
};

}  // namespace demo
