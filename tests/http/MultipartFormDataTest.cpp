// The multipart/form-data decoder: a table of bodies and what each yields (fields,
// files on disk, errors), every way of cutting a body into pieces, and the safety of
// the files it writes (base names, symbolic links, partial files).
#include "http/vrxHTTP_MultipartFormData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vrx {
namespace multipart_form_data_test {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path Path;
  TempDir() {
    std::string name = (fs::temp_directory_path() / "vrx-multipart-XXXXXX").string();
    Path = mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(Path); }
  std::string Folder() const { return Path.string() + "/"; }
  // Every entry of the folder as "name=content" (directories as "name/").
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(Path)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory()) {
        out.push_back(name + "/");
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      out.push_back(name + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string Part(const std::string& aDisposition, const std::string& aContent, const std::string& aMore = "") {
  return "Content-Disposition: form-data; " + aDisposition + "\r\n" + aMore + "\r\n" + aContent;
}

std::string Body(const std::vector<std::string>& aParts, const std::string& aBoundary = "XyZ",
                 const std::string& aEnd = "--\r\n") {
  std::string body;
  for (const auto& part : aParts) body += "--" + aBoundary + "\r\n" + part + "\r\n";
  return body + "--" + aBoundary + aEnd;
}

// Runs the decoder over aBody and returns its events in order: "field:name=value",
// "file:name" (the file's folder is checked to be the target folder), "error:...".
struct Upload {
  TempDir Dir;
  std::vector<std::string> Events;
  TvrxHTTPMultipartFormDataDecoder Decoder;

  Upload() {
    Decoder.OnReadInput = [this](TComponent*, const std::string& aName, const std::string& aValue) {
      Events.push_back("field:" + aName + "=" + aValue);
    };
    Decoder.OnAfterSaveFile = [this](TComponent*, const std::string& aName, const std::string& aFolder) {
      Events.push_back("file:" + aName + (aFolder == Dir.Folder() ? "" : " in " + aFolder));
    };
  }
  std::vector<std::string> operator()(const std::string& aBody, const std::string& aBoundary = "XyZ") {
    TvrxBytesStream stream(TBytes(aBody.begin(), aBody.end()));
    try {
      Decoder.ExtractFiles(stream, aBoundary, Dir.Path.string());
    } catch (const Exception& e) {
      Events.push_back(std::string("error:") + e.ClassName() + ": " + e.Message());
    }
    return Events;
  }
};

using Strings = std::vector<std::string>;

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  return bytes;
}

TEST(MultipartFormData, EachBodyYieldsItsFieldsAndFiles) {
  const std::string binary = AllBytes() + "\r\n--XyZ-not\r\n--XyZx\r\n-XyZ\r\n--Xy\r\n" + "x--XyZ--\r\n" + AllBytes();
  struct Case {
    const char* name;
    std::string body;
    Strings events;
    Strings files;
    std::string boundary = "XyZ";
  };
  const Case cases[] = {
      {"a field and a file", Body({Part("name=\"a\"", "1"), Part("name=\"f\"; filename=\"x.txt\"", "abc")}),
       {"field:a=1", "file:x.txt"}, {"x.txt=abc"}},
      {"empty file, empty field, more headers",
       Body({Part("name=\"e\"; filename=\"empty.bin\"", "", "Content-Type: application/octet-stream\r\n"),
             Part("name=\"v\"", ""), Part("name=\"w\"", "two\r\nlines\r\n")}),
       {"field:v=", "field:w=two\r\nlines\r\n", "file:empty.bin"}, {"empty.bin="}},
      {"binary content holding near-delimiters", Body({Part("name=\"b\"; filename=\"b.bin\"", binary)}),
       {"file:b.bin"}, {"b.bin=" + binary}},
      {"a boundary in quotes", Body({Part("name=\"a\"", "1")}, "b c"), {"field:a=1"}, {}, "\"b c\""},
      {"preamble, epilogue and padding",
       "preamble\r\n--XyZ  \t\r\n" + Part("name=\"a\"", "1") + "\r\n--XyZ--ignored\r\nepilogue", {"field:a=1"}, {}},
      {"last delimiter without its closing dashes", Body({Part("name=\"a\"", "1")}, "XyZ", ""), {"field:a=1"}, {}},
      {"parameters are names, not text", Body({Part("filename=\"f.txt\"; name=\"filename\"", "F"),
                                               Part("name=\"filename\"", "N"), Part("NAME=plain", "P")}),
       {"field:filename=N", "field:plain=P", "file:f.txt"}, {"f.txt=F"}},
      {"file names keep their base name only",
       Body({Part("name=\"a\"; filename=\"../../x1\"", "1"), Part("name=\"a\"; filename=\"C:\\\\dir\\\\x2\"", "2"),
             Part("name=\"a\"; filename=\"/etc/x3\"", "3"), Part("name=\"a\"; filename=\"..\"", "4"),
             Part("name=\"a\"; filename=\"dir/\"", "5"), Part("name=\"a\"; filename=\"Grüße 日本.txt\"", "6")}),
       {"file:x1", "file:x2", "file:x3", "file:Grüße 日本.txt"}, {"Grüße 日本.txt=6", "x1=1", "x2=2", "x3=3"}},
      {"names a shell or a listing would misread are stored harmless",
       Body({Part("name=\"a\"; filename=\".bashrc\"", "1"), Part("name=\"a\"; filename=\"a\x1b[31mb\x07.txt\"", "2"),
             Part("name=\"a\"; filename=\"dir/..x\"", "3"), Part("name=\"a\"; filename=\"\x7f" "del\"", "4")}),
       {"file:_bashrc", "file:a_[31mb_.txt", "file:_.x", "file:_del"},
       {"_.x=3", "_bashrc=1", "_del=4", "a_[31mb_.txt=2"}},
      {"an empty file input is a field", Body({Part("name=\"up\"; filename=\"\"", "")}), {"field:up="}, {}},
      {"a part without a name is skipped", Body({Part("x=\"1\"", "lost"), Part("name=\"a\"", "1")}), {"field:a=1"}, {}},
      {"a body that ends inside a file", Body({Part("name=\"a\"", "1")}, "XyZ", "\r\n") + Part("name=\"f\"; filename=\"cut.txt\"", "partial"),
       {"field:a=1", "error:EvrxHTTPMultipartError: Multipart body ends before its closing delimiter"}, {}},
      {"a complete file in a body that ends too soon",
       Body({Part("name=\"f\"; filename=\"complete.txt\"", "whole")}, "XyZ", "\r\n") + Part("name=\"a\"", "cut"),
       {"error:EvrxHTTPMultipartError: Multipart body ends before its closing delimiter"}, {}},
      {"no delimiter at all", "just text",
       {"error:EvrxHTTPMultipartError: Multipart body ends before its closing delimiter"}, {}},
      {"bare LF line ends are not delimiters", "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n1\n--XyZ--\n",
       {"error:EvrxHTTPMultipartError: Multipart body ends before its closing delimiter"}, {}},
      {"an empty boundary", Body({Part("name=\"a\"", "1")}, ""),
       {"error:EvrxHTTPMultipartError: Multipart boundary is empty"}, {}, "\"\""},
      {"part headers over their limit", Body({Part("name=\"a\"", "1", "X-Big: " + std::string(20000, 'x') + "\r\n")}),
       {"error:EvrxHTTPMultipartError: Multipart part headers longer than 16384 bytes"}, {}},
  };
  for (const Case& c : cases) {
    Upload run;
    EXPECT_EQ(run(c.body, c.boundary), c.events) << c.name;
    EXPECT_EQ(run.Dir.Entries(), c.files) << c.name;
  }
}

TEST(MultipartFormData, LimitsOnPartsFieldsAndTheWholeBody) {
  Upload parts;
  parts.Decoder.MaxParts = 2;
  EXPECT_EQ(parts(Body({Part("name=\"a\"", "1"), Part("name=\"b\"", "2"), Part("name=\"c\"", "3")})),
            (Strings{"field:a=1", "field:b=2", "error:EvrxHTTPMultipartError: Multipart body has more than 2 parts"}));
  Upload field;
  field.Decoder.MaxFieldBytes = 4;
  EXPECT_EQ(field(Body({Part("name=\"a\"", "1234"), Part("name=\"b\"", "12345")})),
            (Strings{"field:a=1234", "error:EvrxHTTPMultipartError: Multipart field b longer than 4 bytes"}));
  Upload total;
  const std::string body = Body({Part("name=\"a\"", "1"), Part("name=\"f\"; filename=\"big\"", std::string(100, 'x'))});
  total.Decoder.MaxTotalBytes = int64_t(body.size()) - 50;
  total.Decoder.ReadBlockSize = 16;
  EXPECT_EQ(total(body), (Strings{"field:a=1", "error:EvrxHTTPMultipartError: Multipart body longer than " +
                                                   std::to_string(body.size() - 50) + " bytes"}));
  EXPECT_EQ(total.Dir.Entries(), Strings{}) << "the partial file is removed";
}

TEST(MultipartFormData, EveryCutOfTheBodyYieldsTheSameParts) {
  const std::string body = "pre\r\n" + Body({Part("name=\"a\"", "1\r\n--XyZ-"), Part("name=\"f\"; filename=\"x\"", "\r\n\r\n--XyZ\t-"),
                                             Part("name=\"c\"", "")});
  const auto parse = [&](const std::vector<size_t>& aCuts) {
    TvrxMultipartParser parser("XyZ", 10, 100);
    std::string log;
    parser.OnPartBegin = [&](const std::string& aHeaders) { log += "[" + aHeaders + "]"; };
    parser.OnPartData = [&](std::string_view aData) { log += aData; };
    parser.OnPartEnd = [&] { log += "|"; };
    size_t from = 0;
    for (size_t cut : aCuts) {
      parser.ReceiveData(std::string_view(body).substr(from, cut - from));
      from = cut;
    }
    parser.ReceiveData(std::string_view(body).substr(from));
    parser.ReceiveEof();
    return log;
  };
  const std::string whole = parse({});
  EXPECT_EQ(whole,
            "[Content-Disposition: form-data; name=\"a\"]1\r\n--XyZ-|"
            "[Content-Disposition: form-data; name=\"f\"; filename=\"x\"]\r\n\r\n--XyZ\t-|"
            "[Content-Disposition: form-data; name=\"c\"]|");
  for (size_t i = 0; i <= body.size(); ++i) {
    EXPECT_EQ(parse({i}), whole) << "cut at " << i;
    for (size_t j = i; j <= body.size(); j += 7) EXPECT_EQ(parse({i, j}), whole) << "cuts at " << i << ", " << j;
  }
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < body.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(parse(everyByte), whole);

  for (int32_t block : {1, 2, 3, 5, 8, 13}) {
    Upload run;
    run.Decoder.ReadBlockSize = block;
    EXPECT_EQ(run(body), (Strings{"field:a=1\r\n--XyZ-", "field:c=", "file:x"})) << block;
    EXPECT_EQ(run.Dir.Entries(), Strings{"x=\r\n\r\n--XyZ\t-"}) << block;
  }
}

TEST(MultipartFormData, PartHeadersAtTheirLimitAreTakenWhereverTheBodyIsCut) {
  const std::string headers = "Content-Disposition: form-data; name=\"a\"";
  for (const bool over : {false, true}) {
    const std::string body = "--b\r\n" + headers + (over ? " " : "") + "\r\n\r\nv\r\n--b--";
    for (size_t cut = 0; cut <= body.size(); ++cut) {
      TvrxMultipartParser parser("b", 10, int32_t(headers.size()));
      std::string begun;
      parser.OnPartBegin = [&](const std::string& aHeaders) { begun = aHeaders; };
      std::string error;
      try {
        parser.ReceiveData(std::string_view(body).substr(0, cut));
        parser.ReceiveData(std::string_view(body).substr(cut));
        parser.ReceiveEof();
      } catch (const EvrxHTTPMultipartError& e) {
        error = e.Message();
      }
      if (over) {
        EXPECT_EQ(error, "Multipart part headers longer than 40 bytes") << "cut at " << cut;
      } else {
        EXPECT_EQ(error, "") << "cut at " << cut;
        EXPECT_EQ(begun, headers) << "cut at " << cut;
      }
    }
  }
}

TEST(MultipartFormData, BeforeSaveChoosesNameAndFolderButNotAPathOutsideIt) {
  Upload run;
  fs::create_directory(run.Dir.Path / "sub");
  run.Decoder.OnBeforeSaveFile = [&](TComponent*, std::string& aName, std::string& aFolder) {
    aName = aName == "a.txt" ? "y.txt" : "../escaped.txt";
    aFolder = (run.Dir.Path / "sub").string();
  };
  EXPECT_EQ(run(Body({Part("name=\"f\"; filename=\"a.txt\"", "A"), Part("name=\"f\"; filename=\"b.txt\"", "B")})),
            (Strings{"file:y.txt in " + run.Dir.Folder() + "sub/", "file:escaped.txt in " + run.Dir.Folder() + "sub/"}));
  EXPECT_EQ(run.Dir.Entries(), Strings{"sub/"});
  EXPECT_TRUE(fs::exists(run.Dir.Path / "sub" / "y.txt"));
  EXPECT_TRUE(fs::exists(run.Dir.Path / "sub" / "escaped.txt"));
}

TEST(MultipartFormData, AnUploadNeverReplacesAFileNorWritesThroughASymbolicLink) {
  Upload run;
  TempDir outside;
  { std::ofstream(outside.Path / "secret") << "keep"; }
  { std::ofstream(run.Dir.Path / "report.txt") << "first"; }
  fs::create_symlink(outside.Path / "secret", run.Dir.Path / "x.txt");
  fs::create_symlink(outside.Path / "gone", run.Dir.Path / "dangling.txt");
  const std::string taken = "error:EInOutError: Cannot create file \"" + run.Dir.Folder();
  struct {
    const char* name;
    std::string body;
    std::string takenName;
  } const cases[] = {
      {"an existing file", Body({Part("name=\"f\"; filename=\"new.txt\"", "N"),
                                 Part("name=\"f\"; filename=\"report.txt\"", "second")}), "report.txt"},
      {"a symbolic link", Body({Part("name=\"f\"; filename=\"x.txt\"", "new")}), "x.txt"},
      {"a dangling symbolic link", Body({Part("name=\"f\"; filename=\"dangling.txt\"", "new")}), "dangling.txt"},
      {"the same name twice in one body", Body({Part("name=\"a\"; filename=\"d.txt\"", "first"),
                                               Part("name=\"a\"; filename=\"d.txt\"", "second")}), "d.txt"},
  };
  for (const auto& c : cases) {
    run.Events.clear();
    EXPECT_EQ(run(c.body), Strings{taken + c.takenName + "\". File exists"}) << c.name;
    EXPECT_EQ(run.Dir.Entries(), (Strings{"dangling.txt=", "report.txt=first", "x.txt=keep"})) << c.name;
  }
  EXPECT_TRUE(fs::is_symlink(run.Dir.Path / "x.txt"));
  EXPECT_EQ(outside.Entries(), Strings{"secret=keep"});

  // A name taken while the body is still read: the files moved before it go again.
  Upload late;
  late.Decoder.OnBeforeSaveFile = [&](TComponent*, std::string& aName, std::string&) {
    if (aName == "c.txt") std::ofstream(late.Dir.Path / "b.txt") << "theirs";
  };
  EXPECT_EQ(late(Body({Part("name=\"f\"; filename=\"a.txt\"", "A"), Part("name=\"f\"; filename=\"b.txt\"", "B"),
                       Part("name=\"f\"; filename=\"c.txt\"", "C")})),
            Strings{"error:EInOutError: Cannot create file \"" + late.Dir.Folder() + "b.txt\". File exists"});
  EXPECT_EQ(late.Dir.Entries(), Strings{"b.txt=theirs"});
}

TEST(MultipartFormData, AFailureAnywhereInTheBodyLeavesNoFileOfIt) {
  Upload run;
  run.Decoder.OnReadInput = [](TComponent*, const std::string&, const std::string&) {
    throw Exception("handler failed");
  };
  EXPECT_EQ(run(Body({Part("name=\"f\"; filename=\"done.txt\"", "D"), Part("name=\"a\"", "1")})),
            (Strings{"error:Exception: handler failed"}));
  EXPECT_EQ(run.Dir.Entries(), Strings{});

  // Over the part limit after as many files as it allows.
  Upload parts;
  parts.Decoder.MaxParts = 3;
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) files.push_back(Part("name=\"f\"; filename=\"f" + std::to_string(i) + "\"", "x"));
  EXPECT_EQ(parts(Body(files)), Strings{"error:EvrxHTTPMultipartError: Multipart body has more than 3 parts"});
  EXPECT_EQ(parts.Dir.Entries(), Strings{});

  Upload missing;
  EXPECT_EQ(missing.Decoder.ReadBlockSize, 100000);
  TvrxBytesStream stream(TBytes{});
  const std::string body = Body({Part("name=\"f\"; filename=\"x\"", "X")});
  stream.WriteText(body);
  try {
    missing.Decoder.ExtractFiles(stream, "XyZ", (missing.Dir.Path / "no-such-folder").string());
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find("Cannot create file \"" + missing.Dir.Folder() + "no-such-folder/x\". "),
              std::string::npos)
        << e.Message();
  }
}

