// Run under Node from the web build: the emulation with Emscripten's
// signature (musl's) gives what Emscripten's own rand() gives.
#include <cstdio>

#include "random_exactness.h"

int main()
{
    const std::optional<RandomGenerator> emulation = emulation_of_this_system();
    if (!emulation) {
        std::puts("no emulation has this C library's signature");
        return 1;
    }
    if (const std::optional<std::string> difference = first_difference_from_native(*emulation)) {
        std::printf("the emulation differs: %s\n", difference->c_str());
        return 1;
    }
    std::printf("generator %d: equal to the C library's rand()\n", static_cast<int>(*emulation));
    return 0;
}
