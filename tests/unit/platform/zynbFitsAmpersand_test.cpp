// Texts that end with '&', or hold one where a card ends: the exact cards
// of each case, and the text read back whole by CFITSIO
// (fits_read_key_longstr) and by astropy from a file that fitsverify
// passes. A last piece ending in '&' is where the two readers part: CFITSIO
// keeps the '&' when no CONTINUE card follows, astropy drops it.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbFITS.h"
#include "zynbFitsCheck.h"
#include "zynbTempDir.h"

// Named around the unnamed one: the platform tests build in unity batches.
namespace fits_ampersand {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string FitsCard(std::string text) {
  text.resize(zynbFITS::kCardSize, ' ');
  return text;
}

// Runs a shell command: its output (errors too) and exit status.
std::string Shell(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> chunk{};
  size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
  const int raw = ::pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

const std::string kLongStrn = "LONGSTRN= 'OGIP 1.0' / The OGIP long string convention may be used";

struct AmpersandCase {
  const char* what;
  const char* key;
  std::string text;
  const char* comment;
  std::string readBack;             // what a reader gives: the text without blanks at its end
  std::vector<std::string> cards;  // every card the text takes
};

std::string Chars(char c, size_t n) { return std::string(n, c); }

const std::vector<AmpersandCase>& Cases() {
  static const std::vector<AmpersandCase> cases = {
      {"fits its one card: no CONTINUE card follows, no reader looks for one", "ORIGIN", Chars('a', 67) + "&", "",
       Chars('a', 67) + "&", {"ORIGIN  = '" + Chars('a', 67) + "&'"}},
      {"one past its card", "ORIGIN", Chars('b', 68) + "&", "Site", Chars('b', 68) + "&",
       {kLongStrn, "ORIGIN  = '" + Chars('b', 67) + "&'", "CONTINUE  'b&'", "CONTINUE  ''", "CONTINUE  '&&' / Site"}},
      {"ends in &&", "OBJECT", Chars('c', 70) + "&&", "", Chars('c', 70) + "&&",
       {kLongStrn, "OBJECT  = '" + Chars('c', 67) + "&'", "CONTINUE  'ccc&&'", "CONTINUE  ''", "CONTINUE  '&&'"}},
      {"an & where the first card ends", "OBJECT", Chars('d', 66) + "&dd", "", Chars('d', 66) + "&dd",
       {kLongStrn, "OBJECT  = '" + Chars('d', 66) + "&&'", "CONTINUE  'dd'"}},
      {"an & where the first card ends and one at the end", "OBJECT", Chars('e', 66) + "&e&", "",
       Chars('e', 66) + "&e&",
       {kLongStrn, "OBJECT  = '" + Chars('e', 66) + "&&'", "CONTINUE  'e&'", "CONTINUE  ''", "CONTINUE  '&&'"}},
      {"a quote doubled across the card boundary, then the &", "OBJECT", Chars('f', 66) + "'&", "",
       Chars('f', 66) + "'&",
       {kLongStrn, "OBJECT  = '" + Chars('f', 66) + "&'", "CONTINUE  '''&'", "CONTINUE  ''", "CONTINUE  '&&'"}},
      {"blanks behind the & are left out", "OBJECT", Chars('g', 68) + "&   ", "", Chars('g', 68) + "&",
       {kLongStrn, "OBJECT  = '" + Chars('g', 67) + "&'", "CONTINUE  'g&'", "CONTINUE  ''", "CONTINUE  '&&'"}},
      {"blanks that would make a last piece of their own are left out", "OBJECT", Chars('h', 67) + "    ", "",
       Chars('h', 67), {"OBJECT  = '" + Chars('h', 67) + "'"}},
      {"hierarchical key over three cards", "DET.FRAM.FILENAME", Chars('i', 48) + Chars('j', 67) + "k&", "File",
       Chars('i', 48) + Chars('j', 67) + "k&",
       {kLongStrn, "HIERARCH DET FRAM FILENAME = '" + Chars('i', 48) + "&'", "CONTINUE  '" + Chars('j', 67) + "&'",
        "CONTINUE  'k&'", "CONTINUE  ''", "CONTINUE  '&&' / File"}},
  };
  return cases;
}

// The file of one case: a data-less primary header with the text and a
// card behind it that no reader may take for part of the text.
std::string WriteCase(const zynbTempDir& dir, size_t index, const AmpersandCase& c) {
  zynbFITS h;
  EXPECT_EQ(h.Add("SIMPLE", "T"), 0);
  EXPECT_EQ(h.Add("BITPIX", 8), 0);
  EXPECT_EQ(h.Add("NAXIS", 0), 0);
  EXPECT_EQ(h.Add(c.key, c.text, c.comment), 0) << c.what << ": " << h.ErrMsg();
  EXPECT_EQ(h.Add("NEXT", "after"), 0);
  EXPECT_EQ(h.HeaderEnd(), 0);
  const std::string path = dir.Path("case" + std::to_string(index) + ".fits");
  std::ofstream(path, std::ios::binary).write(h.Header(), static_cast<std::streamsize>(h.Length()));
  return path;
}

// The keyword as the readers name it.
std::string ReaderKey(const AmpersandCase& c) {
  std::string key = c.key;
  if (key.find('.') == std::string::npos) return key;
  for (char& ch : key)
    if (ch == '.') ch = ' ';
  return "HIERARCH " + key;
}

TEST(zynbFitsAmpersand, TheCardsOfEachCase) {
  for (const AmpersandCase& c : Cases()) {
    zynbFITS h;
    ASSERT_EQ(h.Add(c.key, c.text, c.comment), 0) << c.what << ": " << h.ErrMsg();
    ASSERT_EQ(h.NumCards(), static_cast<int>(c.cards.size())) << c.what;
    for (size_t i = 0; i < c.cards.size(); ++i)
      EXPECT_EQ(std::string(h.Header() + i * zynbFITS::kCardSize, zynbFITS::kCardSize), FitsCard(c.cards[i]))
          << c.what << ", card " << i;
  }

  // The longest text taken, ending in '&': two cards more than without.
  zynbFITS longest;
  ASSERT_EQ(longest.Add("OBJECT", Chars('m', zynbFITS::kMaxText - 1) + "&"), 0) << longest.ErrMsg();
  EXPECT_EQ(longest.NumCards(), 1 + 16 + 2);
  // The limit counts blanks at the end of a text, though they are not written.
  zynbFITS over;
  EXPECT_NE(over.Add("OBJECT", Chars('m', zynbFITS::kMaxText) + " "), 0);
  EXPECT_EQ(over.NumCards(), 0);
}

TEST(zynbFitsAmpersand, ReadBackWholeByFitsverifyCfitsioAndAstropy) {
  zynbTempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < Cases().size(); ++i) {
    paths.push_back(WriteCase(dir, i, Cases()[i]));
    SCOPED_TRACE(Cases()[i].what);
    ZYN_EXPECT_FITS_VALID(paths.back());
#ifdef ZYN_HAVE_CFITSIO
    zynbCfitsFile fits(paths.back());
    ASSERT_TRUE(fits.Ok());
    EXPECT_EQ(fits.LongText(ReaderKey(Cases()[i]).c_str()), Cases()[i].readBack);
    EXPECT_EQ(fits.Text("NEXT"), "after");
#endif
  }

  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  int status = -1;
  Shell(std::string(kPython) + " -c 'import astropy.io.fits'", status);
  if (status != 0) GTEST_SKIP() << "astropy is not installed";
  // One line per file: the text astropy reads, then the card behind it.
  const std::string script = dir.Path("read.py");
  std::ofstream(script) << "import sys\n"
                           "from astropy.io import fits\n"
                           "args = sys.argv[1:]\n"
                           "for path, key in zip(args[::2], args[1::2]):\n"
                           "    h = fits.getheader(path)\n"
                           "    print(h[key] + '|' + h['NEXT'])\n";
  std::string command = std::string(kPython) + " " + script;
  std::string expected;
  for (size_t i = 0; i < Cases().size(); ++i) {
    command += " " + paths[i] + " '" + ReaderKey(Cases()[i]) + "'";
    expected += Cases()[i].readBack + "|after\n";
  }
  const std::string output = Shell(command, status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace fits_ampersand
