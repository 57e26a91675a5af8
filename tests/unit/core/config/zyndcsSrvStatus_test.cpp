// The STATUS transaction: request splitting and its bounds, the answer
// format, the run-time parameters that win over every other source, the
// server's exact keywords and their value forms, the port index rule, the
// groups the server answers for a family prefix (dictionary identification,
// sub-frames, merger), the fallbacks (frame types, registers, header
// keyword list, dictionary), the application hook and the "status" command.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::StartServer;
using zyndcs_test::TempDir;

// Sets up server state and compares the complete text of status answers with it. Most tests use
// List, which formats a reply for several keywords, or Param, which asks the dispatcher for one
// value and keeps its -3 result visible. Both turn a failure into bracketed text, so one string
// comparison covers value and error. The fixtures differ in how much of a system exists: a server
// started on an empty system, an unstarted one on a controller with a scripted interface, or a
// started one with an acquisition module. Each writes its input files before the server reads its
// options.
const char* const kStatusServerTestDic =
    "DICTIONARY \"status tests\"\n"
    "VERSION    \"2.1\"\n"
    "KEYWORD    DET.TEST.KNOWN\n"
    "FLAGS      setup status\n"
    "DEFAULT    17\n"
    "TYPE       integer\n"
    "KEYWORD    DET.TEST.LABEL\n"
    "FLAGS      setup status\n"
    "DEFAULT    \"none\"\n"
    "TYPE       string\n"
    "KEYWORD    DET.REG.FLAG\n"
    "TYPE       logical\n"
    "KEYWORD    DET.REG.COUNT\n"
    "TYPE       integer\n"
    "FORMAT     %04d\n";

// A started server on an empty system with the test dictionary.
class StatusServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    dicPath = (dir.Path() / "status.did").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before StartServer has the server load it.
    std::ofstream(dicPath) << kStatusServerTestDic;
    ASSERT_TRUE(StartServer(srv, {"-ld", dicPath}, &instance));
  }

  // The value the dispatcher gives, or "<-1: text>" / "<-3> value".
  std::string Param(const std::string& key) {
    std::string out;
    // Three outcomes matter here: -1 leaves only an error text, -3 leaves a usable value in out
    // that came from stored data (the header keyword list or the dictionary), and other results
    // return the value alone. Marking -3 lets a test tell a stored value from a live one.
    const int result = srv.StatusParam_(key.c_str(), out);
    if (result == -1) return "<-1: " + std::string(srv.ErrMsg()) + ">";
    return result == -3 ? "<-3> " + out : out;
  }
  // The answer of a status request, or "<-1: text>".
  std::string List(const std::string& text, size_t capacity = zyndcsSRV::kReplySize) {
    zynbReply reply(capacity);
    // On failure whatever the reply already holds is dropped and only the error text is returned,
    // so a test cannot mistake a partial answer for a good one.
    if (srv.StatusList(text.c_str(), reply) != 0) return "<-1: " + std::string(srv.ErrMsg()) + ">";
    return reply.Text();
  }
  std::string SetupReply(const std::string& pairs) {
    return srv.SetupList(pairs.c_str()) == 0 ? "OK" : std::string(srv.ErrMsg());
  }

  // Members are destroyed in reverse order, so srv goes first, while the environment and the
  // directory with its dictionary still exist. Keep srv last.
  zyndcs_test::ServerEnv env;
  TempDir dir;
  std::string dicPath;
  std::string instance;
  RecordingServer srv;
};

// ---- the request and its answer ----

