#include "http/vrxHTTP_MultipartFormData.h"

#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vrx {

namespace {

// RFC 2046 5.1.1 lets "transport padding" (blanks) follow a delimiter; a long run of
// blanks is content, so that a delimiter is decided on a bounded number of bytes.
constexpr size_t kMaxPadding = 64;
constexpr size_t kMaxBlockBytes = 16 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && IsBlank(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && IsBlank(aText.back())) aText.remove_suffix(1);
  return aText;
}

std::string SystemError(int aError) { return std::generic_category().message(aError); }

// Moves aFrom to aTo unless something already has that name (a file, a folder, a
// symbolic link, which is then neither replaced nor followed); 0 or the error.
int MoveNoReplace(const std::string& aFrom, const std::string& aTo) {
  if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that flag: a new hard link fails the same way on a taken name.
  if (::link(aFrom.c_str(), aTo.c_str()) != 0) return errno;
  ::unlink(aFrom.c_str());
  return 0;
}

// Whether something (a dangling symbolic link included) has that name.
bool NameTaken(const std::string& aPath) {
  struct stat info {};
  return ::lstat(aPath.c_str(), &info) == 0;
}

// The parameters of one header field value ("form-data; name=\"a\"; filename=b"), as
// name and unquoted value, in order; items without "=" are left out.
std::vector<std::pair<std::string, std::string>> ParseParameters(std::string_view aValue) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t i = 0;
  while (i < aValue.size()) {
    const size_t nameEnd = aValue.find_first_of("=;", i);
    if (nameEnd == std::string_view::npos) break;
    const std::string_view name = TrimBlanks(aValue.substr(i, nameEnd - i));
    i = nameEnd + 1;
    if (aValue[nameEnd] == ';') continue;
    while (i < aValue.size() && IsBlank(aValue[i])) ++i;
    std::string value;
    if (i < aValue.size() && aValue[i] == '"') {
      // quoted-string (RFC 9110 5.6.4): "\" takes the next character as it is.
      for (++i; i < aValue.size() && aValue[i] != '"'; ++i) {
        if (aValue[i] == '\\' && i + 1 < aValue.size()) ++i;
        value.push_back(aValue[i]);
      }
      const size_t next = aValue.find(';', i);
      i = next == std::string_view::npos ? aValue.size() : next + 1;
    } else {
      const size_t next = aValue.find(';', i);
      const size_t end = next == std::string_view::npos ? aValue.size() : next;
      value = std::string(TrimBlanks(aValue.substr(i, end - i)));
      i = end == aValue.size() ? end : end + 1;
    }
    params.emplace_back(std::string(name), std::move(value));
  }
  return params;
}

std::string UnquoteBoundary(std::string_view aBoundary) {
  std::string_view boundary = TrimBlanks(aBoundary);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  return std::string(boundary);
}

}  // namespace

// ---- the parser ----

TvrxMultipartParser::TvrxMultipartParser(std::string_view aBoundary, int32_t aMaxParts, int32_t aMaxPartHeaderBytes)
    : FDelimiter("\r\n--" + std::string(aBoundary)), FMaxParts(aMaxParts), FMaxPartHeaderBytes(aMaxPartHeaderBytes) {
  if (aBoundary.empty()) throw EvrxHTTPMultipartError("Multipart boundary is empty");
  // The first delimiter may open the body; a line start in front of it lets one
  // search find it there too.
  FBuffer = "\r\n";
}

void TvrxMultipartParser::ReceiveData(std::string_view aData) {
  if (FState == TState::Epilogue) return;
  FBuffer.append(aData);
  Process(false);
}

void TvrxMultipartParser::ReceiveEof() {
  if (FState == TState::Epilogue) return;
  Process(true);
  if (FState != TState::Epilogue) throw EvrxHTTPMultipartError("Multipart body ends before its closing delimiter");
}

void TvrxMultipartParser::Process(bool aAtEof) {
  for (;;) {
    bool progressed = false;
    switch (FState) {
      case TState::Preamble:
      case TState::Body:
        progressed = ProcessContent(aAtEof);
        break;
      case TState::Headers:
        progressed = ProcessHeaders();
        break;
      case TState::Epilogue:
        FBuffer.clear();
        return;
    }
    if (!progressed) return;
  }
}

