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

// Lays out a frame while its text arrives, cut before the names an earlier frame was cut before
// (see layOutFrame with hints): a slice is known as soon as the text up to the cut after it is in,
// and the members after "data" once the whole text is. Only for a frame whose "type" and other
// members come before "data" within its first few kilobytes; nothing here checks the parts either.
class ArrivingLayout {
 public:
  // A text of `size` bytes, to be cut into hints.names.size() + 1 slices; the hints are borrowed.
  ArrivingLayout(size_t size, const SliceHints& hints);

  // How much of the text the next step needs: the whole size once only the end is left.
  size_t needed() const { return m_needed; }
  // The text's first bytes, at least needed() of them (or all there will be); false once this
  // frame cannot be laid out so, which stays so.
  bool advance(std::string_view filled);
  // The slices known so far, in order; they lie in the text.
  const std::vector<std::string_view>& slices() const { return m_slices; }
  // With the whole text: the frame's layout (hinted), or nothing when it does not fit.
  std::optional<FrameLayout> finish(std::string_view text);

 private:
  bool advanceHead(std::string_view filled);
  bool advanceCuts(std::string_view filled);

  size_t m_size;
  const SliceHints& m_hints;
  size_t m_needed;
  bool m_failed = false;
  size_t m_open = 0;  // where "data" opens; 0 until the head is read
  size_t m_from = 0;  // where the next slice begins
  std::string_view m_type;
  std::vector<std::string_view> m_others;
  std::vector<std::string_view> m_slices;
};
