/*
 * Turns the bytes of a recording into a Recording, or throws BadRecording with a message that
 * begins with its name. The parser goes through the bytes once, from header to ticks to footer,
 * and a position and a running hash move along with it, so records must be taken and checked in
 * file order. The header settles whether this program can play the recording before a tick is
 * looked at.
 */
#include "demo/reader.h"

#include "core/world.h"
#include "demo/given_file.h"

namespace demo {

namespace {

std::vector<unsigned char> read_file(const std::string& path)
{
    try {
        return read_given_file(path, {kMaxBytes, kMaxMeaning});
    } catch (const UnreadableFile& e) {
        // Rethrown as BadRecording, so an unreadable file and a malformed one reach the caller as
        // the same type.
        throw BadRecording("'" + path + "': " + e.what());
    }
}

std::string describe(const Generator& g)
{
    std::string text = "RAND_MAX ";
    text += std::to_string(g.rand_max);
    text += ", first values";
    for (std::uint32_t v : g.first) {
        text += ' ';
        text += std::to_string(v);
    }
    return text;
}

// Keeps references to the name and the bytes, so both must outlive it, and serves for one parse()
// since position and hash are not reset.
class Parser {
public:
    Parser(const std::string& path, const std::vector<unsigned char>& bytes) : path_(path), bytes_(bytes) {}

    Recording parse()
    {
        if (bytes_.empty())
            fail("the file is empty: the game ended before its first tick");
        // read_file() has bounded a file already; this covers bytes handed over in memory.
        if (bytes_.size() > kMaxBytes)
            fail(too_large(bytes_.size(), {kMaxBytes, kMaxMeaning}));
        Recording recording;
        header(recording);
        // A file that ends after a whole tick leaves the loop without a footer, and final_state
        // stays empty: a killed game's recording is accepted.
        while (at_ < bytes_.size()) {
            const unsigned char tag = bytes_[at_];
            const std::size_t number = recording.ticks.size() + 1;
            if (tag == kTickTag) {
                const unsigned char* p = take(kTickBytes, "tick " + std::to_string(number) + " is cut short");
                // Tag at byte 0, clock at 1 to 8, keys at 9, state at 10 to 17, check at 18 to 21.
                RecordedTick tick{get<std::int64_t>(p + 1), p[9], get<std::uint64_t>(p + 10)};
                // Tested apart from the check, because rewrite_checks() can give a record with
                // impossible keys a matching one.
                if ((tick.keys & ~kRecordedKeys) != 0)
                    fail("tick " + std::to_string(number) + " is corrupted");
                checked(p, kTickBytes - 4, "tick " + std::to_string(number) + " is corrupted");
                recording.ticks.push_back(tick);
            } else if (tag == kFooterTag) {
                const unsigned char* p = take(kFooterBytes, "the footer is cut short");
                checked(p, kFooterBytes - 4, "the footer is corrupted");
                // take() has moved the position past the footer, which footer() relies on to find
                // trailing data.
                footer(recording, get<std::uint64_t>(p + 1), get<std::uint64_t>(p + 9));
            } else {
                fail("tick " + std::to_string(number) + " is corrupted");
            }
        }
        return recording;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw BadRecording("'" + path_ + "': " + what); }

    const unsigned char* take(std::size_t n, const std::string& short_message)
    {
        // The position never exceeds the size, so the subtraction cannot wrap below zero.
        if (bytes_.size() - at_ < n)
            fail(short_message);
        const unsigned char* p = bytes_.data() + at_;
        at_ += n;
        return p;
    }

    // The n bytes from p, then the check that follows them.
    void checked(const unsigned char* p, std::size_t n, const std::string& message)
    {
        // Takes in the fields but not the check, and carries on from the records before, so a
        // record skipped or hashed twice would fail this check.
        hash_.add(p, n);
        if (get<std::uint32_t>(p + n) != hash_.check())
            fail(message);
    }

    void header(Recording& recording)
    {
        // Comes before the length test, so a short file of another kind is called no recording
        // rather than a cut one.
        if (bytes_.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes_.begin()))
            fail("not a bitrot recording");
        const unsigned char* p = take(kHeaderBytes, "the header is cut short");
        const auto version = get<std::uint32_t>(p + 8);
        // Judged before the check: another version may lay its header out differently, and would
        // otherwise be reported as corrupted.
        if (version != kVersion && version != kWorldVersion)
            fail("recording format version " + std::to_string(version) + ", but this replay plays versions " +
                 std::to_string(kVersion) + " and " + std::to_string(kWorldVersion));
        recording.world = version == kWorldVersion;
        checked(p, kHeaderBytes - 4, "the header is corrupted");
        const auto words = get<std::uint32_t>(p + 12);
        // The checksums run over the whole block, so a block of another size could not reproduce
        // them.
        if (words != kBlockWords)
            fail("recorded with a world of " + std::to_string(words) + " words; this game's has " +
                 std::to_string(kBlockWords));
        Generator recorded;
        recorded.rand_max = get<std::uint32_t>(p + 16);
        for (std::size_t i = 0; i < recorded.first.size(); ++i)
            recorded.first[i] = get<std::uint32_t>(p + 20 + 4 * i);
        // Reseeds the generators it tries, so the game must seed its own after parsing.
        const std::optional<RandomGenerator> generator = generator_with(recorded);
        if (!generator)
            fail("recorded with another C library's random generator (" + describe(recorded) +
                 "); this game plays glibc's, Microsoft's and musl's, so it cannot be played here");
        // A world is the same tunnel on every system only on the one generator
        // every system carries a copy of.
        if (recording.world && recorded != signature(RandomGenerator::Musl))
            fail("a world's recording (format version " + std::to_string(kWorldVersion) +
                 ") is played on musl's random generator, and this one names another (" + describe(recorded) + ")");
        recording.generator = *generator;
        recording.seed = get<std::uint32_t>(p + 36);
    }

    void footer(Recording& recording, std::uint64_t ticks, std::uint64_t state)
    {
        // Makes the footer the last record: a second one, or a tick after it, is refused here.
        if (at_ != bytes_.size())
            fail("data after the footer");
        if (ticks != recording.ticks.size())
            fail("the footer counts " + std::to_string(ticks) + " ticks, the body holds " +
                 std::to_string(recording.ticks.size()));
        // Without ticks there is nothing to hold the state against; Playback::verdict() compares
        // it with the start-up state instead.
        if (!recording.ticks.empty() && state != recording.ticks.back().state)
            fail("the footer's checksum is not the last tick's");
        recording.final_state = state;
    }

    const std::string& path_;
    const std::vector<unsigned char>& bytes_;
    std::size_t at_ = 0;
    Hash hash_;
};

}  // namespace

Recording read_recording(const std::string& path) { return parse_recording(path, read_file(path)); }

Recording parse_recording(const std::string& name, const std::vector<unsigned char>& bytes)
{
    return Parser(name, bytes).parse();
}

std::optional<std::string> why_not_raced(const Recording& ghost, const std::string& name, std::uint32_t world)
{
    // Asked first, because an ordinary game's seed may happen to equal the world's number.
    if (!ghost.world)
        return name + " is not a run of a world (--world N or --daily)";
    if (ghost.seed != world)
        return name + " is a run of world " + std::to_string(ghost.seed) + ", not of world " + std::to_string(world);
    return std::nullopt;
}

}  // namespace demo