// Hands content up to aCount bytes to the part (the preamble goes nowhere).
void TvrxMultipartParser::Emit(size_t aCount) {
  if (aCount == 0) return;
  if (FState == TState::Body && OnPartData) OnPartData(std::string_view(FBuffer).substr(0, aCount));
  FBuffer.erase(0, aCount);
}

bool TvrxMultipartParser::ProcessContent(bool aAtEof) {
  for (;;) {
    const size_t pos = FBuffer.find(FDelimiter, FScanFrom);
    if (pos == std::string::npos) {
      // The last bytes may begin a delimiter that the next piece completes.
      Emit(FBuffer.size() - std::min(FBuffer.size(), FDelimiter.size() - 1));
      FScanFrom = 0;
      return false;
    }
    size_t end = 0;
    const TSuffix suffix = ClassifySuffix(pos + FDelimiter.size(), aAtEof, end);
    if (suffix == TSuffix::NotDelimiter) {
      FScanFrom = pos + 1;
      continue;
    }
    Emit(pos);
    FScanFrom = 0;
    if (suffix == TSuffix::NeedMore) return false;
    if (FState == TState::Body && OnPartEnd) OnPartEnd();
    FBuffer.erase(0, end - pos);
    if (suffix == TSuffix::Close) {
      FState = TState::Epilogue;
      return true;
    }
    if (++FParts > FMaxParts) throw EvrxHTTPMultipartError("Multipart body has more than " + std::to_string(FMaxParts) + " parts");
    FState = TState::Headers;
    return true;
  }
}

// What follows a candidate delimiter from aFrom on: "--" ends the body, blanks and
// CR LF start the next part, anything else makes it content.
TvrxMultipartParser::TSuffix TvrxMultipartParser::ClassifySuffix(size_t aFrom, bool aAtEof, size_t& aEnd) const {
  const auto restIsBlank = [&](size_t aAt) {
    return FBuffer.find_first_not_of(" \t\r\n", aAt) == std::string::npos;
  };
  if (FBuffer.size() < aFrom + 2) {
    if (!aAtEof) return TSuffix::NeedMore;
    aEnd = FBuffer.size();
    return restIsBlank(aFrom) ? TSuffix::Close : TSuffix::NotDelimiter;
  }
  if (FBuffer[aFrom] == '-' && FBuffer[aFrom + 1] == '-') {
    aEnd = aFrom + 2;
    return TSuffix::Close;
  }
  size_t i = aFrom;
  while (i < FBuffer.size() && IsBlank(FBuffer[i])) {
    if (i - aFrom >= kMaxPadding) return TSuffix::NotDelimiter;
    ++i;
  }
  if (FBuffer.size() < i + 2) {
    if (!aAtEof) return TSuffix::NeedMore;
    aEnd = FBuffer.size();
    return restIsBlank(i) ? TSuffix::Close : TSuffix::NotDelimiter;
  }
  if (FBuffer[i] == '\r' && FBuffer[i + 1] == '\n') {
    aEnd = i + 2;
    return TSuffix::Next;
  }
  return TSuffix::NotDelimiter;
}

bool TvrxMultipartParser::ProcessHeaders() {
  std::string headers;
  if (FBuffer.size() >= 2 && FBuffer[0] == '\r' && FBuffer[1] == '\n') {
    FBuffer.erase(0, 2);  // no header lines at all
  } else {
    const size_t pos = FBuffer.find("\r\n\r\n", FScanFrom);
    if (pos == std::string::npos || pos > size_t(FMaxPartHeaderBytes)) {
      // The buffer may hold the first three bytes of the empty line that ends the
      // headers as well: headers at the limit are taken however the body is cut.
      if (FBuffer.size() > size_t(FMaxPartHeaderBytes) + 3)
        throw EvrxHTTPMultipartError("Multipart part headers longer than " + std::to_string(FMaxPartHeaderBytes) +
                                     " bytes");
      FScanFrom = FBuffer.size() < 3 ? 0 : FBuffer.size() - 3;
      return false;
    }
    headers = FBuffer.substr(0, pos);
    FBuffer.erase(0, pos + 4);
  }
  FScanFrom = 0;
  FState = TState::Body;
  if (OnPartBegin) OnPartBegin(headers);
  return true;
}

