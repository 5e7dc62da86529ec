#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sound/embedded.h"
#include "sound/player.h"
#include "sound/wave.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_asset(const std::string& name)
{
    std::ifstream in(std::string(BITROT_ASSETS_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

struct Asset {
    const char* file;
    const unsigned char* embedded;
    std::uint32_t embedded_size;
    std::size_t size, data_length, trailing_chunks;
    bool pad_byte;
};

class Assets : public ::testing::TestWithParam<Asset> {};

TEST_P(Assets, LaidOutAsTheGameExpects)
{
    const Asset& a = GetParam();
    const Bytes b = read_asset(a.file);
    ASSERT_EQ(b.size(), a.size);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32(b, 4), a.size - 8);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(b, 16), 18u);
    EXPECT_EQ(le16(b, 20), 1);      // PCM
    EXPECT_EQ(le16(b, 22), 1);      // mono
    EXPECT_EQ(le32(b, 24), 11025u); // samples per second
    EXPECT_EQ(le32(b, 28), 11025u); // bytes per second
    EXPECT_EQ(le16(b, 32), 1);      // block align
    EXPECT_EQ(le16(b, 34), 8);      // bits
    EXPECT_EQ(le16(b, 36), 0);      // no extra format bytes
    EXPECT_EQ(std::memcmp(b.data() + 38, "data", 4), 0);
    EXPECT_EQ(le32(b, 42), a.data_length);

    // Metadata chunks after the samples, up to the end (and a pad byte).
    std::size_t at = 46 + a.data_length, chunks = 0, end = 0;
    bool padded = false;
    std::vector<std::string> ids;
    while (at + 8 <= b.size()) {
        ids.emplace_back(reinterpret_cast<const char*>(&b[at]), 4);
        const std::uint32_t length = le32(b, at + 4);
        end = at + 8 + length;
        padded = length % 2 == 1;
        at = end + (padded ? 1 : 0);
        ++chunks;
    }
    EXPECT_EQ(chunks, a.trailing_chunks);
    EXPECT_EQ(ids.front(), "LIST");
    EXPECT_EQ(padded, a.pad_byte);
    EXPECT_EQ(end + (padded ? 1 : 0), a.size);
    EXPECT_EQ(at, a.size);

    // The samples use the 8-bit range without clipping at either end.
    const auto samples = b.begin() + 46;
    const auto [low, high] = std::minmax_element(samples, samples + static_cast<long>(a.data_length));
    EXPECT_GT(*low, 0);
    EXPECT_LT(*high, 255);
    EXPECT_LT(*low, 64) << "too quiet";
    EXPECT_GT(*high, 192) << "too quiet";

    // The program carries the file byte for byte.
    ASSERT_EQ(a.embedded_size, a.size);
    EXPECT_EQ(std::memcmp(a.embedded, b.data(), a.size), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, Assets,
    ::testing::Values(Asset{"0s.wav", embedded::_0s_wav, embedded::_0s_wav_size, 181576, 176400, 4, false},
                      Asset{"youwin.wav", embedded::youwin_wav, embedded::youwin_wav_size, 30606, 24342, 3, true}),
    [](const auto& info) { return info.index == 0 ? std::string("start") : std::string("goal"); });

// A RIFF WAVE image built from chunks, with the RIFF length filled in.
struct Chunk {
    std::string id;
    Bytes body;
};

Bytes format_body(int tag, int channels, int rate, int block_align, int bits)
{
    Bytes f;
    auto put = [&f](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * block_align, 4);
    put(block_align, 2);
    put(bits, 2);
    return f;
}

Bytes image(const std::vector<Chunk>& chunks, const char* form = "WAVE")
{
    const std::string header = std::string("RIFF") + std::string(4, '\0') + std::string(form, 4);
    Bytes b(header.begin(), header.end());
    for (const Chunk& c : chunks) {
        b.insert(b.end(), c.id.begin(), c.id.end());
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<unsigned char>(c.body.size() >> (8 * i)));
        b.insert(b.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2)
            b.push_back(0);
    }
    const std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
    std::memcpy(&b[4], &riff, 4);
    return b;
}

const Bytes kMono8 = format_body(1, 1, 11025, 1, 8);
const Bytes kSamples(101, 0x80);

struct WaveCase {
    const char* what;
    Bytes image;
    bool playable;
    std::size_t frames;
    int channels;
};

std::vector<WaveCase> wave_cases()
{
    std::vector<WaveCase> cases = {
        {"mono 8-bit", image({{"fmt ", kMono8}, {"data", kSamples}}), true, 101, 1},
        {"stereo 8-bit", image({{"fmt ", format_body(1, 2, 22050, 2, 8)}, {"data", Bytes(100, 0x80)}}), true, 50, 2},
        {"odd chunk before the format is padded",
         image({{"LIST", Bytes(5, 'x')}, {"fmt ", kMono8}, {"data", kSamples}}), true, 101, 1},
        {"unknown chunk between format and data", image({{"fmt ", kMono8}, {"junk", Bytes(7, 1)}, {"data", kSamples}}),
         true, 101, 1},
        {"16-bit", image({{"fmt ", format_body(1, 1, 11025, 2, 16)}, {"data", kSamples}}), false, 0, 0},
        {"float samples", image({{"fmt ", format_body(3, 1, 11025, 4, 32)}, {"data", kSamples}}), false, 0, 0},
        {"three channels", image({{"fmt ", format_body(1, 3, 11025, 3, 8)}, {"data", kSamples}}), false, 0, 0},
        {"block align off", image({{"fmt ", format_body(1, 1, 11025, 2, 8)}, {"data", kSamples}}), false, 0, 0},
        {"rate 0", image({{"fmt ", format_body(1, 1, 0, 1, 8)}, {"data", kSamples}}), false, 0, 0},
        {"short format", image({{"fmt ", Bytes(kMono8.begin(), kMono8.begin() + 14)}, {"data", kSamples}}), false,
         0, 0},
        {"data before format", image({{"data", kSamples}, {"fmt ", kMono8}}), false, 0, 0},
        {"no data", image({{"fmt ", kMono8}}), false, 0, 0},
        {"not RIFF", image({{"fmt ", kMono8}, {"data", kSamples}}), false, 0, 0},
        {"not WAVE", image({{"fmt ", kMono8}, {"data", kSamples}}, "AVI "), false, 0, 0},
    };
    cases[12].image[3] = 'X';
    // Lengths that run past the end.
    Bytes long_data = image({{"fmt ", kMono8}, {"data", kSamples}});
    long_data[40] = 0xFF;
    cases.push_back({"data length past the end", long_data, false, 0, 0});
    Bytes huge_data = image({{"fmt ", kMono8}, {"data", kSamples}});
    std::memset(&huge_data[40], 0xFF, 4);
    cases.push_back({"data length 4 GiB", huge_data, false, 0, 0});
    Bytes long_riff = image({{"fmt ", kMono8}, {"data", kSamples}});
    long_riff[4] += 2;
    cases.push_back({"RIFF length past the end", long_riff, false, 0, 0});
    // Cut inside every header field, the RIFF length left as it was.
    const Bytes whole = image({{"fmt ", kMono8}, {"data", kSamples}});
    for (std::size_t cut : {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 32, 34, 36, 38, 40, 44})
        cases.push_back({"truncated", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), false, 0, 0});
    return cases;
}

