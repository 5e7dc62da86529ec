// Client addresses as the limits see them: an IPv4 client arriving on an
// IPv6 socket (::ffff:a.b.c.d) is a.b.c.d, an IPv6 client is its /64 (one
// subscriber's network gets many addresses), and a proxy is named by an
// address or a range.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace http_edge {

class AddressRange {
public:
    // "192.0.2.1", "192.0.2.0/24", "2001:db8::1", "2001:db8::/32"; none if it is none of those.
    static std::optional<AddressRange> parse(const std::string& text);
    bool contains(const std::string& address) const;

private:
    boost::asio::ip::address network_;
    unsigned prefix_ = 0;
};

// The address itself, with a v4-mapped IPv6 address as the IPv4 one; none if it is no address.
std::optional<boost::asio::ip::address> plain_address(const std::string& text);
// What the limits count as one client.
std::string client_key(const std::string& address);

}  // namespace http_edge