TEST_F(StatusServer, RequestsAreSplitAtBlanksAndAnsweredInOrder) {
  // The name is asked for, not written down here. It must not be empty, or the first two cases
  // could not tell a state answer from no answer.
  const std::string state = srv.StateName();
  ASSERT_FALSE(state.empty());
  struct Case {
    const char* request;
    std::string answer;
  };
  // A request without keywords gives the bare state name, with neither keyword nor quotes, while
  // DET.STATE gives the keyword and a quoted value. A repeated keyword is answered each time, not
  // merged.
  const std::vector<Case> cases{
      {"", state},
      {"   \t ", state},
      {"DET.STATE", "DET.STATE \"" + state + "\""},
      {"  DET.CON.POLLINT   DET.LED  ", "DET.CON.POLLINT 1000, DET.LED T"},
      // The keyword as written, detector index and all.
      {"DET1.CON.POLLINT DET.CON.POLL", "DET1.CON.POLLINT 1000, DET.CON.POLL F"},
      {"DET.LED DET.LED", "DET.LED T, DET.LED T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(List(c.request), c.answer);
  }
}

TEST_F(StatusServer, TheFirstFailingKeywordStopsTheRequestAndIsNamed) {
  // DET.LED and DET.STATE are both valid, so the text shows that neither the pair answered before
  // the failure nor the one after it reaches the caller.
  EXPECT_EQ(List("DET.LED NO.SUCH.KEY DET.STATE"), "<-1: failed to retrieve NO.SUCH.KEY - parameter is not defined>");
  EXPECT_EQ(List("DET2.NO.SUCH"), "<-1: failed to retrieve DET2.NO.SUCH - parameter is not defined>");
  std::string out;
  // StatusParam adds the "failed to retrieve" prefix to the dispatcher's message. StatusParam_
  // gives the message without it, as Param shows in the other tests.
  EXPECT_EQ(srv.StatusParam("DET3.NO.SUCH", out), -1);
  EXPECT_STREQ(srv.ErrMsg(), "failed to retrieve DET3.NO.SUCH - parameter is not defined");
}

TEST_F(StatusServer, RequestBoundsAreRefusedWithTheOffendingValue) {
  std::string many;
  // Each round adds 8 characters including the blank, so cutting 8 from the end below removes
  // exactly one keyword and leaves 512.
  for (int i = 0; i < 513; ++i) many += "DET.LED ";
  EXPECT_EQ(List(many), "<-1: too many keywords in status request (513, at most 512)>");

  // 512 keywords are still one request.
  const std::string answer = List(many.substr(0, many.size() - 8));
  // 512 pairs of 9 characters and 511 separators of 2 make 4608 + 1022 = 5630, so the default
  // reply size must hold at least that much.
  EXPECT_EQ(answer.size(), 512 * std::string("DET.LED T").size() + 511 * 2);

  const std::string longKey = "DET." + std::string(60, 'K');  // 64 characters
  // The message shows the first 63 characters of the name, "DET." and 59 K, and then the dots. The
  // valid DET.LED in front does not rescue the request.
  EXPECT_EQ(List("DET.LED " + longKey),
            "<-1: parameter name is too long - DET." + std::string(59, 'K') + "... (64 characters, at most 63)>");
  // 63 characters are a keyword like any other.
  EXPECT_EQ(List(longKey.substr(0, 63)),
            "<-1: failed to retrieve " + longKey.substr(0, 63) + " - parameter is not defined>");

  // Through the vector form the same bounds hold.
  zynbReply reply(zyndcsSRV::kReplySize);
  EXPECT_EQ(srv.StatusList(std::vector<std::string>(513, "DET.LED"), reply), -1);
  EXPECT_EQ(srv.StatusList(std::vector<std::string>{longKey}, reply), -1);
  std::string out;
  EXPECT_EQ(srv.StatusParam(longKey.c_str(), out), -1);
  // This refusal comes without the "failed to retrieve" prefix, so StatusParam and StatusParam_
  // report the same text here.
  EXPECT_STREQ(srv.ErrMsg(), "parameter name is too long");
  EXPECT_EQ(srv.StatusParam_(longKey.c_str(), out), -1);
  EXPECT_STREQ(srv.ErrMsg(), "parameter name is too long");
}

TEST_F(StatusServer, AnAnswerLargerThanTheReplyBufferIsRefusedNotCut) {
  // "DET.LED T" is 9 bytes, every further pair 11: six pairs fill 64 bytes.
  const std::string six = "DET.LED DET.LED DET.LED DET.LED DET.LED DET.LED";
  // 9 + 5 * 11 = 64: an answer that fills the buffer exactly is accepted, so no byte of the
  // capacity is kept back for a terminator.
  EXPECT_EQ(List(six, 64).size(), 64u);
  // The error names the keyword whose pair no longer fits, although the six before it were
  // answered.
  EXPECT_EQ(List(six + " DET.STATE", 64),
            "<-1: failed to retrieve DET.STATE - status answer exceeds the reply buffer (64 bytes)>");

  // A value beyond its bound is refused as well.
  ASSERT_NE(srv.ParamList()->Add("P.LONG", std::string(896, 'v')), nullptr);
  // The bound counts the value as it is sent, quotes included: 896 characters and 2 quotes make
  // 898. The 893 set next give exactly 895 and pass.
  EXPECT_EQ(List("P.LONG"), "<-1: failed to retrieve P.LONG - value is too long (898 characters, at most 895)>");
  ASSERT_EQ(srv.ParamList()->Set("P.LONG", std::string(893, 'v')), 0);
  EXPECT_EQ(List("P.LONG").size(), std::string("P.LONG ").size() + 895);
}

// ---- run-time parameters come first ----

TEST_F(StatusServer, RunTimeParametersWinOverEveryOtherSource) {
  // The unit is accepted but does not show up in the answer, which is just "X 5".
  ASSERT_EQ(srv.ParamDefine("X", "5", "ms"), 0) << srv.ErrMsg();
  ASSERT_NE(srv.ParamList()->Add("P.TEXT", "a b"), nullptr);
  // Names a server keyword, a family and the dictionary answer otherwise.
  ASSERT_NE(srv.ParamList()->Add("DET.CON.POLLINT", 7), nullptr);
  ASSERT_NE(srv.ParamList()->Add("DET.DEV.BOARDS", 3), nullptr);
  ASSERT_NE(srv.ParamList()->Add("DET.TEST.KNOWN", 4), nullptr);
  // DET1.CON.POLLINT finds the parameter added as DET.CON.POLLINT, so the detector index is
  // ignored for the search while the reply keeps the keyword as written. Without the parameter the
  // server would answer 1000, and DET.TEST.KNOWN its dictionary default of 17.
  EXPECT_EQ(List("X P.TEXT DET1.CON.POLLINT DET.DEV.BOARDS DET.TEST.KNOWN"),
            "X 5, P.TEXT \"a b\", DET1.CON.POLLINT 7, DET.DEV.BOARDS 3, DET.TEST.KNOWN 4");
  std::string out;
  ASSERT_EQ(srv.StatusParam("DET1.CON.POLLINT", out), 0);
  EXPECT_EQ(out, "7");

  // The dispatcher itself does not answer them: its callers do.
  EXPECT_EQ(Param("X"), "<-1: parameter is not defined>");
}

// ---- the server's exact keywords ----

TEST_F(StatusServer, ServerKeywordsAnswerInTheirValueForms) {
  struct Case {
    const char* key;
    std::string value;
  };
  // Strings are quoted even when empty, logicals are T or F, and numbers stand bare. Some settings
  // answer under two keywords with different words, such as "single" and "FITS-Single" for the
  // format.
  const std::vector<Case> cases{
      {"DET.STATE", "\"" + srv.StateName() + "\""},
      {"DET.SUBSTATE", "\"" + srv.SubStateName() + "\""},
      {"DET.MACRO", "\"\""},
      {"DET.PID", std::to_string(getpid())},
      {"DET.CON.EVTPORT", std::to_string(srv.SrvEvtPort())},
      {"DET.CON.INSTANCE", "\"" + instance + "\""},
      {"DET.CON.AUTOSTRT", "F"},
      {"DET.CON.AUTONLIN", "F"},
      {"DET.SOFW.BASE", "\"Revision 1.6.0\""},
      {"DET.SOFW.STATLOG", "T"},
      {"DET.LED", "T"},
      {"DET.RTD.DB", "F"},
      {"DET.EXP.STATUS", "\"inactive\""},
      {"DET.EXP.DRVNAME", "\"\""},
      {"DET.EXP.ID", "0"},
      {"DET.EXP.REV", "1"},
      {"DET.EXP.NFILE", "0"},
      {"DET.EXP.RTIME", "0.0"},
      {"DET.EXP.SECURE", "T"},
      {"DET.EXP.CKFRAM", "T"},
      {"DET.WIN.STRX", "1"},
      {"dcs.expo.win_start_y", "1"},
      {"DET.WIN.NX", "0"},
      {"DET.FRAM.FILENAME", "\"zyn\""},
      {"data_product.base_name", "\"zyn\""},
      {"DET.FRAM.MULTFILE", "F"},
      {"DET.FRAM.NAMING", "\"request\""},
      {"data_product.naming_scheme", "\"Explicit\""},
      {"DET.FRAM.FORMAT", "\"single\""},
      {"data_product.format", "\"FITS-Single\""},
      {"ORIGIN", "\"OXU-MORVEDA\""},
      {"DET.OPMODE", "\"NORMAL\""},
      {"DET.CON.POLL", "F"},
      {"DET.CON.POLLINT", "1000"},
      {"DET.SEQ.BREAK", "F"},
      {"DET.SEQ.BREAKTMO", "10"},
      {"DET.SEQ.RESTART", "T"},
      {"DET.NUMDEV", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Param would mark a stored value with <-3>, so a plain match also shows that the server
    // itself answered and no stored default stepped in.
    EXPECT_EQ(Param(c.key), c.value);
  }
  // Names and counts of the running process.
  EXPECT_EQ(Param("DET.SYSCFG"), "\"empty.cfg\"");
  // Position 0 is the opening quote, so a slash at position 1 means that the path is absolute.
  EXPECT_EQ(Param("DET.CFGPATH").find('/'), 1u);
  // Standard input, output and error alone account for 3, and a started server must hold more. A
  // quoted or empty answer would make stoi throw and fail the test.
  EXPECT_GT(std::stoi(Param("DET.FDCNT")), 3);
}

TEST_F(StatusServer, SettingsReadBackAsTheyWereSet) {
  // Uses input spellings that differ from the answers: "automatic" is read back as "auto-id" or
  // "Automatic", depending on the keyword, and "fits-mef" as "extension".
  ASSERT_EQ(SetupReply("DET.FRAM.MULTFILE T DET.FRAM.NAMING automatic DET.FRAM.FORMAT fits-mef DET.EXP.ID 4711 "
                  "DET.CON.POLLINT 250 DET.SEQ.BREAK T DET.MERGE.ARG \"-x 1\" DET.TEST \"a test\" "
                  "DET.SUBFRM3.STRX 5 DET.SUBFRM3.NX 64 DET.FRAM.ORIGIN here DET.EXP.TIME 12"),
            "OK");
  EXPECT_EQ(List("DET.FRAM.MULTFILE DET.FRAM.NAMING data_product.naming_scheme DET.FRAM.FORMAT DET.EXP.ID"),
            "DET.FRAM.MULTFILE T, DET.FRAM.NAMING \"auto-id\", data_product.naming_scheme \"Automatic\", "
            "DET.FRAM.FORMAT \"extension\", DET.EXP.ID 4711");
  EXPECT_EQ(List("DET.CON.POLLINT DET.SEQ.BREAK DET.MERGE.ARG DET.TEST DET.FRAM.ORIGIN DET.EXP.TIME"),
            "DET.CON.POLLINT 250, DET.SEQ.BREAK T, DET.MERGE.ARG \"-x 1\", DET.TEST \"a test\", "
            "DET.FRAM.ORIGIN \"here\", DET.EXP.TIME 12");
  // Only STRX and NX were set. The other two still answer 0, so setting one axis of a sub-frame
  // leaves the other as it was.
  EXPECT_EQ(List("DET.SUBFRM3.STRX DET.SUBFRM3.STRY DET.SUBFRM3.NX DET.SUBFRM3.NY"),
            "DET.SUBFRM3.STRX 5, DET.SUBFRM3.STRY 0, DET.SUBFRM3.NX 64, DET.SUBFRM3.NY 0");
}

TEST(StatusProfiles, ExposureIdAndFormatFollowTheProfile) {
  struct Case {
    const char* profile;
    const char* id;
    const char* answer;
  };
  // With KWO an empty id becomes 0 and a given id stays unquoted. With QOR the id is quoted in
  // both cases, the format uses the longer spelling, and the exposure status is empty instead of
  // "inactive".
  const std::vector<Case> cases{
      {"KWO", "", "DET.EXP.ID 0, DET.FRAM.FORMAT \"single\", DET.EXP.STATUS \"inactive\""},
      {"KWO", "r7", "DET.EXP.ID r7, DET.FRAM.FORMAT \"single\", DET.EXP.STATUS \"inactive\""},
      {"QOR", "", "DET.EXP.ID \"\", DET.FRAM.FORMAT \"FITS-Single\", DET.EXP.STATUS \"\""},
      {"QOR", "r7", "DET.EXP.ID \"r7\", DET.FRAM.FORMAT \"FITS-Single\", DET.EXP.STATUS \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " <" + c.id + ">");
    RecordingServer srv;  // never started: no instance name, no controller
    srv.Profile(c.profile);
    srv.Exposure().expId = c.id;
    zynbReply reply(zyndcsSRV::kReplySize);
    ASSERT_EQ(srv.StatusList("DET.EXP.ID DET.FRAM.FORMAT DET.EXP.STATUS", reply), 0) << srv.ErrMsg();
    EXPECT_EQ(reply.Text(), c.answer);
    std::string out;
    // A missing instance name is not an error: the answer is an empty quoted string.
    ASSERT_EQ(srv.StatusParam_("DET.CON.INSTANCE", out), 0);
    EXPECT_EQ(out, "\"\"");
  }
}

TEST_F(StatusServer, ServicePortsByTheirIndex) {
  const std::string main = std::to_string(srv.SrvCmdPort());
  EXPECT_EQ(Param("DET.CON.SRVPORT"), main);
  // No index and index 1 both mean the command port. Higher indices count the extra ports, and one
  // without a port gives 0, not an error.
  EXPECT_EQ(Param("DET.CON.SRVPORT1"), main);
  EXPECT_EQ(Param("DET.CON.SRVPORT2"), "0");   // no extra port
  EXPECT_EQ(Param("DET.CON.SRVPORT99"), "0");
  EXPECT_EQ(Param("DET.CON.SRVPORT.X"), main);  // any key that begins with it
  // The check for empty components comes before the prefix rule, so a double dot is refused
  // although the key begins with DET.CON.SRVPORT.
  EXPECT_EQ(Param("DET.CON.SRVPORT..X"), "<-1: invalid keyword - empty component in <DET.CON.SRVPORT..X>>");
}

TEST(StatusPorts, ExtraPortsAreAnsweredFromIndexTwoOn) {
  zyndcs_test::ServerEnv env;
  RecordingServer srv;
  // Both ports are requested as 0, so no fixed number can be expected. The test can only ask for a
  // real port that differs from the command port.
  ASSERT_TRUE(StartServer(srv, {"-port", "0", "+port", "0"}));
  std::string out;
  ASSERT_EQ(srv.StatusParam_("DET.CON.SRVPORT2", out), 0) << srv.ErrMsg();
  EXPECT_GT(std::stoi(out), 0);
  EXPECT_NE(out, std::to_string(srv.SrvCmdPort()));
  ASSERT_EQ(srv.StatusParam_("DET.CON.SRVPORT3", out), 0);
  EXPECT_EQ(out, "0");
}

// ---- the detector configuration ----

TEST_F(StatusServer, DetectorConfigurationAndReadModes) {
  const std::string det = (dir.Path() / "two.det").string();
  std::ofstream(det) << "DET.NAME \"Two modes\"\nDET.ID T-2\nDET.CHIPS 1\nDET.OUTPUTS 2\n"
                        "DET.READ1.NAME fast\nDET.READ2.NAME slow\nDET.READ.DEFAULT 2\n";
  ASSERT_EQ(srv.DetCfg(det.c_str()), 0) << srv.ErrMsg();
  // The configuration is answered by its file name without the directory. DET.ID was written
  // without quotes but is a string, so it comes back quoted.
  EXPECT_EQ(List("DET.DETCFG DET.NAME DET.ID DET.CHIPS DET.OUTPUTS"),
            "DET.DETCFG \"two.det\", DET.NAME \"Two modes\", DET.ID \"T-2\", DET.CHIPS 1, DET.OUTPUTS 2");
  // The list joins id:name entries with bars. DET.READ.DEFAULT 2 makes the second mode the current
  // one, without any further selection.
  EXPECT_EQ(List("DET.READ.AVAIL DET.READ.CURNAME DET.READ.CURID"),
            "DET.READ.AVAIL \"1:fast|2:slow\", DET.READ.CURNAME \"slow\", DET.READ.CURID 2");
  // No acquisition module: no frame definitions, no cube time stamps.
  EXPECT_EQ(List("DET.READ.FRAMES data_product.cube_timestamps"),
            "DET.READ.FRAMES \"\", data_product.cube_timestamps F");
}

TEST_F(StatusServer, ReadModeListLongerThan510CharactersIsRefused) {
  // Modes 1 to 9 need 22 characters each and modes 10 to 32 need 24. With 31 bars that makes 198 +
  // 552 + 31 = 781.
  std::string text;
  // 32 modes of "|id:" plus 20 characters each: well beyond 510.
  for (int id = 1; id <= 32; ++id) text += "DET.READ" + std::to_string(id) + ".NAME mode" + std::string(15, 'x') + std::to_string(id) + "\n";
  text += "DET.READ.DEFAULT 1\n";
  const std::string det = (dir.Path() / "many.det").string();
  std::ofstream(det) << text;
  // Loading so many modes succeeds. The limit applies only when the list is asked for.
  ASSERT_EQ(srv.DetCfg(det.c_str()), 0) << srv.ErrMsg();
  EXPECT_EQ(Param("DET.READ.AVAIL"), "<-1: read-mode list is too long>");
}

// ---- groups the server answers for a family prefix ----

TEST_F(StatusServer, DictionaryIdentification) {
  const std::vector<zynbDIC::Loaded>& loaded = srv.Dictionary().Dictionaries();
  ASSERT_GE(loaded.size(), 1u);
  const zynbDIC::Loaded& last = loaded.back();
  const std::string ident = last.id.empty() ? last.name : last.name + "-" + last.id;
  // Dictionary indices count from 1 in load order, so the list size is the index of the last one.
  const std::string n = std::to_string(loaded.size());
  EXPECT_EQ(Param("DET.DID" + n), "\"" + ident + "\"");
  EXPECT_EQ(Param("OCS.DET.DICT" + n), "\"" + ident + "\"");
  // An index past the end gives an empty string, not an error.
  EXPECT_EQ(Param("DET.DID" + std::to_string(loaded.size() + 1)), "\"\"");
  // Without index: the server dictionary, found by its registered name.
  std::string server = "\"\"";
  // The expected value stays empty when no dictionary of that name is loaded, so the test holds in
  // both cases. If several match, the last one counts.
  for (const zynbDIC::Loaded& dic : loaded)
    if (dic.name == "OXU-KWO-DIC.ZYNDCS") server = "\"" + (dic.id.empty() ? dic.name : dic.name + "-" + dic.id) + "\"";
  EXPECT_EQ(Param("DET.DID"), server);
  EXPECT_EQ(Param("OCS.DET.DICT"), server);
  // Other keys of the prefix go on to the fallbacks.
  EXPECT_EQ(Param("DET.DID.X"), "<-1: parameter is not defined>");
}

TEST_F(StatusServer, SubFramesNeedAnIndexFromOneTo32) {
  // A missing index is out of range here, unlike DET.MERGE and DET.CON.SRVPORT, which answer
  // without one.
  EXPECT_EQ(Param("DET.SUBFRM.NX"), "<-1: DET.SUBFRMi index out of range>");
  EXPECT_EQ(Param("DET.SUBFRM33.NX"), "<-1: DET.SUBFRMi index out of range>");
  EXPECT_EQ(Param("DET.SUBFRM32.STRX"), "0");  // not set: start -1, answered from 1
  EXPECT_EQ(Param("DET.SUBFRM32.NY"), "0");
  EXPECT_EQ(Param("DET.SUBFRM1.OTHER"), "<-1: parameter is not defined>");
}

TEST_F(StatusServer, MergerSettings) {
  ASSERT_EQ(SetupReply("DET.MERGE.DISPLAY T DET.MERGE.CHUNK 16"), "OK");
  // VERIFY and ARG were not set and show their defaults. The index in DET.MERGE2 is accepted and
  // does not stop the answer.
  EXPECT_EQ(List("DET.MERGE.DISPLAY DET.MERGE2.VERIFY DET.MERGE.CHUNK DET.MERGE.ARG"),
            "DET.MERGE.DISPLAY T, DET.MERGE2.VERIFY T, DET.MERGE.CHUNK 16, DET.MERGE.ARG \"\"");
  EXPECT_EQ(Param("DET.MERGE.STATUS"), "<-1: resources not available>");
  EXPECT_EQ(Param("DET.MERGE.OTHER"), "<-1: parameter is not defined>");

  RecordingServer bare;  // no controller
  std::string out;
  EXPECT_EQ(bare.StatusParam_("DET.MERGE.DISPLAY", out), -1);
  EXPECT_STREQ(bare.ErrMsg(), "no controller instance");
}

// ---- fallbacks ----

TEST_F(StatusServer, FrameTypesOneTo32) {
  // This is the live configuration, so changes show in the next request. The array counts from 0
  // and the keywords from 1: frame[1] is DET.FRAM2.
  zyndcs_syscfg_t& cfg = srv.SysCfg();
  // -1 ends the module list and is not answered: {2, 3, -1} gives "2,3", and a list holding only
  // -1 gives an empty string.
  cfg.frame[1].acq = {2, 3, -1};
  cfg.frame[2].acq = {-1};
  cfg.frame[4].name = "FIVE";
  cfg.frame[4].param = "DET.FIVE";
  cfg.frame[32].name = "LATE";  // number 33: beyond what STATUS answers
  struct Case {
    const char* key;
    const char* value;
  };
  // A frame type answers under its number and under its param name as prefix, so DET.FIVE.EXPORT
  // and DET.FRAM5.WIN.STRY reach the same entry.
  const std::vector<Case> cases{
      {"DET.FRAM1.NAME", "\"DIT\""},
      {"DET.FRAM1.PARAM", "\"DET.FRAM1\""},
      {"DET.FRAM1.ACQ", "\"0\""},
      {"DET.FRAM2.ACQ", "\"2,3\""},
      {"DET.FRAM3.ACQ", "\"\""},
      {"DET.FRAM5.NAME", "\"FIVE\""},
      {"DET.FRAM5.PARAM", "\"DET.FIVE\""},
      // No acquisition module defines the frames: flags F, counters 0,
      // starts 1, sizes 0; both spellings of the keyword answer.
      {"DET.FRAM1.GEN", "F"},
      {"DET.FRAM1.STORE", "F"},
      {"DET.FRAM1.EXPCNT", "0"},
      {"DET.FRAM1.BREAK", "0"},
      {"DET.FRAM1.WIN.STRX", "1"},
      {"DET.FRAM1.WIN.NY", "0"},
      {"DET.FIVE.EXPORT", "F"},
      {"DET.FRAM5.WIN.STRY", "1"},
      {"DET.FRAM33.NAME", "<-1: parameter is not defined>"},
      {"DET.FRAM1.OTHER", "<-1: parameter is not defined>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Param(c.key), c.value);
  }
}

TEST_F(StatusServer, ConfiguredRegisters) {
  zyndcs_syscfg_t& cfg = srv.SysCfg();
  zyndcs_reg_cfg_t& writeOnly = cfg.reg[0];
  writeOnly.name = "DET.REG.WO";
  writeOnly.address = 0x40;
  writeOnly.value = "0x17";
  writeOnly.access = zyndcs_reg_cfg_t::kWrite;
  zyndcs_reg_cfg_t& readable = cfg.reg[1];
  readable.name = "DET.REG.FLAG";
  readable.address = 0x44;
  // The index counts from 0 but the message from 1, so 3 is reported as device 4.
  readable.devIdx = 3;  // no such interface on an empty system
  zyndcs_reg_cfg_t& noAddress = cfg.reg[2];
  noAddress.name = "DET.REG.NONE";
  noAddress.value = "1";
  noAddress.access = zyndcs_reg_cfg_t::kWrite;

  // A write-only register answers its configured text without touching hardware. The third one has
  // a value too but no address, and so counts as undefined.
  EXPECT_EQ(Param("DET.REG.WO"), "0x17");
  EXPECT_EQ(Param("DET.REG.FLAG"), "<-1: no interface device 4 for register DET.REG.FLAG>");
  EXPECT_EQ(Param("DET.REG.NONE"), "<-1: parameter is not defined>");
}

// An interface whose registers all read one word, or fail.
class WordIfc : public zynbIFC {
 public:
  using zynbIFC::ReadAddr;
  // Every requested word gets the same value, so the tests do not depend on how many are read. The
  // address is recorded before the failure check and so is known for failed reads too. The using
  // declaration above keeps other base overloads visible, which this override would hide.
  int ReadAddr(zynb_route_t, int addr, int* data, int count, int* result) override {
    lastAddr = addr;
    if (result != nullptr) *result = 0;
    if (fail) return SetErr("link is down");
    for (int i = 0; i < count; ++i) data[i] = word;
    return 0;
  }
  int word = 0;
  int lastAddr = -1;
  bool fail = false;
};

// A server on the test's controller that leaves the signal handlers alone.
class CtrlServer : public zyndcsSRV {
 public:
  using zyndcsSRV::zyndcsSRV;
  ~CtrlServer() override { VerboseLevel(0); }
  void InstallSignalHandlers() override {}
};

// A server (not started) on a controller with one scripted interface and
// the test dictionary.
class RegisterRead : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    const std::string dic = (dir.Path() / "status.did").string();
    std::ofstream(dic) << kStatusServerTestDic;
    // The options are only parsed and the server is not started, so the interface added next is
    // the only one on the controller.
    ASSERT_EQ(zyndcs_test::ParseWords(srv, {"-ld", dic, "-cfg", zyndcs_test::EmptySystemCfg()}), 0) << srv.ErrMsg();
    ASSERT_EQ(ctrl.AddDev(&ifc), 0) << ctrl.ErrMsg();
  }
  // Register `name` at 0x80 with mask 0x0ff0 on the interface.
  void Register(const std::string& name) {
    zyndcs_reg_cfg_t& reg = srv.SysCfg().reg[5];
    // Clears the slot first, so that nothing from the previous case remains in it.
    reg = zyndcs_reg_cfg_t{};
    reg.name = name;
    reg.address = 0x80;
    // The value is the word masked and then shifted right by 4: 0x12345 & 0x0ff0 = 0x0340, which
    // becomes 0x34.
    reg.mask = 0x0ff0;
    reg.shift = 4;
  }
  std::string Read(const std::string& key) {
    std::string out;
    // Only 0 counts as a value here, so a register answered from stored data with -3 would fail
    // the comparison.
    return srv.StatusParam_(key.c_str(), out) == 0 ? out : "<-1: " + std::string(srv.ErrMsg()) + ">";
  }

  // The controller holds a pointer to ifc and the server one to ctrl. This order destroys the
  // server first and the interface after its users.
  TempDir dir;
  WordIfc ifc;
  zyndcsCTRL ctrl;
  CtrlServer srv{&ctrl};
};

TEST_F(RegisterRead, MaskShiftAndTheDictionarysForm) {
  struct Case {
    const char* key;
    int word;
    const char* value;
  };
  // The dictionary type picks the form, and without an entry it is hexadecimal with 8 digits. For
  // DET.REG.COUNT, 0x120 shifted by 4 is 0x12, which is 18 and prints as 0018 with %04d.
  const std::vector<Case> cases{
      {"DET.REG.UNKNOWN", 0x12345, "0x00000034"},  // no dictionary entry
      {"DET.REG.FLAG", 0x0000f00f, "F"},           // logical: the masked bits are 0
      {"DET.REG.FLAG", 0x00000010, "T"},
      {"DET.REG.COUNT", 0x00000120, "0018"},       // integer with its format
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Register(c.key);
    ifc.word = c.word;
    EXPECT_EQ(Read(c.key), c.value);
    EXPECT_EQ(ifc.lastAddr, 0x80);
  }
  // DET.REG.COUNT is still configured from the last case, so only the interface changes. Its error
  // text must come through unaltered.
  ifc.fail = true;
  EXPECT_EQ(Read("DET.REG.COUNT"), "<-1: link is down>");
}

TEST_F(StatusServer, HeaderListAndDictionaryAnswerStoredValues) {
  EXPECT_EQ(Param("DET.TEST.KNOWN"), "<-3> 17");
  EXPECT_EQ(Param("DET.TEST.LABEL"), "<-3> \"none\"");
  ASSERT_EQ(SetupReply("DET.TEST.KNOWN 21"), "OK");  // no device takes it: header keyword list
  EXPECT_EQ(Param("DET.TEST.KNOWN"), "<-3> 21");
  // StatusList takes the dispatcher's -3 as success and drops the mark, so stored values look like
  // live ones in a reply.
  EXPECT_EQ(List("DET.TEST.KNOWN DET.TEST.LABEL"), "DET.TEST.KNOWN 21, DET.TEST.LABEL \"none\"");
  std::string out;
  EXPECT_EQ(srv.ParamLookup("DET.TEST.KNOWN", out, 0), 2);
  EXPECT_EQ(out, "21");
}

// ---- the application hook ----

class HookServer : public RecordingServer {
 public:
  // Returning 1 claims the key and 0 passes it on to the server. DET.STATE is a key the server
  // could answer itself, which is what proves that the hook is asked first.
  int LookupCB(const char* key, std::string& out) override {
    if (std::string(key) != "DET.STATE" && std::string(key) != "APP.VALUE") return 0;
    out = "hooked";
    return 1;
  }
};

TEST(StatusHook, TheApplicationIsAskedFirst) {
  HookServer srv;
  zynbReply reply(zyndcsSRV::kReplySize);
  ASSERT_EQ(srv.StatusList("DET.STATE APP.VALUE DET.CON.POLLINT", reply), 0) << srv.ErrMsg();
  // The hook's text is sent as it stands. The server adds no quotes, so an application that wants
  // a quoted string must supply them.
  EXPECT_EQ(reply.Text(), "DET.STATE hooked, APP.VALUE hooked, DET.CON.POLLINT 1000");
}

// ---- the command ----

TEST_F(StatusServer, StatusCommand) {
  auto result = RunLine(srv, "status");
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(result.reply, srv.StateName());

  ASSERT_EQ(RunLine(srv, "define X 5 ms").reply, "OK");
  result = RunLine(srv, "status X DET.CON.POLLINT");
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(result.reply, "X 5, DET.CON.POLLINT 1000");

  // X is valid and comes first, yet the reply holds only the error, as with StatusList.
  result = RunLine(srv, "status X NO.SUCH");
  EXPECT_EQ(result.result, -1);
  EXPECT_EQ(result.reply, "failed to retrieve NO.SUCH - parameter is not defined");

  result = RunLine(srv, "help status");
  EXPECT_NE(result.reply.find("status [<name1> <name2> ...]"), std::string::npos) << result.reply;
  EXPECT_NE(result.reply.find("Get parameter status."), std::string::npos) << result.reply;
}

}  // namespace

// ---- acquisition modules ----

namespace {

// A server whose acquisition module 1 runs the simulated acquisition
// process once the system is online.
class StatusAcq : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    const std::string cfg = (dir.Path() / "acq.cfg").string();
    std::ofstream(cfg) << "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n";
    ASSERT_TRUE(StartServer(srv, {"-cfg", cfg}));
    ASSERT_EQ(srv.NumAcq(), 1);
  }
  std::string List(const std::string& text) {
    zynbReply reply(zyndcsSRV::kReplySize);
    if (srv.StatusList(text.c_str(), reply) != 0) return "<-1: " + std::string(srv.ErrMsg()) + ">";
    return reply.Text();
  }

  zyndcs_test::ServerEnv env;
  TempDir dir;
  RecordingServer srv;
};

