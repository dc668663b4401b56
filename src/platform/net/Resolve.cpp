/*
 * Turns host names and this machine's interface addresses into de-duplicated numeric address
 * texts, derives a per-client key from an address, and holds the process-wide connect check.
 * NumericText is the shared step: each address, whether resolved, listed or about to be connected
 * to, becomes text through it, and AddOnce drops texts it could not produce. The check sits behind
 * a mutex as a shared pointer. Setting it swaps the pointer, and asking copies it before calling.
 */
#include "platform/net/Resolve.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace vrx {

namespace {

// The numeric text of a socket address; an IPv4-mapped IPv6 address as IPv4.
std::string NumericText(const sockaddr* aAddress) {
  // INET6_ADDRSTRLEN fits both families. Any family other than AF_INET or AF_INET6, or a failed
  // conversion, gives an empty text.
  char text[INET6_ADDRSTRLEN] = {};
  if (aAddress->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(aAddress);
    if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) return std::string();
    return text;
  }
  if (aAddress->sa_family != AF_INET6) return std::string();
  const auto* a = reinterpret_cast<const sockaddr_in6*>(aAddress);
  if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
    in_addr v4;
    std::memcpy(&v4, a->sin6_addr.s6_addr + 12, sizeof v4);
    if (!inet_ntop(AF_INET, &v4, text, sizeof text)) return std::string();
    return text;
  }
  if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) return std::string();
  return text;
}

std::mutex gConnectCheckLock;
// A reader copies the pointer under the lock, so a check being replaced stays alive until every
// caller holding it returns.
std::shared_ptr<const TIdConnectCheck> gConnectCheck;  // under gConnectCheckLock

void AddOnce(std::vector<std::string>& aList, std::string aText) {
  // Empty texts and repeats are dropped and first-seen order is kept, so the same address from two
  // entries appears once.
  if (!aText.empty() && std::find(aList.begin(), aList.end(), aText) == aList.end()) aList.push_back(std::move(aText));
}

}  // namespace

std::vector<std::string> IdResolveAddresses(std::string_view aHost) {
  // The brackets are stripped only as a pair, and "[]" becomes empty, which yields no addresses.
  if (aHost.size() > 1 && aHost.front() == '[' && aHost.back() == ']') aHost = aHost.substr(1, aHost.size() - 2);
  std::vector<std::string> result;
  if (aHost.empty()) return result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(aHost).c_str(), nullptr, &hints, &found) != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    return result;
  }
  for (const addrinfo* a = found; a; a = a->ai_next) AddOnce(result, NumericText(a->ai_addr));
  ::freeaddrinfo(found);
  return result;
}

std::vector<std::string> IdLocalAddresses() {
  std::vector<std::string> result;
  ifaddrs* list = nullptr;
  // Entries without an address are skipped. Non-IP families give empty texts that AddOnce drops.
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr) AddOnce(result, NumericText(i->ifa_addr));
  ::freeifaddrs(list);
  return result;
}

bool IdIsLoopbackAddress(std::string_view aNumeric) { return aNumeric.starts_with("127.") || aNumeric == "::1"; }

bool IdIsUnspecifiedAddress(std::string_view aNumeric) { return aNumeric == "0.0.0.0" || aNumeric == "::"; }

std::string IdAddressKey(std::string_view aAddress) {
  std::string text(aAddress);
  // A scope ("fe80::1%eth0") belongs to no prefix.
  if (const size_t zone = text.find('%'); zone != std::string::npos) text.erase(zone);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  unsigned char bytes[16];
  // Anything that is not IPv6 text, such as IPv4 or a name, comes back exactly as given, with no
  // zone or brackets removed.
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return std::string(aAddress);
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped, kMapped + 12, bytes))
    return std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." + std::to_string(bytes[14]) + "." +
           std::to_string(bytes[15]);
  static const char kHex[] = "0123456789abcdef";
  std::string key = "v6:";
  // The first 8 bytes are the /64 prefix, so 2001:db8:1:2::5 gives "v6:20010db800010002".
  for (int i = 0; i < 8; ++i) {
    key += kHex[bytes[i] >> 4];
    key += kHex[bytes[i] & 15];
  }
  return key;
}

}  // namespace vrx

namespace vrx {

void IdSetConnectCheck(TIdConnectCheck aCheck) {
  std::shared_ptr<const TIdConnectCheck> check;
  if (aCheck) check = std::make_shared<const TIdConnectCheck>(std::move(aCheck));
  std::lock_guard lock(gConnectCheckLock);
  gConnectCheck = std::move(check);
}

std::string IdConnectRefusal(const sockaddr* aAddress) {
  std::shared_ptr<const TIdConnectCheck> check;
  {
    std::lock_guard lock(gConnectCheckLock);
    // The check runs outside the lock, so a slow check never holds up IdSetConnectCheck or other
    // connects.
    check = gConnectCheck;
  }
  if (!check) return std::string();
  // For any other family the port stays 0 and the address text is empty.
  int32_t port = 0;
  if (aAddress->sa_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in*>(aAddress)->sin_port);
  else if (aAddress->sa_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(aAddress)->sin6_port);
  return (*check)(NumericText(aAddress), port);
}

}  // namespace vrx
