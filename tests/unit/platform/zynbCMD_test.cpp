// The command list (registration, execution with login and lock checks,
// help), the component-id parser of the handle, and the login / lock
// sessions of the command server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zynb/zynbCMD_LIST.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbStr.h"

namespace {

// ---------------------------------------------------------------------------
// zynb_cmd_handle_t::Id

TEST(CmdHandleId, TakesOptionAndNumberOffTheArguments) {
  struct Case {
    std::string args;
    const char* option;
    int id;
    std::string argsAfter;
  };
  // The result is -2 when the option is not the first word or no number follows it, and the
  // arguments then stay untouched. It is -1 when a number follows that is no component id, and
  // that word is still taken off. What is left ends at the first newline.
  const std::vector<Case> cases = {
      {"-dev 2 foo bar", "-dev", 2, "foo bar"},
      {"  -dev\t7", "-dev", 7, ""},
      {"-dev 0 x", "-dev", 0, "x"},
      {"-dev +4 y", "-dev", 4, "y"},
      {"-dev -3 x", "-dev", -1, "x"},
      // The number is the whole word: "2foo" is none, and "foo" no argument.
      {"-dev 2foo", "-dev", -1, ""},
      {"-dev 2.5 x", "-dev", -1, "x"},
      {"-dev 5   line1\nline2", "-dev", 5, "line1"},
      {"-dev 99999999999 x", "-dev", -1, "x"},
      {"-dev2", "-dev", -2, "-dev2"},
      {"-dev x", "-dev", -2, "-dev x"},
      {"-dev", "-dev", -2, "-dev"},
      {"-dev - 3", "-dev", -2, "-dev - 3"},
      {"-device 2", "-dev", -2, "-device 2"},
      {"foo -dev 2", "-dev", -2, "foo -dev 2"},
      {"-id 3 rest", "-dev", -2, "-id 3 rest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("args \"" + c.args + "\", option " + c.option);
    zynb_cmd_handle_t handle;
    handle.args = c.args;
    EXPECT_EQ(handle.Id(c.option), c.id);
    EXPECT_EQ(handle.args, c.argsAfter);
    // Index and option are recorded even when the option was not found, so after a miss `index`
    // holds -2.
    EXPECT_EQ(handle.index, c.id);
    EXPECT_EQ(handle.option, c.option);
  }
}

TEST(CmdHandleId, IdIndexHoldsANumberNoIntHoldsBeyondEveryCount) {
  struct Case {
    std::string args;
    int id;       // Id: a component id, -1 for any number that is not one
    int idIndex;  // IdIndex: the same, but zynbIndexBeyond outside int
    std::string refusal;  // zynbIndexWordFits of the option's word
  };
  // The large values are chosen to expose a cut to 32 bits: 4294967297 is 2^32 + 1 and -4294967295
  // is -2^32 + 1, and both would turn into 1, a plausible module. 9223372036854775808 is 2^63, one
  // more than a signed 64-bit number holds.
  const std::vector<Case> cases = {
      {"-module 2 stop", 2, 2, ""},
      {"-module -3 stop", -1, -1, ""},
      {"-module 2147483647 stop", INT_MAX, INT_MAX, ""},
      {"-module 4294967297 stop", -1, zynbIndexBeyond, ""},
      {"-module -4294967295 stop", -1, zynbIndexBeyond, ""},
      {"-module 9223372036854775808 stop", -1, zynbIndexBeyond, ""},
      {"-module 123456789012345678901234567890 stop", -1, zynbIndexBeyond, ""},
      // A word that is no number is named, not taken for an index beyond
      // the counts: module 1 or 2 may well exist.
      {"-module 1e3 stop", -1, zynbIndexBeyond, "invalid value 1e3 for the module"},
      {"-module 2x stop", -1, zynbIndexBeyond, "invalid value 2x for the module"},
      {"-module +1.0 stop", -1, zynbIndexBeyond, "invalid value +1.0 for the module"},
      {"stop", -2, -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("args \"" + c.args + "\"");
    // Id and IdIndex each get a handle of their own, because the first call takes the option off
    // the arguments and caches its result.
    zynb_cmd_handle_t byId;
    byId.args = c.args;
    EXPECT_EQ(byId.Id("-module"), c.id);
    zynb_cmd_handle_t byIndex;
    byIndex.args = c.args;
    EXPECT_EQ(byIndex.IdIndex("-module"), c.idIndex);
    // Apart from "not found", the number word is consumed whatever its value, so a bad index never
    // ends up as part of the command's own arguments.
    EXPECT_EQ(byIndex.args, c.id == -2 ? c.args : "stop");
    zynbReply reply;
    // The word check is separate from the range: a whole number too large for int passes it with
    // no reply, while 1e3 or 2x is refused by name. With no option found there is no word to
    // refuse.
    EXPECT_EQ(zynbIndexWordFits(byIndex.word, "the module", reply), c.refusal.empty());
    if (!c.refusal.empty()) {
      EXPECT_EQ(reply.Text(), c.refusal);
    }
    // The cached answer is the same on a second call.
    EXPECT_EQ(byIndex.IdIndex("-module"), c.idIndex);
    // Both methods share one cache, and Id still turns a cached zynbIndexBeyond into its own -1.
    EXPECT_EQ(byIndex.Id("-module"), c.id);
  }
}

TEST(CmdHandleId, CutsTheRestAtTheArgumentBound) {
  zynb_cmd_handle_t handle;
  handle.args = "-id 1 " + std::string(2000, 'a');
  EXPECT_EQ(handle.Id("-id"), 1);
  // The bound applies to what remains after the option and its number; the six characters of "-id
  // 1 " do not count against it.
  EXPECT_EQ(handle.args, std::string(zynb_cmd_handle_t::kMaxArgs, 'a'));
}

TEST(CmdHandleId, CachesTheValueForTheSameOption) {
  zynb_cmd_handle_t handle;
  // The option stands here twice so that a second parse would show: it would return 5 and leave
  // the arguments empty.
  handle.args = "-dev 2 -dev 5";
  EXPECT_EQ(handle.Id("-dev"), 2);
  // The cached value is returned; the arguments are not parsed again.
  EXPECT_EQ(handle.Id("-dev"), 2);
  EXPECT_EQ(handle.args, "-dev 5");

  // Another option replaces the cache ...
  handle.args = "-id 9";
  // A miss replaces the cached option too, so the 2 found for -dev is gone after this call.
  EXPECT_EQ(handle.Id("-board"), -2);
  EXPECT_EQ(handle.option, "-board");
  // ... and "not found" is not a cached value: the next call looks again.
  EXPECT_EQ(handle.Id("-id"), 9);
  EXPECT_EQ(handle.args, "");
}

TEST(CmdHandleId, LeavesTheCacheAloneWithoutArgumentsOrForAnOverlongOption) {
  zynb_cmd_handle_t handle;
  handle.args = "-id 4 x";
  ASSERT_EQ(handle.Id("-id"), 4);

  handle.args = "";
  // With empty arguments Id returns before it touches the cache, so the answer for -id survives.
  // This differs from a miss in arguments that hold text, which overwrites option and index.
  EXPECT_EQ(handle.Id("-dev"), -2);
  EXPECT_EQ(handle.option, "-id");
  EXPECT_EQ(handle.index, 4);

  // The dash makes this one character longer than kMaxOption. Such an option is refused without a
  // search, although the arguments do begin with it and a number.
  const std::string longOption = "-" + std::string(zynb_cmd_handle_t::kMaxOption, 'o');
  handle.args = longOption + " 3 x";
  EXPECT_EQ(handle.Id(longOption), -2);
  EXPECT_EQ(handle.args, longOption + " 3 x");
  EXPECT_EQ(handle.option, "-id");

  // An option of exactly the bound is still looked for.
  const std::string maxOption(zynb_cmd_handle_t::kMaxOption, 'o');
  handle.args = maxOption + " 3 x";
  EXPECT_EQ(handle.Id(maxOption), 3);
  EXPECT_EQ(handle.args, "x");
}

// ---------------------------------------------------------------------------
// zynbCMD_LIST

class CmdListTest : public ::testing::Test {
 protected:
  zynbCMD_SRV srv_;
  // Refers into the server, so srv_ must stay declared before it: members are initialized in the
  // order of their declaration.
  zynbCMD_LIST& list_ = *srv_.CmdList();
  zynbReply reply_;
  std::vector<std::string> calls_;

  // A handler that records its word and answers "<word> done".
  zynbCmdHandler Recorder(const std::string& word) {
    // The word is copied but the fixture is captured by pointer, so a recorder may run only while
    // the fixture lives. That holds for srv_, which is a member of it, and for lists local to a
    // test.
    return [this, word](zynb_cmd_handle_t&, zynbReply& reply) {
      calls_.push_back(word);
      reply.Append(word + " done");
      return 0;
    };
  }

  void AddWord(const std::string& word, int flags = 0, const std::string& synopsis = "",
               const std::string& help = "") {
    std::string error;
    // A fatal assertion in a helper leaves the helper alone, not the test. After a refused word
    // the test goes on and fails again where it uses that word.
    ASSERT_EQ(list_.Add(word, Recorder(word), flags, synopsis.empty() ? word : synopsis, help,
                        nullptr, &error),
              0)
        << error;
  }

  // Runs `word` on behalf of `client`.
  int Run(const std::string& word, int client = 5) {
    // Login and lock are looked up for the session's client, so the session has to be set before
    // Execute. Setting fd in the handle does not select the client.
    srv_.Session(client);
    zynb_cmd_handle_t handle;
    handle.fd = client;
    return list_.Execute(word, handle, reply_);
  }
};

TEST_F(CmdListTest, AddRefusesBadWords) {
  AddWord("start");
  const zynbCmdHandler handler = Recorder("x");
  struct Case {
    std::string word;
    zynbCmdHandler handler;
  };
  // One case for each ground of refusal: no word, a blank or a tab inside, 64 characters where 63
  // is the most, a word already taken, and an empty handler.
  const std::vector<Case> cases = {
      {"", handler},
      {"two words", handler},
      {"tab\tword", handler},
      {std::string(64, 'w'), handler},
      {"start", handler},
      {"nohandler", zynbCmdHandler()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("word \"" + c.word + "\"");
    std::string error;
    EXPECT_EQ(list_.Add(c.word, c.handler, 0, "syn", "help", nullptr, &error), -1);
    EXPECT_FALSE(error.empty());
  }
  // A refused Add leaves nothing behind: the first "start" is still the one entry.
  EXPECT_EQ(list_.Count(), 1u);

  std::string error;
  EXPECT_EQ(list_.Add("start", handler, 0, "", "", nullptr, &error), -1);
  EXPECT_EQ(error, "command <start> is already defined");
  EXPECT_EQ(list_.Add(std::string(63, 'w'), handler, 0, "", "", nullptr, &error), 0);
}

TEST_F(CmdListTest, WordsAreCaseSensitive) {
  AddWord("Start");
  AddWord("start");
  EXPECT_EQ(list_.Count(), 2u);
  EXPECT_EQ(Run("start"), 0);
  EXPECT_EQ(Run("Start"), 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "Start"}));
  EXPECT_EQ(Run("START"), -1);
  // An unknown word is answered by Execute itself, in the reply, and no handler runs.
  EXPECT_EQ(reply_, "invalid command - START is not defined");
  EXPECT_FALSE(list_.Defined("START"));
}

TEST_F(CmdListTest, DefinedFindDeleteAndStatus) {
  EXPECT_EQ(list_.Status(), 0);
  AddWord("start", ZYNB_CMD_RESTORE, "start [-id <n>]");
  AddWord("stop");
  // Status tells whether the list holds any word and is not a count: it is 1 with two words and
  // goes back to 0 when the last one is deleted.
  EXPECT_EQ(list_.Status(), 1);
  ASSERT_NE(list_.Find("start"), nullptr);
  EXPECT_EQ(list_.Find("start")->synopsis, "start [-id <n>]");
  EXPECT_EQ(list_.Find("start")->flags, ZYNB_CMD_RESTORE);

  EXPECT_EQ(list_.Delete("start"), 0);
  EXPECT_FALSE(list_.Defined("start"));
  EXPECT_EQ(list_.Find("start"), nullptr);
  EXPECT_EQ(list_.Delete("start"), -1);
  // The remaining word still reaches its own handler after the removal.
  EXPECT_EQ(Run("stop"), 0);
  EXPECT_EQ(calls_, std::vector<std::string>{"stop"});
  EXPECT_EQ(list_.Delete("stop"), 0);
  EXPECT_EQ(list_.Status(), 0);
}

TEST_F(CmdListTest, ExecuteCopiesFlagsSetsRestoreAndClearsTheReply) {
  int seenFlags = 0;
  int seenRestore = -1;
  // Returns 7, a value Execute has no use for itself, to show that the handler's result is passed
  // through unchanged.
  auto observer = [&](zynb_cmd_handle_t& handle, zynbReply& reply) {
    seenFlags = handle.flags;
    seenRestore = handle.restore;
    reply.Append("seen");
    return 7;
  };
  std::string error;
  ASSERT_EQ(list_.Add("setup", observer, ZYNB_CMD_RESTORE, "", "", nullptr, &error), 0);
  ASSERT_EQ(list_.Add("status", observer, 0, "", "", nullptr, &error), 0);

  zynb_cmd_handle_t handle;
  handle.flags = ZYNB_CMD_EXTERNAL;
  reply_.Set("stale text");
  EXPECT_EQ(list_.Execute("setup", handle, reply_), 7);
  // The word's flags are added to those the caller set in the handle, so the handler can tell
  // where the command came from as well as what kind it is.
  EXPECT_EQ(seenFlags, ZYNB_CMD_EXTERNAL | ZYNB_CMD_RESTORE);
  EXPECT_EQ(seenRestore, ZYNB_CMD_RESTORE);
  EXPECT_EQ(handle.restore, ZYNB_CMD_RESTORE);
  EXPECT_EQ(reply_, "seen");

  zynb_cmd_handle_t plain;
  // A value left over in the handle must not count: Execute sets restore from the word's flags,
  // here to 0.
  plain.restore = 1;
  EXPECT_EQ(list_.Execute("status", plain, reply_), 7);
  EXPECT_EQ(seenFlags, 0);
  EXPECT_EQ(seenRestore, 0);
}

TEST_F(CmdListTest, HandlerMayDeleteItsOwnWord) {
  std::string error;
  ASSERT_EQ(list_.Add("once",
                      [this](zynb_cmd_handle_t&, zynbReply& reply) {
                        // This removes the entry whose handler is running at that moment. Execute
                        // therefore has to keep the callable alive until it returns and must not
                        // use the entry afterwards.
                        list_.Delete("once");
                        reply.Set("gone");
                        return 0;
                      },
                      0, "", "", nullptr, &error),
            0);
  EXPECT_EQ(Run("once"), 0);
  EXPECT_EQ(reply_, "gone");
  EXPECT_FALSE(list_.Defined("once"));
}

TEST_F(CmdListTest, TrustedWordNeedsLogin) {
  // LogIn's password handling is covered below; here only the session state matters.
  AddWord("reset", ZYNB_CMD_TRUSTED | ZYNB_CMD_RESTORE);
  srv_.Session(5);
  zynb_cmd_handle_t handle;
  EXPECT_EQ(list_.Execute("reset", handle, reply_), -1);
  EXPECT_EQ(reply_, "permission denied - reset requires login");
  // The login check comes before restore is set, so a refused command does not look like one that
  // ran with the restore flag.
  EXPECT_EQ(handle.restore, 0);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CmdListTest, NoOwnerMeansNoLoginOrLockChecks) {
  // Without an owner there is no session to ask, so a trusted word runs at once. The flags still
  // reach the handle as usual.
  zynbCMD_LIST bare(nullptr);
  std::string error;
  ASSERT_EQ(bare.Add("reset", Recorder("reset"), ZYNB_CMD_TRUSTED | ZYNB_CMD_RESTORE, "", "",
                     nullptr, &error),
            0);
  zynb_cmd_handle_t handle;
  EXPECT_EQ(bare.Execute("reset", handle, reply_), 0);
  EXPECT_EQ(handle.restore, ZYNB_CMD_RESTORE);
  EXPECT_EQ(calls_, std::vector<std::string>{"reset"});
}

TEST_F(CmdListTest, LockRefusesRestoreWordsOfOtherClientsOnly) {
  constexpr int kA = 7;
  constexpr int kB = 8;
  AddWord("setup", ZYNB_CMD_RESTORE);
  AddWord("status");

  srv_.Session(kA);
  zynb_cmd_handle_t handle;
  // The holder of the lock is the current session's client, kA. The handle has no descriptor set
  // and does not decide it.
  srv_.Lock(handle);
  EXPECT_FALSE(srv_.LockedByOther());

  zynb_cmd_handle_t refused;
  srv_.Session(kB);
  EXPECT_TRUE(srv_.LockedByOther());
  EXPECT_EQ(list_.Execute("setup", refused, reply_), -1);
  EXPECT_EQ(reply_, "system is locked by another client");
  EXPECT_EQ(refused.restore, 0);
  // The lock concerns words with ZYNB_CMD_RESTORE, so "status" runs for the other client while
  // "setup" is refused.
  EXPECT_EQ(Run("status", kB), 0);
  EXPECT_EQ(Run("setup", kA), 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"status", "setup"}));

  // Any client may free the lock.
  srv_.Session(kB);
  srv_.Unlock(handle);
  EXPECT_EQ(Run("setup", kB), 0);
}

