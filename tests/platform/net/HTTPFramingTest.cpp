// The one definition of a field line, a folded field and a transfer coding that
// every HTTP/1 reader shares: each kind of line, by a table, and the fields of whole
// sections with continuations.
#include "platform/net/HTTPFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrx {

void PrintTo(const THTTPField& aField, std::ostream* aOut) {
  *aOut << "{" << aField.Name << ", " << ::testing::PrintToString(aField.Value) << ", " << int(aField.Kind) << "}";
}

namespace http_framing_test {
namespace {

struct TFieldLineCase {
  const char* Name;
  std::string Line;
  THTTPFieldLine Kind;
  std::string FieldName;
  std::string Value;
};

const TFieldLineCase kFieldLines[] = {
    {"a field", "Content-Length: 12", THTTPFieldLine::Field, "Content-Length", "12"},
    {"blanks around the value are no part of it", "X:\t a b \t", THTTPFieldLine::Field, "X", "a b"},
    {"an empty value", "X:", THTTPFieldLine::Field, "X", ""},
    {"a colon in the value", "Host: h:80", THTTPFieldLine::Field, "Host", "h:80"},
    {"a continuation by SP", " chunked", THTTPFieldLine::Continuation, "", "chunked"},
    {"a continuation by HTAB", "\tsid=1 ", THTTPFieldLine::Continuation, "", "sid=1"},
    {"a continuation with a colon", " Authorization: x", THTTPFieldLine::Continuation, "", "Authorization: x"},
    {"a bare CR in the value", "X: a\rAuthorization: b", THTTPFieldLine::BadCharacter, "X", "a\rAuthorization: b"},
    {"a NUL in the value", std::string("X: a\0b", 6), THTTPFieldLine::BadCharacter, "X", std::string("a\0b", 3)},
    {"a LF in the line", "X: a\nb", THTTPFieldLine::BadCharacter, "X", "a\nb"},
    {"a CR in a continuation", " a\rb", THTTPFieldLine::BadCharacter, "", "a\rb"},
    {"no colon", "Authorization Basic x", THTTPFieldLine::NoColon, "", ""},
    {"an empty name", ": x", THTTPFieldLine::EmptyName, "", "x"},
    {"SP before the colon", "Authorization : Basic x", THTTPFieldLine::BlankBeforeColon, "Authorization", "Basic x"},
    {"HTAB before the colon", "Transfer-Encoding\t: chunked", THTTPFieldLine::BlankBeforeColon, "Transfer-Encoding",
     "chunked"},
    {"no token name", "X(1): y", THTTPFieldLine::BadName, "X(1)", "y"},
    {"a blank inside the name", "X Y: z", THTTPFieldLine::BadName, "X Y", "z"},
};

TEST(HTTPFieldLine, EachKindOfLineIsReadWithTheNameAndValueItsSenderMeant) {
  for (const TFieldLineCase& c : kFieldLines) {
    SCOPED_TRACE(c.Name);
    const THTTPFieldParts parts = HTTPReadFieldLine(c.Line);
    EXPECT_EQ(int(parts.Kind), int(c.Kind));
    EXPECT_EQ(parts.Name, c.FieldName);
    EXPECT_EQ(parts.Value, c.Value);
  }
}

struct TSectionCase {
  const char* Name;
  std::string Section;
  std::vector<THTTPField> Fields;
};

const TSectionCase kSections[] = {
    {"plain fields", "A: 1\r\nB: 2\r\n\r\n", {{"A", "1"}, {"B", "2"}}},
    {"bare LF line ends", "A: 1\nB: 2\n\n", {{"A", "1"}, {"B", "2"}}},
    {"a folded transfer coding", "Transfer-Encoding:\r\n chunked\r\n\r\n", {{"Transfer-Encoding", "chunked"}}},
    {"two continuations join with one SP each", "Set-Cookie: a\r\n\tb \r\n  c\r\n\r\n", {{"Set-Cookie", "a b c"}}},
    {"an empty continuation adds nothing", "X: a\r\n \r\n\r\n", {{"X", "a"}}},
    {"the empty line ends the section", "A: 1\r\n\r\nB: 2\r\n", {{"A", "1"}}},
    {"a continuation first continues nothing", " a\r\nB: 2\r\n\r\n",
     {{"", "a", THTTPFieldLine::Continuation}, {"B", "2"}}},
    {"a bad continuation makes the field bad", "Authorization: Basic\r\n a\rb\r\n\r\n",
     {{"Authorization", "Basic a\rb", THTTPFieldLine::BadCharacter}}},
    {"a line without a colon gives no field", "junk\r\nA: 1\r\n\r\n", {{"A", "1"}}},
    {"a field that is none keeps its kind", "Authorization : x\r\n\r\n",
     {{"Authorization", "x", THTTPFieldLine::BlankBeforeColon}}},
};

TEST(HTTPFieldLine, AFieldSectionReadsFoldedLinesAsPartOfTheFieldBeforeThem) {
  for (const TSectionCase& c : kSections) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(HTTPReadFields(c.Section), c.Fields);
  }
}

TEST(HTTPTransferCoding, ChunkedFramesTheBodyOnlyWhenItIsTheLastCoding) {
  const struct {
    std::vector<std::string> Values;
    THTTPTransferCoding Coding;
  } cases[] = {
      {{}, THTTPTransferCoding::None},
      {{"chunked"}, THTTPTransferCoding::Chunked},
      {{"Chunked"}, THTTPTransferCoding::Chunked},
      {{" , chunked ,"}, THTTPTransferCoding::Chunked},
      {{"gzip, chunked"}, THTTPTransferCoding::ChunkedLast},
      {{"gzip", "chunked"}, THTTPTransferCoding::ChunkedLast},
      {{"chunked, gzip"}, THTTPTransferCoding::NotChunked},
      {{"gzip"}, THTTPTransferCoding::NotChunked},
      {{"chunked;x=1"}, THTTPTransferCoding::NotChunked},
      {{"xchunked"}, THTTPTransferCoding::NotChunked},
      {{"chunked", "chunked"}, THTTPTransferCoding::Invalid},
      {{""}, THTTPTransferCoding::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Values));
    EXPECT_EQ(int(HTTPTransferCoding(c.Values)), int(c.Coding));
  }
}

