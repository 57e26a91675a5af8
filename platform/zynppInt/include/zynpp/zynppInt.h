// The interface to the acquisition processes.
//
// An acquisition process is a program on the local host that the interface
// starts (zynppComExec) and then talks to over one TCP command link
// (strictly request and reply: the process never writes unasked, so a
// readable command descriptor between calls means the process has gone) and
// over one TCP data link per data client (frame requests, 208-byte frame
// headers, pixels). docs/acquisition-protocol.md describes the wire.
//
// Result convention of every call: 0 success; -1 an i/o error of the link
// (the connection broke, closed, or stayed silent past the reply time-out);
// any other value a refusal by the process or the interface (402 where a
// call says so). The reason goes into `text`, cut at 255 characters; a
// successful call clears it.
//
// Command calls take the command descriptor that zynppComExec returned.
// Data calls take the data descriptor of zynppDataConnect, or an address
// "host,port" (host and data port) for those that work without a connection.
// Calls on different descriptors may run on different threads; one
// descriptor is used by one thread at a time.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zynpp/zynppTypes.h"

// ---------------------------------------------------------------------------
// Library set-up

// Prepares the library for use. Idempotent.
int zynppDataInit();

// Selects the command transport; only "tcp" exists.
int zynppSelectCom(const char* transport, std::string& text);

// Hook through which the library's threads set their signal mask; the server
// points it at pthread_sigmask.
using zynppSigMaskFn = int (*)(int how, const sigset_t* set, sigset_t* old);
extern zynppSigMaskFn zynppSigMask;

// ---------------------------------------------------------------------------
// Process

// The refusal of zynppComExec when the terminal program of the process's
// window failed before the process started.
inline constexpr int kZynppWindowFailed = 2;

// Starts `cmdLine` (program name and its arguments, blank-separated,
// double quotes group) on the host of `hostPort` ("host,port": the host and
// the command port the process was told; the port is informative, the
// process reports the port it actually listens on). Only the local host is
// served ("localhost", "127.0.0.1", this machine's name or $HOSTNAME);
// another host is refused. The program is looked up on PATH, then next to
// the library (<lib>/../bin). With `xterm` non-zero it runs in a terminal
// window (zynbTermWindowStartWords; the caller asks zynbTermWindowLack
// whether one can open); a terminal program that cannot start is named in
// the failure (refusal 1), and so is one that fails before the process has
// started (it exits, or it has not started the process within the reply
// time-out): refusal kZynppWindowFailed, the terminal program ended and
// collected. The window's start and the ready line share the one reply
// time-out. With `logPort` above 0 the process sends its log lines to that TCP
// port on the local host. `dataDir` (null or empty: none) names the data
// directory the caller keeps its files in; the process finds it as
// $ZYNPP_DATA_DIR: its local data path is reached without a symbolic link
// beneath it, and without a path set the process keeps its frames there.
// On success `*fd` is the connected command link, `*pid` the process id
// and `*port` the command port in use. A process that ends or reports an
// error before it is ready is refused with its reason.
int zynppComExec(int* fd, const char* hostPort, const char* cmdLine, int xterm, int logPort,
                 int* pid, int* port, std::string& text, const char* dataDir = nullptr);

// Ends process `pid` on `host` (local host only): SIGTERM, then SIGKILL when
// it does not end within a second; collects it when it is our child.
int zynppComKill(const char* host, int pid, std::string& text);

// Asks the process to end and closes `fd` (also when the request fails);
// a process that does not end within two seconds is killed.
int zynppAbort(int fd, std::string& text);

// Revision of the process and of the application inside it.
int zynppGetRev(int fd, int* rev, int* appRev, std::string& text);

// Data port and error-stack port the process listens on (0 = none).
int zynppGetDataPort(int fd, int* port, std::string& text);
int zynppGetErrPort(int fd, int* port, std::string& text);

// Local data path of the process (-lp); setting it refuses a path that is
// not a directory.
int zynppGetDataPath(int fd, std::string& path, std::string& text);
int zynppSetDataPath(int fd, const char* path, std::string& text);

