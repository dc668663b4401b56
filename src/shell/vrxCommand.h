// The base of the console's command logs.
//
// A command log owns the JSON document every command is parsed into, reads the
// command-line switches and provides DoLog, the one output routine of every event line
// and command answer. Subclasses handle the command words in DoProcessJSON.
//
// Threading: DoJSON may be called from the main thread (console lines) and from server
// threads (remote commands); it takes the command lock, so commands run one at a time
// and never share the document. DoLog may be called from any thread and takes only
// the output lock; event handlers call DoLog and must never take the command lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/base/vrxJSON.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Variants.h"

namespace vrx {

class TvrxCommandLog : public TComponent {
public:
  explicit TvrxCommandLog(TComponent* aOwner = nullptr);
  ~TvrxCommandLog() override;

  static bool IsOff(std::string_view aText);
  static bool IsOn(std::string_view aText);

  // Writes aText as one line to standard output (and, in server mode, to every
  // server client).
  virtual void DoLog(std::string_view aText);
  // Parses aText into the document and executes it. Exceptions are not caught here:
  // on the console they end the program, from a server client the server reports them.
  virtual void DoJSON(std::string_view aText);
  virtual void DoHelp();
  // Reads the switches "-server", "-server.ip" and "-server.port".
  virtual void Initialize();

  IvrxJSON GetJSON();
  // The value of member aName of aParent's child document, or of the document itself
  // when aParent is null. Objects and lists give their JSON text; a missing member
  // gives an empty variant (the empty text, 0).
  Variant GetJSONValue(std::string_view aName, const IvrxObjectJSON& aParent = nullptr);
  IvrxJSON GetJSONParent(const IvrxObjectJSON& aParent);

  // The text a JSON string's stored form stands for: the document keeps strings with
  // their escapes, the library is handed the text itself. An escape that is not valid
  // JSON is kept as it stands; a lone surrogate becomes U+FFFD.
  static std::string DecodeJSONText(std::string_view aText);
  // The run-time library's lenient integer reading: leading blanks, an optional sign,
  // decimal digits (or hexadecimal after "$" or "0x"); reading stops at the first
  // other character; 0 when nothing could be read. Values are held to the int32 range.
  static int32_t LenientStrToInt(std::string_view aText);

protected:
  // Executes the command held in the document; runs under the command lock.
  virtual void DoProcessJSON() = 0;

private:
  std::recursive_mutex FCommandLock;
  IvrxJSON FJSON;
};

}  // namespace vrx
