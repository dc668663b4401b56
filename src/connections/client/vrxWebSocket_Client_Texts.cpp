#include "connections/client/vrxWebSocket_Client_Texts.h"

#include "platform/rtl/SysUtils.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace vrx {

namespace {

constexpr const char* kTexts[] = {
    "Invalid URL: %s (the schemes are ws, wss, http, https, tcp and tcps, followed by a host)",
    "Invalid port: %s",
    "Load balancer refused: a TLS client is not sent to a plain server.",
    "Connection not ready: the opening handshake has not completed; write once the connection is reported connected.",
    "HeartBeat Timeout exceeded.",
};
static_assert(std::size(kTexts) == size_t(TwsClientText::HeartBeatTimeout) + 1);

}  // namespace

std::string vrxClientText(TwsClientText aText, std::string_view aDetail) {
  std::string text(kTexts[size_t(aText)]);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aDetail);
  return text;
}

std::string vrxExceptionText(std::exception_ptr aE) {
  try {
    if (aE) std::rethrow_exception(aE);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown exception";
}

bool vrxIsSessionToken(std::string_view aText) {
  if (aText.empty()) return false;
  for (char c : aText) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string vrxPingTimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(ms));
  return text;
}

}  // namespace vrx