TEST(MultipartFormData, AStoredUploadIsReadFromItsFile) {
  Upload run;
  std::istringstream stored(Body({Part("name=\"f\"; filename=\"s.txt\"", "stored")}));
  run.Decoder.ExtractFiles(stored, "XyZ", run.Dir.Path.string());
  EXPECT_EQ(run.Events, Strings{"file:s.txt"});
  EXPECT_EQ(run.Dir.Entries(), Strings{"s.txt=stored"});
}

TEST(MultipartFormData, HeaderValuesAreParametersOfTheirLines) {
  const std::string headers =
      "Content-Disposition: form-data; name=\"field; one\"; filename=\"a \\\"q\\\" .txt\"\r\n"
      "Content-Type: text/plain; charset=UTF-8";
  struct {
    const char* key;
    const char* value;
  } const cases[] = {
      {"name", "field; one"}, {"filename", "a \"q\" .txt"}, {"FILENAME", "a \"q\" .txt"},
      {"charset", "UTF-8"},   {"file", ""},                 {"form-data", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TvrxHTTPMultipartFormDataDecoder::GetHeaderValue(headers, c.key), c.value) << c.key;
  int64_t offset = -1;
  EXPECT_TRUE(TvrxHTTPMultipartFormDataDecoder::FindBytes("ab--XyZ", "--XyZ", offset));
  EXPECT_EQ(offset, 2);
  EXPECT_FALSE(TvrxHTTPMultipartFormDataDecoder::FindBytes("ab--Xy", "--XyZ", offset));
}

}  // namespace
}  // namespace multipart_form_data_test
}  // namespace vrx
