/*
 * Parses addresses and ranges into one fixed 16-byte form, so that comparing them is masking and
 * then comparing arrays. Parsing, matching and client keys all go through address_of(), which
 * turns IPv4-mapped IPv6 addresses into plain IPv4, and masked(), which clears the bits beyond a
 * prefix.
 */
#include "server/runs/addresses.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace runs {
namespace {

// An IPv4 address fills the first 4 bytes and leaves the other 12 zero; comparing whole arrays
// relies on that.
struct Address {
    bool v4 = true;
    std::array<unsigned char, 16> bytes{};
};

std::optional<Address> address_of(const std::string& text)
{
    Address address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
        return address;
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) != 1)
        return std::nullopt;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address.bytes.data(), kMapped, sizeof kMapped) == 0) {
        std::memmove(address.bytes.data(), address.bytes.data() + 12, 4);
        std::memset(address.bytes.data() + 4, 0, 12);
        return address;
    }
    address.v4 = false;
    return address;
}

// The first `prefix` bits of `bytes`, the rest zero.
std::array<unsigned char, 16> masked(std::array<unsigned char, 16> bytes, unsigned prefix)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // For a prefix of 20, bytes 0 and 1 keep 8 bits, byte 2 keeps 20 - 16 = 4 (mask 0xf0) and
        // later ones keep 0. Testing prefix > 8 * i first stops the unsigned subtraction from
        // wrapping.
        const unsigned kept = prefix >= 8 * (i + 1) ? 8 : prefix > 8 * i ? prefix - 8 * i : 0;
        bytes[i] &= static_cast<unsigned char>(0xff << (8 - kept));
    }
    return bytes;
}

}  // namespace

std::optional<AddressRange> AddressRange::parse(const std::string& text)
{
    const std::size_t slash = text.find('/');
    const auto address = address_of(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    const unsigned bits = address->v4 ? 32 : 128;
    // Without a slash the range is the single address, with all its bits fixed.
    unsigned prefix = bits;
    if (slash != std::string::npos) {
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data() + slash + 1, end, prefix);
        if (slash + 1 == text.size() || error != std::errc() || stop != end || prefix > bits)
            return std::nullopt;
    }
    AddressRange range;
    range.v4_ = address->v4;
    range.prefix_ = prefix;
    range.network_ = masked(address->bytes, prefix);
    return range;
}

bool AddressRange::contains(const std::string& text) const
{
    const auto address = address_of(text);
    return address && address->v4 == v4_ && masked(address->bytes, prefix_) == network_;
}

std::string client_key(const std::string& text)
{
    const auto address = address_of(text);
    if (!address)
        return text;
    char shown[INET6_ADDRSTRLEN] = {};
    if (address->v4)
        return inet_ntop(AF_INET, address->bytes.data(), shown, sizeof shown);
    // 2001:db8:1:2:3::4 becomes "2001:db8:1:2::/64", one key for the whole network.
    const auto network = masked(address->bytes, 64);
    return std::string(inet_ntop(AF_INET6, network.data(), shown, sizeof shown)) + "/64";
}

}  // namespace runs
