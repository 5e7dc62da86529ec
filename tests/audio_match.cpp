// Finds a sound asset in audio captured from the game.
//   audio_match CAPTURE.raw ASSET.wav MIN_CORRELATION [PIECE_SECONDS]
// CAPTURE is what ALSA's file plugin wrote: 16-bit unsigned little-endian
// stereo at 44,100 Hz. Without PIECE_SECONDS, the asset from 1 s to 5 s into
// it must be found in the capture. With it, four pieces of that length, from
// 1, 2, 3 and 4 s into the asset, must each be found, in order: playback
// whose clock runs a little off (Wine's mixer, about 0.2 %) drifts out of
// step over seconds but not over a fraction of one. Prints the best
// correlation of each stretch with the capture, and fails below
// MIN_CORRELATION.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "sound/wave.h"

namespace {

constexpr int kCaptureRate = 44100;

struct Match {
    double correlation = 0;
    std::size_t frame = 0;  // in the capture, at 44,100 Hz
};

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


// The capture at the reference's rate, averaged over each step of
// kCaptureRate / rate frames, once for every phase within a step.
std::vector<std::vector<float>> downsample(const std::vector<unsigned char>& raw, std::size_t step)
{
    const std::size_t frames = raw.size() / 4;
    std::vector<std::vector<float>> phases(step);
    for (std::size_t phase = 0; phase < step; ++phase) {
        for (std::size_t f = phase; f + step <= frames; f += step) {
            double sum = 0;
            for (std::size_t k = 0; k < step; ++k) {
                const unsigned char* p = &raw[(f + k) * 4];
                sum += ((p[0] | p[1] << 8) - 32768) + ((p[2] | p[3] << 8) - 32768);
            }
            phases[phase].push_back(static_cast<float>(sum / (2.0 * step * 32768)));
        }
    }
    return phases;
}

// Where reference[from, from + length) lies in the capture; its first
// `probe` samples find the candidates.
Match find(const std::vector<std::vector<float>>& phases, const std::vector<float>& reference, std::size_t from,
           std::size_t length, std::size_t probe)
{
    const std::size_t step = phases.size();
    Match best;
    for (std::size_t phase = 0; phase < step; ++phase) {
        const auto& capture = phases[phase];
        // A short probe finds the place; the whole stretch confirms it.
        for (std::size_t offset = 0; offset + length <= capture.size(); ++offset) {
            if (correlation(&capture[offset], &reference[from], probe) < 0.5)
                continue;
            const double c = correlation(&capture[offset], &reference[from], length);
            if (c > best.correlation)
                best = {c, offset * step + phase};
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: audio_match CAPTURE.raw ASSET.wav MIN_CORRELATION [PIECE_SECONDS]\n");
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
    const std::size_t rate = static_cast<std::size_t>(wave->rate);
    const bool pieces = argc == 5;
    const std::size_t length = pieces ? static_cast<std::size_t>(std::atof(argv[4]) * rate) : 4 * rate;
    const std::size_t count = pieces ? 4 : 1;
    if (length == 0 || wave->frames < count * rate + length) {
        std::fprintf(stderr, "audio_match: the asset is too short\n");
        return 2;
    }
    std::vector<float> reference(wave->frames);
    for (std::size_t i = 0; i < wave->frames; ++i)
        reference[i] = (wave->data[i] - 128) / 128.0f;

    const auto phases = downsample(raw, kCaptureRate / rate);
    bool found = true;
    std::size_t previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Match m = find(phases, reference, (i + 1) * rate, length, std::min(length, rate / 2));
        std::printf("%zu s into the asset: best correlation %.4f at %.3f s of %.3f s captured\n", i + 1,
                    m.correlation, static_cast<double>(m.frame) / kCaptureRate,
                    static_cast<double>(raw.size() / 4) / kCaptureRate);
        found = found && m.correlation >= wanted && (i == 0 || m.frame > previous);
        previous = m.frame;
    }
    return found ? 0 : 1;
}