// ---- one extraction ----

// The part being decoded and the file it goes to. Each file is written to a temporary
// file of its folder; the finished ones wait there until the whole body has been read
// (Commit), and every temporary file left when the extraction ends is removed.
class TvrxHTTPMultipartFormDataDecoder::TRun {
public:
  TRun(TvrxHTTPMultipartFormDataDecoder& aDecoder, std::string aPath)
      : FDecoder(aDecoder), FPath(std::move(aPath)) {}
  ~TRun() { Abandon(); }

  // The body was read whole and is valid: each finished file takes its name, none
  // replacing what has that name already, and only then are they reported. A name
  // taken meanwhile undoes the files moved before it and fails the extraction.
  void Commit() {
    for (size_t i = 0; i < FDone.size(); ++i) {
      TFile& file = FDone[i];
      if (const int error = MoveNoReplace(file.TempPath, file.Folder + file.Name)) {
        for (size_t j = 0; j < i; ++j) ::unlink((FDone[j].Folder + FDone[j].Name).c_str());
        Fail("Cannot create file", file.Folder + file.Name, error);
      }
      file.TempPath.clear();
    }
    std::vector<TFile> done;
    done.swap(FDone);
    for (const TFile& file : done)
      if (FDecoder.OnAfterSaveFile) FDecoder.OnAfterSaveFile(&FDecoder, file.Name, file.Folder);
  }

  void Begin(const std::string& aHeaders) {
    FKind = TKind::None;
    const std::string fileName = GetFileName(aHeaders);
    if (fileName.empty()) {
      FName = GetHeaderValue(aHeaders, "name");
      if (FName.empty()) return;
      FValue.clear();
      FKind = TKind::Field;
      return;
    }
    FName = UploadBaseName(fileName);
    if (FName.empty()) return;
    FFolder = FPath;
    if (FDecoder.OnBeforeSaveFile) FDecoder.OnBeforeSaveFile(&FDecoder, FName, FFolder);
    FName = UploadBaseName(FName);
    if (FName.empty()) return;
    if (!FFolder.empty() && FFolder.back() != '/') FFolder += '/';
    // An upload never replaces a file, nor another file of the same body.
    const std::string target = FFolder + FName;
    const bool twice = std::any_of(FDone.begin(), FDone.end(),
                                   [&](const TFile& f) { return f.Folder + f.Name == target; });
    if (twice || NameTaken(target)) Fail("Cannot create file", target, EEXIST);
    std::string temp = FFolder + ".vrxupload-XXXXXX";
    FFile = mkostemp(temp.data(), O_CLOEXEC);
    if (FFile < 0) Fail("Cannot create file", FFolder + FName, errno);
    FTempPath = temp;
    FKind = TKind::File;
  }

