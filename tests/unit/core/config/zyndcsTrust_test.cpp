// The trust rule on its own (zyn/core/zyndcsTrust.h): which names a client
// without login may give for output (absolute, "..", a leading '.', a
// symbolic link in a directory component, a link to nowhere), which files
// it may read (the search path's directory only, links followed), the
// names nobody may give (NUL, newline, overlong) and the shapes only a
// logged-in client may (leading '-', shell metacharacters), that the
// powers (program, script, library, host) need a login while the server's
// voice and a logged-in client take every road, and which options a
// client without login may hand a program (only those listed, numbers
// where they take one). Each refusal names the keyword. A refusal to a
// client without login names a file relative to the installation's or the
// data directory's place, never by the place. A fixture directory holds a
// data root with a link inside that points out of it, a configuration
// directory, and a file outside both.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbFile.h"
#include "zynbTempDir.h"

namespace {

namespace fs = std::filesystem;

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root() + "/night");
    fs::create_directories(Cfg());
    fs::create_directories(dir_.Path("outside"));
    fs::create_directory_symlink(dir_.Path("outside"), Root() + "/escape");
    fs::create_symlink(dir_.Path("nowhere/at/all"), Root() + "/dangling");
    fs::create_directory_symlink(Root() + "/night", Root() + "/tonight");  // stays inside
    dir_.Write("cfg/good.sup", "DET.NDIT 2\n");
    dir_.Write("secret.sup", "TOP SECRET\n");
    fs::create_symlink(dir_.Path("secret.sup"), Cfg() + "/leak.sup");
  }
  std::string Root() const { return dir_.Path("data"); }
  std::string Cfg() const { return dir_.Path("cfg"); }

  std::string Write(zyndcsVoice voice, const std::string& name) const {
    const std::string root = Root();  // the ask only views it
    zyndcsTrustAsk ask;
    ask.road = zyndcsRoad::kWrite;
    ask.what = "DET.FRAM.FILENAME";
    ask.name = name;
    ask.dataRoot = root;
    return zyndcsTrustRefusal(voice, ask);
  }
  std::string Read(zyndcsVoice voice, const std::string& name, const std::string& path) const {
    zyndcsTrustAsk ask;
    ask.road = zyndcsRoad::kRead;
    ask.what = "DET.SEQ1.PRGFILE";
    ask.name = name;
    ask.path = path;
    // Where the file the server opens for the read lies.
    ask.opened = [path] { return zynbRealPath(path); };
    return zyndcsTrustRefusal(voice, ask);
  }

  zynbTempDir dir_;
};

TEST_F(Trust, OutputOfAClientWithoutLoginStaysInsideTheDataDirectory) {
  struct Case {
    std::string name;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"exposure", true},
      {"night/exposure", true},
      {"new/dir/exposure", true},   // what does not exist yet is taken as written
      {"tonight/exposure", true},   // a link that stays inside
      {"/tmp/exposure", false},
      {Root() + "/exposure", false},  // absolute, even when it points inside
      {"../exposure", false},
      {"night/../../exposure", false},
      {"./exposure", false},  // taken from the working directory by the writers
      {".hidden", false},
      {"escape/exposure", false},  // a directory link that leads out
      {"escape", false},
      {"dangling", false},  // a link to nowhere would be followed by mkdir
      {"dangling/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = Write(zyndcsVoice::kAnonymous, c.name);
    if (c.allowed) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal, "DET.FRAM.FILENAME " + c.name + " outside the data directory");
    }
    // The server's own configuration and a logged-in client write anywhere.
    EXPECT_EQ(Write(zyndcsVoice::kServer, c.name), "");
    EXPECT_EQ(Write(zyndcsVoice::kLoggedIn, c.name), "");
  }
}