// ---------------------------------------------------------------------------
// Parameters: a table of at most 256 named parameters, each with a type
// (ZYNPP_PARAM_BOOL, _FLOAT, _INT) and a 32-bit value word. Writes go to the
// process's written values; zynppParamSync makes them the values in force
// (the ones the frames are taken with). Reads return the written values.

// Names and values of the whole table, in table order.
int zynppGetParamSetup(int fd, std::vector<std::string>& names, std::vector<std::uint32_t>& values,
                       std::string& text);

// Type of parameter `name`; refused for a name the process does not have.
int zynppGetParamType(int fd, const char* name, int* type, std::string& text);

// Value of parameter `name`. A name the process does not have is answered
// with success and the value 0 (callers decide by their copy of the table).
int zynppGetParam(int fd, const char* name, std::uint32_t* value, std::string& text);

// Writes parameter `name`; refused for an unknown name or a value outside
// the parameter's range.
int zynppSetParam(int fd, const char* name, std::uint32_t value, std::string& text);

// The whole value table (one word per parameter, table order).
int zynppGetParamBuf(int fd, std::vector<std::uint32_t>& values, std::string& text);

// Writes the whole value table. 402: refused, nothing written (a value
// outside its parameter's range, or a table of the wrong length).
int zynppSetParamBuf(int fd, const std::vector<std::uint32_t>& values, std::string& text);

// Makes the written values the values in force, between two frames. `arg`
// (callers pass 20) is the longest wait the caller allows, in tenths of a
// second; it must not be negative.
int zynppParamSync(int fd, int arg, std::string& text);

// Position of the process's frame origin in the detector (from 1).
int zynppSetChipOffset(int fd, int x, int y, std::string& text);

// ---------------------------------------------------------------------------
// Control

int zynppStart(int fd, std::string& text);
int zynppStop(int fd, std::string& text);
// Ends the running exposure: the next frames carry the last-frame flag.
int zynppEnd(int fd, std::string& text);
// 1 pauses frame production, 0 resumes it.
int zynppPause(int fd, int pause, std::string& text);
// Restarts the frame counters of the running acquisition.
int zynppResetCnt(int fd, std::string& text);
// Frees the uploaded buffers and the frames held for the data clients.
int zynppMemClose(int fd, std::string& text);
// Forwards a user command (at most 1024 characters); `reply` gets the answer.
int zynppExecUsrCmd(int fd, const char* command, std::string& reply, std::string& text);
// Selects the receivers (DMA channels) by bit mask.
int zynppChanSelect(int fd, int mask, std::string& text);
// Simulated frame interval in milliseconds (0 = a frame per request).
int zynppSetSimTime(int fd, int ms, std::string& text);
// Delay of the next simulated start in milliseconds.
int zynppSetSimStartDelay(int fd, int ms, std::string& text);
int zynppGetConfig(int fd, zynpp_cfg_t* cfg, std::string& text);
// Error number and status word of each receiver.
int zynppGetRecvStat(int fd, zynpp_recvstat_t& errors, zynpp_recvstat_t& status, std::string& text);
// Frame period and processing time per frame in seconds, and the time stamp
// of the last frame (0 when none).
int zynppGetTime(int fd, double* period, double* procTime, double* lastFrame, std::string& text);

// ---------------------------------------------------------------------------
// Uploads (calibration buffers)

// Uploads `size` bytes into buffer `id` in chunks of `chunk` bytes (at most
// 1 MiB each); a null `data` clears the buffer. 402: the process reserved no
// or not enough space for that buffer.
int zynppUploadBuf(int fd, const void* data, int id, int size, int chunk, std::string& text);
// Makes an uploaded buffer the one in use.
int zynppMemSync(int fd, int id, std::string& text);

// ---------------------------------------------------------------------------
// Data link

// Connects data client `pid` (the caller's process id) to the address
// "host,port"; `mode` 1 or 2 (2: the process keeps the last offered frame
// for a retransmit request). Refused when all data-client slots are taken.
int zynppDataConnect(const char* address, int* fd, int mode, int pid, std::string& text);
// Closes a data link (a request still pending is dropped by the process).
int zynppDataDisconnect(int fd);

