// libFuzzer target for what players pass around: recordings, read as they
// are and again with every check rewritten, so that mutations get past the
// checks to the fields behind them; and the replay's key scripts. Each
// input is also written to a file and read through the readers' paths, as
// players' files are. A file may be refused with a message; anything else
// (a crash, an exception of another kind, a hang, memory without bound) is
// a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "demo/format.h"
#include "demo/reader.h"
#include "replay/options.h"

namespace {

void read(const std::vector<unsigned char>& bytes)
{
    try {
        demo::parse_recording("fuzzed", bytes);
    } catch (const demo::BadRecording&) {
    }
}

// One file for this process's inputs, rewritten for each, gone at exit.
struct InputFile {
    std::string path = "/tmp/bitrot-fuzz-" + std::to_string(getpid()) + ".demo";
    ~InputFile() { std::remove(path.c_str()); }
};

const std::string& input_file()
{
    static const InputFile file;
    return file.path;
}

void read_from_file(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(input_file().c_str(), "wb");
    if (file == nullptr)
        return;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        demo::read_recording(input_file());
    } catch (const demo::BadRecording&) {
    }
    try {
        read_key_script(input_file(), 1000);
    } catch (const UsageError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);
    read(bytes);
    demo::rewrite_checks(bytes.data(), bytes.size());
    read(bytes);

    std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
    try {
        read_key_script(script, "fuzzed", 1000);
    } catch (const UsageError&) {
    }
    read_from_file(data, size);
    return 0;
}
