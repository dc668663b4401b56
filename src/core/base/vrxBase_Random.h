// Random bytes and GUID text, both from OpenSSL's RAND_bytes: GUIDs serve as
// connection ids and session ids, so they must not be guessable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrx {

using TBytes = std::vector<uint8_t>;

// Fills the buffer from the cryptographic generator; raises Exception when it fails.
void vrxRandomFill(void* aBuffer, size_t aCount);
TBytes vrxRandomBytes(size_t aCount);
// A uniform pick in [0, aCount) for aCount >= 1, from the same generator. It keeps no
// state per thread: every thread of the process pays for a thread-local generator's
// memory, used or not.
size_t vrxRandomIndex(size_t aCount);
// A new random (version 4) GUID as 32 upper-case hexadecimal digits, without braces
// and dashes.
std::string vrxNewGuidText();

}  // namespace vrx
