// Decoding a stored multipart/form-data request body (RFC 7578, RFC 2046 5.1) into
// its form fields and uploaded files.
//
// TvrxMultipartParser is the pure part: bytes in, in pieces of any size, and three
// calls out (a part begins with its header text, a piece of its content, the part
// ends). A delimiter is CR LF "--" boundary at the start of a line, followed by "--"
// (the end) or by optional blanks and CR LF (the next part); the first one may also
// stand at the very start of the body. So "--boundary" inside content that is not
// at a line start, or not followed that way, is content. A delimiter split across
// pieces is found all the same.
//
// TvrxHTTPMultipartFormDataDecoder reads the body from a stream in blocks, reports
// each plain field (OnReadInput) and stores each file:
// - the name the client sent keeps only its base name (the text after the last "/"
//   or "\"); an empty name, "." or ".." skips the part, so no upload can name a path
//   outside the target folder;
// - OnBeforeSaveFile may change name and folder (the name again keeps only its base
//   name); the file goes to that folder;
// - it is written to a new file made with mkstemp in that folder (mode 0600), which
//   never opens an existing file or follows a symbolic link;
// - the files of a body are committed only once the whole body has been read and is
//   valid: each temporary file then takes its name, which must still be free (an
//   existing file, folder or symbolic link of that name is never replaced nor
//   followed), and OnAfterSaveFile reports each, in the body's order, with its name
//   and folder (the folder with a trailing "/"). So these events come after the
//   fields of the body.
// A file whose name is taken (by a file there, or by an earlier file of the same
// body) fails the extraction with EInOutError ("Cannot create file ... File exists")
// and the file there stays as it was. A part with neither a filename nor a name
// parameter is skipped; a part whose filename is empty is a field (a browser's file
// input left empty).
//
// Limits: parts per body, bytes of a part's header lines, bytes of a field's value,
// bytes of the body. A body past a limit, with an empty boundary, or ending before
// its closing delimiter raises EvrxHTTPMultipartError after the fields before that
// point were reported. File system errors raise EInOutError. A failure anywhere
// (the handlers' exceptions included) leaves no file of the body behind.
//
// Threading: a decoder serves one body at a time, in the caller's thread; events run
// in that thread.
#pragma once

#include "core/base/vrxBase_Classes.h"
#include "core/base/vrxBase_Streams.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

namespace vrx {

VRX_DECLARE_EXCEPTION(EvrxHTTPMultipartError, Exception);

class TvrxMultipartParser {
public:
  // aBoundary without its leading "--"; must not be empty.
  TvrxMultipartParser(std::string_view aBoundary, int32_t aMaxParts, int32_t aMaxPartHeaderBytes);

  // Takes the next bytes of the body. Raises EvrxHTTPMultipartError for a part over
  // a limit.
  void ReceiveData(std::string_view aData);
  // The body ended; raises EvrxHTTPMultipartError when it ended before its closing
  // delimiter. A last delimiter without its closing "--" counts as the end.
  void ReceiveEof();
  bool Finished() const { return FState == TState::Epilogue; }

  // A part begins: its header lines (CR LF between them, none after the last).
  std::function<void(const std::string& aHeaders)> OnPartBegin;
  std::function<void(std::string_view aData)> OnPartData;
  std::function<void()> OnPartEnd;

private:
  enum class TState { Preamble, Headers, Body, Epilogue };
  enum class TSuffix { NeedMore, NotDelimiter, Next, Close };

  void Process(bool aAtEof);
  bool ProcessContent(bool aAtEof);
  bool ProcessHeaders();
  TSuffix ClassifySuffix(size_t aFrom, bool aAtEof, size_t& aEnd) const;
  void Emit(size_t aCount);

  std::string FDelimiter;  // CR LF "--" boundary
  int32_t FMaxParts;
  int32_t FMaxPartHeaderBytes;
  TState FState = TState::Preamble;
  std::string FBuffer;
  size_t FScanFrom = 0;
  int32_t FParts = 0;
};

using TvrxHTTPMultipartFormDataBeforeSaveFileEvent =
    std::function<void(TComponent* Sender, std::string& aFileName, std::string& aFilePath)>;
using TvrxHTTPMultipartFormDataAfterSaveFileEvent =
    std::function<void(TComponent* Sender, const std::string& aFileName, const std::string& aFilePath)>;
using TvrxHTTPMultipartFormDataInputEvent =
    std::function<void(TComponent* Sender, const std::string& aName, const std::string& aValue)>;

class TvrxHTTPMultipartFormDataDecoder : public TvrxComponent_Base {
public:
  explicit TvrxHTTPMultipartFormDataDecoder(TComponent* aOwner = nullptr) : TvrxComponent_Base(aOwner) {}

  // Decodes the whole stream from position 0 (the TvrxBytesStream form) or from where
  // it stands (the std::istream form, e.g. a stored upload file). aBoundary is the
  // boundary parameter of the request's content type, quoted or not; aPath the
  // target folder (empty: the current folder).
  void ExtractFiles(TvrxBytesStream& aStream, const std::string& aBoundary, const std::string& aPath);
  void ExtractFiles(std::istream& aStream, const std::string& aBoundary, const std::string& aPath);

  // The filename parameter of a part's header lines, as sent.
  static std::string GetFileName(const std::string& aHeaders);
  // The value of parameter aKey (letter case ignored) in the first header line that
  // has it: quoted values are unquoted ("\" escapes the next character); "name" is
  // never found in "filename". Empty when no line has it.
  static std::string GetHeaderValue(const std::string& aHeaders, const std::string& aKey);
  // Whether aPattern occurs in aData, with the 0-based position of its first occurrence.
  static bool FindBytes(std::string_view aData, std::string_view aPattern, int64_t& aOffset);
  // The part of an uploaded file name after its last "/" or "\", with control
  // characters and a leading "." replaced by "_"; empty for ".", ".." and names
  // holding a NUL byte.
  static std::string UploadBaseName(std::string_view aFileName);

  // Bytes read from the stream at a time.
  int32_t ReadBlockSize = 100000;
  int32_t MaxParts = 1000;
  int32_t MaxPartHeaderBytes = 16384;
  int64_t MaxFieldBytes = 1 << 20;
  int64_t MaxTotalBytes = int64_t(1) << 32;

  TvrxHTTPMultipartFormDataBeforeSaveFileEvent OnBeforeSaveFile;
  TvrxHTTPMultipartFormDataAfterSaveFileEvent OnAfterSaveFile;
  TvrxHTTPMultipartFormDataInputEvent OnReadInput;

private:
  class TRun;
  void Extract(const std::function<size_t(char*, size_t)>& aRead, const std::string& aBoundary,
               const std::string& aPath);
};

}  // namespace vrx
