/*
 * Opens a console, reopens standard output and error onto it, and resynchronises the C++ streams
 * and then the engine's. It returns at once if AllocConsole fails.
 */
#include "console.h"

#include "quorvik_engine.h"

#include <windows.h>

#include <io.h>
#include <cstdio>
#include <iostream>

namespace quorvik::host {

void OpenDebugConsole() {
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  QuorvikEngineResyncOutputStreams();
}

}  // namespace quorvik::host
