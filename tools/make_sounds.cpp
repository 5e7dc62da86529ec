// Synthesises the game's two sounds and writes them as RIFF WAVE files:
//   make_sounds OUT_DIR   ->   OUT_DIR/0s.wav, OUT_DIR/youwin.wav
// Deterministic: the same program always writes the same bytes.
//
// 0s.wav (16.0 s): a low drone and a minor arpeggio that rot as the clock
// ticks off ten seconds: the arpeggio loses bits and sample rate, notes slip,
// and at ten seconds a falling crash; the ruins hum on to the end.
// youwin.wav (about 2.2 s): a rising major arpeggio into a bright chord.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 11025;
constexpr double kPi = 3.141592653589793;
constexpr std::size_t kStartSamples = 176400;  // 16.0 s
constexpr std::size_t kGoalSamples = 24342;    // about 2.208 s
// Whole file sizes, so the images keep one fixed layout.
constexpr std::size_t kStartFileSize = 181576;
constexpr std::size_t kGoalFileSize = 30606;

// A small fixed generator, so the noise is the same on every machine.
struct Noise {
    std::uint32_t state = 0x2545F491u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state / 4294967296.0 * 2 - 1;
    }
};

double note_hz(int semitones_from_a4) { return 440.0 * std::pow(2.0, semitones_from_a4 / 12.0); }

double envelope(double t, double attack, double length)
{
    if (t < 0 || t > length)
        return 0;
    const double rise = std::min(1.0, t / attack);
    return rise * std::exp(-3.0 * t / length);
}

double triangle(double phase)
{
    const double f = phase - std::floor(phase);
    return f < 0.5 ? 4 * f - 1 : 3 - 4 * f;
}

double square(double phase, double duty) { return phase - std::floor(phase) < duty ? 1 : -1; }

// Keeps `bits` of resolution: the rot is audible as a coarsening sound.
double crush(double v, double bits)
{
    const double steps = std::pow(2.0, bits);
    return std::round(v * steps) / steps;
}

std::vector<double> compose_start()
{
    std::vector<double> out(kStartSamples);
    Noise noise;
    // A minor arpeggio over the ten seconds, two notes a beat.
    const int arpeggio[] = {-12, -9, -5, 0, 3, 0, -5, -9, -12, -7, -4, 0, 5, 0, -4, -7};
    double held = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double rot = std::min(1.0, t / 10.0);  // 0 fresh, 1 rotten

        // Drone: A1 and its fifth, slowly beating, swelling in and out.
        const double drone_level = 0.22 * std::min(1.0, t / 1.5) * (t > 14 ? (16 - t) / 2 : 1);
        double drone = std::sin(2 * kPi * 55.0 * t) + 0.6 * std::sin(2 * kPi * 82.6 * t) +
                       0.3 * std::sin(2 * kPi * 110.4 * t);
        drone *= drone_level * (0.8 + 0.2 * std::sin(2 * kPi * 0.25 * t));

        // Arpeggio: eighth notes at 120 bpm, detuning and crumbling with rot.
        double lead = 0;
        if (t < 10.0) {
            const int step = static_cast<int>(t * 4);
            const double note_t = t - step / 4.0;
            const double slip = rot * rot * 0.6 * std::sin(step * 2.7);
            const double hz = note_hz(arpeggio[step % 16] + slip);
            const double tone = 0.6 * square(hz * t, 0.25 + 0.2 * rot) + 0.4 * triangle(hz * t);
            lead = 0.32 * tone * envelope(note_t, 0.005, 0.24);
            // Sample-and-hold: the effective rate falls from 11 kHz to 1.4 kHz.
            const std::size_t hold = 1 + static_cast<std::size_t>(rot * 7);
            if (i % hold == 0)
                held = crush(lead, 7 - 4 * rot);
            lead = held;
        }

        // The clock: a tick each second for ten seconds, the last ones louder.
        double tick = 0;
        const double since_tick = t - std::floor(t);
        if (t < 10.0 && since_tick < 0.03)
            tick = (0.15 + 0.02 * std::floor(t)) * noise.next() * (1 - since_tick / 0.03);

        // At ten seconds the view is hit: a falling, noisy crash.
        double crash = 0;
        if (t >= 10.0 && t < 12.5) {
            const double c = t - 10.0;
            const double hz = 330.0 * std::exp(-1.6 * c);
            crash = 0.4 * std::exp(-1.8 * c) * (0.6 * square(hz * c, 0.5) + 0.4 * noise.next());
        }

        // Afterwards: scattered glitches of the broken arpeggio, fading out.
        double ruin = 0;
        if (t >= 11.0) {
            const int step = static_cast<int>((t - 11.0) * 6);
            const double note_t = t - 11.0 - step / 6.0;
            const double hz = note_hz(arpeggio[(step * 5) % 16] - 12);
            ruin = 0.12 * crush(triangle(hz * t), 3) * envelope(note_t, 0.01, 0.15) * (16.0 - t) / 5.0;
        }

        out[i] = drone + lead + tick + crash + ruin;
    }
    return out;
}