TEST_F(CmdListTest, HelpListsWordsInColumns) {
  reply_.Set("stale");
  EXPECT_EQ(list_.Help("", reply_), 0);
  EXPECT_EQ(reply_, "commands:\n");

  for (const char* word :
       {"status", "start", "abort", "exactly16chars__", "init", "Zeta", "a_rather_long_word"})
    AddWord(word);
  ASSERT_EQ(list_.Help("  ", reply_), 0);
  // The 31 characters are the heading with its newline (10), "status" padded to a column of 16,
  // and "start" (5). Before Sort the words appear in the order they were added.
  EXPECT_EQ(reply_.Text().substr(0, 31), "commands:\nstatus          start");

  // Sorting goes by character code, not by alphabet: the capital Z comes before the small letters,
  // and the underscore comes before b, which puts a_rather_long_word ahead of abort.
  list_.Sort();
  ASSERT_EQ(list_.Help("", reply_), 0);
  // Five words fill a row. A word of 16 or more characters has no room for padding and gets a
  // single blank, so the columns after it shift instead of running together. The last word of a
  // row is not padded.
  EXPECT_EQ(reply_,
            "commands:\n"
            "Zeta            a_rather_long_word abort           exactly16chars__ init\n"
            "start           status\n");
  // Sorting keeps every word reachable.
  EXPECT_EQ(Run("abort"), 0);
  EXPECT_EQ(Run("Zeta"), 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"abort", "Zeta"}));
}

