// The merger-event relay seen from the server: its start, stop and reset,
// and the order of a merge's start against it. The relay polls the slots
// and announces what changed since its last look; a status written before
// its first look would never be announced. So it looks at every slot
// before it tells the server that it stands ("!mrgexit: 0 <process
// group>"), and the server starts no merge before that line (MergeStart):
// queued lists stay pending, a client's "merge" is parked (its reply comes
// with the start), and the stand starts them, the queue first. A relay
// restarted after its death is the same case.
//
// Only the relay speaks as the relay: its stand names the process group of
// the relay the server started and comes on a connection that the relay
// process itself holds (the kernel's socket tables tell; a pid can be read
// off a refusal by anyone), and the connection it came on is the only
// one whose "!mrg" lines count until that relay stops, dies or loses the
// connection (the next relay stands on its own). A line from anywhere else
// - another client, the core shell, a macro - is refused with the reason
// and changes nothing: no merge starts, no file or status is announced.
//
// Where no relay can reach the server - the core shell runs in place of
// the socket-server loop (-bshell) - or none is wanted ("merge -delete"),
// merges start without a stand: nothing would ever come.
//
// Waiting is bounded by the relay's life: one that cannot be started, or
// ends before it stands and is not started again at once (the supervision
// restarts it once per merge start, zyndcsSrvChildren.cpp), fails the
// parked merges and the pending lists that waited on a free merger, with
// the reason - rather than starting them unseen, where their statuses and
// ends (and with them the next queued list's start) would reach nobody. A
// later merge start tries the relay again. "merge -delete" stops the relay
// on purpose: the queue then waits for "merge -reset", and a "merge"
// command fails at once. Main-loop thread only.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zyn/core/zyndcsMrgSlotEnds.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbSockHolder.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWatchdog.h"
#include "zyndcsMrgExec.h"

namespace {

constexpr const char* kRelayProgram = "zyndcsMergeEvt";

}  // namespace

void zyndcsSRV::MergeRelayStart_(const std::string& line) {
  relayWanted_ = true;
  relayLine_ = line;
  if (mergerPid_ > 0) return;  // one relay per server
  relayStands_ = false;
  relayFd_ = -1;
  const char* host = localHost_ ? "localhost" : nullptr;
  if (localHost_)
    Verbose("zyndcsSRV: executing <%s> on localhost\n", line.c_str());
  else
    Verbose("zyndcsSRV: executing <%s>\n", line.c_str());
  // The line names the program; it is started from where it was found.
  // The shell replaces itself with the relay: the process the server stops
  // and waits for is the relay, not a shell that could end before it, and
  // it leads the process group its stand line names.
  const std::string program = zyndcsMergeFindProgram(kRelayProgram);
  std::string quoted = "exec '";
  for (const char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const int pid = Exec(host, (quoted + line.substr(std::strlen(kRelayProgram))).c_str());
  if (pid < 1) {
    relayDown_ = "file-merger interface not launched - " + SioErrMsg();
    Verbose("zyndcsSRV: %s\n", relayDown_.c_str());
    return;
  }
  relayDown_.clear();
  mergerPid_ = pid;
  NoteSlotMaker_(pid);
  if (watchdog_) watchdog_->AddProc(localHost_ ? std::string("localhost") : hostName_, pid);
  WatchChild_(pid, ChildKind::kRelay);
}

int zyndcsSRV::MergeInit() {
  MergeRelayStart_(zynbFmt("%s -port %d:%d", kRelayProgram, SrvCmdPort(), ProtocolType()));
  if (MergeAlign() != 0) {
    Verbose("zyndcsSRV: failed to align merger with backup-file\n");
    Verbose("zyndcsSRV: %s\n", errText_.c_str());
  }
  return 0;
}

void zyndcsSRV::MergeRelayStop_() {
  relayWanted_ = false;
  relayStands_ = false;
  relayFd_ = -1;
  if (mergerPid_ <= 0) return;
  const char* host = localHost_ ? "localhost" : nullptr;
  Verbose("zyndcsSRV: shutdown file-merger interface\n");
  if (watchdog_) watchdog_->RemoveProc(host ? host : hostName_, mergerPid_);
  // The relay's process group: a relay still starting, or one that waits
  // for an answer, ends with it, so none is left to report to whatever
  // listens on the port later. Kill takes it back from the registry of
  // children first: this end is no death to report.
  Kill(host, mergerPid_);
  mergerPid_ = 0;
}

int zyndcsSRV::MergeReset(int restart) {
  MergeRelayStop_();
  // The slots go: what the relay did not tell of the merges is told from
  // them while they stand.
  MergeTellUntold_();
  Verbose("zyndcsSRV: shutdown shared memory system\n");
  mergeNotStarted_ = {};
  for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) {
    zyndcsMRGSHM slot(i);
    slot.Remove(SlotMakers_());
  }
  if (restart)
    MergeRelayStart_(zynbFmt("%s -port %d", kRelayProgram, std::abs(SrvCmdPort())));
  else
    relayDown_ = "file-merger interface stopped by merge -delete";
  if (mergerPid_ <= 0) MergeRelayLost_();
  return 0;
}

void zyndcsSRV::NoteSlotMaker_(int pid) {
  if (pid <= 0) return;
  if (slotMakers_.size() >= kMaxSlotMakers) slotMakers_.erase(slotMakers_.begin());
  slotMakers_.push_back(pid);
  if (!watchdog_ || slotsCleanupLine_.empty()) return;
  // The watchdog keeps one clean-up line for the slots: the one naming
  // the makers so far replaces the last.
  const std::string host = localHost_ ? std::string("localhost") : hostName_;
  const std::string line = zyndcsMergeSlotsCleanupLine(SlotMakers_());
  if (watchdog_->AddCmd(host, line) != 0) return;
  watchdog_->RemoveCmd(host, slotsCleanupLine_);
  slotsCleanupLine_ = line;
}

