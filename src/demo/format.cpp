/*
 * Turns state and headers into the bytes of a recording and recognises which random generator made
 * one. A generator is known by its output: signature() seeds it with 1 and notes its first values,
 * and generator_with() looks for the candidate giving the same. Records carry a running hash,
 * which rewrite_checks() follows from the header on.
 */
#include "demo/format.h"

#include "core/world.h"

namespace demo {

Generator signature(RandomGenerator generator)
{
    const RandomGenerator in_use = random_in_use();
    random_use(generator);
    Generator g;
    g.rand_max = random_max(generator);
    random_seed(1);
    for (auto& v : g.first)
        v = static_cast<std::uint32_t>(random_next());
    random_use(in_use);
    return g;
}

std::optional<RandomGenerator> generator_with(const Generator& recorded)
{
    // Native comes first, so it wins when an emulation would match as well.
    for (RandomGenerator g :
         {RandomGenerator::Native, RandomGenerator::Glibc, RandomGenerator::Microsoft, RandomGenerator::Musl})
        if (signature(g) == recorded)
            return g;
    return std::nullopt;
}

unsigned char* put_header(unsigned char* out, const Generator& generator, unsigned seed, bool world)
{
    for (unsigned char c : kMagic)
        *out++ = c;
    out = put(out, world ? kWorldVersion : kVersion);
    out = put(out, static_cast<std::uint32_t>(kBlockWords));
    out = put(out, generator.rand_max);
    for (std::uint32_t v : generator.first)
        out = put(out, v);
    // 40 bytes are filled by now; the check takes bytes 40 to 43.
    return put(out, static_cast<std::uint32_t>(seed));
}

std::uint64_t state_checksum()
{
    std::uint64_t h = kChecksumStart;
    for_each_state_word([&h](std::uint32_t word) { h = checksum_step(h, word); });
    return h;
}

void rewrite_checks(unsigned char* bytes, std::size_t size)
{
    Hash hash;
    std::size_t at = 0;
    for (std::size_t n = kHeaderBytes; n <= size - at; n = bytes[at] == kTickTag ? kTickBytes : kFooterBytes) {
        // The check's own 4 bytes stay out of the hash, as in the recorder and the parser.
        hash.add(bytes + at, n - 4);
        put(bytes + at + n - 4, hash.check());
        at += n;
        if (at == size)
            return;
    }
}

}  // namespace demo

bool demo::parse_world_number(const std::string& text, std::uint32_t& world)
{
    // Ten digits cannot overflow stoull; 4294967296 still gets through to the range test.
    constexpr std::size_t kMostDigits = 10;
    if (text.empty() || text.size() > kMostDigits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long number = std::stoull(text);
    if (number > 4294967295ULL)
        return false;
    world = static_cast<std::uint32_t>(number);
    return true;
}
