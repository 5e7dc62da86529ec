// libFuzzer target for what players pass around: recordings, read as they
// are and again with every check rewritten, so that mutations get past the
// checks to the fields behind them; and the replay's key scripts. A file may
// be refused with a message; anything else (a crash, an exception of
// another kind, a hang, memory without bound) is a fault.
#include <cstddef>
#include <cstdint>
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
    return 0;
}
