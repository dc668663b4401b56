// Text encodings: UTF-16 code units of UTF-8 text, hexadecimal, Base64,
// percent-encoding and JSON escaping. Pure functions, safe on any thread.
//
// Text is UTF-8 inside the system. Where a rule is defined per UTF-16 code unit
// (hexadecimal text, JSON escaping, byte arrays of code units) the text is decoded to
// UTF-16 first; a byte that does not start a valid UTF-8 sequence counts as U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/vrxBase_Streams.h"

namespace vrx {

using TBytes = std::vector<uint8_t>;

// ---- UTF-8 and UTF-16 ----
std::u16string vrxUTF8ToUTF16(std::string_view aText);
// Bytes decoded as UTF-8 into valid UTF-8 text: each byte that starts no valid
// sequence becomes U+FFFD; valid input comes back unchanged.
std::string vrxDecodeUTF8(std::string_view aBytes);
// Length prefixes that count "characters" as a browser does: UTF-16 code units of a
// UTF-8 text (a byte that starts no valid sequence counts as one unit).
size_t vrxUTF16Length(std::string_view aText);
// The bytes that hold the first aUnits UTF-16 code units of aText; false when the text
// is shorter or the count ends inside a character.
bool vrxUTF8BytesOfUTF16Units(std::string_view aText, size_t aUnits, size_t& aBytes);
// Each value 0-255 as one character (Latin-1), written as UTF-8.
std::string vrxLatin1ToUTF8(const TBytes& aBytes);

// ---- Hexadecimal ----
// Each UTF-16 code unit as upper-case hex, at least two digits ("é" -> "E9").
std::string vrxStringToHex(std::string_view aText);
// Digit pairs (either case) to bytes; an odd last digit is ignored; a pair that is
// not hexadecimal raises EConvertError.
TBytes vrxHexToBytes(std::string_view aHex);
// The same pairs as text, one character U+0000-U+00FF per pair.
std::string vrxHexToChars(std::string_view aHex);
// Bytes as hexadecimal, two digits each.
std::string vrxBytesToHex(const TBytes& aBytes, bool aUpperCase = true);

// ---- Base64: standard alphabet, "=" padding, no line breaks ----
std::string vrxEncodeBase64Bytes(const uint8_t* aData, size_t aCount);
inline std::string vrxEncodeBase64Bytes(const TBytes& aBytes) {
  return vrxEncodeBase64Bytes(aBytes.data(), aBytes.size());
}
// Base64 of the text's UTF-8 bytes; aUTF8 makes no difference, text is always UTF-8.
std::string vrxEncodeBase64(std::string_view aText, bool aUTF8 = true);
// Decoding is lenient, never fails: characters outside the alphabet (line breaks,
// blanks) are skipped, decoding stops at the first "=", and a last group of two or
// three characters gives the bytes it holds.
TBytes vrxDecodeBase64ToBytes(std::string_view aText);
// The decoded bytes as text (taken as UTF-8, byte for byte).
std::string vrxDecodeBase64(std::string_view aText);
void vrxDecodeBase64Bytes(std::string_view aText, TBytes& aBytes);
// Writes the decoded bytes into the stream at its position.
void vrxDecodeBase64Stream(std::string_view aText, TvrxBytesStream& aStream);
// Base64 of the bytes given as hexadecimal pairs (the handshake accept key is the
// SHA-1 digest in hex through this).
std::string vrxHexToBase64(std::string_view aHex);

// ---- base64url (RFC 4648 section 5): "-" and "_" in place of "+" and "/", no "=" ----
std::string vrxEncodeBase64URL(const uint8_t* aData, size_t aCount);
inline std::string vrxEncodeBase64URL(const TBytes& aBytes) {
  return vrxEncodeBase64URL(aBytes.data(), aBytes.size());
}
inline std::string vrxEncodeBase64URL(std::string_view aText) {
  return vrxEncodeBase64URL(reinterpret_cast<const uint8_t*>(aText.data()), aText.size());
}
// Strict decoding, so that every byte string has exactly one accepted text: only
// A-Z a-z 0-9 "-" "_" (no "=", no blanks or line breaks), a length whose remainder
// modulo 4 is never 1, and the unused low bits of the last character zero. False on
// any other text, with aBytes left as it was.
bool vrxDecodeBase64URL(std::string_view aText, TBytes& aBytes);

// ---- URL and JSON text ----
// Percent-encoding of the UTF-8 bytes: A-Z, a-z, 0-9 and "-._~" stay, every other
// byte becomes "%" and two upper-case hex digits ("é" -> "%C3%A9").
std::string vrxURLEncode(std::string_view aText);
// Text for HTML or XML content and attribute values: & < > " ' as character
// references (&amp; &lt; &gt; &quot; &apos;), everything else as it is.
std::string vrxHTMLEscape(std::string_view aText);
// Escapes text for use inside a JSON string, per UTF-16 code unit: \b \t \n \f \r,
// \" \/ \\, every other unit below U+0020 or above U+007E as \uXXXX (upper-case hex;
// characters beyond the basic plane as their two surrogates).
std::string vrxJSONEscape(std::string_view aText);
// A JSON string literal of the text: vrxJSONEscape between double quotes (for a
// value inserted into a message template).
std::string vrxJSONQuoted(std::string_view aText);
// The text of a JSON string's contents (without its quotes), escapes decoded: \b \t
// \n \f \r \" \/ \\ and \uXXXX (a surrogate pair as one character, a lone
// surrogate as U+FFFD). A backslash that starts no escape stays as it is.
std::string vrxJSONUnescape(std::string_view aText);

}  // namespace vrx
