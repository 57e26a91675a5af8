// The server's alarm system: the base library's alarm store, with every
// issued, cancelled and acknowledged alarm written to the server's log
// through its service interface.
//
// Alarms are raised by constructing a zynbALARM on the system and withdrawn
// by deleting it (zynbALARM.h); the command "ack" acknowledges one by number.
// Modules that raise alarms by name through zyndcsALARM_SINK (the clock/bias
// boards) get Sink(): it keeps one alarm object per raised alarm and deletes
// it when the module cancels.
//
// Log lines (the service's Logger; nothing without a service):
//   Issue   "ALARM(<name>)-<number>: <text> (<value text>)\n" (at most 511
//           characters): to the verbose output (Logger 1) while the verbose
//           level is above 0, always to the log (Logger 2), whatever the
//           log level.
//   Cancel  "ALARM(<name>)-<number>: cancelled\n"
//   Ack     "ALARM(<name>)-<number>: acknowledged\n"
//           (at most 63 characters): to the verbose output while the
//           verbose level is above 0 and to the log while the log level is
//           above 0; only for a stored alarm.
// Cancel and Ack remove the alarm from the store in every case and return
// the result of the removal (0, or -1 when none was stored).
//
// Threads: every operation may be called from any thread (the store has its
// own lock; Logger takes the server's verbose lock). The levels are plain
// copies that the server's main-loop thread sets.
//
// Ownership: the service is only pointed to; it is forgotten before the
// system's own alarms are deleted in the destructor, so destruction logs
// nothing.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zyn/core/zyndcsALARM_SINK.h"
#include "zynb/zynbALARM.h"

class zyndcsACQ_SERVICE;

class zyndcsALARM_SYS : public zynbALARM_SYS {
 public:
  static constexpr size_t kMaxIssueLine = 511;
  static constexpr size_t kMaxShortLine = 63;

  explicit zyndcsALARM_SYS(zyndcsACQ_SERVICE* service = nullptr);
  ~zyndcsALARM_SYS() override;

  unsigned long Issue(zynbALARM* alarm) override;
  int Cancel(unsigned long id) override;
  int Ack(unsigned long id) override;

  // Where the log lines go; null: nowhere.
  void Service(zyndcsACQ_SERVICE* service) { service_ = service; }
  zyndcsACQ_SERVICE* Service() const { return service_; }
  // Copies of the server's levels.
  void VerboseLevel(int level) { verboseLevel_ = level; }
  void LogLevel(int level) { logLevel_ = level; }
  int VerboseLevel() const { return verboseLevel_; }
  int LogLevel() const { return logLevel_; }
  // The number the last issued alarm got (0 before the first).
  unsigned long Counter() const { return counter_.load(); }

  // The system as the clock/bias boards see it.
  zyndcsALARM_SINK& Sink() { return sink_; }

 private:
  // Raises and withdraws alarms by name for modules that do not hold alarm
  // objects themselves.
  class NamedAlarms : public zyndcsALARM_SINK {
   public:
    explicit NamedAlarms(zyndcsALARM_SYS& system) : system_(system) {}
    unsigned long Issue(const std::string& name, int code, const std::string& message) override;
    void Cancel(unsigned long id) override;
    // Deletes every alarm raised here (they are withdrawn).
    void Clear();

   private:
    zyndcsALARM_SYS& system_;
    std::mutex mutex_;
    std::map<unsigned long, std::unique_ptr<zynbALARM>> alarms_;
  };

  // The cancel and acknowledge lines; `what` is "cancelled" or
  // "acknowledged".
  void Say_(unsigned long id, const std::string& name, const char* what);

  zyndcsACQ_SERVICE* service_ = nullptr;
  int verboseLevel_ = 0;
  int logLevel_ = 0;
  std::atomic<unsigned long> counter_{0};
  NamedAlarms sink_{*this};
};
