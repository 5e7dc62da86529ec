// Writes a recording of random play (random_recording.h):
//   random_recording [--walk] [--world N] linux|windows|page TICKS SEED OUT [CHECKSUMS]
// With --walk, Up is held throughout on a steady clock; with --world, it is
// a game of world N on the world generator (the system is then ignored).
// With CHECKSUMS (bitrot-replay --checksums of the unsigned file) it is
// signed, so it plays in sync.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "random_recording.h"

int main(int argc, char** argv)
{
    const bool walk = argc > 1 && std::string(argv[1]) == "--walk";
    if (walk) {
        --argc;
        ++argv;
    }
    std::optional<unsigned> world;
    if (argc > 2 && std::string(argv[1]) == "--world") {
        world = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        argc -= 2;
        argv += 2;
    }
    const std::string system = argc > 1 ? argv[1] : "";
    const RandomGenerator generator = system == "linux"     ? RandomGenerator::Glibc
                                      : system == "windows" ? RandomGenerator::Microsoft
                                                            : RandomGenerator::Musl;
    if ((argc != 5 && argc != 6) || (system != "linux" && system != "windows" && system != "page")) {
        std::fprintf(stderr, "usage: random_recording [--walk] [--world N] linux|windows|page TICKS SEED OUT [CHECKSUMS]\n");
        return 2;
    }
    std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    std::string bytes = random_recording(world ? kWorldGenerator : generator, std::atoi(argv[2]), random, walk, world);
    if (argc == 6) {
        std::ifstream in(argv[5], std::ios::binary);
        bytes = signed_with(bytes, {std::istreambuf_iterator<char>(in), {}});
    }
    std::ofstream out(argv[4], std::ios::binary);
    out << bytes;
    return out ? 0 : 1;
}
