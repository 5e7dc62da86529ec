// Changes one input of a recording and rewrites every check, so the file is
// whole and only that input differs from the game that was recorded:
//   recording_edit IN OUT TICK clock|keys
// clock: the tick's clock reading one later; keys: Left toggled at the tick.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "demo/format.h"

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[4], "clock") != 0 && std::strcmp(argv[4], "keys") != 0)) {
        std::fprintf(stderr, "usage: recording_edit IN OUT TICK clock|keys\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    const long tick = std::atol(argv[3]);
    const std::size_t at = demo::kHeaderBytes + static_cast<std::size_t>(tick - 1) * demo::kTickBytes;
    if (tick < 1 || at + demo::kTickBytes > bytes.size() || bytes[at] != demo::kTickTag) {
        std::fprintf(stderr, "recording_edit: '%s' has no tick %ld\n", argv[1], tick);
        return 2;
    }
    if (std::strcmp(argv[4], "clock") == 0)
        demo::put(&bytes[at + 1], demo::get<std::int64_t>(&bytes[at + 1]) + 1);
    else
        bytes[at + 9] ^= key_bit(GameKey::Left);
    demo::rewrite_checks(bytes.data(), bytes.size());
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
