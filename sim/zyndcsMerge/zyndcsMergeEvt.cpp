// Stand-in for the merger-event relay that the server runs for its whole
// life:
//
//   zyndcsMergeEvt -port <port>[:<protocol>]
//   zyndcsMergeEvt -remove [<pid> ...]
//
// Any other word, and a port, protocol or pid that does not read, is
// refused by name before anything is made (exit status 2). With -remove it
// only lets go of the slots at its keys, as a relay does at its end, and
// exits: the watchdog runs it when the server has died, for a relay that
// died too. The pids are the relays and merge processes the server
// started: a half slot one of them left is removed as well
// (zyndcsMRGSHM::LetGo).
// Creates the four merger slots when they do not exist, or takes over the
// ones that stand there (a slot it cannot make - no key, or another
// program's object at its key - is named on standard error and left out:
// the server refuses merges on it), keeps them attached for its life and
// lets them go at its end (zyndcsMRGSHM::LetGo: removed, or left to the
// merge process still working on one), connects
// to the server's command port as a client (protocol 2 ascii or 3 ascii0;
// without a protocol the framing of the first reply tells), looks at every
// slot once and only then tells the server that it stands, "!mrgexit: 0
// <process group>": the server starts no merge before that line, so the
// first look never meets a merge whose start it would have to announce.
// The stand is its first line: the server takes relay lines only on the
// connection that stood, so what the first look found untold (an end, a
// file) is told by the next look. From then on it watches the slots every
// 100 ms and sends
//   "!mrgstat: <merger> <status> <status text>" on every status change,
//   "!mrgfile: <merger> <exposure id or -> <file>" for each announced file
//   (the file is the rest of the line, blanks and all),
//   "!mrgexit: <merger>" when a merge process has ended.
// A merge process that died without a final status (killed) is given 256
// and a message in its slot first. The end of each run is told once, and
// the slot keeps which run's end was told (noted before its line goes
// out, so that the server tells that line apart from a later run's end;
// the server notes the ends it told itself there too): a relay started in
// place of one that died tells the ends nobody told (its first look
// otherwise only learns each slot's state). An end whose slot already names
// the next merge process is left alone: the server took it from the slot
// before it started that process. Ends on SIGTERM (also one that comes while
// it starts or waits for a reply) and when the server closes the
// connection.
//
// For tests: while the file named by ZYN_MERGE_EVT_START_HOLD exists, the
// relay (its slots made) neither looks nor connects, as a relay that comes
// up late on a loaded machine; while the file named by ZYN_MERGE_EVT_HOLD
// exists, the relay that stands looks at no slot (a merge can then end
// unseen).
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zyn/core/zyndcsMrgEvt.h"
#include "zyn/core/zyndcsMrgSlotEnds.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbTcp.h"

