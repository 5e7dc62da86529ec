// Client addresses as the site sees them: a range names a proxy to trust or
// addresses to block; a client as the limits count it is its address, but
// an IPv6 client is its /64 (one subscriber's network gets many
// addresses). An IPv4 client arriving on an IPv6 socket (::ffff:a.b.c.d) is
// a.b.c.d.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace runs {

class AddressRange {
public:
    // "192.0.2.1", "192.0.2.0/24", "2001:db8::1", "2001:db8::/32"; none if it is none of those.
    static std::optional<AddressRange> parse(const std::string& text);
    bool contains(const std::string& address) const;

private:
    bool v4_ = true;
    std::array<unsigned char, 16> network_{};
    unsigned prefix_ = 0;
};

// What the limits count as one client; anything that is no address, as it is.
std::string client_key(const std::string& address);

}  // namespace runs
