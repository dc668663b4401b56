// The console program's entry: banner, command-line switches and the read loop.
#pragma once

namespace vrx {

// Runs the program on the input descriptor aInput and returns its exit status. Lines
// are read until "EXIT" (any letter case) or the end of the input (in server mode: then
// until a stop signal); an exception on this thread ends the loop with the line
// "ClassName: message". A failed write to standard output, on any thread, ends the
// program as well. The connections are closed before it returns. The exit status is 1
// when the program ended on an error (an exception, a server that could not start,
// standard output that failed), 0 otherwise.
//
// Stop signals (SIGINT, SIGTERM, SIGHUP) end the program as "EXIT" does, at any time.
// If that end has not come 10 s after the signal (standard output that nobody reads
// holds its lines), the process ends with status 1 without it; a second signal ends
// it at once, by that signal. Call it once per process, before any other thread starts.
int RunConsole(int argc, const char* const* argv, int aInput);

}  // namespace vrx
