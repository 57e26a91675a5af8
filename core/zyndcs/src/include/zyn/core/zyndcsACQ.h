// The acquisition proxy: the server's stand-in for one outside acquisition
// process (a program that reads frames from the detector electronics).
//
// The server makes one proxy per acquisition module of its system
// configuration and keeps it for the life of that configuration. The proxy
// launches its process through the acquisition-process interface (zynpp*),
// talks to it over the command link (requests and replies), a data link
// (frames, zyndcsACQ_DATA) and an optional error-stack link, mirrors the
// process's parameter table, drives its run state and describes the frame
// types the process offers.
//
// Status (Status(), StatusString()): 0 "idle" no process, 1 "ready"
// launched, 2 "running" acquiring, 4 "failure" the process reported an
// error-stack record, 8 "paused". Every other code reads "unknown".
//
// Results: Success() (0), or the failure of BailOut with the reason in
// ErrMsg(). The proxy keeps two error texts: one for the thread that made
// it (the server's main loop) and one for every other thread (receivers,
// log relay), so an error written by a receiver never overwrites the text a
// command is about to answer with. Every error accessor of zynbOBJ
// (ErrMsg, ErrText, ErrHeld, SetErr, ErrAt, ErrFrom, ClearErr, and so
// zynbErrFrom) picks the text of the calling thread, whether it is called
// on the proxy or through a zynbOBJ.
//
// Interface calls: every zynpp* call takes the command descriptor; a
// non-zero result goes through CheckResult_ first (an i/o error, -1, marks
// the link broken and reports the error state with code 1), then the
// operation writes its own text and fails.
//
// Threads: everything runs on the main-loop thread unless a comment says
// otherwise. The statistics lock guards `perf`, the frame counters, the setup
// identifier and the frame definitions while a launch refreshes them. The
// receiver reads the settings of its exposure from copies taken when the
// exposure starts (expHdr, expSet, expProcPath), never the main loop's.
//
// Public fields: the server reads the settings below for its STATUS
// keywords and its status database, and writes some of them from its setup
// dispatch (cont, expFlag, flush, simHs, appInl, extName, rtdCmd, connect,
// queueDump); texts keep the bounds noted (kMax*), whoever writes one cuts it.
#pragma once

#include <sys/time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsACQ_DATA.h"
#include "zyn/core/zyndcsDTT_COM.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsExpFiles.h"
#include "zyn/core/zyndcsProcReport.h"
#include "zyn/core/zyndcsSHM.h"
#include "zyn/core/zyndcs_acq_cfg_t.h"
#include "zyn/core/zyndcs_acqperf_t.h"
#include "zyn/core/zyndcs_finfo_t.h"
#include "zyn/core/zyndcs_framedef_t.h"
#include "zyn/core/zyndcs_kept_t.h"
#include "zyn/core/zyndcs_recv_t.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbIMGOP.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbSEM.h"
#include "zynb/zynbTHREAD.h"
#include "zynb/zynbTermWindow.h"
#include "zynpp/zynppTypes.h"

class zyndcsACQ_SERVICE;
class zyndcsRTD;
class zynbDIC;
class zynbPARAM;
class zynbPARAM_LIST;
class zynbWATCHDOG;
struct zyndcs_detcfg_t;
struct zyndcs_fitsplan_t;

// The bit of acquisition module `instance` (from 0) in a run-time
// parameter's acquisition mask; the mask has 32 bits and instances beyond
// wrap around.
inline uint32_t zyndcsAcqMaskBit(int instance) { return 1U << (static_cast<unsigned>(instance) % 32U); }

class zyndcsACQ : public zynbOBJ, public zynbTHREAD {
 public:
  // Status codes.
  enum : int {
    kIdle = 0,
    kReady = 1,
    kRunning = 2,
    kFailure = 4,
    kPaused = 8,
  };
  // Limits the proxy keeps (texts are cut here).
  static constexpr int kMaxDev = 12;
  static constexpr int kMaxParams = 256;
  static constexpr int kMaxFrameDefs = 32;
  static constexpr size_t kMaxName = 63;        // name, host, shmName, ...
  static constexpr size_t kMaxPath = 255;       // procCmd, paths, file names
  static constexpr size_t kMaxExtName = 79;
  static constexpr size_t kMaxProfile = 31;
  static constexpr size_t kMaxCmdLine = 2048;   // launch command line
  static constexpr size_t kMaxUserCmd = 1024;   // Cmd()
  static constexpr long kDefaultThreadStack = 8388608;
  static constexpr const char* kDefaultBurstProc = "zynppBurst";
  static constexpr int kSetupIdModulo = 1048576;  // setup ids count on modulo this
  static constexpr int kKind = 1;                 // the kind code the server's factory stamps (ModKind)

  // ---- construction (zyndcsACQ.cpp)
  // Each form sets the defaults (Init_); the forms with a list keep it as
  // the server's parameter list, the forms with a record call Configure.
  zyndcsACQ();
  explicit zyndcsACQ(const zyndcs_acq_cfg_t& cfg);
  explicit zyndcsACQ(zynbPARAM_LIST* list);
  zyndcsACQ(const zyndcs_acq_cfg_t& cfg, zynbPARAM_LIST* list);
  // Aborts the process (Abort) and releases what the proxy holds.
  ~zyndcsACQ() override;
  zyndcsACQ(const zyndcsACQ&) = delete;
  zyndcsACQ& operator=(const zyndcsACQ&) = delete;

  // Takes ports (negative ones as 0), number of data clients, mode (1 or 2,
  // else 1), "-jd" value, connect and exposure flags, sequencer index, the
  // host and device 0 when not empty, devices 1-11 always; configures the
  // data client; zeroes the statistics.
  void Configure(const zyndcs_acq_cfg_t& cfg);
  // The proxy's configuration as a record (names empty).
  void GetCfg(zyndcs_acq_cfg_t* cfg) const;
  void AttachServices(zyndcsACQ_SERVICE* services) { service = services; }
  zyndcsACQ_SERVICE* Services() const { return service; }
  void Dictionary(zynbDIC* dictionary) { dic = dictionary; }
  // Site-profile name, at most 31 characters.
  void Profile(std::string_view name);
  const std::string& Profile() const { return profile; }
  // 0 real process, 1 simulated on the configured host, 2 simulated on the
  // server's host.
  void Sim(int mode) { simMode = mode; }
  int Sim() const { return simMode; }
  // The exposure record in use (null: the proxy's own).
  void Exposure(zyndcsEXP* record);
  zyndcsEXP* Exposure() const { return exp; }

