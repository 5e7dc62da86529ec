// The two sounds, compiled into the program from assets/*.wav at build time.
#pragma once

#include <cstdint>

namespace embedded {

extern const unsigned char _0s_wav[];
extern const std::uint32_t _0s_wav_size;
extern const unsigned char youwin_wav[];
extern const std::uint32_t youwin_wav_size;

}  // namespace embedded
