// The client side of the data connection between the server and one
// acquisition process: it asks the process for frames, reads each frame's
// header, takes or skips the frame, and reads the pixels into the caller's
// buffers. It also keeps the process's declaration of frame types and the
// rules that turn pixel data-type codes into FITS BITPIX values and sizes,
// scale summed frames and convert unsigned 16-bit pixels.
//
// All traffic goes through the acquisition-process interface (zynpp*): by
// the data-link descriptor of Open(), or by the address "<host>,<data port>"
// of the configuration for the calls that need no connection.
//
// Per frame, as a receiver uses it: Request() once, then for each frame wait
// until Fd() is readable, Wait(), look at the header, then either Skip() and
// Request() again, or Accept(...), Receive(...) (one or more pieces, e.g. one
// chip band after the other), Scale(...), and the next Request().
// Cancel() withdraws the requests outstanding.
//
// Results: Success(), or the failure of BailOut with the reason in ErrMsg().
// Buffers given as plain pointers come with their size in bytes, and no
// operation writes beyond it.
//
// Threads: no lock of its own; one thread uses the client at a time (a
// receiver thread during transfers, the main loop otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcs_acq_cfg_t.h"
#include "zyn/core/zyndcs_finfo_t.h"
#include "zynb/zynbOBJ.h"
#include "zynpp/zynppTypes.h"

class zyndcsACQ_DATA : public zynbOBJ {
 public:
  static constexpr int kMaxFrameTypes = 32;
  static constexpr size_t kMaxTypeName = 63;
  // Frames the process may send ahead of the one a request asks for: they
  // travel while the receiver stores a frame (the process still answers
  // each request with the next frame after the one taken last).
  static constexpr int kFramesAhead = 4;

  // Configuration defaults (this host, the default DMA device).
  zyndcsACQ_DATA();
  explicit zyndcsACQ_DATA(const zyndcs_acq_cfg_t& rec);
  ~zyndcsACQ_DATA() override;  // Close()
  zyndcsACQ_DATA(const zyndcsACQ_DATA&) = delete;
  zyndcsACQ_DATA& operator=(const zyndcsACQ_DATA&) = delete;

  // Takes over ports (negative ones as 0), client count, "-jd" value, mode,
  // the host and device 1 when given (not empty), devices 2-12 and the
  // sequencer index; leaves the connect and exposure flags and the names.
  void Configure(const zyndcs_acq_cfg_t& rec);
  zyndcs_acq_cfg_t* Cfg() { return &cfg_; }

  // ---- connection
  // Connects the data link (closing one still open, letting the process
  // send kFramesAhead frames ahead) and reads the protocol version, the
  // frame-type declaration and the available types.
  int Open();
  // Reads the declaration and the available types again, by address.
  int Initialize();
  // Uses data link `fd` (of zynppDataConnect) that another owner opened and
  // keeps - the link through the data-transfer program: lets the frames
  // travel ahead as Open does and reads the protocol version by address.
  // Close() then forgets the link without disconnecting it.
  int Attach(int fd);
  // Disconnects (or forgets an attached link) and withdraws a pending
  // request; always Success().
  int Close();
  // Asks the process to drop data client `client` (from 1).
  int Kill(int client);
  int Fd() const { return dataFd_; }
  bool RequestPending() const { return requestPending_; }

  // ---- frame-type declaration
  // Type bit of the declared type `name`; 0 with "frame type <name> is not
  // declared" in ErrMsg() when there is none.
  uint32_t FrameType(std::string_view name);
  // Name / parameter of the entry with that type bit (or that name); empty
  // when there is none.
  std::string FrameName(uint32_t type) const;
  std::string FrameParam(uint32_t type) const;
  std::string FrameParam(std::string_view name) const;
  // Position (0-31) of the lowest set bit, -1 for 0.
  static int FrameIdx(uint32_t type);
  uint32_t AvailableFrames() const { return availTypes_; }
  // The declaration in the process's order (at most 32 entries).
  const std::vector<zynpp_typedef_t>& FrameTypes() const { return frameTypes_; }
  int NumFrameTypes() const { return static_cast<int>(frameTypes_.size()); }