  // Module-kind code the server's selector stamps (1).
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }

  // ---- accessors
  int Status() const { return status; }
  const char* StatusString() const { return statusText.c_str(); }
  // Host the process runs on: the server's host in simulation mode 2, else
  // the configured host (refreshes actualHost).
  const std::string& Host();
  // Device name n, n clamped to 0..11.
  const std::string& Dev(int n) const;
  int Pid() const { return pid; }
  int FdCmd() const { return fdCmd; }
  int FdErr() const { return fdErr; }
  int SimTime() const { return simTime; }
  // Read under the statistics lock.
  uint64_t FramesProcessed();
  uint64_t SizeRecorded();
  // Frames of the running or last exposure that the process dropped because
  // the receiver did not take them in time (DET.ACQi.LOST).
  uint64_t FramesLost();
  void Statistics(zyndcs_acqperf_t* out);
  void ClearStatistics();
  // Frames completed by receiver n as the process reports them; 0 without
  // a process, for a failed query or n outside the reported receivers.
  unsigned DmaCnt(int n);
  // "LCU-SIM", "HW-SIM", "NORMAL" or "" (a mix of simulated and real devices).
  std::string SofwMode() const;
  // n >= 0 sets the setup identifier, n < 0 increments it modulo 1048576.
  void SetupId(int n);
  int SetupId();
  // Test errors of the receiver: 1024, 1025, 1028, 1026 arm flags 0..3.
  void SimError(int code);
  int SimErrorFlag(int i);
  // Force-unlocks the statistics lock and the background receiver's lock.
  void Release();
  zynbSEM& StatsLock() { return statsLock_; }
  // Start time of the sequencer (UTC text, 4 decimals). The main loop sets
  // it when it starts the sequencer, also while this module's receiver
  // writes it into a frame's header, so both sides hold seqStartLock_ and a
  // reader takes one whole copy.
  void SeqStartTime(const timeval& t);
  std::string SeqStartTime() const;

  // ---- error reporting
  // Reports an error state to the server (AcqError) or, without services,
  // logs "zyndcsACQ%d: error state <%s> - %s!". Codes: 1 i/o error or
  // closed command link, 4 relaunch failed, 0-3 error-stack records.
  void ErrState(const char* text, int code);
  // Called with every non-zero zynpp* result: -1 marks the link broken and
  // reports ErrState("i/o error", 1); any other result clears the mark.
  void CheckResult_(int result);

  // ---- launch (zyndcsAcqProc.cpp)
  // Launches `proc` (program and its own arguments), replacing a running
  // process; null only aborts and forgets the command; empty succeeds. A
  // simulated process gets the frame interval of the DIT in force.
  int Exec(const char* proc);
  // Relaunches procCmd (nothing when empty); a failure is also reported as
  // error state 4.
  int Exec();
  // After a launch outside burst mode: uploads the remembered calibration
  // frames again, each judged again as its name was (darkJudged...); a
  // frame not uploaded is logged with its reason, whatever the levels.
  void ReuploadCalib_();
  // Opens the data path after a launch: directly to the process's data
  // port, or, in transfer-program mode (dtt), through the data-transfer
  // program.
  virtual int DataConnect();
  // The command line a launch of `command` would run.
  std::string CommandLine(std::string_view command) const;

  // ---- control (zyndcsAcqCtrl.cpp)
  int Start(double startTime);
  int Restart(double startTime);
  int Stop();
  int End();
  int Pause();
  int Cont();
  int ResetCnt();
  int ResumeSim();
  int Reset();
  void Abort();
  int Cmd(const char* cmd, std::string& reply);
  int NewSetup();
  int ChanSelect(int mask);
  int SimTime(int ms);
  int GetServiceConfig(zynpp_cfg_t* cfg);
  int GetRecvStatus(zynpp_recvstat_t& err, zynpp_recvstat_t& stat);
  double Perf();
  double FrameRate();
  void HandleFdCmdEvt();
  int HandleFdErrEvt();

  // ---- parameters (zyndcsAcqParam.cpp)
  // Current value of process parameter `name` as text ("%.6G", "%d", T/F);
  // `out` is left alone for a name the process does not have.
  int GetParam(const char* name, std::string& out);
  // Writes one process parameter (a name the process does not have is
  // ignored); with `sync` SyncParam(20) follows.
  int SetParam(const char* name, const char* value, int sync);
  // Asks the process to take over the written parameters.
  int SyncParam(int arg);
  // Pushes the values of `list` (the server's list: `params`) that differ
  // from the process's; nothing without a process.
  int ApplyParamList(zynbPARAM_LIST* list, int sync);
  int ApplyParamList(int sync) { return ApplyParamList(params, sync); }
  int NumParams() const { return nParam; }
  const std::vector<std::string>& ParamNames() const { return paramName; }
  const std::vector<int>& ParamTypes() const { return paramType; }

  // ---- frame types and windows (zyndcsAcqFrames.cpp)
  // The frame types the process offers, completed from the proxy's own
  // definitions: `out` holds them (at most 32); the count, 0 without a
  // process, -1 on failure.
  int FrameDef(std::vector<zyndcs_framedef_t>& out);
  // The proxy's own definition of declared type `name` / of bit index i;
  // null when none.
  zyndcs_framedef_t* Frame(const char* name);
  zyndcs_framedef_t* Frame(int i);
  // Switches generation of type `name` in the process.
  int FrameGen(const char* name, int on);
  // Makes (x, y, nx, ny) the hardware window, relaunching a running process
  // and keeping its parameter values.
  int HwWin(int x, int y, int nx, int ny);

  // ---- calibration frames (zyndcsAcqCalib.cpp)
  // Buffers of the process: dark frame 4, flat field 1, bad-pixel mask 2.
  // Null, "none", "None" or "NONE" names no frame. With a launched process
  // the file is uploaded first; a failed upload keeps the remembered name.
  int DarkFrame(const char* name);
  int FlatField(const char* name);
  int BadPixMask(const char* name);
  // Loads the first plane of FITS file `name` into buffer `id` (integer
  // dark and flat frames as floats); no name clears the buffer. With
  // `tolerant` a process without room for the buffer (402) is only logged.
  int UploadFits(int id, const char* name, int tolerant);
  // Uploads `size` bytes in chunks of 65536 and synchronises the buffer;
  // null `data` clears it.
  int UploadBuf(int id, const void* data, int size, int tolerant);
  int Clear(int id);

  // ---- log relay (zyndcsAcqDebugger.cpp)
  // A listening service whose thread writes every line a process sends as
  // "ACQ<n>:<line>" into the proxy's verbose output. Its port reaches the
  // process at the next launch. StopDebugger is refused while a process is
  // launched ("acquisition module is not in idle state") and never waits
  // for a connected peer.
  int StartDebugger();
  int StopDebugger();
  int DebuggerRunning() const { return logRelay ? 1 : 0; }

  // ---- burst mode, frame queue, disk memory (zyndcsAcqBurst.cpp,
  //      zyndcsAcqQueue.cpp, zyndcsAcqDiskMem.cpp)
  // n > 0 a burst of n frames through the burst program, n < 0 of -n frames
  // inside the normal process, 0 off; a launched process is stopped and
  // told, or relaunched when the kind of mode changes (ErrState code 4 when
  // that fails).
  int Burst(int n);
  int BurstSkip(int n);
  // Queue size (below 0: 0); a change relaunches a launched process
  // outside a burst.
  int Queue(int n);
  // The queue window from detector coordinates; used at the next launch.
  void QueueWin(int x, int y, int nx, int ny);
  // The queued frame type stores `queue` frames.
  void QueueAlign();
  // Disk-memory flag (relaunches a launched process; the old value comes
  // back when that fails), the extension of `mb` MB (below 1: deleted) and
  // its directory: an absolute path without blanks, quotes or shell
  // characters, else "invalid path name".
  int DiskMem(int on);
  int DiskMemCreate(int mb);
  int DiskMemDelete();
  int DiskMemPath(const char* path);

  // ---- the data-transfer program (zyndcsAcqDtt.cpp; the link: zyn/core/zyndcsDTT_COM.h)
  // With `dttMode` set, a launch starts the program "zyndcsDtt" for the
  // process and the data link runs through it; the receivers and the file
  // writers take the frames as from a direct connection. The program is
  // told to transfer (4) before a receiver of the server reads from it, to
  // stop (7) when transfer is switched off outside an exposure, that the
  // exposure stops (6) when it is aborted, and to end (8) when the process
  // goes (Abort). A program that dies fails the receiver's exposure with a
  // text that names it; the next launch starts a new one.
  // DataConnect in transfer-program mode: the frame types by address, the
  // program started (unless it runs) and both its links connected, the data
  // client on its data link. "invalid acquisition process host" or "invalid
  // acquisition process data port" when the link has nothing to hand it.
  int DttConnect_();
  // Tells the program to transfer (1) or to stop (0); the link's text on
  // failure ("connection closed" once its command link is gone).
  int DttTransfer_(int on);
  // The program is told to transfer unless it does.
  int DttOn_();
  // Tells the program that the exposure stops; a failure is only logged
  // ("zyndcsACQ%d: DTT-error - %s").
  void DttStopExposure_();
  // Ends the program (command 8, killed unless it ends by itself) and
  // leaves transfer-program mode until the next launch.
  void DttClose_();

  // ---- transfer control and the receiver (zyndcsAcqRecv*.cpp, zyndcsAcqShm.cpp)
  // Starts the exposure receiver thread; returns once it has sent its
  // first request.
  int StartTransferring();
  // Ends the receiver thread (when there is one) and reports the error it
  // left behind as the proxy's error state.
  void StopTransferring();
  // The part of StopTransferring that ends the thread and reports its
  // error, without releasing the exposure record's lock waits and store
  // turns: for a receiver between exposures of the module, which waits
  // for neither, while the record may be armed for the exposure that
  // starts (TakePendingPath_).
  void EndReceiver_();
  // DET.ACQi.TRANSFER: records the wish and starts or stops the receiver.
  int Transfer(int on);
  // 1 when the transfer was switched off while the module's running or
  // last exposure was active, and not on again before it ended: the
  // receiver ended with that exposure (statistics lock; StartExposure
  // clears it).
  int TransferOffInExposure();
  // 1 when the module's running or last exposure stored every frame its
  // setup asked for - each type it stores and the process generates its
  // break count (the queue's or the burst program's type alone in those
  // modes, a queue dump once it came) - and so wrote every file it was to
  // write; 0 with frames missing (statistics lock; StartExposure resets
  // the counts).
  int StoredAllAsked();
  // 1 while the exposure receiver transfers (statistics lock).
  int Transferring();
  // 1 once the last frame of the exposure has been recognised.
  int LastTransfer();
  // DET.ACQi.SHMNOWT: no-wait mode of the export; with a single-buffer
  // export it makes (on) or frees (off) the spare buffer, which is refused
  // with "transfer is in progress" while the receiver runs.
  int ShmNoWait(int on);

  // ---- shared-memory export of received frames (zyndcsAcqShm.cpp)
  // DET.ACQi.SHM with its name and buffer count: type "tpl", "ipc", "rtd",
  // "none" or "" (case ignored); an empty name and nbuf 0 keep the current
  // ones. A change frees the receive buffers, deletes the export and
  // allocates again with the old size (making the new export); when that
  // fails the previous settings and export come back and the result is
  // "shared memory selection failed - <reason>". Refused while the
  // receiver transfers ("transfer is in progress"). A name longer than the
  // registry takes (62 characters, a leading "." or ":" counted) is
  // refused, never cut: "shared memory name is too long (<n> characters,
  // at most 62)"; so is a default name that a long server instance name
  // makes longer (the export is then not made).
  int ShmSelect(const char* type, const char* name, int nbuf);
  // DET.ACQi.SHMNAME and DET.ACQi.SHMBUF: stored while there is no export,
  // else applied as ShmSelect does ("cannot set shared memory name - %s",
  // "cannot set shared memory buffers - %s"); a name beyond the registry's
  // limit is refused as ShmSelect refuses it.
  int ShmName(const char* name);
  int ShmNumBuf(int nbuf);
  // Makes the export object of the current type (1 zyndcsSHM, 2
  // zyndcsSHM_IPC, with the watchdog, `name` and shmNumBuf buffers); null
  // for any other type (3 "rtd" is left to a subclass).
  virtual std::unique_ptr<zyndcsSHM> NewShm(const char* name);
  // The export (null when none).
  zyndcsSHM* Shm() const { return shm.get(); }

  // ---- guiding: the background receiver (zyndcsAcqRecvBg.cpp, zyndcsAcqRecvBgProc.cpp)
  // Between exposures, while the exposure receiver does not run, the
  // background receiver reads the data connection: offset frames (type
  // 0x200) become guiding events (type 2) with the three floats as received
  // and the frame's time stamp, every other frame is skipped. It never runs
  // together with the exposure receiver: StartTransferring stops it first,
  // the exposure receiver starts it again when it ends with `guiding` on.
  // DET.ACQi.GUIDING: records the wish (statistics lock) and starts or
  // stops the background receiver; without a process, or while the
  // exposure receiver transfers, only the wish is recorded. A failed start
  // clears the wish and fails with the receiver's text.
  int Guiding(int on);
  // Starts the background receiver and returns once it has sent its first
  // request: 1 when it runs (also when it ran already), 0 with the reason
  // in bgRecv.errText (the proxy's error text is left alone). May be called
  // with the statistics lock held (the exposure receiver does).
  int RecvBgStart_();
  // Ends the background receiver: 1 when there was none or it ended
  // without error, 0 when it left an error (its text stays in bgRecv).
  // Outstanding frame requests are withdrawn before it ends.
  int RecvBgStop_();
  // 1 while the background receiver runs (bgRecv's lock).
  int RecvBgOn_();
  // After a failed RecvBgStart_ outside an exposure: clears the guiding
  // wish and fails with the receiver's text.
  int GuidingStartFailed_();

  // ---- frame storage (zyndcsAcqStore.cpp, zyndcsAcqStream.cpp)
  // Stores one received frame (receiver thread only): `data` null for a
  // frame the process keeps itself; `tmp` 1 for the temporary single-frame
  // copy. `name` gets the file produced, or "" when none was.
  virtual int Store(uint8_t* data, const zyndcs_finfo_t& info, std::string& name, int tmp);
  // Fills `hdr` with the completion cards of an output file (FITS merger
  // hook of the server); success without a service interface.
  int CompleteFits_(zynbFITS* hdr);
  // Local data path of the process (DET.ACQi.LPATH): the path in force,
  // as the process reports it. A path set while the module receives frames
  // (an exposure runs, or the transfer is continuous) takes effect for
  // process and server at the next exposure start, before its first frame
  // (zyndcsAcqStream.cpp); until then the path in force stays.
  const std::string& DataPath() const { return procPath; }
  int DataPath(const char* path);
  // File buffering of cube and multi-extension files (DET.ACQi.STREAMING).
  int Streaming(long n);
  void Streaming_(std::FILE* file);
  void AutoStreaming_();
  // Buffers of the parallel cube writer's queue: streamQueueBytes in
  // buffers of the streaming size, at least one.
  int StreamDepth_() const;
  static constexpr long long kStreamQueueBytes = 256LL << 20;

  // ---- image layout writers (zyndcsAcqLayout.cpp)
  int WrCv16_(std::FILE* file, const uint8_t* data, size_t bytes);
  int Win2File_(std::FILE* file, const uint8_t* data, int nx, int ny, int bitpix, int x0, int y0, int wnx,
                int wny, int angle);
  int MosaicWin_(const zyndcs_finfo_t& info, int col, int row, int* fx, int* fy, int* wnx, int* wny, int* cw,
                 int* ch);
  int Chip2Fits_(zynbFITS* hdr, int chip, int ncols, int nrows, int numbered);
  // Block count of the extension headers (DET.FRAM.EXTBLOCK); the header
  // object's result.
  int NumExtBlocks(int n);

  // ---- exposure start and stop (zyndcsAcqExp.cpp)
  // Starts this module's part of an exposure that began at `keptSince`
  // (zyndcsKeptMoment, taken before any process heard of the exposure; the
  // server takes one for all its modules): the files the process keeps for
  // it are those changed after that moment. The start waits for the moment
  // to settle (zyndcsKeptSettle) only where the process may keep frames -
  // and not at all once it has, so an exposure of several modules waits at
  // most once. The form without a moment takes its own.
  int StartExposure();
  int StartExposure(int64_t keptSince);
  void StopExposure();
  int ExpActive();
  // The exposure start the headers quote, kept in the own record. The
  // server sets it on the main loop for every module it starts, also for
  // one whose receiver still stores the frames of the last exposure (that
  // module then refuses to start), so it is written and read under
  // startLock_, a reader taking one whole copy.
  struct StartStamp {
    std::string text;    // UTC text (DATE-OBS)
    double mjd = 0.0;    // MJD-OBS
    double utc = 0.0;    // seconds of the UTC day
    zyndcs_time_t time;  // seconds and microseconds
  };
  void ExpStartTime(const timeval& t);
  StartStamp ExpStartStamp() const;
  std::string ExpStartTime() const { return ExpStartStamp().text; }
  double ExpStartTimeMJD() const { return ExpStartStamp().mjd; }
  double ExpStartTimeUTC() const { return ExpStartStamp().utc; }
  int ExpSeqNo() const { return ownExp.seqNo; }
  // 1 when frames of this module stay with the acquisition process.
  int LocalMedia();
  // Whether the process may keep a frame on its own disk in an exposure
  // that starts now: a queue dump set, or a frame type kept local - also
  // one not generated or not stored yet (the process reports the generate
  // flag only during the start, and a kept frame the server does not store
  // is removed from its name).
  bool MayKeepFrames();
  // The files this module makes in an exposure about to start as number
  // `seqNo` (zyndcsAcqStoreName.cpp, zyndcsExpFiles.h), by the rules of its
  // writers: for each type it stores, the series of its files up to the
  // break count (the first one without a count), or a ".hdr" header for a
  // type the process keeps, merged into a file named after it; the
  // multi-extension file (merged into its next version when it takes kept
  // frames), the cubes, the temporary copies. Empty when the exposure
  // stores nothing. File numbers past the break count and a cube's
  // continuation come later and are the writers' to check.
  std::vector<zyndcs_expfile_t> ExpFiles(int seqNo);

  // ---- frame buffer (zyndcsACQ.cpp)
  // Size -1: the hardware window's nx*ny*4, else 16 MiB; 0 frees.
  int Alloc(long size);
  int Alloc() { return Alloc(static_cast<long>(frameSize)); }
  void Free();
  // Writes process parameter values (one per table entry) into the server's
  // list for the parameters this module uses.
  void Export_(const std::vector<uint32_t>& values);

  // ======== settings and state (see the class comment)
  long threadStack = kDefaultThreadStack;  // receiver thread stack size
  int shmMode = 0;                 // 0 none, 1 "tpl", 2 "ipc", 3 "rtd"
  std::string shmName;             // zynbSHM::kMaxName, longer refused; empty or "default": ZYN<n>[_<major>]
  int shmNumBuf = 2;
  std::unique_ptr<zyndcsSHM> shm;  // the export (made by ShMemAlloc_)
  std::vector<uint8_t> shmSpare;   // spare buffer of a single-buffer export in no-wait mode
  int status = kIdle;              // written by NewStatus_ only
  int ioError = 0;                 // the command link broke or closed
  std::string procCmd;             // process command; empty = none (kMaxPath)
  std::string burstProc = kDefaultBurstProc;
  int nDet = 1;                    // chips the process reads
  int nDetTotal = 1;
  int multiAcq = 0;                // more than one acquisition module
  int firstChip = 0;               // the module's first chip (-1 none)
  int chipShared = 0;              // another module reads firstChip too (file names)
  int winStartX = 1;               // hardware window (DET.ACQi.WIN.*)
  int winStartY = 1;
  int winNx = 0;                   // 0 = not set
  int winNy = 0;
  int splitX = 1;
  int splitY = 1;
  const zyndcs_detcfg_t* detCfg = nullptr;
  long long frameSize = 0;         // largest chip size in bytes
  int burstNum = 0;                // 0 off, >0 burst program, <0 inside the process
  int burstSkip = 0;
  int connect = 1;                 // DET.ACQi.CONNECT
  int expFlag = 1;                 // DET.ACQi.EXP
  int cont = 0;                    // DET.ACQi.CONT
  int transfer = 0;                // DET.ACQi.TRANSFER
  int guiding = 0;                 // DET.ACQi.GUIDING
  int queue = 0;                   // DET.ACQi.QUEUE
  int queueDump = 0;               // DET.ACQi.QDUMP
  int diskMem = 0;                 // DET.ACQi.DISKMEM
  int flush = 0;                   // DET.ACQi.FLUSH
  int cubeSetting = 0;
  int diskMemSize = 0;             // DET.ACQi.DMSIZE (MB)
  std::string diskMemPath = "/tmp";  // DET.ACQi.DMPATH
  int cubeCfg = 0;                 // large-file option
  int simHs = 0;                   // DET.ACQi.SIMHS
  int frameDefChanged = 0;         // the server clears it after a refresh
  std::string name;                // module name (kMaxName)
  int chanSelect = -1;             // DET.ACQi.CHAN (-1 = not set)
  int cmdPort = 0;                 // command port in use (0 = not launched)
  int dataPort = 0;
  int rev = 0;
  int appRev = 0;
  int appInl = 1;
  int payload = 0;
  std::string rtdCmd;              // DET.ACQi.RTDCMD (kMaxPath)
  zyndcsRTD* rtdDb = nullptr;      // display connection table (null = none)
  std::string darkFile;            // DET.ACQi.DARK/FLAT/BPIXMASK (kMaxPath)
  std::string flatFile;
  std::string bpmFile;
  // The judgements of those names when they were set
  // (zynbJudgedStoredOf): a frame a client without login named is judged
  // again by the same rule each time ReuploadCalib_ uploads it.
  zynbJudgedStored darkJudged;
  zynbJudgedStored flatJudged;
  zynbJudgedStored bpmJudged;
  std::string extName;             // kMaxExtName
  int winFromSetupX = 1;
  int winFromSetupY = 1;
  int restartNeeded = 0;
  zyndcsACQ_DATA data;             // data-connection client
  int dttMode = 0;                 // DET.ACQi.DTT: frames through zyndcsDtt, from the next launch
  zyndcsDTT_COM dtt;               // link to the data-transfer program (its mode: the current launch)
  zyndcsACQ_SERVICE* service = nullptr;
  int logRelayFd = -1;
  int logRelayPort = 0;
  std::unique_ptr<zynbTHREAD> logRelay;  // log-relay thread (main loop only)
  std::string profile;             // kMaxProfile
  int simMode = 0;
  int simTime = -1;                // ms, -1 = not set
  int cfgCmdPort = 0;
  int cfgDataPort = 0;
  int cfgErrPort = 0;
  int cfgNClient = 2;
  int cfgJDelay = -1;
  int cfgMode = 1;
  int cfgConnect = 1;
  int cfgExp = 1;
  std::string host;                // configured host (kMaxName)
  std::array<std::string, kMaxDev> dev{};
  int seqIdx = 0;                  // sequencer that feeds the module, from 0
  std::string cfgName;             // kept empty
  std::string cfgKind;
  int errPort = 0;
  int fdCmd = -1;
  int fdErr = -1;
  int pid = 0;
  std::string extraOpts;
  int dataVerbose = 2;
  std::string localHost;           // the server's host
  std::string actualHost;          // host the process runs on
  std::string localPath;           // "-lp"; the path last set
  std::string procPath;            // reported by the process: the path in force
  std::string normalProc;          // kept while the burst program runs
  int nParam = 0;                  // process parameter table
  std::vector<std::string> paramName;
  std::vector<int> paramType;
  zynbDIC* dic = nullptr;
  zynbPARAM_LIST* params = nullptr;  // the server's parameter list
  zyndcsEXP ownExp;
  zyndcsEXP* exp = &ownExp;
  std::string seqStart;
  int expActive = 0;
  int expMode = 0;
  zyndcs_acqperf_t perf;
  double expValue = 0.0;
  int simHeld = 0;
  uint64_t framesProcessed = 0;
  uint64_t sizeRecorded = 0;
  uint64_t framesLost = 0;         // reset at exposure start, counted by the frame decision
  std::array<zyndcs_framedef_t, kMaxFrameDefs> frameDef{};
  std::vector<uint8_t> frameBuf;   // frame buffer; size() = frameBufSize
  int queueType = 0;
  std::array<int, 4> queueWin{1, 1, 0, 0};
  int shmNoWait = 1;
  long long streamSize = -1;
  int streamMode = -1;
  // Bytes the parallel cube writer may queue before the receiver waits for
  // it (its buffers are allocated as the queue grows). Below two buffers'
  // worth it holds one: each frame waits for the previous one's write.
  long long streamQueueBytes = kStreamQueueBytes;
  zynbWATCHDOG* watchdog = nullptr;  // processes are registered with it
  int logPort = -1;                // the server's log port (-1 none)
  int internalCall = 0;            // 1 during the proxy's own internal calls
  std::vector<uint8_t> workBuf;    // 16384-byte conversion buffer of the file writers
  zynbFITS primaryHdr;             // each single-frame file's header; cube prototype
  zynbFITS cubeHdr;                // rebuilt when a cube is closed
  zynbFITS extHdr;                 // extension headers
  zynbFITS completeHdr;            // completion cards of an output file
  // The exposure header as the running exposure's single-frame files merge
  // it: the record's header copied by StartExposure. The main loop rebuilds
  // the record's own (a header dump, the next start) while the receiver
  // stores; this copy is written on the main loop only while no exposure is
  // active on the module and read by the receiver only while one is, the
  // statistics lock around expActive ordering the two.
  zynbFITS expHdr;
  // The settings the running exposure's files are made by (name, format,
  // naming, id, origin, ...): the record's copied by StartExposure, under
  // the same rule as expHdr. The main loop takes setups of the record's own
  // once the exposure's status is final, while the receiver may still store
  // its last frames; the module's writers read this copy alone.
  zyndcsExpSettings expSet;
  // The process's data path as the exposure started (`procPath`), under
  // the same rule: where the exposure's kept frames are, as its headers
  // and its list name them - a setup of the local data path once the
  // exposure is final changes `procPath`, not the frames already kept.
  std::string expProcPath;
  // Takes expSet and expProcPath for the exposure that starts (StartExposure,
  // on the main loop, no exposure active on the module).
  void TakeExpSettings() {
    expSet = exp->Settings();
    expProcPath = procPath;
  }
  // The record's header block count when the receiver was started: the
  // receiver's per-frame header gets as many (read on the main loop).
  int recvHdrBlocks = zynbFITS::kDefaultBlocks;
  // Test seam of the single-frame writer: called on the storing thread once
  // a header-only file is whole, right before its list lines are written
  // under the exposure record's lock, so that a test can hold the store
  // there while the main loop ends the exposure. Empty outside tests.
  std::function<void()> beforeListLines;
  // Test seam of the receiver: called on its thread when it ends an
  // exposure by itself and keeps transferring, right before it frees the
  // module under the statistics lock, so that a test can stop the exposure
  // there. Empty outside tests.
  std::function<void()> beforeExposureEnd;
  // ---- the module's multi-extension file (zyndcsAcqStoreExt*.cpp)
  zynbFITS extPrimHdr;             // its primary header (the temporary copy never touches it)
  std::string extFileName;         // its name (kMaxPath); empty when joined or none
  zyndcsFilePtr extStream;         // the module's own file while open (singleFile 0)
  long long extOffset = 0;         // completion offset: the primary cards' bytes before END
  size_t extRoom = 0;              // bytes of the primary header unit as written
  std::string extOrigin;           // ORIGIN and profile as the file was opened: the cards
  bool extQor = false;             //   rewritten at close must be those written at open
  int extNoData = 0;               // a frame without data went into the file this exposure
  int extOwnFrames = 0;            // extensions this module wrote into the file this exposure
  std::vector<zyndcs_kept_t> extKept;  // the frames kept by the process that this module
                                       //   described in its own file this exposure
  // Set by the writer that named the frame the process keeps which the
  // receiver stores - its header file listed, its extension whole, its
  // entry in a cube's frame list - and cleared by the receiver before each
  // such store: a frame no writer named is named nowhere (a file closed
  // after a failure, an exposure over) and goes. Receiver thread only.
  bool keptNamed = false;
  // ---- data cubes (zyndcsAcqCube*.cpp)
  // A cube file grows to at most this many bytes before a continuation
  // file is started (unless cubeCfg, the large-file option, is set); tests
  // lower it.
  static constexpr long long kCubeMaxBytes = 2147480766LL;
  long long cubeMaxBytes = kCubeMaxBytes;
  zynbFITS cubeProtoHdr;           // the prototype every cube file starts with (own object: the
                                   //   temporary single-frame copy never overwrites it)
  long long cubeRoomOffset = 0;    // bytes of the prototype's cards: the completion cards go there
  // ---- receive buffers in the export (zyndcsAcqShm.cpp): a frame buffer
  // of `size` bytes in the export, made first when there is none (null,
  // with the reason in the error text, on failure); the export's buffers
  // and the spare buffer freed (the export stays).
  uint8_t* ShMemAlloc_(unsigned long size);
  void ShMemFree_();
  // ---- receiver state (zyndcsAcqRecv.cpp, zyndcsAcqRecvProc.cpp, zyndcsAcqRecvFrame.cpp)
  zyndcs_recv_t recv;              // exposure receiver; its lock is the statistics lock
  zyndcs_recv_t bgRecv;            // background receiver
  std::unique_ptr<zynbTHREAD> recvThread;  // exposure receiver thread (main loop only)
  // Background receiver thread: set and deleted by the main loop, or by the
  // exposure receiver while it ends (never both at a time, see Guiding).
  std::unique_ptr<zynbTHREAD> bgThread;
  zynbIMGOP imgOp;                 // image operation on received frames (off by default)

 protected:
  // Sets status and statusText.
  void NewStatus_(int code);
  int Pause_(bool pause);  // Pause and Cont
  // A simulated process's frame interval from the run-time parameters
  // (DET.SEQi.DIT / (DET.NDSAMPLES x DET.NSAMPPIX)), set with SimTime at
  // every launch and start; nothing without a DIT (an interval a client set
  // with DET.ACQ.SIMTIME stays).
  int SimInterval_();
  // Failure with `text` in the calling thread's error text.
  int Fail_(const char* file, int line, std::string_view text);
  // The x-terminal flag as a start here can follow it: 0 where no terminal
  // window can open (zynbTermWindowLack), so that the process or the
  // data-transfer program starts without one, logging as without the flag.
  int WindowXterm_() const { return Xterm() != 0 && zynbTermWindowLack().empty() ? Xterm() : 0; }
  // A terminal window whose terminal program failed before the process or
  // the program in it started (`why` names it): a verbose line and a line
  // in the server's log ring, whatever the levels, since the window that
  // would have shown why is gone.
  void WindowFailed_(const std::string& why);
  // The calling thread's error text: the main loop's, or the one every
  // other thread shares.
  zynbErrHeld& ErrSlot_() override;
  const zynbErrHeld& ErrSlot_() const override;

  // ---- single-frame files (zyndcsAcqStore.cpp, zyndcsAcqStoreHdr.cpp,
  //      zyndcsAcqStoreSplit.cpp; the plan: zyn/core/zyndcsAcqStoreKit.h)
  // Writes one single-frame file of the frame `data` (null: a header-only
  // ".hdr" file for a frame the process keeps); `tmp` non-zero names the
  // temporary copy. A file that cannot be written completely is removed. A
  // file no longer at its name when it is closed (its folder moved away or
  // removed meanwhile) fails with "failed to close file <path> - <reason>",
  // is not named in `name` nor listed, and is left as it is. A header-only
  // file whose frame comes after its exposure ended (the list closed) is
  // removed again and the frame refused by name in the log; the call
  // succeeds without a name, the exposure keeping its own end and reason.
  int StoreFits_(uint8_t* data, const zyndcs_finfo_t& info, std::string& name, int tmp);
  // The exposure list's lines of a frame the process keeps, `header` its
  // header-only file, looked at and written in one hold of the record's
  // lock: 0 when written, or when the exposure has no list; 1 once the main
  // loop closed the list, with "<type> frame <procPath>/<localName>.frm
  // refused - its exposure has ended" in `why`; -1 when the write failed,
  // with why.
  int ListKeptFrame_(const std::string& header, const zyndcs_finfo_t& info, std::string& why);
  // The cards of a single-frame file (or of a split file's data-less
  // primary header) into primaryHdr, the merges included and ended.
  int FitsCards_(const zyndcs_fitsplan_t& plan, const zyndcs_finfo_t& info);
  // The IMAGE extension cards of the frame part `fi` into extHdr (the caller
  // ends the header).
  int ExtFitsHeader_(const zyndcs_finfo_t& fi);

  // ---- multi-extension files (zyndcsAcqStoreExt.cpp, zyndcsAcqStoreExtWrite.cpp,
  //      zyndcsAcqStoreExtClose.cpp); all on one thread at a time of the module
  // Creates the exposure's file (or joins the shared one) and writes its
  // primary header with room for the completion cards behind END. Nothing
  // is left on disk when it fails.
  int ExtFitsOpen_();
  // The primary cards into extPrimHdr (origin and profile as taken at open).
  int ExtFitsPrimHeader_();
  // Appends the frame as one IMAGE extension, or one per chip of a split
  // frame; `data` null writes data-less extensions. `fileOut` becomes "":
  // the file is announced when it is closed. A failed write is cut off
  // again and the file is completed and closed with what it held before.
  int StoreFitsExt_(uint8_t* data, const zyndcs_finfo_t& fi, std::string& fileOut);
  // Rewrites the first 880 bytes of the primary header with their final
  // values and writes the completion cards (and an END card) into the room.
  int ExtFitsUpdate_(std::FILE* f);
  // Completes and closes the module's file, or leaves the shared one (the
  // last user, or `force`, closes it); announces the file with a new-file
  // event, or removes it when this file holds no extension. A failed
  // completion or close still closes and announces, then fails with its text.
  // A file that is no longer at its name (its folder removed or moved, the
  // file removed or replaced) is closed but neither announced nor removed;
  // when it holds extensions the close fails with "failed to close file
  // <name> - <reason>".
  // A file with extensions of frames the process keeps is announced only
  // once the exposure's list names it; a file the list cannot take (the
  // exposure over, its list closed; a write that fails) is removed with the
  // kept frames it describes (a shared file: every module's), and a failed
  // write fails the close with "failed to write exposure file list -
  // <reason>".
  int ExtFitsClose_(int force);
  // The new-file event of the closed file `name`, with the merge flag.
  void ExtAnnounce_(const std::string& name, int merge);
  // Removes the closed file `name`, which no list names, and the frames the
  // processes keep that it describes, `kept` (extKept of the module, or of
  // the record for a shared file: every module's, each in its own folder).
  void ExtUnlisted_(const std::string& name, const std::vector<zyndcs_kept_t>& kept);
  // Cuts the file behind `f` back to `pos` bytes (zero-fills when the stream
  // has no descriptor); nothing for a null stream or a negative position.
  static void ExtFitsClear_(std::FILE* f, long pos);

  // ---- data cubes (zyndcsAcqCubeOpen.cpp, zyndcsAcqCubeStore.cpp,
  //      zyndcsAcqCubeClose.cpp, zyndcsAcqCubeCut.cpp, zyndcsAcqCubeHdr.cpp);
  //      receiver thread
  //      except at exposure start
  // Exposure start of formats 2 and 5: the prototype header and one cube
  // per stored and generated frame type; a failure closes the cubes opened.
  int CubeStart_(int newSetupId);
  // Closes every open cube without completing it (failed exposure start).
  void CubeCloseAll_();
  // Opens the cube of `def` (name, creation, one write of the prototype).
  // A name longer than an event line announces whole (zyndcsFileNameLimit.h)
  // is refused before anything is created; nothing is left on disk when the
  // open fails.
  int CubeOpen_(zyndcs_framedef_t* def);
  // Appends a frame (`data` null: the process keeps it). `outname` becomes
  // "": cubes are announced when closed. A failure completes the cube with
  // the planes it holds; a failed write cuts it to the whole planes that
  // fit (CubeTail_) and fails with the write's reason and the cut.
  int StoreFitsCube_(uint8_t* data, const zyndcs_finfo_t& info, std::string& outname);
  // Closes the file and goes on in the next numbered one.
  int CubeNext_(zyndcsCUBE* cube);
  // Completes, closes, optionally renames (`newname`) and announces the cube.
  // A cube that is no longer at its name (its folder removed or moved, the
  // file removed or replaced) is neither announced nor listed: the close
  // fails with "error closing data cube <file> - <reason>".
  int CubeClose_(zyndcsCUBE* cube, const char* newname);
  // The close: completion, checked close, conversions, rename and, when
  // `announce`, the list entry of the frames the process keeps (CubeList_)
  // and the new-file event. A cube with a write failure is announced once
  // it is cut whole, and the close fails with "<failure>; cube <file> cut
  // to <k> of <n> frames"; one that cannot be made whole is removed and
  // never announced: "<failure>; cube <file> removed - <reason>".
  int CubeFinish_(zyndcsCUBE* cube, const char* newname, bool announce);
  // The end of the cube's data: padding and, with `table`, the TIMESTAMPS
  // table. A cube whose write failed (writeFailure), or whose buffered
  // frames or padding cannot be written (writeFailure is then set), keeps
  // the most planes that fit with them into what its file could take, and
  // validlen becomes its end. 0; 1 when a cut cube keeps a plane only
  // without its table; -1 when not one plane fits (`why`).
  int CubeTail_(zyndcsCUBE* cube, bool table, std::string& why);
  // The cube's leading cards into `hdr` (not ended); the prototype form
  // builds them for a default cube into cubeProtoHdr.
  int CubeHeader_(zynbFITS* hdr, zyndcsCUBE* cube);
  int CubeHeader_();
  // The settings that decide the leading cards, as they are now.
  void CubeSettings_(zyndcsCUBE& cube) const;
  // Shared by open and continuation: create `file`, stream, prototype header.
  int CubeCreate_(zyndcsCUBE* cube, const std::string& file);
  // Ends the parallel writer of the cube: the frames it still held count
  // only when their bytes reached the file. A failure of the writer becomes
  // the cube's writeFailure (unless it has one).
  void CubeStreamEnd_(zyndcsCUBE* cube);
  // Turns the queued frames whose bytes the writer has put into the file
  // into planes (`bytes`: what it has written).
  void CubeConfirm_(zyndcsCUBE* cube, uint64_t bytes);
  // Names the complete cube of frames the process keeps, and its frames
  // `kept`, in the exposure's list (or, when the exposure has none, in a
  // list of the cube's own beside it): 0 when named; 1 when the exposure
  // is over (its list closed), with "<type> cube <file> refused - its
  // exposure has ended" in `why`; -1 when the list could not take the
  // entry, with the reason in `why`. Named nowhere (1, -1), the cube and
  // its frames are removed.
  int CubeList_(zyndcsCUBE* cube, const zyndcs_cfilelist_t& kept, std::string& why);
  // The cube's own list "<cube without extension>.lst" holding `entry`
  // (the next free version of the name): 0, or -1 with "unable to create
  // list file for <type> cube - <reason>" (or "unable to write ...") in
  // `why`, nothing left behind.
  int CubeOwnList_(zyndcsCUBE* cube, const std::string& entry, std::string& why);
  // Store of a frame into the multi-extension file, in the module's turn
  // when the modules share the file and take turns.
  int StoreExtInTurn_(uint8_t* data, const zyndcs_finfo_t& info, std::string& name);
  // Writes the chips of a split mosaic frame after the primary header.
  int StoreSplit_(std::FILE* file, const uint8_t* data, const zyndcs_fitsplan_t& plan, const zyndcs_finfo_t& info);

  void VerboseCB(const std::string& text, int level) override;
  void LogCB(const std::string& text, int level) override;

  // Saved parameter setup of a relaunch of the same program.
  struct ParamSetup {
    bool valid = false;
    std::vector<std::string> names;
    std::vector<uint32_t> values;
  };
  // Launch helpers (zyndcsAcqParam.cpp): the process's setup before a
  // relaunch (DET.SETUPID saved as 0); the table after a launch (names and
  // values, or the saved values); the two-pass synchronisation with the
  // server's list.
  int SaveParamSetup_(ParamSetup& saved);
  int ReadParamTable_(const ParamSetup& saved, bool rereadNames, std::vector<uint32_t>& values,
                      bool& changed);
  int SyncParamTable_(const std::vector<uint32_t>& values, bool changed);
  // Index of `name` in the parameter table, -1 when absent.
  int ParamIdx_(std::string_view name) const;
  // Sets (or adds) process parameter `name` in the server's list with the
  // process's value, described from the dictionary; the entry or null.
  zynbPARAM* TakeProcessValue_(const std::string& name, int type, uint32_t word);

 private:
  void Init_();

  // ---- exposure receiver (zyndcsAcqRecv.cpp, zyndcsAcqRecvProc.cpp,
  //      zyndcsAcqRecvFrame.cpp; the thread's state: zyndcsAcqRecvCtx.h)
  struct RecvCtx_;
  // The receiver thread's body, started by StartTransferring.
  void RecvProc_(zynbTHREAD* thread, void* arg);
  // Sends one event of this module on the exposure record's channel
  // (receiver thread only). Never called under the statistics lock or the
  // record's lock; a send that fails is kept in recv for StopTransferring.
  void RecvEvt_(const zyndcs_expevt_t& ev);
  // The background receiver thread's body, started by RecvBgStart_
  // (zyndcsAcqRecvBgProc.cpp).
  void RecvBgProc_(zynbTHREAD* thread, void* arg);
  // The log relay's thread body (zyndcsAcqDebugger.cpp).
  void Debugger_(zynbTHREAD* thread, void* arg);
  // Serves one log-relay connection until its end or a stop request;
  // false when stopping.
  bool DebuggerServe_(int conn, int stopFd);
  // Runs a disk-memory program on the process's host (zyndcsAcqDiskMem.cpp).
  int DiskMemRun_(const std::vector<std::string>& words);
  zynbTHREAD* recvSelf_ = nullptr;  // the running receiver's handle (receiver thread only)

  // ---- the export's settings (zyndcsAcqShm.cpp): a changed type, name or
  // buffer count applied (free, delete, allocate again; the old settings
  // again on failure, then `fallbackPrefix` and the first reason); the spare
  // buffer made with `size` bytes (a failure is only logged) or freed.
  int ShmReselect_(int mode, const std::string& name, int nbuf, const char* fallbackPrefix);
  void ShmSpare_(size_t size);
  void ShmSpareFree_();

  std::string statusText = "idle";
  pthread_t ownerThread_{};
  zynbErrHeld errOwner_;  // the error text of the thread that made the proxy
  zynbErrHeld errOther_;  // the error text of every other thread
  // The receive records own these (the statistics lock is recv's lock).
  zynbSEM& statsLock_ = recv.lock;
  zynbSEM& bgLock_ = bgRecv.lock;
  std::array<int, 4>& simErrFlags_ = recv.testErr;
  int setupId_ = 0;  // DET.SETUPID sent to the process (statistics lock)
  // An abort word went into the receiver's wake-up pipe for the running
  // exposure (statistics lock): one is enough, and a pipe that never fills
  // never blocks StopExposure while it holds the lock. StartExposure clears it.
  int abortWord_ = 0;
  // TransferOffInExposure (statistics lock).
  int transferOffInExp_ = 0;
  int modKind_ = 0;
  // The folders of the single-frame files and of the temporary copy, kept
  // from one file to the next so that a file costs one create
  // (zynbDataFolder.h). Owned by the proxy and used by the thread that
  // stores - the receiver thread - alone: StartExposure only bumps
  // `storeEpoch_`, and StoreFits_ forgets both folders when it sees a value
  // it has not seen, so that every exposure resolves them again.
  zynbDataFolder storeFolder_;
  zynbDataFolder tempFolder_;
  std::atomic<unsigned> storeEpoch_{0};
  unsigned storeEpochSeen_ = 0;  // storing thread only
  mutable std::mutex startLock_;  // the start time in ownExp (ExpStartStamp)
  mutable std::mutex seqStartLock_;  // seqStart (SeqStartTime)

  // ---- frames the process keeps (zyndcsAcqKept.cpp; the receiver's side
  //      in zyndcsAcqRecvKept.cpp), receiver thread only
  // 0 when every file of the kept frame `info` (Kept_) is there as the
  // process keeps it, a regular file of one name; -1 with `why` ("kept
  // frame <path> not found - <reason>", for a dump the first file missing).
  int KeptThere_(const zyndcs_finfo_t& info, std::string& why);
  // Removes the files of the kept frame `kept` - regular files of one name
  // at its names, nothing else - through keptFolder_, and says so.
  void KeptRemove_(const zyndcs_kept_t& kept);
  // The verbose line of `removed` files of `kept` removed (none: nothing).
  void KeptRemoved_(const zyndcs_kept_t& kept, uint32_t removed);
  // Where the frame `info` is kept: its key in the process's data path as
  // the exposure started (expProcPath); a queue dump's holds a "*".
  std::string KeptPath_(const zyndcs_finfo_t& info);
  // The files the frame `info` is kept in, in the process's data path as
  // the exposure started: its key, or each frame of a queue dump, the
  // consecutive counters from info.dumpFirst. The lists name each.
  zyndcs_kept_t Kept_(const zyndcs_finfo_t& info);
  // The process's data path, reached as the data files are and kept for
  // the exposure (forgotten when `storeEpoch_` moves on).
  zynbDataFolder keptFolder_;
  unsigned keptEpochSeen_ = 0;
  // When the running exposure began (zyndcsKeptMoment), and when the
  // running process was started (zyndcsKeptMark): set on the main loop
  // before the process hears of either, read by the receiver. A file at a
  // kept frame's name that changed before is not the frame: another
  // exposure's, or another process's that had the same pid.
  std::atomic<int64_t> keptSince_{0};
  std::atomic<int64_t> procSince_{0};
  // The process's data path while the running receiver takes frames, the
  // path in force before the last switch of it, and the data directory the
  // paths are reached beneath: set by StartTransferring on the main loop
  // before the receiver starts, read by the receiver alone. A new local
  // data path waits while a receiver runs (DataPath, TakePendingPath_), so
  // the process keeps the queue dumps it hands this receiver in this
  // folder - except a dump it kept before the switch and hands over again,
  // withdrawn by the stop of the receiver before: that one stands in the
  // folder before. A dump the receiver does not store is removed from the
  // one of the two it stands in (zyndcsAcqRecvKept.cpp).
  std::string recvProcPath_;
  std::string recvPrevPath_;
  std::string recvDataRoot_;
  // The last queue dump a list of this module named, in the folder its
  // exposure named it in (receiver thread only): a dump the receiver does
  // not store may stand at the same names - a process whose counters began
  // again under the same setup id wrote them over - and those stay.
  zyndcs_kept_t listedDump_;
  // The process's error-stack reports of the running exposure: Begin at
  // StartExposure, Post and Closed from HandleFdErrEvt (main loop), Await
  // on the receiver (zyndcsProcReport.h).
  zyndcsProcReport procReport_;

  // ---- the local data path (zyndcsAcqStream.cpp), main loop only
  // Sends `text` to the process and reads back the path in force
  // (procPath); "error setting local data path - ..." or "error reading
  // local data path - ...".
  int SendDataPath_(const std::string& text);
  // At an exposure start, before the exposure takes procPath: sends the
  // path set while the module received frames. A receiver that runs on
  // between exposures (continuous transfer) is ended for the switch and
  // started again with the path in force as its folder, so that no frame
  // goes to it while process and server disagree. A refusal fails the
  // start with the process's reason and leaves the path in force as it
  // was; a receiver that cannot start again fails it with its own text.
  int TakePendingPath_();
  bool pathPending_ = false;       // localPath waits for the next exposure start
  std::string pathInForce_;        // localPath as the process last took it
  std::string pathBefore_;         // procPath before the last switch of it ("" none since the launch)
};

// Name of the multi-extension file of an exposure: "<path><suffix>.fits",
// the suffix "%04d" of `seqNo` for naming 2 and 3, then, for a module's own
// file in a system of several modules, "_DET%03d" of firstChip + 1 (a
// module with chips, preceded by "_ACQ%03d" of instance + 1 when another
// module reads the same chip, `chipShared`) or "_ACQ%03d" of instance + 1.
std::string zyndcsExtFileName(const std::string& path, int naming, int seqNo, int singleFile, int multiAcq,
                              int firstChip, int chipShared, int instance);

