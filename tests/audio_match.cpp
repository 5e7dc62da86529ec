// Finds a sound asset in audio captured from the game.
//   audio_match CAPTURE.raw ASSET.wav MIN_CORRELATION
// CAPTURE is what ALSA's file plugin wrote: 16-bit unsigned little-endian
// stereo at 44,100 Hz. Prints the best correlation of the asset (from 1 s to
// 5 s into it) with the capture, and fails below MIN_CORRELATION.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "sound/wave.h"

namespace {

constexpr int kCaptureRate = 44100;

std::vector<unsigned char> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Pearson correlation of a[0..n) with b[0..n).
double correlation(const float* a, const float* b, std::size_t n)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        saa += double{a[i]} * a[i];
        sbb += double{b[i]} * b[i];
        sab += double{a[i]} * b[i];
    }
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: audio_match CAPTURE.raw ASSET.wav MIN_CORRELATION\n");
        return 2;
    }
    const auto raw = read_file(argv[1]);
    const auto asset = read_file(argv[2]);
    const double wanted = std::atof(argv[3]);
    const auto wave = parse_wave(asset.data(), asset.size());
    if (!wave || wave->channels != 1 || kCaptureRate % wave->rate != 0) {
        std::fprintf(stderr, "audio_match: cannot use %s\n", argv[2]);
        return 2;
    }
    // Both at the asset's rate: the capture averaged over each step.
    const std::size_t step = kCaptureRate / static_cast<std::size_t>(wave->rate);
    const std::size_t frames = raw.size() / 4;
    std::vector<float> reference(wave->frames);
    for (std::size_t i = 0; i < wave->frames; ++i)
        reference[i] = (wave->data[i] - 128) / 128.0f;
    const std::size_t from = static_cast<std::size_t>(wave->rate), length = 4 * from;
    const std::size_t probe = from / 2;
    if (wave->frames < from + length) {
        std::fprintf(stderr, "audio_match: the asset is too short\n");
        return 2;
    }

    double best = 0;
    std::size_t best_offset = 0;
    for (std::size_t phase = 0; phase < step; ++phase) {
        std::vector<float> capture;
        for (std::size_t f = phase; f + step <= frames; f += step) {
            double sum = 0;
            for (std::size_t k = 0; k < step; ++k) {
                const unsigned char* p = &raw[(f + k) * 4];
                sum += ((p[0] | p[1] << 8) - 32768) + ((p[2] | p[3] << 8) - 32768);
            }
            capture.push_back(static_cast<float>(sum / (2.0 * step * 32768)));
        }
        if (capture.size() < length)
            continue;
        // A short probe finds the place; the whole stretch confirms it.
        for (std::size_t offset = 0; offset + length <= capture.size(); ++offset) {
            if (correlation(&capture[offset], &reference[from], probe) < 0.5)
                continue;
            const double c = correlation(&capture[offset], &reference[from], length);
            if (c > best) {
                best = c;
                best_offset = offset * step + phase;
            }
        }
    }
    std::printf("best correlation %.4f at %.3f s of %.3f s captured\n", best,
                static_cast<double>(best_offset) / kCaptureRate, static_cast<double>(frames) / kCaptureRate);
    return best >= wanted ? 0 : 1;
}