// Output a writer puts in its own folders (an exposure driver's target
// and log) is judged where it goes: a plain name passes when that place
// lies inside the data directory, and the refusal names the client's name.
TEST_F(Trust, OutputAWriterPutsInItsOwnFoldersIsJudgedByItsPlace) {
  struct Case {
    std::string path;  // where the writer puts "gain.cfg"
    bool allowed;
  };
  const std::vector<Case> cases = {
      {Root() + "/gain.cfg", true},
      {Root() + "/night/gain.cfg", true},
      {Root() + "/tonight/gain.cfg", true},  // a link that stays inside
      {Cfg() + "/gain.cfg", false},
      {Root() + "/escape/gain.cfg", false},
      {Root() + "/night/../../cfg/gain.cfg", false},
      {Root(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string root = Root();
    zyndcsTrustAsk ask;
    ask.road = zyndcsRoad::kWrite;
    ask.what = "TARGET";
    ask.name = "gain.cfg";
    ask.path = c.path;
    ask.dataRoot = root;
    const std::string refusal = c.allowed ? "" : "TARGET gain.cfg outside the data directory";
    EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kAnonymous, ask), refusal);
    EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kLoggedIn, ask), "");
  }
}

TEST_F(Trust, NamesNobodyMayGiveAndShapesOnlyALoginMayGive) {
  struct Case {
    std::string name;
    std::string fault;   // for everyone
    std::string shape;   // only for a client without login
  };
  const std::vector<Case> cases = {
      {std::string("x\0y", 3), "name holds a control character (\\x00)", ""},
      {"x\ny", "name holds a control character (\\x0a)", ""},
      {"x\ry", "name holds a control character (\\x0d)", ""},
      {std::string(256, 'a'), "name is too long (256 characters, at most 255)", ""},
      {"-rf", "", "name begins with '-'"},
      {"a;b", "", "name holds the shell metacharacter ';'"},
      {"a b", "", "name holds the shell metacharacter ' '"},
      {"$HOME", "", "name holds the shell metacharacter '$'"},
      {"a`b`", "", "name holds the shell metacharacter '`'"},
      {"a|b", "", "name holds the shell metacharacter '|'"},
      {"a*", "", "name holds the shell metacharacter '*'"},
      {"plain-name_1.fits", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const zyndcsVoice voice : {zyndcsVoice::kServer, zyndcsVoice::kLoggedIn})
      EXPECT_EQ(Write(voice, c.name), c.fault.empty() ? "" : "DET.FRAM.FILENAME - " + c.fault);
    const std::string anyFault = !c.fault.empty() ? c.fault : c.shape;
    if (!anyFault.empty()) {
      EXPECT_EQ(Write(zyndcsVoice::kAnonymous, c.name), "DET.FRAM.FILENAME - " + anyFault);
    }
  }
  // A command line takes more, blanks and options included, from a login.
  zyndcsTrustAsk ask;
  ask.road = zyndcsRoad::kRun;
  ask.what = "DET.ACQ1.PROC";
  const std::string line = "zynppSim -q 1000 " + std::string(400, 'x');
  ask.name = line;
  EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kLoggedIn, ask), "");
  const std::string overlong(512, 'x');
  ask.name = overlong;
  EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kLoggedIn, ask),
            "DET.ACQ1.PROC - name is too long (512 characters, at most 511)");
}