std::vector<double> compose_goal()
{
    std::vector<double> out(kGoalSamples);
    Noise noise;
    const int rising[] = {3, 7, 10, 15};  // C5 E5 G5 C6
    const double length = static_cast<double>(kGoalSamples) / kRate;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0;
        for (int n = 0; n < 4; ++n) {
            const double start = n * 0.09;
            const double hz = note_hz(rising[n]);
            v += 0.25 * (0.7 * triangle(hz * t) + 0.3 * square(hz * t, 0.125)) * envelope(t - start, 0.004, 0.3);
        }
        // The chord rings out with a light shimmer.
        const double chord_t = t - 0.36;
        if (chord_t >= 0) {
            const double fade = std::exp(-2.2 * chord_t) * std::min(1.0, (length - t) / 0.05);
            for (int n : {3, 7, 10, 15, 22}) {
                const double hz = note_hz(n);
                v += 0.12 * fade * (triangle(hz * t) + 0.3 * std::sin(2 * kPi * 2 * hz * t)) *
                     (1 + 0.15 * std::sin(2 * kPi * 6 * t));
            }
            v += 0.03 * fade * noise.next() * std::max(0.0, std::sin(2 * kPi * 9 * t));
        }
        out[i] = v;
    }
    return out;
}

// Scales to a peak of 0.9 and converts to unsigned 8-bit with 128 as silence.
std::vector<std::uint8_t> to_u8(const std::vector<double>& signal)
{
    double peak = 0;
    for (double v : signal)
        peak = std::max(peak, std::fabs(v));
    std::vector<std::uint8_t> out(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double v = signal[i] / peak * 0.9;
        out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(128 + v * 127), 1L, 255L));
    }
    return out;
}

