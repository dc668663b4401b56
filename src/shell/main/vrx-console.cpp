/*
 * Runs the console on standard input with the program's arguments.
 */
#include <unistd.h>

#include "shell/vrxProgram.h"

int main(int argc, char** argv) { return vrx::RunConsole(argc, argv, STDIN_FILENO); }
