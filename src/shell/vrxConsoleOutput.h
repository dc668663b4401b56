// Standard output of the console program.
//
// Every line the program prints goes through WriteConsoleLine, which holds one
// process-wide lock around the write, so lines written at the same moment by the main
// thread, a client's read thread and server threads never interleave. A failed write
// raises EInOutError in the writing thread, as the run-time library's I/O check does.
#pragma once

#include <string_view>

namespace vrx {

void WriteConsoleLine(std::string_view aLine);

}  // namespace vrx
