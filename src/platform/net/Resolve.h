// Host names and addresses as numbers: what a name resolves to, and the addresses of
// this machine's interfaces, as numeric texts that compare as they are (IPv4 dotted,
// IPv6 in the short form of inet_ntop; an IPv4-mapped IPv6 address as its IPv4 text).
//
// A program asks before it connects, for instance to keep from connecting to itself;
// the connect resolves the name again. Every function may run on any thread; a
// resolution waits as long as the system's resolver takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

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

// A check that every outgoing TCP connect of the process passes with the address it is
// about to reach (after name resolution, so no other name or form of the address gets
// by; a proxy's own address when one is used): a program that runs a server of its own
// keeps its clients from reaching that server, whatever sent them there (a redirect, a
// reconnect, an address a peer named). It returns the reason to refuse, or an empty
// text. The connect then fails with EIdSocketError and that reason.
using TIdConnectCheck = std::function<std::string(const std::string& aNumeric, int32_t aPort)>;
// Sets the process's check (an empty function: none). Any thread; a connect under way
// keeps the check it started with.
void IdSetConnectCheck(TIdConnectCheck aCheck);
// The check's reason to refuse aAddress (an AF_INET or AF_INET6 address with its
// port); empty when no check is set or it lets the connect go.
std::string IdConnectRefusal(const sockaddr* aAddress);

}  // namespace vrx
