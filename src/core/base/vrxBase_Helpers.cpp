/*
 * Provides byte, text, stream and time helpers over the standard library and POSIX. Time values
 * are TDateTime doubles counting days, and every conversion goes through Unix milliseconds with
 * DateTimeToUnixMs and UnixMsToDateTime. Local time is worked out with localtime_r, gmtime_r and
 * mktime. The only shared state is the recorded OpenSSL folder, which has its own mutex.
 */
#include "core/base/vrxBase_Helpers.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vrx {

namespace {

// 1970-01-01 lies 25569 days after 1899-12-30, so a TDateTime of 25569.5 is 43200000 ms, noon on
// that day.
constexpr double kUnixDateDelta = 25569.0;  // 1970-01-01 as a TDateTime
constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30

// Milliseconds since the Unix epoch of a TDateTime whose fields are read as UTC.
int64_t DateTimeToUnixMs(TDateTime aDateTime) {
  // Rounded to the nearest millisecond, because a day fraction held in a double seldom multiplies
  // out to an exact number of ms.
  return std::llround((aDateTime - kUnixDateDelta) * double(kMSecsPerDay));
}

TDateTime UnixMsToDateTime(int64_t aMs) {
  return kUnixDateDelta + double(aMs) / double(kMSecsPerDay);
}

// Rounds toward minus infinity where C++ division truncates. FloorDiv(-1500, 1000) is -2, not -1,
// so the remainder ms - secs * 1000 used by the callers is never negative (here 500).
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::mutex gLibPathMutex;
std::string gLibPath;

}  // namespace

TBytes vrxStringToBytes(std::string_view aText) {
  return TBytes(aText.begin(), aText.end());
}

TBytes vrxStringToUTF8Bytes(std::string_view aText) {
  return vrxStringToBytes(aText);
}

std::string vrxBytesToString(const TBytes& aBytes) {
  return std::string(aBytes.begin(), aBytes.end());
}

std::string vrxStreamToString(const TvrxBytesStream& aStream) {
  return vrxBytesToString(aStream.Bytes());
}

TBytes vrxStreamToBytes(TvrxBytesStream& aStream) {
  TBytes out(size_t(aStream.Size()));
  aStream.ReadBuffer(out.data(), aStream.Size());
  return out;
}

TBytes vrxStringToByteArray(std::string_view aText) {
  std::u16string units = vrxUTF8ToUTF16(aText);
  TBytes out(units.size());
  // Only the low byte of each code unit is kept: U+00E9 gives 0xE9, and U+20AC gives 0xAC.
  for (size_t i = 0; i < units.size(); ++i) out[i] = uint8_t(units[i] & 0xFF);
  return out;
}

void vrxMoveBytes(const void* aSource, void* aDest, int64_t aCount) {
  if (aCount < 1) return;
  std::memmove(aDest, aSource, size_t(aCount));
}

void vrxAppendBytes(const TBytes& aSource, TBytes& aDest) {
  aDest.insert(aDest.end(), aSource.begin(), aSource.end());
}

void vrxStreamKeepLast(TvrxBytesStream& aStream, int64_t aCount) {
  // The count is clamped into 0..Size(): -5 keeps nothing, and 10 on a 4-byte stream keeps all 4.
  // The tail is copied into last before Clear, so the bytes written back do not depend on the
  // cleared stream.
  aCount = std::max<int64_t>(0, std::min(aCount, aStream.Size()));
  const TBytes& all = aStream.Bytes();
  TBytes last(all.end() - aCount, all.end());
  aStream.Clear();
  aStream.WriteBytes(last);
}

std::string vrxReplaceAll(std::string_view aText, std::string_view aFrom, std::string_view aTo) {
  if (aFrom.empty()) return std::string(aText);
  std::string out;
  size_t pos = 0;
  // The search resumes after each match, so matches never overlap and text inserted from aTo is
  // never searched again: replacing "aa" with "a" in "aaaa" gives "aa".
  for (size_t hit; (hit = aText.find(aFrom, pos)) != std::string_view::npos; pos = hit + aFrom.size()) {
    out.append(aText.substr(pos, hit - pos));
    out.append(aTo);
  }
  out.append(aText.substr(pos));
  return out;
}

bool vrxContainsText(std::string_view aText, std::string_view aSubText) {
  if (aSubText.empty()) return false;
  return UpperCase(aText).find(UpperCase(aSubText)) != std::string::npos;
}