TEST_F(StatusAcq, FrameDefinitionsOfTheLaunchedProcess) {
  // Not launched: no definitions are listed.
  EXPECT_EQ(List("DET.READ.FRAMES"), "DET.READ.FRAMES \"\"");
  // The process is launched by going online, so the definitions can be read only after this
  // command.
  ASSERT_EQ(RunLine(srv, "online").reply, "OK");
  zyndcsACQ* acq = srv.Acq(0);
  ASSERT_NE(acq, nullptr);
  std::vector<zyndcs_framedef_t> defs;
  ASSERT_GT(acq->FrameDef(defs), 0) << acq->ErrMsg();

  const std::string answer = List("DET.READ.FRAMES");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(answer.rfind("DET.READ.FRAMES \"1:", 0), 0u) << answer;
  const zyndcs_framedef_t& first = defs.front();
  // One entry reads: name, gen, store and break count, then the window in brackets as start x,
  // start y, nx, ny. The flags appear here as numbers, not as T or F.
  EXPECT_NE(answer.find(first.name + " " + std::to_string(first.gen) + " " + std::to_string(first.store) + " " +
                        std::to_string(first.breakCount) + " [" + std::to_string(first.startX) + " " +
                        std::to_string(first.startY) + " " + std::to_string(first.nx) + " " +
                        std::to_string(first.ny) + "]"),
            std::string::npos)
      << answer;
  // Bars stand only between entries, so three definitions give two.
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '|'), static_cast<long>(defs.size()) - 1) << answer;

  // The frame-type fallback folds the module's definition of that name.
  zyndcs_frame_cfg_t& type = srv.SysCfg().frame[7];
  type.name = first.name;
  type.param = "DET.TYPE8";
  type.acq = {1, -1};
  // The pointer leads into the module's own definition, so the edits below are what the next
  // request sees.
  zyndcs_framedef_t* def = acq->Frame(first.name.c_str());
  ASSERT_NE(def, nullptr);
  def->store = 1;
  def->breakCount = 3;
  def->startX = 5;
  def->nx = 40;
  // Without a module these keywords would answer F, 0, 1 and 0. The values set above differ from
  // all four, so a match proves that they come from the definition.
  EXPECT_EQ(List("DET.FRAM8.STORE DET.TYPE8.BREAK DET.FRAM8.WIN.STRX DET.FRAM8.WIN.NX"),
            "DET.FRAM8.STORE T, DET.TYPE8.BREAK 3, DET.FRAM8.WIN.STRX 5, DET.FRAM8.WIN.NX 40");
  // A list naming the module twice agrees with itself; a module that does
  // not exist adds nothing.
  type.acq = {1, 1, 4, -1};
  EXPECT_EQ(List("DET.FRAM8.WIN.STRX DET.FRAM8.BREAK"), "DET.FRAM8.WIN.STRX 5, DET.FRAM8.BREAK 3");
  EXPECT_EQ(RunLine(srv, "off").reply, "OK");
}

}  // namespace