// Queries by address, each over a short connection of its own.
int zynppDataProtocol(const char* address, int* version, std::string& text);
int zynppGetTypeDef(const char* address, std::vector<zynpp_typedef_t>& types, std::string& text);
int zynppGetFrameTypes(const char* address, std::uint32_t* mask, std::string& text);
// Withdraws the pending request of data client `pid`: a client still
// waiting gets an empty reply (frame type 0). Nothing pending: success.
int zynppAbortReq(const char* address, int pid, std::string& text);
// Drops data client `client` (0-based slot); its link is closed.
int zynppKillDataClient(const char* address, int client, std::string& text);

// Per frame: a request (`0` = one reply follows), the reply header, then
// either a skip, or an acknowledgement (which gives the header of the window
// taken: its start and size, the error code, the available types) followed
// by reads of the pixels, or an accept that reads them all at once. The
// process sends each frame's pixels (the request's window) right behind its
// header, so a skip or an acknowledgement costs no round trip; a window
// acknowledged inside the request's window is cut out of them, one that is
// not inside it carries error code ZYNPP_ERR_WINDOW.
int zynppSendDataRequest(int fd, const zynpp_request_t& request, std::string& text);
// Lets the process produce and send up to `frames` frames (0..16, default
// 0) beyond the one a request asks for, so that frames travel while the
// caller handles one; never more than the process keeps for a client that
// falls behind (a process keeping only its latest frames, as zynppSim
// without -q, sends none ahead). Replies keep their order and meaning: a
// request is answered by the next frame after the last one the caller
// took; frames sent ahead and withdrawn by a cancel or by a request for
// other types or another window are offered again. Refused (1) outside 0..16.
int zynppDataAhead(int fd, int frames, std::string& text);
// Reads the reply to the pending request. A frame left partly read or
// unanswered (neither skipped nor acknowledged) is settled first.
int zynppWaitDataReply(int fd, zynpp_header_t* header, std::string& text);
int zynppSkipFrame(int fd, std::string& text);
// Acknowledges the offered frame with the request's window; `header`
// becomes the header of the window's pixels. With ZYNPP_ACK_LOCAL in
// request.ack no pixels are read: the process keeps the window itself, and
// the call returns once it is kept (in the process's local data folder) or
// its failure went to the process's error stack; a process that cannot be
// asked, or no longer holds the frame, fails the call ("cannot keep frame
// <counter> - <reason>"). Frames acknowledged without it, and frames
// skipped, are never kept.
int zynppAckFrame(int fd, zynpp_header_t* header, const zynpp_request_t& request, std::string& text);
// Reads the next `size` pixel bytes of the acknowledged frame into
// frame->data + offset (bands are read one after the other); refused when
// they exceed the frame's remaining bytes or frame->size.
int zynppGetFrameBuf(int fd, zynpp_frame_t* frame, std::size_t offset, std::size_t size, std::string& text);
// Acknowledges the offered frame with the request's window and reads all of
// its pixels into frame->data; frame->header becomes the updated header.
// Refused, with the pixels discarded, when they exceed frame->size.
int zynppAcceptFrame(int fd, zynpp_frame_t* frame, const zynpp_request_t& request, std::string& text);
// As zynppAcceptFrame for chip band `n` (1..nDet) of a frame of `nDet`
// bands: the window's rows count from the start of that band.
int zynppAcceptFrameN(int fd, zynpp_frame_t* frame, int n, int nDet, const zynpp_request_t& request,
                      std::string& text);
// Withdraws the pending request of client `pid` on this link, with the
// frames requested ahead; replies that were already under way are read and
// dropped (the process offers their frames again).
int zynppCancelReq(int fd, int pid, std::string& text);

// Text of a frame-header error code.
int zynppErr(std::string& text, int code);

// zynppScale divides the pixels by the header's divisor in place (rounded
// to the nearest integer, halves away from zero, for integer types) and sets
// the divisor to 1; a divisor of 0 or 1 leaves the frame as it is.
// zynppScale2Real converts the pixels to 32-bit float (data type 1), divided
// by the divisor when it is above 1 (which then becomes 1); frame->size must
// hold 4 bytes per pixel. Both refuse (1) an unknown data type or a buffer
// smaller than the header's nx x ny pixels.
int zynppScale(zynpp_frame_t* frame);
int zynppScale2Real(zynpp_frame_t* frame);