TDateTime vrxNowUTC() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return UnixMsToDateTime(ms.count());
}

TDateTime vrxNow() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The offset is tm_gmtoff for that very second, so daylight saving is included. The sub-second
  // part (ms - secs * 1000) is added back separately.
  std::time_t secs = std::time_t(FloorDiv(ms, 1000));
  std::tm local{};
  localtime_r(&secs, &local);
  return UnixMsToDateTime((ms - secs * 1000) + int64_t(secs + local.tm_gmtoff) * 1000);
}

TDateTime vrxLocalToUTC(TDateTime aLocal) {
  int64_t ms = DateTimeToUnixMs(aLocal);
  std::time_t fieldSecs = std::time_t(FloorDiv(ms, 1000));
  std::tm fields{};
  // The TDateTime is read as if it were UTC to recover the local wall-clock fields. mktime then
  // reads those fields as local time and returns the real UTC seconds. tm_isdst = -1 lets mktime
  // decide whether daylight saving applies, instead of taking gmtime_r's 0.
  gmtime_r(&fieldSecs, &fields);  // the local wall-clock fields
  fields.tm_isdst = -1;
  std::time_t utcSecs = mktime(&fields);
  return UnixMsToDateTime(int64_t(utcSecs) * 1000 + (ms - int64_t(fieldSecs) * 1000));
}

TDateTime vrxUnixToDateTime(int64_t aSeconds) {
  return UnixMsToDateTime(aSeconds * 1000);
}

std::string vrxTimeStampUTC(TDateTime aDateTime) {
  // Zero selects the current instant straight from the UTC clock; any other value is treated as
  // local time and converted.
  TDateTime utc = aDateTime == 0 ? vrxNowUTC() : vrxLocalToUTC(aDateTime);
  std::time_t secs = std::time_t(FloorDiv(DateTimeToUnixMs(utc), 1000));
  std::tm t{};
  gmtime_r(&secs, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

std::string vrxDateTimeToUnixText(TDateTime aDateTime, bool aInputIsUTC) {
  TDateTime utc = aInputIsUTC ? aDateTime : vrxLocalToUTC(aDateTime);
  return std::to_string(DateTimeToUnixMs(utc) / 1000);  // whole seconds, toward zero
}

std::string vrxDateTimeToUnixMsText(TDateTime aDateTime, bool aInputIsUTC) {
  return std::to_string(DateTimeToUnixMs(aInputIsUTC ? aDateTime : vrxLocalToUTC(aDateTime)));
}

int64_t vrxDateTimeToMSecs(TDateTime aDateTime) {
  double days = std::trunc(aDateTime);
  // The day count keeps its sign and the size of the fraction is added. For 1.5 the result is (1 +
  // 693594) * 86400000 + 43200000.
  int64_t time = std::llround(std::fabs(aDateTime - days) * double(kMSecsPerDay));
  return (int64_t(days) + kDateDelta) * kMSecsPerDay + time;
}

uint32_t vrxTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // The cast keeps only the low 32 bits of the steady clock's milliseconds, so the count wraps
  // about every 49.7 days.
  return uint32_t(uint64_t(ms.count()));
}

uint32_t vrxTickDiff(uint32_t aOld, uint32_t aNew) {
  // Worked case: old 4294967290 and new 5 give 4294967295 - 4294967290 + 5 = 10.
  return aNew >= aOld ? aNew - aOld : 4294967295u - aOld + aNew;
}

std::string vrxGetResourcePath() {
  char path[4096];
  // readlink does not add a terminator, so the string is built from the length n. A failure or an
  // empty result falls back to "./".
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string exe(path, size_t(n));
  size_t slash = exe.rfind('/');
  // Keeps everything up to and including the last slash: /opt/app/bin/server gives /opt/app/bin/.
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

// The folder is only stored here, under gLibPathMutex. Readers get a copy taken under the same
// lock.
void vrxSetOpenSSLLibPath(const std::string& aPath) {
  std::lock_guard<std::mutex> lock(gLibPathMutex);
  gLibPath = aPath;
}

std::string vrxGetOpenSSLLibPath() {
  std::lock_guard<std::mutex> lock(gLibPathMutex);
  return gLibPath;
}

}  // namespace vrx