// A name no reply or event line could show as it is: bytes that are no
// UTF-8 (written out as \xNN there) and control characters (DEL and the C1
// controls too, which a quoted word writes out byte by byte). Refused on
// every road, for every voice, before the place of a file is looked at;
// UTF-8 text of every width, U+00A0 right after the C1 block among it,
// passes.
TEST_F(Trust, ANameNoReplyCanShowAsItIsIsRefusedOnEveryRoad) {
  struct Case {
    std::string name;
    std::string refusal;  // behind the keyword; empty: taken
  };
  const std::vector<Case> cases = {
      {"caf\xe9", " caf\\xe9 is no UTF-8 text"},
      {"a\xff", " a\\xff is no UTF-8 text"},
      {"\x85" "x", " \\x85x is no UTF-8 text"},         // a C1 code as one byte is no UTF-8
      {"a\xc0\xaf", " a\\xc0\\xaf is no UTF-8 text"},     // overlong '/'
      {"a\xed\xa0\x80", " a\\xed\\xa0\\x80 is no UTF-8 text"},  // a surrogate
      {"img\xe2\x82", " img\\xe2\\x82 is no UTF-8 text"},  // a character cut short
      {"a\x7f", " - name holds a control character (\\x7f)"},
      {"a\tb", " - name holds a control character (\\x09)"},
      {"a\xc2\x85" "b", " - name holds a control character (\\xc2\\x85)"},
      {"a\xc2\x9b" "b\xe9", " - name holds a control character (\\xc2\\x9b)"},
      {"caf\xc3\xa9", ""},
      {"\xc2\xa0x", ""},
      {"\xe2\x82\xac" "/night", ""},
      {"\xf0\x9d\x84\x9e", ""},
  };
  const zyndcsRoad roads[] = {zyndcsRoad::kRun,   zyndcsRoad::kScript,  zyndcsRoad::kLibrary,
                              zyndcsRoad::kHost,  zyndcsRoad::kRead,    zyndcsRoad::kWrite,
                              zyndcsRoad::kOwnFile, zyndcsRoad::kOptions};
  const std::string root = Root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const zyndcsRoad road : roads) {
      zyndcsTrustAsk ask;
      ask.road = road;
      ask.what = "WORD";
      ask.name = c.name;
      ask.dataRoot = root;
      const std::string refusal = c.refusal.empty() ? "" : "WORD" + c.refusal;
      for (const zyndcsVoice voice : {zyndcsVoice::kServer, zyndcsVoice::kLoggedIn}) {
        EXPECT_EQ(zyndcsTrustRefusal(voice, ask), refusal) << static_cast<int>(road);
        EXPECT_EQ(zyndcsTrustNameRefusal(voice, road, "WORD", c.name), refusal) << static_cast<int>(road);
      }
      // Before any place or power: a client without login hears the same.
      if (!refusal.empty()) {
        EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kAnonymous, ask), refusal);
      }
    }
  }
  // A name of UTF-8 text is output like any other.
  EXPECT_EQ(Write(zyndcsVoice::kAnonymous, "caf\xc3\xa9"), "");
}

TEST_F(Trust, PowersNeedALoginWhateverTheName) {
  for (const zyndcsRoad road : {zyndcsRoad::kRun, zyndcsRoad::kScript, zyndcsRoad::kLibrary, zyndcsRoad::kHost}) {
    zyndcsTrustAsk ask;
    ask.road = road;
    ask.what = "DET.ACQ1.BURST.PROC";
    ask.name = "touch /tmp/marker";
    EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kAnonymous, ask), "permission denied - DET.ACQ1.BURST.PROC requires login");
    EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kLoggedIn, ask), "");
    EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kServer, ask), "");
  }
}

TEST_F(Trust, AClientWithoutLoginReadsWhatTheSearchPathFinds) {
  struct Case {
    std::string name;
    std::string path;  // what the search made of it
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"good.sup", Cfg() + "/good.sup", true},
      {"missing.sup", Cfg() + "/missing.sup", true},  // the read fails with its own text
      {"leak.sup", Cfg() + "/leak.sup", false},       // a link out of the directory
      {dir_.Path("secret.sup"), dir_.Path("secret.sup"), false},
      {"../secret.sup", Cfg() + "/../secret.sup", false},
      {"./good.sup", "./good.sup", false},
      {"$HOME/x", "", false},
      {"good.sup", dir_.Path("secret.sup"), false},  // the path does not end in the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(zyndcsVoice::kAnonymous, c.name, c.path),
              c.allowed ? "" : "DET.SEQ1.PRGFILE " + c.name + " outside the configuration path requires login");
    EXPECT_EQ(Read(zyndcsVoice::kLoggedIn, c.name, c.path), "");
  }
  // A name the search finds may still not take a shape a shell would read.
  dir_.Write("cfg/-x.sup", "");
  EXPECT_EQ(Read(zyndcsVoice::kAnonymous, "-x.sup", Cfg() + "/-x.sup"), "DET.SEQ1.PRGFILE - name begins with '-'");
}

TEST_F(Trust, ADeletionTakesOnlyWhatTheServerWrote) {
  zyndcsTrustAsk ask;
  ask.road = zyndcsRoad::kOwnFile;
  ask.what = "merge -cleanup";
  ask.name = "/data/x.lst";
  EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kAnonymous, ask), "merge -cleanup /data/x.lst is no file the server wrote");
  EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kLoggedIn, ask), "");
  ask.serverWrote = true;
  EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kAnonymous, ask), "");
}

