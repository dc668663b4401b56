// The registry of the documents a WebSocket server can hand to browsers from inside
// the program (the browser script library, its fallback scripts, the test page).
//
// A document class knows its file name and how to produce its text; the registry
// keeps the classes in the order they were registered and answers a comma list of
// file names with the joined texts. The server's document writer fills in its
// address and answers the request (TvrxWSServerDecision::WriteHTTPDocument).
//
// Threading: classes are registered at start-up, before servers run; look-ups may
// then come from any number of connection threads. The list carries a lock, so a late
// registration is safe too; a document's text is produced outside it.
#pragma once

#include <memory>
#include <string>

namespace vrx {

class TvrxWSHTTPResponse_Base {
public:
  virtual ~TvrxWSHTTPResponse_Base() = default;
  // The document's text; called on an instance made for the call.
  virtual std::string GetContent() = 0;
  // The document's file name ("vrxWebSockets.js"); each class hides this with its own.
  static std::string GetFileName() { return std::string(); }
};

// A registered document class: its file name and a maker of instances.
struct TvrxWSHTTPResponseClass {
  std::string (*GetFileName)();
  std::unique_ptr<TvrxWSHTTPResponse_Base> (*Create)();
};

class TvrxWSHTTPResponse {
public:
  // Appends the class to the registry (no check for duplicates).
  static void RegisterFileName(const TvrxWSHTTPResponseClass& aClass);
  template <class T>
  static void RegisterFileName() {
    RegisterFileName({&T::GetFileName, []() -> std::unique_ptr<TvrxWSHTTPResponse_Base> {
                        return std::make_unique<T>();
                      }});
  }

  // aFileNames is a comma list (strict: only the comma separates, blanks belong to
  // the names). For each name, the first registered class whose file name equals it
  // (ASCII letter case ignored) adds its text and CR LF, once: a document named again
  // adds nothing more; unknown names add nothing. Empty when no name is known.
  std::string GetResponseMessage(const std::string& aFileNames) const;
};

}  // namespace vrx
