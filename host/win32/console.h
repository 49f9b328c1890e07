// A console for the program's standard output and error when it runs under a debugger without one.
#pragma once

namespace quorvik::host {

// Allocates a console and points standard output and error at it; the engine resynchronises its own
// streams afterwards. Does nothing when no console can be allocated.
void OpenDebugConsole();

}  // namespace quorvik::host
