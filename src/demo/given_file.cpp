#include "demo/given_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace demo {

namespace {

[[noreturn]] void cannot_read() { throw UnreadableFile(std::string("cannot read it: ") + std::strerror(errno)); }

}  // namespace

std::string too_large(std::uint64_t bytes, SizeLimit limit)
{
    return "it holds " + std::to_string(bytes) + " bytes, more than the " + std::to_string(limit.bytes) +
           " it may hold (" + limit.meaning + ")";
}

std::vector<unsigned char> read_given_file(const std::string& path, SizeLimit limit)
{
    // Looked at before it is opened: opening a pipe with no writer would
    // wait for ever, and a device or a folder has no end to read to.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        cannot_read();
    if (S_ISDIR(status.st_mode))
        throw UnreadableFile("it is a folder, not a file");
    if (!S_ISREG(status.st_mode))
        throw UnreadableFile("it is not a file but a device, a pipe or a socket");
    if (static_cast<std::uint64_t>(status.st_size) > limit.bytes)
        throw UnreadableFile(too_large(static_cast<std::uint64_t>(status.st_size), limit));

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        cannot_read();
    // It may have changed since it was looked at: a file that grew past the
    // limit is refused once a chunk goes past it.
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get())) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > limit.bytes)
            throw UnreadableFile("it grew past the " + std::to_string(limit.bytes) + " bytes it may hold (" +
                                 limit.meaning + ") while it was read");
    }
    if (std::ferror(file.get()))
        cannot_read();
    return bytes;
}

}  // namespace demo
