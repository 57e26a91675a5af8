// The event port: what a new client receives first, the lines the server
// publishes at once (state, sub-state, logging levels, exposure events and
// driver status, current action), the database lock, the application's
// entry points and hooks, and the exposure-topic list.
#include <array>
#include <cstdarg>
#include <new>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

#include "zyndcsSrvEvtLine.h"


// ---- lock ----

void zyndcsSRV::DbLock() {
  if (dbSem_) dbSem_->Lock();
}

void zyndcsSRV::DbUnlock() {
  if (dbSem_) dbSem_->Unlock();
}

// ---- a new event client ----

// The socket server's loop calls this: running out of memory is a result
// for this client, never an exception through the loop.
int zyndcsSRV::NewEventConnection(int fd) {
  try {
    return NewEventConnection_(fd);
  } catch (const std::bad_alloc&) {
    return SetErr("database buffer allocation failed");
  }
}

int zyndcsSRV::NewEventConnection_(int fd) {
  std::string lines;
  lines.reserve(kDbBuffer);
  int written = 0;
  {
    const DbGuard_ lock(*this);
    // One write per line; a client that is gone already makes them fail,
    // which the export below notices.
    const std::array<std::string, 10> fixed = {
        zyndcsEvtLine("SrvName0", procName_),
        zyndcsEvtLine("SYS_version", version_),
        zyndcsEvtLine("SYS_state", stateName_),
        zyndcsEvtLine("SYS_subState", subStateName_),
        zynbFmt("SYS_verboseLevel %d\n", verboseLevel_),
        zynbFmt("SYS_logLevel %d\n", logLevel_),
        zynbFmt("SYS_xterm %d\n", xterm_),
        zyndcsEvtLine("SYS_dic", dicList_),
        zyndcsEvtLine("EXP1_status", ExpStatus2String(exp_->status)),
        zyndcsEvtLine("EXP1_drvStatus", exp_->drvStatusText),
    };
    for (const std::string& line : fixed) TcpWrite(fd, line.data(), line.size());

    // The reset of the connected flags of every clock/bias module, whole,
    // in one write.
    if (dbMirror_ && numCldc_ > 0) {
      ConnectedZeroLines_(lines);
      TcpWrite(fd, lines.data(), lines.size());
    }

    db_.PoolInit();
    if (db_.Export() == 0) return SetErr("data export failed");
    written = TcpWrite(fd, db_.Pool().data(), db_.PoolSize());
  }
  if (written != 0) return -1;

  DbUpdateParam_(fd);
  DbUpdateReadModeList_(fd);
  for (int i = 0; i < NumAcq(); ++i) DbUpdateFrames_(i, fd);
  return 0;
}

// ---- immediate publishers ----

void zyndcsSRV::PublishState() {
  const std::string line = zyndcsEvtLine("SYS_state", stateName_);
  DbLock();
  Broadcast(line);
  DbUnlock();
}

void zyndcsSRV::PublishSubState() {
  const std::string line = zyndcsEvtLine("SYS_subState", subStateName_);
  DbLock();
  Broadcast(line);
  DbUnlock();
}

void zyndcsSRV::PublishLogPars() {
  const std::string lines =
      zynbFmt("SYS_verboseLevel %d\nSYS_logLevel %d\nSYS_xterm %d\n", verboseLevel_, logLevel_, xterm_);
  DbLock();
  Broadcast(lines);
  DbUnlock();
}

void zyndcsSRV::PublishExpDrvStatus() {
  const std::string text = exp_->drvStatusText;
  const std::string line = zyndcsEvtLine("EXP1_drvStatus", text);
  DbLock();
  Broadcast(line);
  DbUnlock();
  // A driver that no longer runs releases the clients waiting for it.
  if (zyndcsExpActive(exp_->drvStatus)) return;
  for (zyndcs_wait_t& slot : drvWait_) {
    if (slot.fd < 0) continue;
    Verbose(2, "zyndcsSRV: calling exp-driver wait-object (fd = %d)\n", slot.fd);
    TcpWriteAnswer(slot.fd, slot.request, text, 1);
    slot = zyndcs_wait_t{};
    Verbose(2, "zyndcsSRV: removed exp-driver wait-object\n");
  }
}

void zyndcsSRV::PublishExpEvent(int code, unsigned status, const char* newFile, int fileFlag, const char* alarm) {
  (void)code;
  (void)fileFlag;
  std::string text;
  if (newFile != nullptr && *newFile != '\0') text += zyndcsEvtLine("EXP1_newFile", newFile);
  if (status != 0) {
    // Event clients get the status name alone (the frames an ended exposure
    // lost are told by DET.EXP.STATUS and "wait"); the log tells it all.
    const std::string name = ExpStatus2String(status);
    const std::string told = status == exp_->status ? ExpStatusString() : name;
    Verbose("zyndcsSRV: exposure status = %s\n", told.c_str());
    text += zyndcsEvtLine("EXP1_status", name);
  }
  if (alarm != nullptr && *alarm != '\0') text += zyndcsEvtLine("SYS_alarm", alarm);
  if (text.empty()) return;
  DbLock();
  Broadcast(text);
  DbUnlock();
}

// The whole text is kept (no cut at a buffer size), so that a line of it
// never ends inside a value.
void zyndcsSRV::DbLog(const char* format, ...) {
  VbLock_();
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  DbLogCB(text.c_str());
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      Broadcast("SYS_currentAction " + text.substr(begin) + "\n");
      break;
    }
    Broadcast("SYS_currentAction " + text.substr(begin, end - begin) + "\n");
    begin = end + 1;
  }
  VbUnlock_();
}

// ---- application entry points and hooks ----

int zyndcsSRV::DbExport() { return db_.Export(); }

int zyndcsSRV::DbAdd(std::unique_ptr<zynbATTR> attr) {
  const std::string name = attr ? attr->Name() : std::string();
  if (db_.Add(std::move(attr)) == 0) return Err("unable to add <%s> to database", name.c_str());
  return 0;
}

int zyndcsSRV::DbConfCB() { return 0; }

int zyndcsSRV::DbUpdateCB() { return 0; }

void zyndcsSRV::DbLogCB(const char* text) { (void)text; }

void zyndcsSRV::Publish(const zyndcs_exp_topic& topic) { zyndcsPUBLISHER::Instance().Record(topic); }
