#pragma once

#include <optional>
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
};

// Nothing for a text of any other shape than an object whose member names are plain ASCII, with
// "type" once and "data" once, as an object; the caller then parses the text whole. At most `slices`
// runs.
std::optional<FrameLayout> layOutFrame(std::string_view text, int slices);
