// The console program's entry: banner, command-line switches and the read loop.
#pragma once

namespace vrx {

// Runs the program on the input descriptor aInput and returns its exit status. Lines
// are read until "EXIT" (any letter case) or the end of the input (in server mode: then
// until SIGINT or SIGTERM); an exception on this thread ends the loop with the line
// "ClassName: message". A failed write to standard output, on any thread, ends the
// program as well. The connections are closed before it returns. The exit status is 1
// when the program ended on an error (an exception, a server that could not start,
// standard output that failed), 0 otherwise.
int RunConsole(int argc, const char* const* argv, int aInput);

}  // namespace vrx
