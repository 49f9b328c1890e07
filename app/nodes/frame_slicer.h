#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the parts of a statistics frame lie in its text, found without parsing it, so that the nodes
// can be parsed in slices side by side. Nothing here checks the parts: each must still be parsed on
// its own (the members of a slice wrapped in braces), and only if every part parses, and every slice
// holds a member, is the text the frame the parts make up.
struct FrameLayout {
  std::string_view type;                 // the value of "type", as written
  std::vector<std::string_view> others;  // the values of the frame's other members, as written
  // The members of "data", cut at commas between members into runs of about equal length.
  std::vector<std::string_view> slices;
  bool hinted = false;  // cut where hints said, which only parsing the slices can confirm
};

// The names that began the slices of an earlier frame, as written, and where each cut lay within
// "data" (0 to 1). Frames of one fleet are alike, so the next one is cut before the same names,
// searched for near the same places, without a pass over the whole text.
struct SliceHints {
  std::vector<std::string> names;
  std::vector<double> places;
};

// Nothing for a text of any other shape than an object whose member names are plain ASCII, with
// "type" once and "data" once, as an object; the caller then parses the text whole. At most `slices`
// runs. With hints, and "data" last after "type", cuts before the hinted names where they are found;
// otherwise passes over the text and leaves hints for the next frame in `hints`.
std::optional<FrameLayout> layOutFrame(std::string_view text, int slices, SliceHints* hints = nullptr);
