// The console program's entry: banner, command-line switches and the read loop.
#pragma once

#include <istream>

namespace vrx {

// Runs the program on aInput and returns its exit status. Lines are read until "EXIT"
// (any letter case) or the end of the input (in server mode: then until SIGINT or
// SIGTERM); an exception on this thread ends the loop with the line
// "ClassName: message". The exit status is 1 when Initialize raised (the switches
// asked for a server that could not start), 0 otherwise.
int RunConsole(int argc, const char* const* argv, std::istream& aInput);

}  // namespace vrx