// A file read back by a relative name (merge <list>) is found in the data
// directory: a client without login may not leave it, whether or not the
// server wrote what the name reaches; an absolute name is judged by what it
// names alone.
TEST_F(Trust, AFileReadBackByARelativeNameStaysInTheDataDirectory) {
  const std::string root = Root();
  struct Case {
    std::string name;
    std::string path;  // where it is read back
    bool outside;
  };
  const std::vector<Case> cases = {
      {"x.lst", root + "/x.lst", false},
      {"night/x.lst", root + "/night/x.lst", false},
      {"tonight/x.lst", root + "/tonight/x.lst", false},
      {"../x.lst", "../x.lst", true},
      {"./x.lst", "./x.lst", true},
      {"escape/x.lst", root + "/escape/x.lst", true},
      {"dangling", root + "/dangling", true},
      {"/data/x.lst", "/data/x.lst", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zyndcsTrustReadBackPath(root, c.name), c.path);
    for (const bool wrote : {false, true}) {
      zyndcsTrustAsk ask;
      ask.road = zyndcsRoad::kOwnFile;
      ask.what = "merge";
      ask.name = c.name;
      ask.dataRoot = root;
      ask.serverWrote = wrote;
      const std::string refusal = c.outside ? "merge " + c.name + " outside the data directory"
                                            : (wrote ? "" : "merge " + c.name + " is no file the server wrote");
      EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kAnonymous, ask), refusal);
      EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kLoggedIn, ask), "");
    }
  }
}

TEST_F(Trust, OptionsWithoutLoginAreOnlyTheListedOnes) {
  static constexpr zyndcsTrustOption kAllowed[] = {{"-sv"}, {"-iv"}, {"-cs", true}};
  struct Case {
    std::string text;
    std::string refusal;  // for a client without login
  };
  const std::string denied = "permission denied - DET.MERGE.ARG - option ";
  const std::vector<Case> cases = {
      {"", ""},
      {"-sv", ""},
      {"  -sv -iv  -cs 4 ", ""},
      {"-cs 0 -cs 2147483647", ""},
      {"-name /tmp/other.lst", denied + "-name requires login"},
      {"-sv -name x.lst", denied + "-name requires login"},
      {"-cleanup", denied + "-cleanup requires login"},
      {"-id 2", denied + "-id requires login"},
      {"/tmp/list.lst", denied + "/tmp/list.lst requires login"},
      {"-sv;rm", denied + "-sv;rm requires login"},
      {"-SV", denied + "-SV requires login"},
      {"-cs", "DET.MERGE.ARG - option -cs takes a whole number, not nothing"},
      {"-cs -sv", "DET.MERGE.ARG - option -cs takes a whole number, not -sv"},
      {"-cs /tmp/x", "DET.MERGE.ARG - option -cs takes a whole number, not /tmp/x"},
      {"-cs -1", "DET.MERGE.ARG - option -cs takes a whole number, not -1"},
      {"-cs 2147483648", "DET.MERGE.ARG - option -cs takes a whole number, not 2147483648"},
      {"-cs 3x", "DET.MERGE.ARG - option -cs takes a whole number, not 3x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zyndcsTrustAsk ask;
    ask.road = zyndcsRoad::kOptions;
    ask.what = "DET.MERGE.ARG";
    ask.name = c.text;
    ask.options = kAllowed;
    EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kAnonymous, ask), c.refusal);
    // A logged-in client and the server's configuration keep every option.
    EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kLoggedIn, ask), "");
    EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kServer, ask), "");
  }
  // Nobody gives a control character.
  zyndcsTrustAsk ask;
  ask.road = zyndcsRoad::kOptions;
  ask.what = "DET.MERGE.ARG";
  ask.name = "-sv\n-name x";
  ask.options = kAllowed;
  EXPECT_EQ(zyndcsTrustRefusal(zyndcsVoice::kLoggedIn, ask), "DET.MERGE.ARG - name holds a control character (\\x0a)");
}

