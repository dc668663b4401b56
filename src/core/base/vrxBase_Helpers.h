// Unit-level helpers every module uses: freeing, bytes and text, stream helpers,
// time stamps, tick counts and the OpenSSL folder. The encodings, digests and random
// values live in their own headers, included here so that one include gives them all.
// Every function is free of shared state and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/vrxBase_Encoding.h"
#include "core/base/vrxBase_Hash.h"
#include "core/base/vrxBase_Random.h"
#include "core/base/vrxBase_Streams.h"

namespace vrx {

using TBytes = std::vector<uint8_t>;
// Days since 1899-12-30 00:00, the fraction being the time of day.
using TDateTime = double;

// ---- Object lifetime ----
// Takes the object out of its owning pointer, sets the pointer to null, then frees
// the object, so code the destructor calls back into sees the pointer already empty.
template <class Ptr>
void vrxFreeAndNil(Ptr& aObject) {
  Ptr taken = std::move(aObject);
  aObject = nullptr;
  taken.reset();
}
template <class Ptr>
void vrxFree(Ptr& aObject) {
  vrxFreeAndNil(aObject);
}
template <class Ptr>
void vrxFreeObject(Ptr& aObject) {
  vrxFreeAndNil(aObject);
}

// ---- Bytes and text ----
TBytes vrxStringToBytes(std::string_view aText);
TBytes vrxStringToUTF8Bytes(std::string_view aText);
std::string vrxBytesToString(const TBytes& aBytes);
// The whole content, whatever the position.
std::string vrxStreamToString(const TvrxBytesStream& aStream);
// Size() bytes read from the current position: a stream not at 0 raises EReadError.
TBytes vrxStreamToBytes(TvrxBytesStream& aStream);
// One byte per UTF-16 code unit, cut to its low 8 bits.
TBytes vrxStringToByteArray(std::string_view aText);
// Copies aCount bytes (memmove); nothing when aCount is below 1.
void vrxMoveBytes(const void* aSource, void* aDest, int64_t aCount);
void vrxAppendBytes(const TBytes& aSource, TBytes& aDest);
// Keeps the last aCount bytes (all of them when there are fewer) at the start of the
// stream and leaves the position after them.
void vrxStreamKeepLast(TvrxBytesStream& aStream, int64_t aCount);
// Every occurrence replaced, letter case counting; an empty aFrom changes nothing.
std::string vrxReplaceAll(std::string_view aText, std::string_view aFrom, std::string_view aTo);
// aSubText occurs in aText, ASCII letter case ignored; False for an empty aSubText.
bool vrxContainsText(std::string_view aText, std::string_view aSubText);

// ---- Time ----
TDateTime vrxNow();  // local time
TDateTime vrxNowUTC();
TDateTime vrxLocalToUTC(TDateTime aLocal);
TDateTime vrxUnixToDateTime(int64_t aSeconds);
// aDateTime (local; 0 means now) in UTC as "yyyymmddThhnnssZ".
std::string vrxTimeStampUTC(TDateTime aDateTime = 0);
// Whole seconds since 1970-01-01 00:00:00 UTC, as decimal text.
std::string vrxDateTimeToUnixText(TDateTime aDateTime, bool aInputIsUTC);
// Milliseconds since 1970-01-01 00:00:00 UTC, as decimal text.
std::string vrxDateTimeToUnixMsText(TDateTime aDateTime, bool aInputIsUTC);
// Days since 0001-01-01 (that day counting 1) times 86400000 plus the milliseconds of
// the day: an increasing number for nonces.
int64_t vrxDateTimeToMSecs(TDateTime aDateTime);
// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t vrxTickCount();
// aNew - aOld, allowing for one wrap of the counter.
uint32_t vrxTickDiff(uint32_t aOld, uint32_t aNew);

// ---- OpenSSL location ----
// The folder of the running executable, with a trailing "/".
std::string vrxGetResourcePath();
// OpenSSL is linked at build time here; the folder is recorded and otherwise unused.
void vrxSetOpenSSLLibPath(const std::string& aPath);
std::string vrxGetOpenSSLLibPath();

}  // namespace vrx
