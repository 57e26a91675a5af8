// The exposure receiver thread's own state and steps (internal to the
// receiver sources: zyndcsAcqRecvProc.cpp, and zyndcsAcqRecvFrame.cpp with
// zyndcsAcqRecvDecide.cpp, zyndcsAcqRecvInfo.cpp and zyndcsAcqRecvStore.cpp
// for one frame).
//
// One RecvCtx_ lives on the receiver thread's stack for the thread's whole
// life. It holds the one event record, the one frame-information record and
// the one per-frame header object that every frame reuses, so the per-frame
// path allocates nothing once the texts have reached their sizes.
//
// Locks: the statistics lock (acq.recv.lock) is taken for short sections
// only and never while an event is sent, a frame is stored or the frame
// handler runs; the exposure record's lock to read `ended` here and, in the
// file writers, around the shared multi-extension file and the exposure
// list (zyndcsEXP.h), never together with the statistics lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbFITS.h"

struct zyndcsACQ::RecvCtx_ {
  // Where the thread goes next (the named steps of the receive loop).
  enum class Step {
    kPass,         // wait for the next frame or wake-up
    kStatusCheck,  // decide by the event's status
    kExposureEnd,  // finish the exposure, keep transferring
    kEnding,          // leave the loop
    kEndingEvent,     // leave the loop, request already cancelled
    kEndingFinished,  // leave the loop, the exposure's files closed already
  };

  RecvCtx_(zyndcsACQ& owner, zynbTHREAD* self);

  // ---- the loop (zyndcsAcqRecvProc.cpp)
  void Run();
  Step Pass();
  Step StatusCheck() const;
  Step ExposureEnd();
  // Leaves the loop: cancels the outstanding request (unless `cancelled`),
  // finishes an active exposure (unless `finished`: its files are closed),
  // frees the module and sends the exposure's last event.
  void Ending(bool cancelled, bool finished = false);
  Step LinkError();
  // Reads one word of the wake-up pipe: its byte count, 0 at the pipe's end
  // (the thread is to end, which stays readable), -1 on an error.
  ssize_t TakeWakeWord() const;
  // Takes the words the wake-up pipe holds now, without waiting; its end
  // stays readable.
  void DropWakeWords() const;
  void CloseFiles();
  void AccountExposure();
  // Sends the event as it stands.
  void Send() { acq.RecvEvt_(ev); }
  // Announces a new file (status 0 with the name) without disturbing the
  // status and text the frame is being handled with (an abort that came
  // with the frame stays pending).
  void SendFileEvt(const std::string& file);
  void StampUtc();

  // ---- one frame (zyndcsAcqRecvFrame.cpp; the decision in
  // zyndcsAcqRecvDecide.cpp, the frame information in zyndcsAcqRecvInfo.cpp,
  // processing and storing in zyndcsAcqRecvStore.cpp)
  // Consumes an armed test error (zyndcs_recv_t::kTest*): true when it was.
  bool TakeTestError(int flag);
  Step FrameHeader();
  Step OffsetFrame();
  // The frame decision: true when the frame is skipped.
  bool Decide();
  Step SkipFrame();
  Step AcceptFrame();
  // One chip band p of the accepted frame: false when the frame failed
  // (the event holds the failure).
  bool Part(int p, bool lastPart, bool earlyRequest);
  void FillInfo(int p);
  bool FillQueuedInfo(int p);
  bool Process(bool lastPart);
  bool StoreFrame(bool lastPart, bool withData);
  // ---- frames the process keeps (zyndcsAcqRecvKept.cpp)
  // Chip band p of a kept frame: stored when the frame is where the
  // process keeps it, else only noted in `unkept`; false when the store
  // failed (the frame's file then goes).
  bool StoreKept(int p, bool lastPart);
  // At the end of an exposure: one that would complete with a kept frame
  // not found fails, with the process's report of it (waited for).
  void SettleKept();
  // A queue dump this receiver takes and does not store - another setup's
  // (made before the exposure's setup was in force), one that comes while
  // no exposure runs, or after its exposure was aborted: the process kept
  // its frames before it handed it over and no list will name them, so
  // they go, each by its own name (the consecutive counters from `first`,
  // as many as the dump's header counts, at the key of its setup id and
  // type `type`), from the folder the process keeps them in while this
  // receiver runs - or, a dump kept before the last switch of the path and
  // handed over again, none of whose frames stands there, from the folder
  // before. Files the last listed dump names stay.
  void DropDump(uint32_t type, int32_t first);
  // Skips the offered frame; a queue dump is read as far as its first
  // frame's counter and dropped. False when the link failed.
  bool SkipOffered();
  // The pixels in FITS form, in place, before they are stored: big-endian,
  // unsigned 16-bit pixels converted in the same pass (finfo follows).
  void ToFits();
  // True when the store converts the frame itself on its way into a cube's
  // parallel writer (unsigned 16-bit pixels without application data), so
  // that ToFits need not.
  bool StoreConverts() const;
  // ---- the shared-memory export (zyndcsAcqRecvShm.cpp)
  // Where the pixels of the part go: the export's current buffer when the
  // frame is to be shown and the export has one, else the heap buffer.
  void PickBuffer(bool queued);
  // Gives the export's buffer of the last frame back (every pass, after a
  // failure, at the end).
  void GiveBack();
  // The application data into the pixels (once, in their final byte
  // order), so a published buffer never changes and Store writes no
  // second copy.
  void PutAppData();
  // Shows the part when the export is on, its type is exported and it was
  // received into the export's buffer: byte order 0 for `bigEndian`
  // pixels, else 1.
  void ExportPart(bool bigEndian);
  // Export and store: the pixels big-endian, without the unsigned 16-bit
  // conversion; true when they are big-endian now.
  bool SwapForExport();
  Step AfterFrame();

  zyndcsACQ& acq;
  zynbTHREAD* thread;
  int fdIn = -1;
  int fdData = -1;
  zyndcs_expevt_t ev;
  zyndcs_finfo_t finfo;
  zynbFITS header;  // the per-frame header object finfo points to
  int exportOn = 0;     // the export is used; off for good after a failure
  int exportType = 0;   // the frame's type is exported (frame definition)
  uint8_t* pix = nullptr;  // the pixels of the part in hand
  size_t pixCap = 0;       // bytes at pix
  bool inExport = false;   // pix is the export's buffer
  int running = 0;
  int endPending = 0;
  int activeSent = 0;
  int newRequest = 0;
  int active = 0;
  int transfer = 0;
  int guiding = 0;
  double passStart = 0.0;
  std::string lastFile;
  std::string handlerMsg;
  std::string frameName;
  std::string spareText;  // holds the event's text while a file is announced
  std::string unkept;     // the first kept frame of the exposure not found, why

  // The frame in hand, as decided and accepted.
  int idx = 0;                  // frame definition (type bit number)
  bool sendTransferring = false;  // status 64 is due after the decision
  int setupMatch = 0;           // exposure active and the frame of the current setup
  int setupId = 0;              // the proxy's setup identifier at the decision
  int local = 0;                // the process keeps the pixels
  int breakCount = 0;
  int nStored = 0;
  int storedTypes = 0;          // frame types the exposure stores
  size_t bytes = 0;             // pixel bytes of one part
  int rowOffset = 0;
};
