// Reading a file that a player or a link named: a recording, a key script.
// Anything can stand behind a name (a folder, a device, a pipe with no
// writer, a file that grows or shrinks while it is read), so what is not a
// regular file of a sensible size is refused with a reason before a byte is
// read, and the read itself is bounded.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace demo {

// Why a named file cannot be read; what() is a phrase to follow the file's
// name ("it is a folder, not a file").
struct UnreadableFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The most a kind of file may hold, and what that stands for in the message
// that refuses a larger one ("a day of play").
struct SizeLimit {
    std::uint64_t bytes;
    const char* meaning;
};

// The phrase that refuses `bytes` over the limit.
std::string too_large(std::uint64_t bytes, SizeLimit limit);

// The whole file at `path` (UTF-8), at most `limit.bytes` of it.
std::vector<unsigned char> read_given_file(const std::string& path, SizeLimit limit);

}  // namespace demo
