// Our multipart/form-data decoder as a filter, for the tests that compare it with an
// independent parser: the body comes on stdin, one line per event goes to stdout
// ("field <name hex> <value hex>", "file <name hex>"), the files go to the folder.
//
// Arguments: boundary (as in the content type, quoted or not), folder, and the read
// block size. Exit code 0: decoded; 2: refused (the error on stdout as "error <text>").
#include "http/vrxHTTP_MultipartFormData.h"

#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string ToHex(const std::string& aText) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : aText) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vrx;
  if (argc < 4) {
    std::cerr << "usage: vrx_multipart_tool BOUNDARY FOLDER BLOCKSIZE < body\n";
    return 1;
  }
  const std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  TvrxBytesStream stream;
  stream.WriteText(body);
  TvrxHTTPMultipartFormDataDecoder decoder;
  decoder.ReadBlockSize = std::stoi(argv[3]);
  decoder.OnReadInput = [](TComponent*, const std::string& aName, const std::string& aValue) {
    std::cout << "field " << ToHex(aName) << " " << ToHex(aValue) << "\n";
  };
  decoder.OnAfterSaveFile = [](TComponent*, const std::string& aName, const std::string&) {
    std::cout << "file " << ToHex(aName) << "\n";
  };
  try {
    decoder.ExtractFiles(stream, argv[1], argv[2]);
  } catch (const Exception& e) {
    std::cout << "error " << e.Message() << "\n";
    return 2;
  }
  return 0;
}
