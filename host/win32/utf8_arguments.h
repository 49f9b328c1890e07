// The program's command line as the engine wants it: UTF-8 texts without the program's own name.
#pragma once

#include <string>
#include <vector>

namespace quorvik::host {

// The longest UTF-16 text converted; anything after it is cut.
inline constexpr int kMaxConvertedUnits = 32767;

// UTF-8 of at most the first kMaxConvertedUnits units of a UTF-16 text. Empty when the text is absent or
// is not valid UTF-16 (an unpaired surrogate, also one left by the cut).
std::string WideToUtf8(const wchar_t* text);

// The arguments after the program's own name, split the Windows way. Empty when splitting fails; an
// argument that cannot be converted becomes an empty text and keeps its place.
std::vector<std::string> CommandLineArgumentsUtf8();
std::vector<std::string> CommandLineArgumentsUtf8(const wchar_t* commandLine);

}  // namespace quorvik::host
