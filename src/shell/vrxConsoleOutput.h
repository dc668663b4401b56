// Standard output of the console program.
//
// Every line the program prints goes through WriteConsoleLine, which holds one
// process-wide lock around the write, so lines written at the same moment by the main
// thread, a client's read thread and server threads never interleave. A failed write
// raises EInOutError in the writing thread, as the run-time library's I/O check does.
//
// One call is one line: a CR or LF inside the text (a peer's text in a notice, a
// remote command's raw line break inside a JSON string) is written as the escape "\r"
// or "\n", so no text can split a line or start a forged one.
#pragma once

#include <string>
#include <string_view>

namespace vrx {

void WriteConsoleLine(std::string_view aLine);
// aLine with each CR and LF replaced by its two-character escape.
std::string ConsoleLineText(std::string_view aLine);

}  // namespace vrx
