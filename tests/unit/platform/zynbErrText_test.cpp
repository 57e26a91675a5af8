// Error texts that quote words: a text that fits is printed whole, quoted
// words and file names exactly at the limit and one character over it, the
// rounds in which the words of the text and then the file name of the place
// give way, the longest words first, and a text whose own words are too
// long, which still keeps its place. Names of multi-byte UTF-8 characters
// are cut only between characters, whatever the room. Another layer's text
// that names a file gives up part of the name, never its reason. A held
// text keeps its words whole beside what it shows, and is fitted anew when
// they are edited.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbErrText.h"

namespace {

// A file name of `size` characters whose end tells where it was cut.
std::string FileName(size_t size) { return std::string(size - 4, 'n') + ".txt"; }

std::string Tail(const std::string& words, size_t size) { return words.substr(words.size() - size); }

TEST(zynbErrText, FitsWholeOrGivesWayByAsMuchAsNeeded) {
  static_assert(kZynbErrBuffer == 255);
  const std::string label218(218, 'l');
  const std::string label219(219, 'l');
  const std::string file226 = FileName(226);
  const std::string file227 = FileName(227);
  const std::string file200 = FileName(200);
  const std::string words300(300, 'W');
  struct Case {
    const char* what;
    zynbErrText text;
    zynbErrText place;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a quoted name that exactly fits", zynbErrText("duplicate subroutine name <").Quote(label218).Say(">"),
       zynbErrLine(3), "duplicate subroutine name <" + label218 + "> - line 3"},
      {"one over: the name gives way, the closing words and the place stay",
       zynbErrText("duplicate subroutine name <").Quote(label219).Say(">"), zynbErrLine(3),
       "duplicate subroutine name <" + std::string(215, 'l') + "...> - line 3"},
      {"a file name in the place that exactly fits", zynbErrText("invalid instruction"), zynbErrPlace(file226, 1),
       "invalid instruction - " + file226 + " line 1"},
      {"one over: the file name keeps its end", zynbErrText("invalid instruction"), zynbErrPlace(file227, 1),
       "invalid instruction - ..." + Tail(file227, 223) + " line 1"},
      {"the text's words give way first, then the file name",
       zynbErrText().Quote(words300), zynbErrPlace(file200, 2),
       std::string(64, 'W') + "... - ..." + Tail(file200, 175) + " line 2"},
      {"the longest words give way, a short one stays whole",
       zynbErrText("a <").Quote(std::string(30, 'x')).Say("> b <").Quote(std::string(300, 'y')).Say(">"),
       zynbErrText(), "a <" + std::string(30, 'x') + "> b <" + std::string(213, 'y') + "...>"},
      {"own words too long: what stands before the place is cut", zynbErrText(std::string(250, 'o')),
       zynbErrLine(7), std::string(243, 'o') + "... - line 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = zynbErrFit(c.text, c.place);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), kZynbErrBuffer);
  }
}

// A layer's text, fitted to the whole buffer, with a caller's prefix put in
// front: fitted anew from its pieces, so that the place stays and the
// quoted words give way only as far as the prefix needs.
TEST(zynbErrText, PrefixInFrontFitsTheWholeAnew) {
  const auto duplicate = [](size_t size) {
    return zynbErrHeld::Fitted(zynbErrText("duplicate subroutine name <").Quote(std::string(size, 'l')).Say(">"),
                               zynbErrLine(3));
  };
  const auto label = [](size_t size) { return "duplicate subroutine name <" + std::string(size, 'l'); };
  const std::string file226 = FileName(226);
  const std::string module = "sequencer module 1 - ";
  struct Case {
    const char* what;
    zynbErrHeld held;
    zynbErrText prefix;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fits whole with the prefix", duplicate(197), zynbErrText(module), module + label(197) + "> - line 3"},
      {"one over with the prefix: the name gives way by one", duplicate(198), zynbErrText(module),
       module + label(194) + "...> - line 3"},
      {"a name already cut by its layer gives way further, the place stays", duplicate(230),
       zynbErrText(module), module + label(194) + "...> - line 3"},
      {"a quoted program name in the prefix stays whole while the long name gives way", duplicate(200),
       zynbErrText(module).Quote("main.seq").Say(" - "), module + "main.seq - " + label(183) + "...> - line 3"},
      {"a file name that filled the buffer keeps its end behind a prefix",
       zynbErrHeld::Fitted(zynbErrText("invalid instruction"), zynbErrPlace(file226, 1)), zynbErrText("GEOSNAP 1 - "),
       "GEOSNAP 1 - invalid instruction - ..." + Tail(file226, 211) + " line 1"},
      {"a plain text keeps its two ends, one mark where its middle was", zynbErrHeld::Plain(std::string(300, 'p')),
       zynbErrText("ADC module 1 - "), "ADC module 1 - " + std::string(152, 'p') + "..." + std::string(85, 'p')},
      {"a plain text keeps the reason it ends with",
       zynbErrHeld::Plain("failed to retrieve " + std::string(300, 'k') + " - parameter is not defined"),
       zynbErrText("acquisition module 1 - "),
       "acquisition module 1 - failed to retrieve " + std::string(125, 'k') + "..." + std::string(58, 'k') +
           " - parameter is not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = c.held.Behind(c.prefix).Shown();
    EXPECT_EQ(shown, c.expected);
    EXPECT_LE(shown.size(), kZynbErrBuffer);
  }
}

// What a buffer shows is cut; the words it was made from stay whole behind
// every prefix a caller puts in front. Edited in those words (a folder
// taken off a path), the text is fitted anew as it was made: a plain text
// cut in its middle only when it still does not fit, a file name of the
// pieces still giving way in front of its end.
TEST(zynbErrText, AHeldTextIsEditedInItsWholeWordsAndFittedAnew) {
  const std::string folder = "/inst/" + std::string(120, 'f') + "/";
  const std::string open = "cannot open FITS file " + folder + std::string(150, 'n') + ".fits - No such file";
  const std::string module = "acquisition module 1 - ";
  const std::string key = "failed to set DET.ACQ1.DARK - ";
  // The folder's place in "<key><module><open>".
  const size_t at = key.size() + module.size() + open.find(folder);
  const std::vector<zynbErrEdit> noFolder = {{at, at + folder.size(), ""}};

  const zynbErrHeld plain = zynbErrHeld::Plain(open).Behind(module).Behind(key);
  EXPECT_EQ(plain.Shown().size(), kZynbErrBuffer);
  EXPECT_EQ(plain.Whole(), key + module + open);
  const std::string shorter = key + module + "cannot open FITS file " + std::string(150, 'n') + ".fits - No such file";
  EXPECT_EQ(plain.Edited(noFolder).Shown(), shorter);
  EXPECT_EQ(plain.Edited(noFolder, 100).Shown(), zynbErrKept(shorter, 100));

  const zynbErrHeld fitted =
      zynbErrHeld::Fitted(zynbErrAboutFile(folder + std::string(300, 'n') + ".fits", "cannot open it"), zynbErrLine(2))
          .Behind(module);
  EXPECT_EQ(fitted.Whole(), module + folder + std::string(300, 'n') + ".fits: cannot open it - line 2");
  const size_t from = module.size();
  const std::string edited = fitted.Edited({{from, from + folder.size(), "in/"}}).Shown();
  EXPECT_EQ(edited, module + "..." + std::string(199, 'n') + ".fits: cannot open it - line 2");

  // A text beyond what a buffer keeps whole keeps its two ends.
  const std::string huge = "x " + std::string(2 * kZynbErrWhole, 'h') + " - the reason";
  const std::string kept = zynbErrHeld::Plain(huge).Behind(module).Whole();
  EXPECT_EQ(kept.size(), kZynbErrWhole);
  EXPECT_TRUE(kept.starts_with(module + "x h")) << kept.substr(0, 40);
  EXPECT_TRUE(kept.ends_with("h - the reason"));
}

// A text about a file whose path is longer than the buffer: the path gives
// way in front of its end, the reason behind it and the prefix stay whole;
// a text that does not name the path gets it in front.
TEST(zynbErrText, AboutFileThePathGivesWayBeforeTheReason) {
  const std::string path = "/data/" + std::string(400, 'd') + "/volt.v";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the path inside the text", "cannot open " + path + ": No such file",
       "voltage file - cannot open ..." + Tail(path, 211) + ": No such file"},
      {"a text that does not name the path", "invalid value for DET.X - line 4",
       "voltage file - ..." + Tail(path, 203) + ": invalid value for DET.X - line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zynbErrHeld held = zynbErrHeld::Fitted(zynbErrAboutFile(path, c.text), zynbErrText());
    EXPECT_FALSE(held.IsPlain());
    const std::string shown = held.Behind("voltage file - ").Shown();
    EXPECT_EQ(shown, c.expected);
    EXPECT_EQ(shown.size(), kZynbErrBuffer);
  }
  // A short text stays as it was written.
  EXPECT_EQ(zynbErrFit(zynbErrAboutFile("/a/b.v", "cannot open /a/b.v: gone")), "cannot open /a/b.v: gone");
  EXPECT_EQ(zynbErrFit(zynbErrAboutFile("/a/b.v", "gone")), "/a/b.v: gone");
  EXPECT_TRUE(zynbErrHeld::Plain("text").IsPlain());
}

// Whether `text` is whole UTF-8: every character complete, no byte that
// continues a character where none began.
bool ValidUtf8(const std::string& text) {
  size_t pending = 0;  // continuation bytes the character begun still needs
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool continues = (u & 0xC0) == 0x80;
    if (pending > 0) {
      if (!continues) return false;
      --pending;
      continue;
    }
    if (u < 0x80) continue;
    if (continues || u >= 0xF8) return false;
    pending = u >= 0xF0 ? 3 : (u >= 0xE0 ? 2 : 1);
  }
  return pending == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether every backslash of `text` opens a whole "\xNN": no byte written
// out was cut.
bool EscapesWhole(const std::string& text) {
  for (size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 1)) {
    if (text.size() < at + 4 || text[at + 1] != 'x' || !std::isxdigit(static_cast<unsigned char>(text[at + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(text[at + 3])))
      return false;
  }
  return true;
}

// Names of two-, three- and four-byte characters and of bytes written out
// (\x80), quoted in the text, as the file name of the place and as the
// program name a prefix puts in front, fitted to every room from the bare
// minimum up to the whole: each fitted text is whole UTF-8 with every
// escape whole, keeps its place and its closing words, and leaves unused
// less than one character per word it cut.
TEST(zynbErrText, CutsOnlyBetweenCharactersAtEveryRoom) {
  for (const std::string character : {"\u00e9", "\u20ac", "\U0001D11E", "\\x80"}) {
    const std::string name = [&] {
      std::string n;
      for (int i = 0; i < 90; ++i) n += character;
      return n;
    }();
    SCOPED_TRACE(character.size());
    struct Form {
      const char* what;
      zynbErrText text;
      zynbErrText place;
      std::string closing;  // the words the text ends with, before its place
      std::string end;      // the place
    };
    const std::vector<Form> forms = {
        {"a quoted name", zynbErrText("unable to open <").Quote(name).Say(">"), zynbErrLine(11), ">", " - line 11"},
        {"a file name in the place", zynbErrText("invalid instruction"), zynbErrPlace(name + ".seq", 3),
         "", " line 3"},
        {"a program name and another layer's words",
         zynbErrText("sequencer module 1 - ").Quote(name + ".seq").Say(" - ").Quote("undefined pattern <" + name + ">"),
         zynbErrLine(11), "", " - line 11"},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(form.what);
      const std::string whole = form.text.Whole() + form.place.Whole();
      // The own words with every quoted word at the bare mark.
      size_t least = 0;
      size_t quoted = 0;
      for (const auto* pieces : {&form.text.Pieces(), &form.place.Pieces()})
        for (const zynbErrText::Piece& p : *pieces) {
          const bool own = p.kind == zynbErrText::Kind::kOwn;
          least += own ? p.words.size() : 3;
          quoted += own ? 0 : 1;
        }
      const size_t unused = quoted * (character.size() - 1);
      for (size_t most = least; most <= whole.size(); ++most) {
        SCOPED_TRACE(most);
        const std::string fitted = zynbErrFit(form.text, form.place, most);
        ASSERT_TRUE(ValidUtf8(fitted)) << fitted;
        ASSERT_TRUE(EscapesWhole(fitted)) << fitted;
        ASSERT_LE(fitted.size(), most);
        ASSERT_GE(fitted.size() + unused, most) << fitted;
        ASSERT_TRUE(EndsWith(fitted, form.closing + form.end)) << fitted;
      }
    }
    // A text given whole is cut in its middle (or at its end where there
    // is no room for both), also behind a prefix: two cuts at most.
    for (size_t most = 0; most <= name.size(); ++most) {
      SCOPED_TRACE(most);
      const zynbErrHeld plain = zynbErrHeld::Plain(name, most);
      ASSERT_TRUE(ValidUtf8(plain.Shown()));
      ASSERT_TRUE(EscapesWhole(plain.Shown())) << plain.Shown();
      ASSERT_LE(plain.Shown().size(), most);
      ASSERT_GE(plain.Shown().size() + 2 * (character.size() - 1), most);
      const std::string behind = zynbErrHeld::Plain(name).Behind("ADC module 1 - ", most).Shown();
      ASSERT_TRUE(ValidUtf8(behind));
      ASSERT_TRUE(EscapesWhole(behind)) << behind;
      ASSERT_LE(behind.size(), most);
    }
  }
}

// A writer's text from another layer that names a file: the file name gives
// way and the reason stays, wherever in the text the name stands.
TEST(zynbErrText, ANamedFileGivesWayToItsReason) {
  const std::string path = "/data/" + FileName(300);
  struct Case {
    const char* what;
    std::string text;
    std::string start;  // what the fitted text begins with
    std::string end;    // and ends with
  };
  const std::vector<Case> cases = {
      {"name first", path + " passes a symbolic link", "...", "nnnn.txt passes a symbolic link"},
      {"name inside", "cannot create " + path + ": Permission denied", "cannot create ...",
       "nnnn.txt: Permission denied"},
      {"name last", "cannot save to " + path, "cannot save to ...", "nnnn.txt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const zynbErrText named = zynbErrAboutFile(path, k.text);
    EXPECT_EQ(named.Whole(), k.text);
    const std::string fitted = zynbErrFit(named);
    EXPECT_LE(fitted.size(), kZynbErrBuffer);
    EXPECT_EQ(fitted.rfind(k.start, 0), 0u) << fitted;
    EXPECT_TRUE(EndsWith(fitted, k.end)) << fitted;
  }
  // A text that fits is kept whole.
  EXPECT_EQ(zynbErrFit(zynbErrAboutFile("/d/x", "/d/x passes a symbolic link")), "/d/x passes a symbolic link");
}

}  // namespace
