// The console program's entry: banner, command-line switches and the read loop.
#pragma once

#include <istream>

namespace vrx {

// Runs the program on aInput and returns its exit status. Lines are read until "EXIT"
// (any letter case) or the end of the input; an exception on this thread ends the
// loop with the line "ClassName: message".
int RunConsole(int argc, const char* const* argv, std::istream& aInput);

}  // namespace vrx