  void Data(std::string_view aData) {
    if (FKind == TKind::Field) {
      if (int64_t(FValue.size() + aData.size()) > FDecoder.MaxFieldBytes)
        throw EvrxHTTPMultipartError("Multipart field " + FName + " longer than " +
                                     std::to_string(FDecoder.MaxFieldBytes) + " bytes");
      FValue.append(aData);
    } else if (FKind == TKind::File) {
      while (!aData.empty()) {
        const ssize_t n = ::write(FFile, aData.data(), aData.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("Cannot write file", FFolder + FName, errno);
        aData.remove_prefix(size_t(n));
      }
    }
  }

  void End() {
    const TKind kind = FKind;
    FKind = TKind::None;
    if (kind == TKind::Field) {
      if (FDecoder.OnReadInput) FDecoder.OnReadInput(&FDecoder, FName, FValue);
    } else if (kind == TKind::File) {
      const int file = FFile;
      FFile = -1;
      if (::close(file) != 0) Fail("Cannot write file", FFolder + FName, errno);
      FDone.push_back({FName, FFolder, FTempPath});
      FTempPath.clear();
    }
  }

private:
  enum class TKind { None, Field, File };
  // A finished file waiting for the end of the body in its temporary file.
  struct TFile {
    std::string Name, Folder, TempPath;
  };

  [[noreturn]] void Fail(const std::string& aWhat, const std::string& aFile, int aError) {
    Abandon();
    throw EInOutError(aWhat + " \"" + aFile + "\". " + SystemError(aError));
  }

  void Abandon() {
    if (FFile >= 0) ::close(FFile);
    FFile = -1;
    if (!FTempPath.empty()) ::unlink(FTempPath.c_str());
    FTempPath.clear();
    for (const TFile& file : FDone)
      if (!file.TempPath.empty()) ::unlink(file.TempPath.c_str());
    FDone.clear();
  }

  TvrxHTTPMultipartFormDataDecoder& FDecoder;
  const std::string FPath;
  TKind FKind = TKind::None;
  std::string FName, FValue, FFolder, FTempPath;
  int FFile = -1;
  std::vector<TFile> FDone;
};

// ---- the decoder ----

void TvrxHTTPMultipartFormDataDecoder::Extract(const std::function<size_t(char*, size_t)>& aRead,
                                               const std::string& aBoundary, const std::string& aPath) {
  TvrxMultipartParser parser(UnquoteBoundary(aBoundary), MaxParts, MaxPartHeaderBytes);
  TRun run(*this, aPath);
  parser.OnPartBegin = [&run](const std::string& aHeaders) { run.Begin(aHeaders); };
  parser.OnPartData = [&run](std::string_view aData) { run.Data(aData); };
  parser.OnPartEnd = [&run] { run.End(); };
  std::string block(std::clamp<size_t>(size_t(std::max(ReadBlockSize, 1)), 1, kMaxBlockBytes), '\0');
  int64_t total = 0;
  while (!parser.Finished()) {
    const size_t n = aRead(block.data(), block.size());
    if (n == 0) break;
    total += int64_t(n);
    if (total > MaxTotalBytes)
      throw EvrxHTTPMultipartError("Multipart body longer than " + std::to_string(MaxTotalBytes) + " bytes");
    parser.ReceiveData(std::string_view(block.data(), n));
  }
  parser.ReceiveEof();
  run.Commit();
}

void TvrxHTTPMultipartFormDataDecoder::ExtractFiles(TvrxBytesStream& aStream, const std::string& aBoundary,
                                                    const std::string& aPath) {
  aStream.SetPosition(0);
  Extract([&aStream](char* aBuffer, size_t aCount) { return size_t(aStream.Read(aBuffer, int64_t(aCount))); },
          aBoundary, aPath);
}

void TvrxHTTPMultipartFormDataDecoder::ExtractFiles(std::istream& aStream, const std::string& aBoundary,
                                                    const std::string& aPath) {
  Extract(
      [&aStream](char* aBuffer, size_t aCount) {
        aStream.read(aBuffer, std::streamsize(aCount));
        return size_t(aStream.gcount());
      },
      aBoundary, aPath);
}

std::string TvrxHTTPMultipartFormDataDecoder::GetFileName(const std::string& aHeaders) {
  return GetHeaderValue(aHeaders, "filename");
}

std::string TvrxHTTPMultipartFormDataDecoder::GetHeaderValue(const std::string& aHeaders, const std::string& aKey) {
  size_t start = 0;
  while (start <= aHeaders.size()) {
    size_t eol = aHeaders.find('\n', start);
    if (eol == std::string::npos) eol = aHeaders.size();
    std::string_view line = std::string_view(aHeaders).substr(start, eol - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      for (auto& [name, value] : ParseParameters(line.substr(colon + 1)))
        if (SameText(name, aKey)) return value;
    }
    start = eol + 1;
  }
  return std::string();
}

bool TvrxHTTPMultipartFormDataDecoder::FindBytes(std::string_view aData, std::string_view aPattern, int64_t& aOffset) {
  const size_t pos = aData.find(aPattern);
  if (pos == std::string_view::npos) return false;
  aOffset = int64_t(pos);
  return true;
}

std::string TvrxHTTPMultipartFormDataDecoder::UploadBaseName(std::string_view aFileName) {
  const size_t slash = aFileName.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? aFileName : aFileName.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return std::string();
  // A stored name is what a shell, a listing or a log later shows: control characters
  // (ESC sequences, BEL, line breaks) become "_", and so does a leading "." (no upload
  // may become ".bashrc" or ".htaccess", nor a file that listings hide).
  std::string safe(name);
  for (char& c : safe)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (safe.front() == '.') safe.front() = '_';
  return safe;
}

}  // namespace vrx