TEST_F(CmdListTest, HelpForOneWordAllAndUnknown) {
  AddWord("start", 0, "start [-id <n>]", "starts the acquisition\nof the detector");
  AddWord("stop", 0, "stop", "stops it");

  ASSERT_EQ(list_.Help(" start ", reply_), 0);
  // Each line of the help text is indented by four blanks, not just the first, and a newline is
  // added at the end.
  EXPECT_EQ(reply_, "start [-id <n>]\n    starts the acquisition\n    of the detector\n");

  ASSERT_EQ(list_.Help("all", reply_), 0);
  // "all" uses the same layout as the help for one word, with an empty line after each entry, the
  // last one included.
  EXPECT_EQ(reply_,
            "start [-id <n>]\n    starts the acquisition\n    of the detector\n\n"
            "stop\n    stops it\n\n");

  EXPECT_EQ(list_.Help("nosuch", reply_), -1);
  EXPECT_EQ(reply_, "help - nosuch is not defined");
}

// ---------------------------------------------------------------------------
// zynbCMD_SRV login

// A temporary directory holding a password file; removed at the end.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zynb_login_XXXXXX").string();
    // mkdtemp replaces the six X in place, so the string must be writable, and it holds the real
    // directory name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "passwd").string();
    WritePasswords(
        "# operators of the test bench\n"
        "alice secret\n"
        "   bob \t hunter2   \n"
        "\n"
        "#dave letmein\n");
    srv_.AssignPassword(file_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up cannot hide the result
    // of the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void WritePasswords(const std::string& text) {
    std::ofstream out(file_, std::ios::trunc);
    out << text;
  }

  std::filesystem::path dir_;
  std::string file_;
  zynbCMD_SRV srv_;
};

