// Error texts that quote words: a text that fits is printed whole, quoted
// words and file names exactly at the limit and one character over it, the
// rounds in which the words of the text and then the file name of the place
// give way, the longest words first, and a text whose own words are too
// long, which still keeps its place.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbErrText.h"

namespace {

// A file name of `size` characters whose end tells where it was cut.
std::string FileName(size_t size) { return std::string(size - 4, 'n') + ".txt"; }

std::string Tail(const std::string& words, size_t size) { return words.substr(words.size() - size); }

TEST(zynbErrText, FitsWholeOrGivesWayByAsMuchAsNeeded) {
  static_assert(kZynbErrMost == 191);
  const std::string label154(154, 'l');
  const std::string label155(155, 'l');
  const std::string file162 = FileName(162);
  const std::string file163 = FileName(163);
  const std::string file120 = FileName(120);
  const std::string words200(200, 'W');
  struct Case {
    const char* what;
    zynbErrText text;
    zynbErrText place;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a quoted name that exactly fits", zynbErrText("duplicate subroutine name <").Quote(label154).Say(">"),
       zynbErrLine(3), "duplicate subroutine name <" + label154 + "> - line 3"},
      {"one over: the name gives way, the closing words and the place stay",
       zynbErrText("duplicate subroutine name <").Quote(label155).Say(">"), zynbErrLine(3),
       "duplicate subroutine name <" + std::string(151, 'l') + "...> - line 3"},
      {"a file name in the place that exactly fits", zynbErrText("invalid instruction"), zynbErrPlace(file162, 1),
       "invalid instruction - " + file162 + " line 1"},
      {"one over: the file name keeps its end", zynbErrText("invalid instruction"), zynbErrPlace(file163, 1),
       "invalid instruction - ..." + Tail(file163, 159) + " line 1"},
      {"the text's words give way first, then the file name",
       zynbErrText().Quote(words200), zynbErrPlace(file120, 2),
       std::string(64, 'W') + "... - ..." + Tail(file120, 111) + " line 2"},
      {"the longest words give way, a short one stays whole",
       zynbErrText("a <").Quote(std::string(30, 'x')).Say("> b <").Quote(std::string(300, 'y')).Say(">"),
       zynbErrText(), "a <" + std::string(30, 'x') + "> b <" + std::string(149, 'y') + "...>"},
      {"own words too long: what stands before the place is cut", zynbErrText(std::string(250, 'o')),
       zynbErrLine(7), std::string(179, 'o') + "... - line 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = zynbErrFit(c.text, c.place);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), kZynbErrMost);
  }
}

}  // namespace
