#include "shell/vrxCommand.h"

#include "platform/rtl/CmdLine.h"
#include "platform/rtl/SysUtils.h"
#include "shell/vrxConsoleOutput.h"

namespace vrx {

TvrxCommandLog::TvrxCommandLog(TComponent* aOwner) : TComponent(aOwner) {}

TvrxCommandLog::~TvrxCommandLog() = default;

bool TvrxCommandLog::IsOff(std::string_view aText) { return UpperCase(aText) == "OFF"; }

bool TvrxCommandLog::IsOn(std::string_view aText) { return UpperCase(aText) == "ON"; }

void TvrxCommandLog::DoLog(std::string_view aText) { WriteConsoleLine(aText); }

void TvrxCommandLog::DoJSON(std::string_view aText) {
  std::lock_guard<std::recursive_mutex> guard(FCommandLock);
  GetJSON()->Read(aText);
  DoProcessJSON();
}

void TvrxCommandLog::DoHelp() {
  WriteConsoleLine("***TCP Server***");
  WriteConsoleLine("***Start application using the following parameters***");
  WriteConsoleLine("[enable server on port 8080] -server");
  WriteConsoleLine("[enable server on port 4000] -server -server.port 4000");
  WriteConsoleLine("[enable server on ip 192.168.1.1 and port 5000] -server -server.ip 192.168.1.1 -server.port 5000");
  WriteConsoleLine("");
  WriteConsoleLine("");
}

void TvrxCommandLog::Initialize() {
  if (!FindCmdLineSwitch("server")) return;
  std::string address = "*";
  std::string port = "8080";
  FindCmdLineSwitch("server.ip", address);
  FindCmdLineSwitch("server.port", port);
  // The conversion runs before anything starts, so a bad port ends the program with
  // the conversion error right after the banner.
  StrToInt(port);
  throw EInvalidOperation("Server mode is not available in this build");
}

IvrxJSON TvrxCommandLog::GetJSON() {
  if (!FJSON) FJSON = vrxCreateJSON();
  return FJSON;
}

IvrxJSON TvrxCommandLog::GetJSONParent(const IvrxObjectJSON& aParent) {
  return aParent ? aParent->GetJSONObject() : GetJSON();
}

Variant TvrxCommandLog::GetJSONValue(std::string_view aName, const IvrxObjectJSON& aParent) {
  IvrxObjectJSON node = GetJSONParent(aParent)->GetNode(aName);
  if (!node) return Variant();
  switch (node->GetJSONType()) {
    case vrxJSONObject: return Variant(node->GetJSONObject()->Text());
    case vrxJSONList: {
      IvrxJSON child = node->GetJSONObject();
      child->SetIsArray(true);
      return Variant(child->Text());
    }
    default: return node->GetValue();
  }
}

}  // namespace vrx
