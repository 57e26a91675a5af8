// The command table: the words the server registers, in registration order,
// with their handlers, flags, synopsis and help.
#include "zyn/core/zyndcsSRV.h"

namespace {

using Handler = int (zyndcsSRV::*)(zynb_cmd_handle_t&, zynbReply&);

// Tells InstallCommands_ which rows to leave out; it is not handed to AddCmd.
enum Profiles { kAll, kQorOnly };

// One registration: all fields but the last go to AddCmd unchanged. The texts are string literals,
// so the pointers stay valid for the life of the program.
struct CommandRow {
  const char* word;
  // A pointer to member, so it needs a server object to be called on. Two words may share a
  // handler, as "Exit" and "exit" do.
  Handler handler;
  int flags;
  const char* synopsis;
  const char* help;
  Profiles profiles;
};

// Words marked kQorOnly are registered only with the QOR profile, ahead of
// the others; "Start" and "start" are distinct words.
const CommandRow kCommands[] = {
    {"Exit", &zyndcsSRV::ExecExit_, 1, "Exit", "Exit the DCS application.", kQorOnly},
    {"catlog", &zyndcsSRV::ExecCatLog_, 0, "catlog [clr]",
     "Show logged messages or clear log (when <clr> is given).", kAll},
    {"open", &zyndcsSRV::ExecOpen_, 0, "open <port[:protocol]>",
     "Open command service port - optionally with specific protocol.", kAll},
    {"close", &zyndcsSRV::ExecClose_, 0, "close <port>", "Shutdown command service.", kAll},
    {"evtport", &zyndcsSRV::ExecEvtPort_, 0, "evtport", "Returns the event port number.", kAll},
    {"ping", &zyndcsSRV::ExecPing_, 0, "ping [-dev <idx>]", "Ping the DCS application plus optionally the given device.",
     kAll},
    {"nop", &zyndcsSRV::ExecNop_, 0, "nop [milliseconds]",
     "No operation, but the request-reply service will be suspended for the given\nnumber of milliseconds.", kAll},
    {"version", &zyndcsSRV::ExecVersion_, 0, "version", "Retrieve DCS version.", kAll},
    {"login", &zyndcsSRV::ExecLogin_, 0, "login [name] <password>", "Login to trusted mode.", kAll},
    {"logout", &zyndcsSRV::ExecLogout_, 0, "logout", "Logout from trusted mode.", kAll},
    {"lock", &zyndcsSRV::ExecLock_, 0, "lock", "Lock system.", kAll},
    {"unlock", &zyndcsSRV::ExecUnlock_, 0, "unlock", "Unlock system.", kAll},
    {"exit", &zyndcsSRV::ExecExit_, 1, "exit", "Exit the DCS application.", kAll},
    {"state", &zyndcsSRV::ExecState_, 1, "state", "Query application state.", kAll},
    {"help", &zyndcsSRV::ExecHelp_, 0, "help [<command>|all]",
     "Show the command words, or the synopsis and help of one command (all: of every\ncommand).", kAll},
    {"info", &zyndcsSRV::ExecInfo_, 0, "info", "Get application information - lifetime, number of exposures, ...",
     kAll},
    {"lasterr", &zyndcsSRV::ExecLastErr_, 1, "lasterr", "Show last error state message.", kAll},
};

}  // namespace

// Registers the table from top to bottom, so the row order is the registration order. The profile
// must be set beforehand: IsQOR() is asked only while the rows are walked, and a later change of
// profile adds or removes no word here.
int zyndcsSRV::InstallCommands_() {
  Verbose("zyndcsSRV: installing system commands\n");
  for (const CommandRow& row : kCommands) {
    // With QOR all 17 rows are registered, "Exit" first; otherwise that row is skipped and 16
    // remain, beginning with "catlog".
    if (row.profiles == kQorOnly && !IsQOR()) continue;
    // Only -1 counts as failure. It stops the walk at once, and this method does not take back the
    // words registered before it.
    if (AddCmd(row.word, row.handler, row.flags, row.synopsis, row.help) == -1) return -1;
  }
  return 0;
}
