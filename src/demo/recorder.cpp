#include "demo/recorder.h"

#include <cerrno>
#include <cstring>

#include "core/world.h"

namespace demo {

bool Recorder::open(const std::string& path, std::uint64_t max_ticks)
{
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr)
        return false;
    // Each record is written whole, when it is complete.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    path_ = path;
    hash_ = Hash{};
    started_ = false;
    ticks_ = 0;
    max_ticks_ = max_ticks;
    keys_ = 0;
    return true;
}

void Recorder::start(unsigned seed, bool world)
{
    if (!recording() || started_)
        return;
    unsigned char header[kHeaderBytes];
    write_checked(header, put_header(header, signature(random_in_use()), seed, world));
    started_ = true;
}

void Recorder::tick_done()
{
    if (!recording() || !started_)
        return;
    unsigned char tick[kTickBytes];
    unsigned char* p = tick;
    *p++ = kTickTag;
    p = put(p, clock_);
    *p++ = static_cast<unsigned char>(keys_);
    p = put(p, state_checksum());
    write_checked(tick, p);
    ++ticks_;
    keys_ = 0;
    // One tick more and no replay would play it.
    if (recording() && ticks_ == max_ticks_) {
        fail("bitrot: the recording '" + path_ + "' is full: " + std::to_string(ticks_) + " ticks, " + kMaxMeaning +
             "; recording stopped");
        close();
    }
}

void Recorder::finish()
{
    if (recording() && started_) {
        unsigned char footer[kFooterBytes];
        unsigned char* p = footer;
        *p++ = kFooterTag;
        p = put(p, ticks_);
        // Nothing changes the state after the last update; with no tick at
        // all, this is the state start-up left.
        p = put(p, state_checksum());
        write_checked(footer, p);
    }
    close();
}

// The record's fields run from `record` to `check_at`; the check follows them.
void Recorder::write_checked(unsigned char* record, unsigned char* check_at)
{
    const auto fields = static_cast<std::size_t>(check_at - record);
    hash_.add(record, fields);
    put(check_at, hash_.check());
    write(record, fields + 4);
}

// A recording that cannot be written is given up with one message; the game
// plays on.
void Recorder::write(const unsigned char* bytes, std::size_t n)
{
    if (std::fwrite(bytes, 1, n, file_) == n)
        return;
    fail(cannot_write() + "; recording stopped");
    close();
}

void Recorder::close()
{
    if (file_ != nullptr && std::fclose(file_) != 0)
        fail(cannot_write());
    file_ = nullptr;
}

std::string Recorder::cannot_write() const
{
    return "bitrot: cannot write the recording '" + path_ + "': " + std::strerror(errno);
}

void Recorder::fail(const std::string& message)
{
    failure_ = message;
    std::fprintf(stderr, "%s\n", failure_.c_str());
}

}  // namespace demo
