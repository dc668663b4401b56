// The peer's permessage-deflate, written directly on zlib so the suite does not
// check our compression against itself.
#include <zlib.h>

#include <cstdio>

#include "ConformanceCases.h"

namespace vrx::conformance {

std::string Describe(std::string_view aPayload) {
  if (aPayload.size() > 40) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : aPayload) h = (h ^ c) * 1099511628211ull;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::to_string(aPayload.size()) + "#" + buf;
  }
  std::string out;
  for (unsigned char c : aPayload) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(char(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string Deflate(std::string_view aText) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(aText.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aText.data()));
  z.avail_in = uInt(aText.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (out.size() >= 4 && out.compare(out.size() - 4, 4, std::string("\x00\x00\xFF\xFF", 4)) == 0)
    out.resize(out.size() - 4);
  return out;
}

bool Inflate(std::string_view aData, uint64_t aMaxBytes, std::string& aOut, bool& aTooBig) {
  aTooBig = false;
  std::string in(aData);
  in.append("\x00\x00\xFF\xFF", 4);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_SYNC_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > aMaxBytes) {
      aTooBig = true;
      break;
    }
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  if (aTooBig || (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || z.avail_in > 0)
    return false;
  aOut = std::move(out);
  return true;
}

}  // namespace vrx::conformance