namespace {

constexpr int kProtoUnknown = 0;
constexpr int kProtoAscii = 2;
constexpr int kProtoAscii0 = 3;
constexpr int kWatchMs = 100;
constexpr int kFailed = 256;

volatile std::sig_atomic_t stopRequested = 0;
void OnTerm(int) { stopRequested = 1; }

// A SIGTERM while the relay waits for a reply ends the wait: a server that
// stops the relay does not answer it any more. The wait looks at the stop
// now and then, since the signal may come just before it begins.
bool ReadByte(int fd, char& c) {
  for (;;) {
    if (stopRequested) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kWatchMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return false;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

// One reply: ascii "<flag><count>\n<text>", ascii0 "<flag><text>\0"; an
// unknown protocol is learnt from the first reply.
bool ReadReply(int fd, int& protocol) {
  char c = 0;
  if (!ReadByte(fd, c) || (c != '+' && c != '-')) return false;
  std::string head;
  while (ReadByte(fd, c) && c != '\0' && c != '\n') head.push_back(c);
  if (c == '\0') {
    if (protocol == kProtoUnknown) protocol = kProtoAscii0;
    return protocol == kProtoAscii0;
  }
  if (c != '\n' || protocol == kProtoAscii0) return false;
  protocol = kProtoAscii;
  const long count = std::strtol(head.c_str(), nullptr, 10);
  for (long i = 0; i < count; ++i)
    if (!ReadByte(fd, c)) return false;
  return true;
}

bool SendLine(int fd, int& protocol, const std::string& line) {
  const std::string text = line + "\n";
  std::string err;
  return zynbTcpWrite(fd, text.data(), text.size(), err) == 0 && ReadReply(fd, protocol);
}

// A process that no longer runs: gone, or a zombie its parent has not
// reaped yet.
bool Ended(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  return zynbIsZombie(pid);
}

struct Seen {
  int run = -1;
  int status = -1;
  std::string text;
  bool untoldAtFirstLook = false;  // the first look found an end nobody told
};

// Notes in slot `index` that the start of `run` has been told: its merge
// may end now.
void StartTold(int index, int run) {
  zyndcsMRGSHM slot(index);
  if (!slot.Valid() || slot.Lock_() != 0) return;
  if (slot.Run() == run && slot.StartSeen() != run) slot.SetStartSeen(run);
  slot.Unlock();
}

bool Held(const char* hold) { return hold != nullptr && *hold != '\0' && ::access(hold, F_OK) == 0; }

// What the relay knows of the slots, and one look at all of them.
struct Watcher {
  int fd;
  int& protocol;
  const std::array<bool, zyndcsMRGSHM::kSlots>& made;
  std::array<Seen, zyndcsMRGSHM::kSlots> seen;

  // The first look, before the stand: learns each slot's state and sends
  // nothing; an end nobody told and a file not yet announced are left for
  // the next look.
  void Learn() {
    for (int i = 0; i < zyndcsMRGSHM::kSlots && !stopRequested; ++i)
      if (made[static_cast<size_t>(i)]) LookAt(i, false);
  }
  // Sends what changed in each slot since the last look. False once a line
  // could not be sent (the server is gone).
  bool Look() {
    for (int i = 0; i < zyndcsMRGSHM::kSlots && !stopRequested; ++i)
      if (made[static_cast<size_t>(i)] && !LookAt(i, true)) return false;
    return true;
  }

  bool LookAt(int i, bool tell) {
    zyndcsMRGSHM slot(i);
    if (!slot.Valid() || slot.Lock_() != 0) return true;
    const int pid = slot.Pid();
    if (pid > 0 && Ended(pid)) {
      slot.SetMessage("merge process " + std::to_string(pid) + " ended without a final status");
      slot.SetStatus(kFailed, "failed");
      slot.SetPid(0);
      slot.NextRun();  // a new end even when the last one failed too
    }
    const int run = slot.Run();
    const int status = slot.Status();
    const std::string text = slot.StatusText();
    // A merge waits at its end until the relay has told it running (below),
    // as long as the relay looks.
    slot.NoteLook();
    const bool running = status >= 2 && status <= 127 && slot.Pid() > 0;
    // An end is untold while no process holds the slot (a new pid means
    // the server took the end from the slot and started the next merge).
    const bool endUntold = status > 127 && slot.Pid() <= 0 && slot.EndTold() != run;
    // Noted before its line goes out: the server, reading the slot when the
    // line comes, knows which run's end it is (a run after it may have
    // started and ended by then).
    if (tell && endUntold) slot.SetEndTold(run);
    const int fileSeq = slot.FileSeq();
    const bool newFile = tell && fileSeq != slot.FileAck();
    const std::string expId = slot.FileExpId();
    const std::string file = slot.FileName();
    if (newFile) slot.SetFileAck(fileSeq);
    slot.Unlock();

    const int merger = i + 1;
    Seen& s = seen[static_cast<size_t>(i)];
    const bool changed = run != s.run || status != s.status || text != s.text;
    s.run = run;
    s.status = status;
    s.text = text;
    if (!tell) {
      s.untoldAtFirstLook = endUntold;
      return true;
    }
    if (newFile && !SendLine(fd, protocol, zyndcsMrgFileLine(merger, expId, file))) return false;
    // The end the first look found untold is told now, while it is still
    // the slot's (a merge the server started since tells its own states).
    const bool untoldBefore = s.untoldAtFirstLook;
    s.untoldAtFirstLook = false;
    if ((changed || (endUntold && untoldBefore)) &&
        !SendLine(fd, protocol, zyndcsMrgStatLine(merger, status, text)))
      return false;
    // Told, and answered: the server has it before the merge's end.
    if (running) StartTold(i, run);
    if (endUntold && !SendLine(fd, protocol, "!mrgexit: " + std::to_string(merger))) return false;
    return true;
  }
};

// A whole decimal number (a sign allowed) with nothing behind it but `stop`.
bool Number(const char* text, char stop, long& value, const char*& end) {
  char* after = nullptr;
  errno = 0;
  value = std::strtol(text, &after, 10);
  end = after;
  return after != text && errno == 0 && *after == stop;
}

// The options: "-port <port>[:<protocol>]" (the port's sign is dropped, the
// server gives it with the sign of its protocol), or "-remove" with the
// pids of the slots' makers; "" or what is wrong with them. Nothing else is
// taken: a word the relay does not know may be a mistake whose effect it
// could not give.
std::string ReadOptions(int argc, char** argv, long& port, int& protocol, bool& remove, std::vector<int>& makers) {
  if (argc >= 2 && std::strcmp(argv[1], "-remove") == 0) {
    remove = true;
    for (int i = 2; i < argc; ++i) {
      long pid = 0;
      const char* end = nullptr;
      if (!Number(argv[i], '\0', pid, end) || pid <= 1 || pid > INT_MAX)
        return std::string("invalid process id <") + argv[i] + "> of option -remove";
      makers.push_back(static_cast<int>(pid));
    }
    return std::string();
  }
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option != "-port") return "unknown option " + option;
    if (i + 1 >= argc) return "option -port needs a value";
    const char* value = argv[++i];
    const char* end = nullptr;
    long code = kProtoUnknown;
    const bool withProtocol = std::strchr(value, ':') != nullptr;
    const bool read =
        Number(value, withProtocol ? ':' : '\0', port, end) && (!withProtocol || Number(end + 1, '\0', code, end));
    port = std::labs(port);
    protocol = static_cast<int>(code);
    if (!read || port <= 0 || port > 65535 ||
        (protocol != kProtoUnknown && protocol != kProtoAscii && protocol != kProtoAscii0))
      return std::string("invalid value <") + value + "> of option -port (port 1..65535, protocol 2 or 3)";
  }
  if (port == 0) return "option -port missing";
  return std::string();
}

// The slots this relay made or took over, attached for its life and let go
// at its end, whichever way it ends.
class KeptSlots {
 public:
  ~KeptSlots() {
    for (std::unique_ptr<zyndcsMRGSHM>& slot : slots_)
      if (slot) slot->LetGo({static_cast<int>(::getpid())});
  }
  // Makes or takes slot `index`; false (named on standard error) when it
  // cannot be had.
  bool Keep(int index) {
    std::string err;
    if (zyndcsMRGSHM::Create(index, err) != 0) {
      std::fprintf(stderr, "zyndcsMergeEvt: %s\n", err.c_str());
      return false;
    }
    auto slot = std::make_unique<zyndcsMRGSHM>(index);
    if (!slot->Valid() || slot->Lock_() != 0) {
      std::fprintf(stderr, "zyndcsMergeEvt: merger %d - %s\n", index + 1, slot->ErrText().c_str());
      return false;
    }
    // A relay keeps it now: its merge process leaves it for the server.
    slot->SetKeeper(zyndcsMRGSHM::Keeper::kRelay);
    slot->Unlock();
    slots_[static_cast<size_t>(index)] = std::move(slot);
    return true;
  }