TEST_F(LoginTest, MatchesNameAndPasswordOrPasswordAlone) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Two words must be a name and a password from the same line, so a name with another line's
  // password fails. A single word must be a password; a name alone fails, and so does a third
  // word. A line starting with # matches nothing, with or without the # typed.
  const std::vector<Case> cases = {
      {"alice secret", true},   {"  bob   hunter2 ", true}, {"secret", true},
      {"hunter2", true},        {"alice hunter2", false},   {"ALICE secret", false},
      {"alice Secret", false},  {"bob", false},             {"", false},
      {"alice secret x", false}, {"dave letmein", false},   {"letmein", false},
      {"#dave letmein", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("LogIn(\"") + c.text + "\")");
    // A new server for each case, because a failed login leaves an earlier one in force and would
    // make later cases look logged in.
    zynbCMD_SRV srv;
    srv.AssignPassword(file_);
    srv.Session(4);
    EXPECT_EQ(srv.LogIn(c.text) != 0, c.ok);
    EXPECT_EQ(srv.LoggedIn() != 0, c.ok);
  }
}

TEST_F(LoginTest, LoginIsPerClientAndLogOutRemovesIt) {
  srv_.Session(4);
  ASSERT_NE(srv_.LogIn("alice secret"), 0);
  EXPECT_NE(srv_.LoggedIn(), 0);
  srv_.Session(5);
  EXPECT_EQ(srv_.LoggedIn(), 0);

  srv_.Session(4);
  zynb_cmd_handle_t handle;
  // LogOut works on the current session's client, so the session has to be switched back to 4
  // first. The handle names no client.
  srv_.LogOut(handle);
  EXPECT_EQ(srv_.LoggedIn(), 0);
}

