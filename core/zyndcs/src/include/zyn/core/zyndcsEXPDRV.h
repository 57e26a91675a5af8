// The exposure-driver base class: a sequence of exposures that the server
// runs without a client in the loop.
//
// A driver states before each exposure which setup parameters change
// (`nextSetup`), sees every frame an acquisition module delivers (Process),
// may complete the FITS header of every file (MergeFits) and reports its
// progress as text on its feedback channel (FeedBack). Factories
// (zyndcsFACTORY) make drivers; the server holds at most one installed
// driver and drives it.
//
// The order of calls a driver sees:
//  1. its factory's Make builds it (this constructor, then the derived
//     class's own initialisation, which leaves `ready` 1 or sets it to 0
//     with its error text);
//  2. the server installs it: `name`, `service`, `serverParams`, the verbose
//     and log levels, the terminal flag and `cfgDir` are set;
//  3. Configure(list) any number of times while no sequence runs,
//     CfgStatus(list) at any time;
//  4. a sequence: Exec() at the start and after every exposure, Process for
//     every frame and MergeFits for every file in between;
//  5. Exit(status) once when the sequence ends; then 3 to 5 may repeat;
//  6. destruction when the driver is closed or replaced.
//
// Threads: Process runs on the acquisition receiver threads and MergeFits
// on the thread completing a file, both under the server's exposure lock;
// everything else runs on the server's main-loop thread. Feedback comes
// from both, so one lock guards the channel: a write, its flush and the
// close after a failed write never overlap another thread's write.
//
// Driver modules are compiled against this declaration: the order of the
// members and of the virtual operations below is the module interface.
// Add members only at the end.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "zyn/core/zyndcsTrust.h"
#include "zyn/core/zyndcs_finfo_t.h"
#include "zynb/zynbFB.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbPARAM.h"

class zyndcsACQ_SERVICE;

class zyndcsEXPDRV : public zynbOBJ {
 public:
  static constexpr size_t kMaxName = 63;

  // The end marks the server writes to the channel when a sequence ends,
  // and the mark it writes when one starts.
  static constexpr const char* kInitMark = "\n<INIT!>\n";
  static constexpr const char* kSuccessMark = "\n<SUCCESS!>\n";
  static constexpr const char* kFailureMark = "\n<FAILURE!>\n";
  static constexpr const char* kAbortedMark = "\n<ABORTED!>\n";

  // Copies the feedback record; the monitor setting (null stream, owned)
  // opens the debug stream (zynbDebugOpen) as the channel. Leaves `ready` 1.
  explicit zyndcsEXPDRV(const zynb_fb_t& fb);
  // Closes an owned feedback stream.
  ~zyndcsEXPDRV() override;
  zyndcsEXPDRV(const zyndcsEXPDRV&) = delete;
  zyndcsEXPDRV& operator=(const zyndcsEXPDRV&) = delete;

  // ---- overridable operations (the defaults of the base class) ----
  // Writes `text` to the channel unchanged and flushes it, except while the
  // verbose level is above 0 and the channel is standard output. A channel
  // on a descriptor (standard output or error, the debug monitor, a socket)
  // takes the text at once or loses it when its reader is behind, never
  // waiting. A failed write or flush (a reader that is gone) closes an
  // owned stream and drops the channel. Texts other than the three end
  // marks also go to the verbose output as "zyndcsEXPDRV: <text>".
  virtual void SendFeedBack(const char* text);
  // Takes the driver's configuration keywords: 0 accepted, else refused
  // with ErrMsg(). Accepts everything.
  virtual int Configure(zynbPARAM_LIST* list);
  // Whether configuration keyword `key` with `value` names a file: true
  // with the road it takes (kRead, kWrite) and `path`, where the driver
  // reads or writes it; the server asks the trust rule (zyndcsTrust.h)
  // before Configure sees a client's name. A value that names no file
  // ("none") is no file. The base class names none.
  virtual bool FileKey(const std::string& key, const std::string& value, zyndcsRoad& road, std::string& path) const;
  // One received frame: -1 and -4 make the caller report ErrMsg(); other
  // results pass through. Returns 0.
  virtual int Process(void* frame, zyndcs_finfo_t* finfo);
  // Completes the header of a file: results as for Process. Returns 0 and
  // leaves the header alone.
  virtual int MergeFits(zynbFITS* header);
  // One step of the sequence; sets `step` (above 0: another exposure
  // follows, 0: complete, below 0: failed). 0 step done, -1 failure, other
  // non-zero results carry ErrMsg(). Leaves `step` 0: the sequence ends at
  // once without an exposure.
  virtual int Exec();
  // The sequence ended: 0 completed, 1 aborted, -1 failed. Nothing.
  virtual void Exit(int status);
  // Adds the driver's configuration keywords to `list`. Adds nothing.
  virtual void CfgStatus(zynbPARAM_LIST* list);

  // Empties `list`, then CfgStatus(list).
  void GetCfg(zynbPARAM_LIST* list);
  // Formats a text and hands it to SendFeedBack.
  void FeedBack(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // What a driver's Exit reports of how its sequence ended: `step` becomes
  // -1 after a failure, else 0 (status as for Exit); an abort sends
  // "aborted!", a failure "failure!" and then ErrMsg() when there is one.
  void ReportEnd(int status);
  // Verbose output at level 0 (shown whenever the verbose level is above 0).
  using zynbOBJ::Verbose;
  void Verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ---- members the server and the driver share ----
  std::string name;                // set at installation: the factory's name (kMaxName)
  int step = 0;                    // sequence step, written by Exec
  int acqMask = 0;                 // acquisition modules of the sequence (0 = all)
  int expCount = 0;                // exposures started after the sequence's first
  zynbPARAM_LIST nextSetup;        // setup the server applies before the next exposure
  zynbPARAM_LIST* serverParams = nullptr;  // the server's setup list (null until installed)
  zynbFITS header;                 // cards appended to every exposure header
  int ready = 0;                   // 1 when the driver was built successfully
  int delayMs = 0;                 // pause before the next exposure
  int active = 0;                  // 1 while a sequence runs
  zynb_fb_t feedBack;              // the feedback channel
  int alwaysProcess = 0;           // Process/MergeFits also outside a sequence
  zyndcsACQ_SERVICE* service = nullptr;  // the server, for parameter look-ups
  std::string cfgDir;              // configuration directory
  // The files of the configuration (FileKey): the data directory, beneath
  // which a file that lies there is reached (zynbDataFile.h), and 1 when
  // the client that gave the configuration in force was not logged in: its
  // files never replace or extend an existing file, they take the next
  // free version of their name. Set by the server before Configure.
  std::string dataDir;
  int newFilesOnly = 0;
  // The server's own: 1 from its start of an exposure for this sequence
  // until it took that exposure's end, which is taken once however many
  // events report it.
  int exposing = 0;

 private:
  std::mutex feedBackLock_;  // guards feedBack (write, flush, close)
};
