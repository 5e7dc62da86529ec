#include "demo/given_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "demo/open_file.h"

namespace demo {

namespace {

[[noreturn]] void cannot_read() { throw UnreadableFile(std::string("cannot read it: ") + std::strerror(errno)); }

// Closes the file when it goes.
struct OpenFile {
    int fd;
    ~OpenFile() { close(fd); }
};

}  // namespace

std::string too_large(std::uint64_t bytes, SizeLimit limit)
{
    return "it holds " + std::to_string(bytes) + " bytes, more than the " + std::to_string(limit.bytes) +
           " it may hold (" + limit.meaning + ")";
}

std::vector<unsigned char> read_given_file(const std::string& path, SizeLimit limit)
{
    // Opened without waiting, then what was opened is looked at: a pipe put
    // in the file's place meanwhile cannot make the open wait, and a device
    // or a folder has no end to read to.
    const int fd = open_for_reading(path);
    struct stat status {};
    if (fd < 0) {
        // Windows opens no folder: it is named as one all the same.
        const int why = errno;
        if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            throw UnreadableFile("it is a folder, not a file");
        errno = why;
        cannot_read();
    }
    const OpenFile file{fd};
    if (fstat(fd, &status) != 0)
        cannot_read();
    if (S_ISDIR(status.st_mode))
        throw UnreadableFile("it is a folder, not a file");
    if (!S_ISREG(status.st_mode))
        throw UnreadableFile("it is not a file but a device, a pipe or a socket");
    if (static_cast<std::uint64_t>(status.st_size) > limit.bytes)
        throw UnreadableFile(too_large(static_cast<std::uint64_t>(status.st_size), limit));

    // It may grow while it is read: a file that grew past the limit is
    // refused once a chunk goes past it.
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (;;) {
        const auto got = read(file.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            cannot_read();
        if (got == 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > limit.bytes)
            throw UnreadableFile("it grew past the " + std::to_string(limit.bytes) + " bytes it may hold (" +
                                 limit.meaning + ") while it was read");
    }
}

}  // namespace demo