TEST_F(LoginTest, FailedLoginKeepsTheClientAsItWas) {
  srv_.Session(4);
  ASSERT_NE(srv_.LogIn("secret"), 0);
  // The result 0 speaks of this attempt alone. Whether the client may run trusted words is told by
  // LoggedIn, which keeps the earlier success.
  EXPECT_EQ(srv_.LogIn("wrong"), 0);
  EXPECT_NE(srv_.LoggedIn(), 0);

  std::filesystem::remove(file_);  // unreadable now
  EXPECT_EQ(srv_.LogIn("secret"), 0);
  EXPECT_NE(srv_.LoggedIn(), 0);
  srv_.Session(5);
  EXPECT_EQ(srv_.LogIn("secret"), 0);
  EXPECT_EQ(srv_.LoggedIn(), 0);
}

// A password file that cannot be read matches nobody and says why, naming
// the file; a wrong password leaves no such reason. A file reached through
// a link of the installation is read as the file itself.
TEST_F(LoginTest, AnUnreadablePasswordFileIsNamedWithItsReason) {
  const std::string linked = (dir_ / "linked").string();
  std::filesystem::create_symlink(file_, linked);
  const std::string fifo = (dir_ / "fifo").string();
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A login
  // that simply opened the file would hang, so the file type has to be checked.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir_ / "missing").string();
  const std::string folder = dir_.string();
  const struct {
    std::string file;
    bool ok;
    std::string failure;
  } cases[] = {
      {linked, true, ""},
      {missing, false, "password file " + missing + " cannot be read - No such file or directory"},
      {fifo, false, "password file " + fifo + " is not a regular file"},
      {folder, false, "password file " + folder + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    zynbCMD_SRV srv;
    srv.AssignPassword(c.file);
    srv.Session(4);
    EXPECT_EQ(srv.LogIn("wrong") != 0, false);
    // With a readable file the reason stays empty although the password was wrong, so an empty
    // reason does not mean that the login succeeded.
    EXPECT_EQ(srv.LogInFailure(), c.failure);
    EXPECT_EQ(srv.LogIn("alice secret") != 0, c.ok);
    // The reason depends on the file and not on the words typed: the right password gives the same
    // text as the wrong one.
    EXPECT_EQ(srv.LogInFailure(), c.failure);
  }
}

TEST_F(LoginTest, FileIsReadAtEachLoginThroughTheResolver) {
  std::vector<std::string> asked;
  srv_.AssignPassword("passwd");
  // The resolver turns the assigned name into a path in the temporary directory. The bare name
  // would otherwise be looked up in the working directory.
  srv_.PasswordResolver([&](const std::string& name) {
    asked.push_back(name);
    return (dir_ / name).string();
  });
  srv_.Session(4);
  ASSERT_NE(srv_.LogIn("bob hunter2"), 0);
  EXPECT_EQ(asked, std::vector<std::string>{"passwd"});

  WritePasswords("bob changed\n");
  srv_.Session(5);
  EXPECT_EQ(srv_.LogIn("bob hunter2"), 0);
  EXPECT_NE(srv_.LogIn("bob changed"), 0);
  // Three logins, three questions: neither the resolved path nor the file's content is kept, so
  // the changed password counts without another AssignPassword. The failed login asked as well.
  EXPECT_EQ(asked.size(), 3u);
}

TEST_F(LoginTest, TrustedWordRunsAfterLoginOnly) {
  zynbCMD_LIST& list = *srv_.CmdList();
  int runs = 0;
  std::string error;
  ASSERT_EQ(list.Add("reset",
                     [&](zynb_cmd_handle_t&, zynbReply& reply) {
                       ++runs;
                       reply.Set("OK");
                       return 0;
                     },
                     ZYNB_CMD_TRUSTED, "reset", "", nullptr, &error),
            0);
  zynbReply reply;
  zynb_cmd_handle_t handle;
  srv_.Session(4);
  EXPECT_EQ(list.Execute("reset", handle, reply), -1);
  EXPECT_EQ(reply, "permission denied - reset requires login");

  ASSERT_NE(srv_.LogIn("alice secret"), 0);
  // A new handle for each run, because Execute writes flags and restore into the one it is given.
  zynb_cmd_handle_t second;
  EXPECT_EQ(list.Execute("reset", second, reply), 0);
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(runs, 1);

  srv_.LogOut(second);
  zynb_cmd_handle_t third;
  // Permission is checked at each Execute, so the earlier successful run does not carry over once
  // the client has logged out.
  EXPECT_EQ(list.Execute("reset", third, reply), -1);
  EXPECT_EQ(runs, 1);
}

TEST_F(LoginTest, ForgetClientDropsLoginAndLockBeforeTheDescriptorIsReused) {
  constexpr int kFd = 9;
  constexpr int kOther = 10;
  zynb_cmd_handle_t handle;
  srv_.Session(kFd);
  ASSERT_NE(srv_.LogIn("alice secret"), 0);
  srv_.Lock(handle);
  srv_.Session(kOther);
  ASSERT_NE(srv_.LogIn("bob hunter2"), 0);
  ASSERT_TRUE(srv_.LockedByOther());

  // The server knows clients by descriptor number alone, and the system hands out a closed number
  // again. Without this call the next connection on 9 would inherit the login and the lock.
  srv_.ForgetClient(kFd);
  EXPECT_FALSE(srv_.LockedByOther());
  EXPECT_NE(srv_.LoggedIn(), 0);  // other clients keep their login

  // A new connection on the same descriptor starts without login or lock.
  srv_.Session(kFd);
  EXPECT_EQ(srv_.LoggedIn(), 0);
  EXPECT_FALSE(srv_.LockedByOther());
  srv_.Lock(handle);
  // The lock taken after the number came back works like any other: client 10 sees it as held by
  // someone else.
  srv_.Session(kOther);
  EXPECT_TRUE(srv_.LockedByOther());

  // Forgetting a client that holds no lock leaves the lock where it is.
  srv_.ForgetClient(kOther);
  // The session is still kOther, so this asks about the client just forgotten: its login is gone
  // while the lock of kFd stays.
  EXPECT_EQ(srv_.LoggedIn(), 0);
  // Client 11 has never logged in or locked anything, and still finds the system locked by kFd.
  srv_.Session(kOther + 1);
  EXPECT_TRUE(srv_.LockedByOther());
}

}  // namespace
