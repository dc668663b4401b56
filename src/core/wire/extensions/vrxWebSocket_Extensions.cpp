#include "core/wire/extensions/vrxWebSocket_Extensions.h"

namespace vrx {

namespace {

// Runs a string operation on the whole content of a byte stream and rewinds it.
template <class Op>
void OnStream(TvrxBytesStream& aStream, Op aOp) {
  if (aStream.Size() == 0) return;
  std::string data(aStream.Bytes().begin(), aStream.Bytes().end());
  aOp(data);
  aStream.Clear();
  aStream.WriteText(data);
  aStream.SetPosition(0);
}

std::vector<std::string> SplitItems(const std::string& aValue) {
  std::vector<std::string> result;
  size_t start = 0;
  for (;;) {
    size_t pos = aValue.find(',', start);
    result.push_back(aValue.substr(start, pos == std::string::npos ? pos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return result;
}

}  // namespace

void TvrxWSExtensions::Assign(const TvrxWSExtensions& aSource) {
  SetMode(aSource.FMode);
  FDeflateFrame.Assign(aSource.FDeflateFrame);
  FPerMessage_Deflate.Assign(aSource.FPerMessage_Deflate);
}

void TvrxWSExtensions::SetMode(TwsApplicationMode aValue) {
  FMode = aValue;
  FDeflateFrame.SetMode(aValue);
  FPerMessage_Deflate.SetMode(aValue);
}

void TvrxWSExtensions::SetMaxMessageBytes(int64_t aValue) {
  FDeflateFrame.SetMaxMessageBytes(aValue);
  FPerMessage_Deflate.SetMaxMessageBytes(aValue);
}

const std::vector<std::string>& TvrxWSExtensions::List() {
  FList.clear();
  if (FPerMessage_Deflate.Active()) FList.push_back("permessage-deflate");
  if (FDeflateFrame.Active()) FList.push_back("x-webkit-deflate-frame");
  return FList;
}

void TvrxWSExtensions::WriteHeader(std::vector<std::string>& aHeaders) {
  const bool client = FMode == appClient;
  for (TvrxWSExtension_Base* e : {static_cast<TvrxWSExtension_Base*>(&FPerMessage_Deflate),
                                  static_cast<TvrxWSExtension_Base*>(&FDeflateFrame)}) {
    if (client ? e->Enabled() : e->Active()) aHeaders.push_back(e->GetHeaderExtension());
  }
}

void TvrxWSExtensions::DecodeExtensions(const std::string& aValue) {
  for (const std::string& item : SplitItems(aValue)) {
    if (FPerMessage_Deflate.Enabled() && !FPerMessage_Deflate.Active()) {
      FPerMessage_Deflate.SetActive(FPerMessage_Deflate.DecodeExtension(item));
    }
    // While permessage-deflate is not chosen, the last item read decides for
    // deflate-frame; once chosen, deflate-frame keeps what it had.
    if (FDeflateFrame.Enabled() && !FPerMessage_Deflate.Active()) {
      FDeflateFrame.SetActive(FDeflateFrame.DecodeExtension(item));
    }
  }
  FExtensionNegotiated = Compression();
}

void TvrxWSExtensions::DecodeHeader(uint8_t aByte) {
  if (FPerMessage_Deflate.Active()) FPerMessage_Deflate.DecodeHeader(aByte);
  if (FDeflateFrame.Active()) FDeflateFrame.DecodeHeader(aByte);
}

void TvrxWSExtensions::EncodeHeader(uint8_t& aByte) {
  if (FPerMessage_Deflate.Active()) FPerMessage_Deflate.EncodeHeader(aByte);
  if (FDeflateFrame.Active()) FDeflateFrame.EncodeHeader(aByte);
}

void TvrxWSExtensions::WriteStream(std::string& aStream) {
  if (aStream.empty()) return;
  if (FPerMessage_Deflate.Active()) {
    FPerMessage_Deflate.DeflateFrame(aStream);
  } else if (FDeflateFrame.Active()) {
    FDeflateFrame.DeflateFrame(aStream);
  }
}

void TvrxWSExtensions::ReadStream(std::string& aStream) {
  if (aStream.empty()) return;
  if (FPerMessage_Deflate.Active()) {
    if (FPerMessage_Deflate.MessageCompressed()) FPerMessage_Deflate.InflateFrame(aStream);
  } else if (FDeflateFrame.Active() && FDeflateFrame.MessageCompressed()) {
    FDeflateFrame.InflateFrame(aStream);
  }
}

void TvrxWSExtensions::WriteStream(TvrxBytesStream& aStream) {
  OnStream(aStream, [this](std::string& s) { WriteStream(s); });
}

void TvrxWSExtensions::ReadStream(TvrxBytesStream& aStream) {
  OnStream(aStream, [this](std::string& s) { ReadStream(s); });
}

}  // namespace vrx