struct Bytes {
    std::vector<std::uint8_t> data;
    void tag(const char* t) { text(std::string(t, 4)); }
    void little_endian(std::uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u16(unsigned v) { little_endian(v, 2); }
    void u32(std::uint32_t v) { little_endian(v, 4); }
    void text(const std::string& s)
    {
        for (char c : s)
            data.push_back(static_cast<std::uint8_t>(c));
    }
    // A chunk: tag, length, body, and the pad byte after an odd length.
    void chunk(const char* t, const std::vector<std::uint8_t>& body)
    {
        tag(t);
        u32(static_cast<std::uint32_t>(body.size()));
        data.insert(data.end(), body.begin(), body.end());
        if (body.size() % 2)
            data.push_back(0);
    }
};

std::vector<std::uint8_t> info_list(const std::string& name, const std::string& comment)
{
    Bytes list;
    list.tag("INFO");
    const std::pair<const char*, std::string> fields[] = {
        {"INAM", name}, {"IPRD", "bitrot"}, {"ICMT", comment}, {"ISFT", "bitrot tools/make_sounds"}};
    for (const auto& [id, value] : fields) {
        std::vector<std::uint8_t> z(value.begin(), value.end());
        z.push_back(0);
        list.chunk(id, z);
    }
    return list.data;
}

// Cue points at the given sample positions, and their labels.
std::vector<std::uint8_t> cue_points(const std::vector<std::uint32_t>& positions)
{
    Bytes cue;
    cue.u32(static_cast<std::uint32_t>(positions.size()));
    for (std::size_t i = 0; i < positions.size(); ++i) {
        cue.u32(static_cast<std::uint32_t>(i + 1));
        cue.u32(positions[i]);
        cue.tag("data");
        cue.u32(0);
        cue.u32(0);
        cue.u32(positions[i]);
    }
    return cue.data;
}

std::vector<std::uint8_t> cue_labels(const std::vector<std::string>& labels)
{
    Bytes list;
    list.tag("adtl");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        Bytes label;
        label.u32(static_cast<std::uint32_t>(i + 1));
        label.text(labels[i]);
        label.data.push_back(0);
        list.chunk("labl", label.data);
    }
    return list.data;
}

// The RIFF image: format, samples, then metadata chunks, the last of which
// is reserved space sized so the file comes out at exactly `file_size`,
// with an odd length and its pad byte when `odd_reserve` is set.
std::vector<std::uint8_t> wave_file(const std::vector<std::uint8_t>& samples,
                                    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>>& metadata,
                                    std::size_t file_size, bool odd_reserve)
{
    Bytes body;
    body.tag("WAVE");
    Bytes fmt;
    fmt.u16(1);      // PCM
    fmt.u16(1);      // mono
    fmt.u32(kRate);  // samples per second
    fmt.u32(kRate);  // bytes per second
    fmt.u16(1);      // block align
    fmt.u16(8);      // bits per sample
    fmt.u16(0);      // no extra format bytes
    body.chunk("fmt ", fmt.data);
    body.chunk("data", samples);
    for (const auto& [id, chunk] : metadata)
        body.chunk(id, chunk);
    const std::size_t room = file_size - 8 - body.data.size();
    const std::size_t reserve = room - 8 - (odd_reserve ? 1 : 0);
    if (room < 9 || room > file_size || room % 2 != 0) {
        std::fprintf(stderr, "make_sounds: the metadata does not fit the file size\n");
        std::exit(1);
    }
    body.chunk("JUNK", std::vector<std::uint8_t>(reserve, 0));
    Bytes file;
    file.tag("RIFF");
    file.u32(static_cast<std::uint32_t>(body.data.size()));
    file.data.insert(file.data.end(), body.data.begin(), body.data.end());
    return file.data;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::uint32_t> seconds;
    std::vector<std::string> labels;
    for (int s = 0; s <= 10; ++s) {
        seconds.push_back(static_cast<std::uint32_t>(s * kRate));
        labels.push_back(s < 10 ? "tick " + std::to_string(10 - s) : "the view is hit");
    }
    const auto start = wave_file(
        to_u8(compose_start()),
        {{"LIST", info_list("bitrot start theme",
                            "A drone and a minor arpeggio that rot under a ten-second countdown; "
                            "synthesised, 8-bit mono 11025 Hz")},
         {"cue ", cue_points(seconds)},
         {"LIST", cue_labels(labels)}},
        kStartFileSize, false);
    const auto goal = wave_file(
        to_u8(compose_goal()),
        {{"LIST", info_list("bitrot goal jingle", "A rising major arpeggio into a bright chord; synthesised, "
                                                  "8-bit mono 11025 Hz")},
         {"cue ", cue_points({0, static_cast<std::uint32_t>(0.36 * kRate)})}},
        kGoalFileSize, true);
    if (!write_file(dir + "/0s.wav", start) || !write_file(dir + "/youwin.wav", goal)) {
        std::fprintf(stderr, "make_sounds: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
