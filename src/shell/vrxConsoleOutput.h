// Standard output of the console program.
//
// Every line the program prints goes through WriteConsoleLine, which holds one
// process-wide lock around the write, so lines written at the same moment by the main
// thread, a client's read thread and server threads never interleave. A failed write
// raises EInOutError in the writing thread, as the run-time library's I/O check does.
//
// A failed write is final: it is recorded (ConsoleOutputFailed), the main thread is
// woken (ConsoleWakeHandle turns readable), and no later line is written. The program
// then closes its connections and ends with status 1. Threads other than the main
// thread, and destructors, write with TryWriteConsoleLine, which never raises: an
// exception thrown into the library from an event handler, or out of a destructor,
// would cut the close of a connection short or abort the program.
//
// One call is one line: a CR or LF inside the text (a peer's text in a notice, a
// remote command's raw line break inside a JSON string) is written as the escape "\r"
// or "\n", so no text can split a line or start a forged one. The other controls
// (C0, DEL, the C1 controls U+0080-U+009F) and bytes that are no UTF-8 (a lone 0x9B
// is CSI to some terminals) never reach the terminal either: they are written as
// "\u00XX" (U+FFFD for a byte that is no UTF-8). Event lines escape the values they
// insert already; this is the last guard for every line.
#pragma once

#include <string>
#include <string_view>

namespace vrx {

void WriteConsoleLine(std::string_view aLine);
// WriteConsoleLine without the exception: false when the line could not be written.
bool TryWriteConsoleLine(std::string_view aLine);
// True once a write to standard output has failed.
bool ConsoleOutputFailed();
// The reading end of a pipe that turns readable once output failed or WakeConsole was
// called; it stays readable. Made on first call (call it before threads start).
int ConsoleWakeHandle();
// Makes ConsoleWakeHandle readable; async-signal-safe once the handle exists.
void WakeConsole();
// aLine as WriteConsoleLine writes it (without the line end).
std::string ConsoleLineText(std::string_view aLine);
// A JSON string as the JSON document stores it (its escapes kept) made fit to stand
// between the quotes of an event line: the escapes it holds stay as they are (a hub's
// "\u00e9" is printed as the hub wrote it), and whatever would make the line invalid
// JSON or reach the terminal as a control is escaped: a backslash that starts no
// valid escape, a double quote, C0 controls, DEL, the C1 controls and bytes that are
// no UTF-8 (as U+FFFD).
std::string ConsoleEscapedFormText(std::string_view aText);

}  // namespace vrx
