// The event port: what a new client receives first, and the lines the server
// publishes when its state, sub-state or logging levels change.
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

void zyndcsSRV::DbLock() { dbSem_->Lock(); }

void zyndcsSRV::DbUnlock() { dbSem_->Unlock(); }

int zyndcsSRV::DbConfigure() {
  Verbose("zyndcsSRV: configuring database\n");
  return 0;
}

// Attribute values of configured modules are pushed here once the status
// database holds them; the server itself publishes its changes at once.
int zyndcsSRV::DbUpdate_() { return 0; }

int zyndcsSRV::NewEventConnection(int fd) {
  DbLock();
  const std::string lines = zynbFmt("SrvName0 %s\n", procName_.c_str()) +
                            zynbFmt("SYS_version %s\n", version_.c_str()) +
                            zynbFmt("SYS_state %s\n", stateName_.c_str()) +
                            zynbFmt("SYS_subState %s\n", subStateName_.c_str()) +
                            zynbFmt("SYS_verboseLevel %d\n", verboseLevel_) +
                            zynbFmt("SYS_logLevel %d\n", logLevel_) + zynbFmt("SYS_xterm %d\n", xterm_);
  TcpWrite(fd, lines.data(), lines.size());
  DbUnlock();
  return 0;
}

void zyndcsSRV::PublishState() {
  DbLock();
  Broadcast(zynbStrCut("SYS_state " + stateName_, 62) + "\n");
  DbUnlock();
}

void zyndcsSRV::PublishSubState() {
  DbLock();
  Broadcast(zynbStrCut("SYS_subState " + subStateName_, 62) + "\n");
  DbUnlock();
}

void zyndcsSRV::PublishLogPars() {
  DbLock();
  Broadcast(zynbFmt("SYS_verboseLevel %d\nSYS_logLevel %d\nSYS_xterm %d\n", verboseLevel_, logLevel_, xterm_));
  DbUnlock();
}