TEST_F(Trust, OutputPathJoinsTheDataDirectoryOrTheWorkingDirectory) {
  EXPECT_EQ(zyndcsTrustOutputPath("/data/", "night/x"), "/data/night/x");
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(zyndcsTrustOutputPath("", "x"), cwd + "/x");
  EXPECT_EQ(zyndcsTrustDataRoot(""), cwd);
  // Without a data directory the working directory is the root.
  const fs::path saved = fs::current_path();
  fs::current_path(Root());
  EXPECT_TRUE(zyndcsTrustInsideRoot("", "night/x"));
  EXPECT_FALSE(zyndcsTrustInsideRoot("", "escape/x"));
  fs::current_path(saved);
}

// The places of the installation and the data directory come off the
// paths a refusal names: the longest place first, only where a path
// begins, also behind a cut that left the place's end; a path as the
// client wrote it stays.
TEST(TrustPlaces, ARefusalNamesAFileRelativeToItsPlace) {
  const std::vector<std::string> places = {"/inst/config/", "/inst/config/sub", "/srv/data", "/", "x", "../config"};
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"/inst/config/nosuch: cannot open - No such file or directory",
       "nosuch: cannot open - No such file or directory"},
      {"cannot access voltage file </inst/config/sub/a.v>", "cannot access voltage file <a.v>"},
      {"merge list /srv/data/l.lst - line 2", "merge list l.lst - line 2"},
      {"data directory unusable: /srv/data is a symbolic link", "data directory unusable: data is a symbolic link"},
      {"macro ...nfig/sub/deep/name.mac is already running", "macro ...deep/name.mac is already running"},
      {"...data/x.fits", "...x.fits"},
      // Not a place: another directory that holds the same text, a place
      // inside a longer name, a relative path, the root.
      {"/other/inst/config/x", "/other/inst/config/x"},
      {"/inst/configs/x", "/inst/configs/x"},
      {"../config/x and /etc/passwd", "../config/x and /etc/passwd"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zyndcsTrustPlacesHidden(c.text, places), c.shown) << c.text;
  // A path the client wrote itself is its own word.
  EXPECT_EQ(zyndcsTrustPlacesHidden("dictionary /srv/data/x.did outside the configuration path requires login", places,
                                    "dictionary /srv/data/x.did"),
            "dictionary /srv/data/x.did outside the configuration path requires login");
  EXPECT_EQ(zyndcsTrustPlacesHidden("/inst/config/x.cfg: cannot open", places, "setup DET.SYSCFG /inst/config/x"),
            "x.cfg: cannot open");
}

// A refusal held by error buffers that cut it in the folder: the folder
// comes off the whole path, and the text that fits then is shown whole;
// one that does not is cut after, keeping its reason and nothing of the
// folder.
TEST(TrustPlaces, AHeldRefusalLosesTheFolderBeforeItIsCut) {
  const std::string folder = "/inst/" + std::string(90, 'f');
  const std::string prefix = "failed to set DET.ACQ1.DARK - acquisition module 1 - cannot open FITS file ";
  const std::string reason = " - No such file or directory";
  for (const size_t length : {97, 200}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 5, 'n') + ".fits";
    const zynbErrHeld held = zynbErrHeld::Plain("cannot open FITS file " + folder + "/" + name + reason)
                                 .Behind("acquisition module 1 - ")
                                 .Behind("failed to set DET.ACQ1.DARK - ");
    ASSERT_EQ(held.Shown().size(), kZynbErrBuffer);
    const std::string shown = zyndcsTrustPlacesHidden(held, {folder}, "setup DET.ACQ1.DARK " + name, 255).Shown();
    EXPECT_EQ(shown.find("ff"), std::string::npos) << shown;
    if (prefix.size() + name.size() + reason.size() <= 255) {
      EXPECT_EQ(shown, prefix + name + reason);
    } else {
      EXPECT_EQ(shown.size(), 255u);
      EXPECT_TRUE(shown.starts_with(prefix + "nnn") && shown.ends_with("n.fits" + reason)) << shown;
    }
  }
}

}  // namespace