void zyndcsSRV::MergeSlotsLetGo_() {
  // After the relay's own end this finds nothing of it: its slots are gone,
  // left to a merge, or kept for the merge log, and stay so.
  zyndcsMergeSlotsLetGo(SlotMakers_());
}

std::vector<int> zyndcsSRV::SlotMakers_() const {
  // The server makes no slot, but takes their locks: a set whose last
  // operator it was is one of ours as well.
  std::vector<int> makers = slotMakers_;
  makers.push_back(static_cast<int>(::getpid()));
  return makers;
}

bool zyndcsSRV::MergeAwaitsStand_() const { return relayWanted_ && bshell_ == 0; }

std::string zyndcsSRV::RelayLineRefusal_(int fd) const {
  if (fd >= 0 && fd == relayFd_) return std::string();
  return "not the connection of the file-merger interface";
}

bool zyndcsSRV::AcceptBeyondBound(int fd) {
  if (mergerPid_ <= 0 || relayFd_ >= 0) return false;
  std::string why;
  return relayConnectionHeldBy ? relayConnectionHeldBy(fd, mergerPid_, why) : zynbPeerHeldBy(fd, mergerPid_, why);
}

std::string zyndcsSRV::MergeRelayStands_(int group, int fd) {
  // The running relay leads its process group; a stand line naming
  // another group comes from a relay stopped since, whose first look says
  // nothing about what the running one has seen - or from someone else.
  // The relay is a client of the command port: a line of standard input,
  // the core shell or a macro is none.
  if (fd < 0 || (stdinEnabled_ && fd == StdIn())) return RelayLineRefusal_(-1);
  if (group == 0) return "a stand names the process group of the file-merger interface";
  if (mergerPid_ <= 0) return "no file-merger interface runs";
  if (group != mergerPid_) {
    Verbose("zyndcsSRV: stand of file-merger interface (pid = %d) refused - the running one is pid = %d\n", group,
            mergerPid_);
    return zynbFmt("process group %d is not that of the running file-merger interface", group);
  }
  if (relayFd_ >= 0 && relayFd_ != fd) return "the file-merger interface stands on another connection";
  // The group is no secret (refusals name the relay's pid): the connection
  // must be the relay's own.
  if (relayFd_ != fd) {
    std::string why;
    const bool held = relayConnectionHeldBy ? relayConnectionHeldBy(fd, mergerPid_, why)
                                            : zynbPeerHeldBy(fd, mergerPid_, why);
    if (!held) return "not the connection of the file-merger interface (pid = " + std::to_string(mergerPid_) +
                      ") - " + why;
  }
  if (!relayStands_) Verbose("zyndcsSRV: file-merger interface (pid = %d) stands\n", mergerPid_);
  relayStands_ = true;
  relayFd_ = fd;
  if (srvSetup_.mergeAuto) MergeNext();
  std::vector<MergeParked> parked;
  parked.swap(mergeParked_);
  for (const MergeParked& p : parked) {
    const int merger = MergeStart(p.name, srvSetup_.mergeDisplay, 0, p.cleanup);
    if (merger > 0) {
      TcpWriteAnswer(p.fd, p.request, zynbFmt("%d", merger), 1);
    } else {
      Verbose("zyndcsSRV: merge of %s not started - %s\n", p.name.c_str(), errText_.c_str());
      TcpWriteAnswer(p.fd, p.request, errText_, 0);
    }
  }
  return std::string();
}

void zyndcsSRV::MergeRelayLost_() {
  std::vector<MergeParked> parked;
  parked.swap(mergeParked_);
  for (const MergeParked& p : parked) {
    Verbose("zyndcsSRV: merge of %s not started - %s\n", p.name.c_str(), relayDown_.c_str());
    TcpWriteAnswer(p.fd, p.request, relayDown_, 0);
  }
  // The pending lists fail on the mergers that are free (the relay's
  // reason); those behind a busy merger keep waiting for it.
  if (!relayWanted_ || !srvSetup_.mergeAuto) return;
  mergeRelayLost_ = true;
  MergeNext();
  mergeRelayLost_ = false;
}

int zyndcsSRV::MergePark_(int fd, const std::string& name, int cleanup) {
  // Only a command client of its own reads a reply that comes later; a
  // macro line, the core shell or standard input gets the error text.
  const int protocol = ClientProtocol(fd);
  if (fd < 0 || (protocol != ZYNB_PROTO_ASCII && protocol != ZYNB_PROTO_ASCII0)) return -1;
  if (mergeParked_.size() >= kMaxMergeParked) return SetErr("maximum number of waiting clients has been reached");
  mergeParked_.push_back(MergeParked{fd, CurrentRequest(fd), name, cleanup});
  Verbose("zyndcsSRV: merge of %s waits for file-merger interface (pid = %d)\n", name.c_str(), mergerPid_);
  return 0;
}

void zyndcsSRV::MergeForgetClient_(int fd) {
  std::erase_if(mergeParked_, [fd](const MergeParked& p) { return p.fd == fd; });
  // The relay's connection is gone: nothing it sees reaches the server any
  // more, so merges wait for the relay that stands next (the one started
  // in its place once its end is collected).
  if (fd >= 0 && fd == relayFd_) {
    relayFd_ = -1;
    relayStands_ = false;
    MergeTellUntold_();
  }
}
