// The display-data publisher: the gateway framework writes each frame into
// display buffer 0, and Publish sends it as one sample of the display-data
// stream, with its 2-D image metadata, through the display middleware.
//
// Configure(stream, nx, ny) sizes display buffer 0 and the middleware's
// buffers for nx x ny pixels of buffer 0's pixel type (as published: 64-bit
// integers go out as 64-bit floats) and registers the stream with the broker
// (a second Configure unregisters first and waits 200 ms). Publish sends at
// most what display buffer 0 holds; the metadata's byte-swap flag says the
// byte order of the pixels sent (the buffer record's). Image identifiers
// count 0, 1, 2, ... for the publisher's whole life.
//
// The mutex given at construction is held around every use of the
// middleware publisher; the world-coordinate record's mutex is taken inside
// it. The buffer protocol (Locked .. Wait, Invalidate) is not used and does
// nothing.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "wex/WexDataPublisher.h"
#include "wex/WexEncDecImage2D.h"
#include "wex/WexLogger.h"
#include "zyndtt/zyndttPUBLISH.h"

namespace zyn::gateway::wex {

class Publisher : public zyndttPUBLISH {
 public:
  // Default broker: the middleware broker's request-reply endpoint here.
  static constexpr const char* kDefaultBroker = "tcp://127.0.0.1:5010";
  // Log level of the publisher's texts.
  static constexpr int kLogLevel = 2;

  // Two display buffers.
  Publisher(std::mutex& mutex, ::wex::WexLogger* logger);
  // `nbuf` display buffers; `mutex` and `logger` (may be null) must outlive
  // the publisher.
  Publisher(std::mutex& mutex, int nbuf, ::wex::WexLogger* logger);
  ~Publisher() override;

  // Type "WEX", the default broker, a fresh middleware publisher with
  // quality of service (10000 ms, 10 samples).
  void Init();
  // 0, or -1 with ErrMsg() "no display buffers available", "allocation
  // error" or "WEX publisher registration failed: <broker> - <stream>".
  int Configure(const char* name, int nx, int ny) override;
  void Shutdown() override;
  // Logs "shutting down", frees display buffer 0; the registration stays.
  void Free();
  int IdxOut() override { return outIdx_; }
  int IdxIn() override { return inIdx_; }
  int Locked(int) override { return 0; }
  int Lock(int) override { return 0; }
  int TryLock(int) override { return 0; }
  int Unlock(int) override { return 0; }
  int Wait(int) override { return 0; }
  // Publishes display buffer 0 (the argument is not used). 0.
  int Publish(int idx) override;
  void Invalidate(int) override {}

  int Registered() const { return registered_; }
  int BufferCount() const { return bufferCount_; }
  int FrameCounter() const { return frameCounter_; }
  // The middleware publisher (for inspection).
  const ::wex::WexDataPublisher* Stream() const { return stream_.get(); }

 private:
  void Log_(const char* text) const;

  int registered_ = 0;
  int bufferCount_ = 0;
  int inIdx_ = 0;
  int outIdx_ = -1;
  int frameCounter_ = 0;
  int byteSwap_ = 0;  // the host's: 1 on a little-endian host
  std::mutex& mutex_;
  ::wex::WexLogger* logger_;
  std::unique_ptr<::wex::WexDataPublisher> stream_;
  WexEncDecImage2D encoder_;
  std::vector<double> converted_;  // 64-bit integer pixels as published
};

}  // namespace zyn::gateway::wex