TEST(WaveReader, TakesOnlyWhatItCanPlayInPlace)
{
    for (const WaveCase& c : wave_cases()) {
        // An exact-size copy, so a read past the end is a sanitizer error.
        const auto copy = std::make_unique<unsigned char[]>(c.image.size() + (c.image.empty() ? 1 : 0));
        std::copy(c.image.begin(), c.image.end(), copy.get());
        const auto samples = parse_wave(copy.get(), c.image.size());
        ASSERT_EQ(samples.has_value(), c.playable) << c.what << " (" << c.image.size() << " bytes)";
        if (!samples)
            continue;
        EXPECT_EQ(samples->frames, c.frames) << c.what;
        EXPECT_EQ(samples->channels, c.channels) << c.what;
        // Played where it lies: the samples point into the image.
        EXPECT_GE(samples->data, copy.get());
        EXPECT_LE(samples->data + samples->frames * samples->channels, copy.get() + c.image.size());
    }
}

TEST(WaveReader, TheGameSoundsArePlayable)
{
    const auto start = parse_wave(embedded::_0s_wav, embedded::_0s_wav_size);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->frames, 176400u);
    EXPECT_EQ(start->rate, 11025);
    EXPECT_EQ(start->data, embedded::_0s_wav + 46);
    const auto goal = parse_wave(embedded::youwin_wav, embedded::youwin_wav_size);
    ASSERT_TRUE(goal);
    EXPECT_EQ(goal->frames, 24342u);
}