// The reader of a body is told by its media type alone, in any letter case; a
// parameter that names another type decides nothing.
TEST(HTTPBodyKind, TheMediaTypeAloneDecidesWhichReaderTakesABody) {
  const struct {
    const char* ContentType;
    THTTPBodyKind Kind;
  } cases[] = {
      {"application/x-www-form-urlencoded", THTTPBodyKind::Form},
      {"Application/X-WWW-Form-URLEncoded; charset=UTF-8", THTTPBodyKind::Form},
      {" application/x-www-form-urlencoded ;x=1", THTTPBodyKind::Form},
      {"application/x-www-form-urlencoded; x=multipart/form-data", THTTPBodyKind::Form},
      {"multipart/form-data; boundary=b", THTTPBodyKind::Multipart},
      {"MULTIPART/Form-Data;boundary=application/x-www-form-urlencoded", THTTPBodyKind::Multipart},
      {"text/plain; x=multipart/form-data", THTTPBodyKind::Opaque},
      {"application/x-www-form-urlencodedx", THTTPBodyKind::Opaque},
      {"multipart/form-data/x", THTTPBodyKind::Opaque},
      {"multipart /form-data", THTTPBodyKind::Opaque},
      {"application/x-www-form-urlencoded\\x", THTTPBodyKind::Opaque},
      {"", THTTPBodyKind::Opaque},
      {"/", THTTPBodyKind::Opaque},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ContentType);
    EXPECT_EQ(int(HTTPBodyKind(c.ContentType)), int(c.Kind));
  }
  EXPECT_EQ(HTTPMediaType(" Text/HTML ; charset=x"), "text/html");
}

TEST(HTTPChunkLine, TheSizeComesFirstAndOnlyBlanksAndAnExtensionFollow) {
  const struct {
    std::string Line;
    THTTPChunkLine Result;
    uint64_t Size;
  } cases[] = {
      {"1a", THTTPChunkLine::Valid, 0x1a},
      {"0", THTTPChunkLine::Valid, 0},
      {"10 ;a=b", THTTPChunkLine::Valid, 0x10},
      {"10;" + std::string(4000, 'x'), THTTPChunkLine::Valid, 0x10},
      {"0000000000000000001", THTTPChunkLine::Valid, 1},
      {"", THTTPChunkLine::NoSize, 0},
      {" 1", THTTPChunkLine::NoSize, 0},
      {";a", THTTPChunkLine::NoSize, 0},
      {"1000000000000000", THTTPChunkLine::TooLarge, 0},
      {"1 2", THTTPChunkLine::BadLine, 0},
      {"1x", THTTPChunkLine::BadLine, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line.substr(0, 40));
    uint64_t size = 99;
    EXPECT_EQ(int(HTTPChunkLine(c.Line, size)), int(c.Result));
    if (c.Result == THTTPChunkLine::Valid) {
      EXPECT_EQ(size, c.Size);
    }
  }
}

}  // namespace
}  // namespace http_framing_test
}  // namespace vrx
