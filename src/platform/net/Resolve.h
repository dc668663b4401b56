// Host names and addresses as numbers: what a name resolves to, and the addresses of
// this machine's interfaces, as numeric texts that compare as they are (IPv4 dotted,
// IPv6 in the short form of inet_ntop; an IPv4-mapped IPv6 address as its IPv4 text).
//
// A program asks before it connects, for instance to keep from connecting to itself;
// the connect resolves the name again. Every function may run on any thread; a
// resolution waits as long as the system's resolver takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vrx {

// The numeric addresses aHost stands for (a name, or an address literal in any form
// the system reads, brackets allowed); empty when it resolves to none.
std::vector<std::string> IdResolveAddresses(std::string_view aHost);
// The numeric addresses of this machine's interfaces (loopback included).
std::vector<std::string> IdLocalAddresses();
// True for 127.0.0.0/8 and ::1.
bool IdIsLoopbackAddress(std::string_view aNumeric);
// True for 0.0.0.0 and ::, which a connect takes as this machine.
bool IdIsUnspecifiedAddress(std::string_view aNumeric);

// The key under which every per-address cap counts what one client holds or tries
// (sessions, bodies in memory, pending sign-ins, failed sign-ins): an IPv4 address as
// it is; an IPv6 address by its /64 prefix ("v6:" and 16 hex digits), since one
// subscriber holds a whole /64 and picks any address in it; an IPv4-mapped IPv6
// address as its IPv4 address, so a dual-stack listener counts a client once. A zone
// ("%eth0") and brackets are ignored; any other text is its own key.
std::string IdAddressKey(std::string_view aAddress);

}  // namespace vrx