TEST(WaveReader, SurvivesTruncatedAndFlippedImages)
{
    std::mt19937 random(12345);
    const Bytes assets[] = {read_asset("0s.wav"), read_asset("youwin.wav")};
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        const Bytes& source = assets[round % 2];
        // Mostly the header and the chunk list, where the reader looks.
        Bytes mutated(source.begin(), source.begin() + static_cast<long>(random() % (source.size() + 1)));
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips && !mutated.empty(); ++f) {
            const std::size_t at = random() % 2 ? random() % std::min<std::size_t>(64, mutated.size())
                                                : random() % mutated.size();
            mutated[at] ^= static_cast<unsigned char>(1u << (random() % 8));
        }
        const auto copy = std::make_unique<unsigned char[]>(mutated.size() + (mutated.empty() ? 1 : 0));
        std::copy(mutated.begin(), mutated.end(), copy.get());
        const auto samples = parse_wave(copy.get(), mutated.size());
        if (!samples)
            continue;
        ++accepted;
        ASSERT_LE(samples->data + samples->frames * samples->channels, copy.get() + mutated.size());
    }
    EXPECT_GT(accepted, 0);  // some flips land in the samples and still play
}

// An audio device that records what it is asked to do.
class RecordingOutput : public SoundOutput {
public:
    bool opens = true;
    int open_calls = 0;
    std::vector<std::string> calls;
    std::vector<WaveSamples> started;

    bool open() override
    {
        ++open_calls;
        return opens;
    }
    void start(const WaveSamples& s) override
    {
        calls.emplace_back("start");
        started.push_back(s);
    }
    void stop() override { calls.emplace_back("stop"); }
};

TEST(MemoryPlayer, ANewSoundReplacesThePlayingOneFromItsStart)
{
    RecordingOutput output;
    MemoryPlayer player(output);
    player.play(embedded::_0s_wav, embedded::_0s_wav_size);
    player.play(embedded::youwin_wav, embedded::youwin_wav_size);
    player.play(embedded::youwin_wav, embedded::youwin_wav_size);
    EXPECT_EQ(output.open_calls, 1);  // brought up on first use only
    EXPECT_EQ(output.calls, (std::vector<std::string>{"stop", "start", "stop", "start", "stop", "start"}));
    ASSERT_EQ(output.started.size(), 3u);
    EXPECT_EQ(output.started[0].data, embedded::_0s_wav + 46);
    EXPECT_EQ(output.started[1].data, embedded::youwin_wav + 46);
    EXPECT_EQ(output.started[2].data, embedded::youwin_wav + 46);
    EXPECT_EQ(output.started[2].frames, 24342u);
}

TEST(MemoryPlayer, AnUnplayableImageStopsTheOldSoundAndPlaysNothing)
{
    RecordingOutput output;
    MemoryPlayer player(output);
    player.play(embedded::_0s_wav, embedded::_0s_wav_size);
    const unsigned char garbage[16] = {'R', 'I', 'F', 'F'};
    player.play(garbage, sizeof garbage);
    EXPECT_EQ(output.calls, (std::vector<std::string>{"stop", "start", "stop"}));
}

TEST(MemoryPlayer, WithoutADeviceStaysSilentAndDoesNotRetry)
{
    RecordingOutput output;
    output.opens = false;
    MemoryPlayer player(output);
    player.play(embedded::_0s_wav, embedded::_0s_wav_size);
    player.play(embedded::youwin_wav, embedded::youwin_wav_size);
    EXPECT_EQ(output.open_calls, 1);
    EXPECT_TRUE(output.calls.empty());
}

}  // namespace