 private:
  std::array<std::unique_ptr<zyndcsMRGSHM>, zyndcsMRGSHM::kSlots> slots_;
};

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  long port = 0;
  int protocol = kProtoUnknown;
  bool remove = false;
  std::vector<int> makers;
  if (const std::string why = ReadOptions(argc, argv, port, protocol, remove, makers); !why.empty()) {
    std::fprintf(stderr,
                 "zyndcsMergeEvt: %s\n"
                 "zyndcsMergeEvt: usage: zyndcsMergeEvt -port <port>[:<2|3>] | -remove [<pid> ...]\n",
                 why.c_str());
    return 2;
  }
  if (remove) {
    zyndcsMergeSlotsLetGo(makers);
    return 0;
  }
  struct sigaction term {};
  term.sa_handler = OnTerm;
  ::sigaction(SIGTERM, &term, nullptr);
  ::sigaction(SIGINT, &term, nullptr);

  KeptSlots kept;
  std::array<bool, zyndcsMRGSHM::kSlots> made{};
  for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) made[static_cast<size_t>(i)] = kept.Keep(i);
  // A relay that comes up late (a test holds it here).
  while (Held(std::getenv("ZYN_MERGE_EVT_START_HOLD")) && !stopRequested) ::poll(nullptr, 0, kWatchMs);
  // Stopped while it was starting: its server may be gone, and whatever
  // listens on that port now is not the server to report to.
  if (stopRequested) return 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (stopRequested) return 0;  // interrupted by the stop
    std::fprintf(stderr, "zyndcsMergeEvt: cannot connect to port %ld - %s\n", port, std::strerror(errno));
    return 1;
  }

  // The first look learns every slot's state; only then may merges start.
  // What an earlier relay left untold follows the stand.
  Watcher watcher{fd, protocol, made, {}};
  watcher.Learn();
  if (stopRequested || !SendLine(fd, protocol, zyndcsMrgStandLine(static_cast<int>(::getpgrp())))) {
    ::close(fd);
    return 0;
  }
  const char* hold = std::getenv("ZYN_MERGE_EVT_HOLD");
    while (!stopRequested) {
    if (!Held(hold) && !watcher.Look()) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWatchMs) > 0) break;  // the server never speaks first: it closed
  }
  ::close(fd);
  return 0;
}
