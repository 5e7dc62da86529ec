/*
 * Reads IP addresses and ranges, tests whether one lies in the other, and makes the key that
 * stands for one client. All of it goes through plain_address, so an IPv4 address and its
 * v4-mapped IPv6 form compare equal and share a key.
 */
#include "server/http/addresses.h"

#include <charconv>

namespace http_edge {
namespace {

namespace ip = boost::asio::ip;

// The first `prefix` bits of `bytes`, the rest zero.
template <typename Bytes>
Bytes masked(Bytes bytes, unsigned prefix)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // How many leading bits of byte i survive: for a prefix of 20, bytes 0 and 1 keep 8, byte
        // 2 keeps 4 (mask 0xf0) and byte 3 none.
        const unsigned kept = prefix >= 8 * (i + 1) ? 8 : prefix > 8 * i ? prefix - 8 * i : 0;
        bytes[i] &= static_cast<unsigned char>(0xff << (8 - kept));
    }
    return bytes;
}

}  // namespace

std::optional<ip::address> plain_address(const std::string& text)
{
    boost::system::error_code error;
    ip::address address = ip::make_address(text, error);
    if (error)
        return std::nullopt;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

std::optional<AddressRange> AddressRange::parse(const std::string& text)
{
    const std::size_t slash = text.find('/');
    const auto address = plain_address(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    const unsigned bits = address->is_v4() ? 32 : 128;
    unsigned prefix = bits;
    if (slash != std::string::npos) {
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data() + slash + 1, end, prefix);
        if (slash + 1 == text.size() || error != std::errc() || stop != end || prefix > bits)
            return std::nullopt;
    }
    AddressRange range;
    range.network_ = *address;
    range.prefix_ = prefix;
    return range;
}

bool AddressRange::contains(const std::string& text) const
{
    const auto address = plain_address(text);
    if (!address || address->is_v4() != network_.is_v4())
        return false;
    if (address->is_v4())
        return masked(address->to_v4().to_bytes(), prefix_) == masked(network_.to_v4().to_bytes(), prefix_);
    return masked(address->to_v6().to_bytes(), prefix_) == masked(network_.to_v6().to_bytes(), prefix_);
}

std::string client_key(const std::string& text)
{
    const auto address = plain_address(text);
    // Text that is no address serves as its own key, so equal texts still count together.
    if (!address)
        return text;
    if (address->is_v4())
        return address->to_string();
    return ip::make_address_v6(masked(address->to_v6().to_bytes(), 64)).to_string() + "/64";
}

}  // namespace http_edge
