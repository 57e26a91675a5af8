// The ASIC module's program files: the file's structure, what the script
// program is handed (parameters, register values, frame times, script) and
// how its results are applied. A fake "zyndcsSeqPython" on PATH keeps
// what it read and runs the script text as Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zyndcsScaTestKit.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbStr.h"

namespace {

using scakit::RegWrite;
using scakit::ScaFixture;

// Each test gets a fresh temporary directory with the fake script program in its bin folder, and
// loads program files from there into the fixture's online module.
class ScaPrg : public ScaFixture {
 protected:
  // The base SetUp comes first, since it opens the interface and a closed one loads no program.
  void SetUp() override {
    ScaFixture::SetUp();
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    // The fake says "ready", then reads until the fourth line that is just "!". It stores
    // arguments and input before it runs sections[3], so Got() works even when the script exits
    // early, as with sys.exit('boom'). The last "!" ends the results and is not sent after such an
    // exit.
    const std::string fake = dir_.Write(
        "bin/zyndcsSeqPython",
        "#!/usr/bin/python3\n"
        "import sys\n"
        "sys.stdout.write('ready\\n'); sys.stdout.flush()\n"
        "got = []\nn = 0\n"
        "for line in sys.stdin:\n"
        "    got.append(line)\n"
        "    if line.rstrip('\\n') == '!':\n"
        "        n += 1\n"
        "        if n == 4: break\n"
        "open('" + dir_.Path("got") + "', 'w').write(' '.join(sys.argv[1:]) + '\\n' + ''.join(got))\n"
        "sections = ''.join(got).split('!\\n')\n"
        "exec(sections[3])\n"
        "sys.stdout.write('!\\n'); sys.stdout.flush()\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    // The fake's folder goes first, so it wins over an installed program of the same name. The
    // rest of PATH stays usable.
    setenv("PATH", (dir_.Path("bin") + ":" + savedPath_).c_str(), 1);
  }
  // The environment belongs to the whole process, so later tests would otherwise still search this
  // test's directory.
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  int Load(const std::string& name, const std::string& text) {
    return sca_.LoadPrgFile(dir_.Write(name, text).c_str());
  }
  // What the script program read: its arguments, then the four sections.
  std::string Got() {
    // The file appears once the fake has read all four sections. If it never ran, the stream does
    // not open and the answer is an empty string.
    std::ifstream in(dir_.Path("got"));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Gives the position of the first equal write, or the number of writes when there is none. A
  // missing write therefore counts as later than any that was found.
  size_t WriteIndex(const RegWrite& w) {
    const std::vector<RegWrite> all = Writes();
    return static_cast<size_t>(std::find(all.begin(), all.end(), w) - all.begin());
  }

  std::string savedPath_;
};

TEST_F(ScaPrg, FaultyProgramsGiveTheirTextsAndKeepTheProgramName) {
  // This load must succeed, because its name is the one each failing load below has to leave in
  // place.
  ASSERT_EQ(Load("good.prg", "SCRIPT !python\nSCRIPT_END\n"), sca_.Success()) << sca_.ErrMsg();
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases{
      {"# nothing to run\nNGRP 1\n", "missing SCRIPT_END statement"},
      {"USE 0x4000\nSCRIPT !python\nprint('DET.SCA.NRD 4')\n", "misiing SCRIPT_END statement - line 2"},
      {"SCRIPT !python\nSCRIPT_END\nUSE 0x4000\n", "parameter definition outside declaration scope - line 3"},
      {"SCRIPT !python\nSCRIPT_END\nSCRIPT !python\nSCRIPT_END\n", "script outside declaration scope - line 3"},
      {"USE 0x4000\nSCRIPT_END\n", "misplaced SCRIPT_END - line 2"},
      {"SCRIPT !perl\nSCRIPT_END\n", "invalid script shell (!perl)"},
      {"USE DET.NOWHERE\nSCRIPT !python\nSCRIPT_END\n", "parameter <DET.NOWHERE> is not defined - line 1"},
      {"USE 0xZZ\nSCRIPT !python\nSCRIPT_END\n", "parameter <0xZZ> is not defined - line 1"},
      {"SCRIPT !python\nsys.exit('boom')\nSCRIPT_END\n", "script error - boom"},
      {"SCRIPT !python\nprint('lonely')\nSCRIPT_END\n", "error reading parameters from pipe"},
      {"SCRIPT !python\nprint('0x6802 zz')\nSCRIPT_END\n", "invalid register value <zz>"},
      {"SCRIPT !python\nprint('0x10000 1')\nSCRIPT_END\n", "invalid register address <0x10000>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(Load("bad.prg", c.text), sca_.Success());
    EXPECT_STREQ(sca_.ErrMsg(), c.error);
    EXPECT_EQ(sca_.PrgFileName(), dir_.Path("good.prg"));
  }

  // Too big a file and too long a name are refused before anything runs.
  EXPECT_NE(Load("big.prg", std::string(zyndcsSCA::kMaxPrgFile + 1, '#')), sca_.Success());
  EXPECT_NE(std::string(sca_.ErrMsg()).find("exceeds max. buffer size"), std::string::npos) << sca_.ErrMsg();
  // A name of 256 characters is already refused for its length, whether or not such a file exists.
  EXPECT_NE(sca_.LoadPrgFile(std::string(256, 'p').c_str()), sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "filename is too long");
  EXPECT_EQ(sca_.PrgFileName(), dir_.Path("good.prg"));

  // An empty name clears the program; a closed interface loads nothing.
  EXPECT_EQ(sca_.LoadPrgFile(""), sca_.Success());
  EXPECT_TRUE(sca_.PrgFileName().empty());
  // This interface is never opened. The file named below exists from the first load, so the
  // refusal comes from the closed interface and not from a missing file.
  zynbIFC closed;
  zyndcsSCA offline(&closed, zynb_route_t(1));
  EXPECT_NE(offline.LoadPrgFile(dir_.Path("good.prg").c_str()), offline.Success());
  EXPECT_STREQ(offline.ErrMsg(), "system is not online");
}

TEST_F(ScaPrg, TheScriptGetsItsParametersAndTimesAndRegistersGoFirst) {
  Level(2);
  // Put straight into the simulated ASIC, so the 0x00001234 handed to the script must come from
  // reading the register.
  Asic().Set_(0x4000, 0x1234);
  std::FILE* debug = std::tmpfile();
  ASSERT_NE(debug, nullptr);
  sca_.ScriptDebug(debug);
  const std::string script =
      "print('*hello')\n"
      "print('DET.SCA.NRD 4')\n"
      "print('0x6802 0x1A')\n";
  const std::string path = dir_.Write("a.prg", "USE 0x4000 DET.SEQ.WIN.NX\nSCRIPT !python\n" + script + "SCRIPT_END\n");
  // Forgets the earlier packets, so that WriteIndex below counts only what this load writes.
  Clear();
  // The script sees the times of the setup in force before its results
  // are applied.
  const double readTime = sca_.ReadTime(), resetTime = sca_.ResetTime(), pixelTime = sca_.PixelTime();
  const int rc = sca_.LoadPrgFile(path.c_str());
  // Detached before the ASSERT, which may leave the test, and before the stream is closed below.
  sca_.ScriptDebug(nullptr);
  ASSERT_EQ(rc, sca_.Success()) << sca_.ErrMsg();
  EXPECT_EQ(sca_.PrgFileName(), path);

  // The expected text is the argument line, then the four sections, each closed by "!". The third
  // section is empty here, which is why two "!" lines follow each other after the times.
  EXPECT_EQ(Got(), zynbFmt("1 1\n"
                           "0x4000 0x00001234\nDET.SEQ.WIN.NX 0\n!\n"
                           "FRAME %.6f\nRESET %.6f\nPIXEL %.6f\n!\n!\n",
                           readTime, resetTime, pixelTime) +
                       script + "!\n");
  // The register result is written at once, the readout setup after all
  // results were taken.
  EXPECT_LT(WriteIndex({0x6802, {0x1A}}), WriteIndex({0x4001, {4}}));
  // WriteIndex returns the size for a write it can't find, so this proves that 0x4001 was written.
  // With the line above, the same holds for 0x6802.
  EXPECT_LT(WriteIndex({0x4001, {4}}), Writes().size());
  EXPECT_EQ(Reg(0x6802), 0x1A);

  // The stream was last written to, and C requires a repositioning before it may be read.
  std::rewind(debug);
  std::string logged;
  for (int c = std::fgetc(debug); c != EOF; c = std::fgetc(debug)) logged += static_cast<char>(c);
  std::fclose(debug);
  EXPECT_NE(logged.find("SCA1: " + path + "\n"), std::string::npos) << logged;
  // A printed line that begins with "*" is a message: it goes to the debug stream without the star
  // and is not taken as a result.
  EXPECT_NE(logged.find("SCA1:hello\n"), std::string::npos) << logged;
}

// A bad window value is skipped without failing the load. NX 0 and STRY 7 are taken and marked as
// given. STRX 0 and NY abc are not, so 3 and 100 stay and their marks remain 0.
TEST_F(ScaPrg, WindowResultsTakeOnlyValidChangedValues) {
  zyndcs_win_t w = sca_.Win();
  w.strx = 3;
  w.stry = 1;
  w.nx = 512;
  w.ny = 100;
  sca_.Win(w);
  ASSERT_EQ(Load("w.prg",
                 "SCRIPT !python\n"
                 "print('DET.SEQ.WIN.NX 0')\n"
                 "print('DET.SEQ.WIN.STRX 0')\n"
                 "print('DET.SEQ.WIN.STRY 7')\n"
                 "print('DET.SEQ.WIN.NY abc')\n"
                 "SCRIPT_END\n"),
            sca_.Success())
      << sca_.ErrMsg();
  const zyndcs_win_t& got = sca_.Win();
  EXPECT_EQ(got.nx, 0);
  EXPECT_EQ(got.nxGiven, 1);
  EXPECT_EQ(got.strx, 3);
  EXPECT_EQ(got.strxGiven, 0);
  EXPECT_EQ(got.stry, 7);
  EXPECT_EQ(got.stryGiven, 1);
  EXPECT_EQ(got.ny, 100);
  EXPECT_EQ(got.nyGiven, 0);
}

TEST_F(ScaPrg, AtMost256ResultsAndTooManyApplyNothing) {
  ASSERT_EQ(Load("many.prg",
                 "SCRIPT !python\n"
                 "for i in range(256): print('0x6803 0x%x' % (i + 1))\n"
                 "SCRIPT_END\n"),
            sca_.Success())
      << sca_.ErrMsg();
  // The loop's last value is 255 + 1 = 256, so the register shows that the result at the limit was
  // still applied.
  EXPECT_EQ(Reg(0x6803), 256);

  // The value is kept for comparison: if the first 256 of the 300 results were applied before the
  // refusal, the register would differ.
  const int before = Reg(0x6804);
  EXPECT_NE(Load("toomany.prg",
                 "SCRIPT !python\n"
                 "for i in range(300): print('0x6804 0x%x' % (i + 1))\n"
                 "SCRIPT_END\n"),
            sca_.Success());
  EXPECT_STREQ(sca_.ErrMsg(), "too many parameters in svar array - limit is 256");
  EXPECT_EQ(Reg(0x6804), before);
  EXPECT_EQ(sca_.PrgFileName(), dir_.Path("many.prg"));
}

// The program file the script gate judged is the file whose script runs:
// an installation program named by an untrusted voice, swapped once it was
// judged for a link to a client's file (at the judgement's seam), runs its
// own script, not the client's.
TEST_F(ScaPrg, TheProgramFileJudgedIsTheFileWhoseScriptRuns) {
  // Only the client's script creates this file, so its existence would show that the wrong script
  // ran.
  const std::string marker = dir_.Path("ran");
  const std::string own = "print('*the installation')\n";
  const std::string path = dir_.Write("inst/prog.prg", "SCRIPT !python\n" + own + "SCRIPT_END\n");
  const std::string client = dir_.Write("client.prg", "SCRIPT !python\nopen('" + marker + "', 'w')\nSCRIPT_END\n");
  // The closing slash keeps a neighbour such as "inst2" from matching as a prefix. An empty real
  // path would leave just "/", which begins every absolute path, so the gate would let everything
  // through; hence the ASSERT.
  const std::string installation = zynbRealPath(dir_.Path("inst")) + "/";
  ASSERT_NE(installation, "/");
  // Only the address matters: it identifies the gate's owner at installation and again at removal.
  const int owner = 0;
  zynbScriptGate gate;
  // An empty string lets the file pass; any other text is the reason for refusing it.
  gate.refusal = [installation](const std::string& real) {
    return real.starts_with(installation) ? std::string() : std::string("it lies in the data directory");
  };
  zynbScriptGateInstall(&owner, gate);
  bool swapped = false;
  zynbJudgedSeam([&](const std::string& judged) {
    // The swap happens once, and only for this program's path. Other judged names pass untouched.
    if (swapped || judged != path) return;
    // A link can't be created under a name that exists, so it is made beside the file and renamed
    // over it in one step.
    std::filesystem::create_symlink(client, path + ".new");
    std::filesystem::rename(path + ".new", path);
    swapped = true;
  });
  sca_.RefuseScripts("refused here");
  const int rc = sca_.LoadPrgFile(path.c_str());
  // The seam's callback refers to this test's local variables, so it is taken out, along with the
  // refusal and the gate, before the checks.
  zynbJudgedSeam({});
  sca_.RefuseScripts("");
  zynbScriptGateRemove(&owner);
  // Without the swap the checks below would pass and prove nothing.
  EXPECT_TRUE(swapped) << "the judgement was never made";
  EXPECT_EQ(rc, sca_.Success()) << sca_.ErrMsg();
  EXPECT_NE(Got().find(own), std::string::npos) << Got();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