  // ---- requests
  // Store the type mask (-1: all) and/or window without sending.
  int SetRequest(int types);
  int SetRequest(int x, int y, int nx, int ny);
  int SetRequest(int types, int x, int y, int nx, int ny);
  // Store and send a request (a pending one is cancelled first); the forms
  // with fewer arguments complete it from the stored request.
  int Request();
  int Request(int types);
  int Request(int x, int y, int nx, int ny);
  int Request(int types, int x, int y, int nx, int ny);
  // Asks for the window again without storing it (mode 2: the frame
  // offered last, when there is one).
  int Retransmit();
  int Retransmit(int x, int y, int nx, int ny);
  // Reads the reply to the request (the next frame header).
  int Wait();
  // The offered frame is not wanted.
  int Skip();
  // The offered frame is wanted, in the window (x, y, nx, ny); nx or ny 0
  // mean the whole width or height; with several chips (nDet > 1) ny rows
  // are taken from each chip band. `flags` 4: the process keeps the pixels.
  int Accept(int flags);
  int Accept(int x, int y, int nx, int ny, int flags);
  // Reads the next `size` pixel bytes of the accepted frame into the buffer
  // at byte `offset` (the frame's buffer must hold offset + size bytes).
  int Receive(zynpp_frame_t* frame, size_t offset, size_t size);
  int Receive(void* buffer, size_t offset, size_t size);
  // Accepts the offered frame in the window and reads all its pixels; with
  // `n` above 0 only chip band n (1..nDet), the window's rows counting from
  // the band's first row. The header becomes the current header.
  int GetFrame(zynpp_frame_t* frame, int x, int y, int nx, int ny, int n);
  int GetFrame(zynpp_frame_t* frame, int n);
  int GetFrame(void* buffer, size_t bufferSize, int x, int y, int nx, int ny, int n);
  int GetFrame(void* buffer, size_t bufferSize, int n);
  // Withdraws a pending request: on an open link every request outstanding
  // (those sent ahead as well), without a link the pending one by address.
  int Cancel();

  // ---- scaling and conversion
  // Divides summed pixels by the divisor (scaleToReal: converts to float);
  // the result of the interface call.
  int Scale(zynpp_frame_t* frame);
  // The same on a buffer of `size` bytes holding nx x ny pixels of *type;
  // *type and *divisor become the results.
  int Scale(void* data, size_t size, int nx, int ny, int* type, int* divisor);
  // On the current frame's pixels; the header takes the resulting type and divisor.
  int Scale(void* data, size_t size);
  // On a frame described by `fi` (type from its BITPIX, divisor from the
  // current header); `fi` takes the resulting BITPIX, divisor and BSCALE.
  int Scale(void* data, size_t size, zyndcs_finfo_t* fi);
  // Unsigned 16-bit pixels to the FITS form (value - 32768, BZERO 32768):
  // the current frame when its type is 7 (the header's type becomes 3), or
  // a frame with BITPIX -16 (BITPIX becomes 16, BZERO grows by 32768).
  // Other frames are left alone. Refused when the buffer is too small.
  int Cv16(void* data, size_t size);
  int Cv16(void* data, size_t size, zyndcs_finfo_t* fi);

  // ---- pixel rules
  static int BitPix(int type);
  int BitPix() const { return BitPix(DataType()); }
  // Bytes per pixel of the current frame, 0 without one.
  int DatumSize() const;
  long long NumPix() const;
  long long FrameSize() const;

  // ---- the current frame header
  const zynpp_header_t& Header() const { return header_; }
  int DataType() const { return header_.dataType; }
  bool Valid() const { return header_.frameType != 0; }
  uint32_t FrameType() const { return header_.frameType; }
  std::string FrameName() const { return FrameName(header_.frameType); }
  int FrameIdx() const { return FrameIdx(header_.frameType); }
  int StartX() const { return header_.startX; }
  int StartY() const { return header_.startY; }
  int NX() const { return header_.nx; }
  int NY() const { return header_.ny; }
  int Divisor() const { return header_.divisor; }
  int FrameCounter() const { return header_.counter; }
  int FrameCounter0() const { return header_.counter0; }
  int SetupId() const { return header_.setupId; }
  int Error() const { return header_.error; }
  int BZERO() const { return header_.bzero; }
  // Rounded to four decimals from 0.1 up.
  double ExpFactor() const;
  double TimeStamp() const { return header_.timeStamp; }
  bool Transferring() const { return (header_.flags & ZYNPP_FLAG_TRANSFERRING) != 0; }
  bool Term() const { return (header_.flags & ZYNPP_FLAG_LAST) != 0; }
  int AppDataSize() const { return header_.appSize; }
  const uint8_t* AppData() const { return header_.appData.data(); }
  // Frames of the current frame's type that the process dropped for this
  // client since the one it offered before (they were gone from its ring
  // before they were asked for), counted within the frame's acquisition:
  // none of another setup or from before its start; never below 0.
  int Lost() const { return header_.lost > 0 ? header_.lost : 0; }

  int nDet = 1;             // chips the process reads per frame (the proxy sets it)
  int protocolVersion = 0;  // reported at Open, never below 0
  int scaleToReal = 0;      // DET.ACQ.I2F

 private:
  std::string Address_() const;
  int Bail_(int line);
  int Fail_(int line, const std::string& text);
  int Send_(const zynpp_request_t& record);
  int ReadDeclaration_(const std::string& address, uint32_t* mask);
  int CheckHeaderError_(int line);

  zyndcs_acq_cfg_t cfg_;
  int dataFd_ = -1;
  bool attached_ = false;  // dataFd_ belongs to another owner (Attach)
  bool requestPending_ = false;
  uint32_t reqTypes_ = 0xFFFFFFFFu;  // the stored request
  int reqX_ = 1;
  int reqY_ = 1;
  int reqNx_ = 0;
  int reqNy_ = 0;
  zynpp_header_t header_{};
  std::vector<zynpp_typedef_t> frameTypes_;
  uint32_t availTypes_ = 0;
};
