// The publisher's life cycle: construction, registration, shutdown.
#include "zyn/gateway/wex/Publisher.h"

#include "PixelTypes.h"
#include "wex/WexDataTransferFactory.h"
#include "zynb/zynbEndian.h"
#include "zynb/zynbTime.h"

namespace zyn::gateway::wex {
namespace {

// Quality of service of the stream: broker answers within 10 s, each
// subscriber's queue holds 10 samples.
constexpr int kBrokerDeadlineMs = 10000;
constexpr int kSubscriberDepth = 10;
// Pause between unregistering and registering again, so that subscribers
// see the stream withdrawn before it comes back.
constexpr long long kReRegisterPauseUs = 200000;

}  // namespace

Publisher::Publisher(std::mutex& mutex, ::wex::WexLogger* logger) : Publisher(mutex, 2, logger) {}

Publisher::Publisher(std::mutex& mutex, int nbuf, ::wex::WexLogger* logger)
    : zyndttPUBLISH(nbuf), mutex_(mutex), logger_(logger) {
  ClassName("zynpubWEX");
  Init();
}

// Free logs through logger_, so the logger has to be alive until this destructor has finished.
Publisher::~Publisher() { Free(); }

void Publisher::Log_(const char* text) const {
  if (logger_ != nullptr) logger_->Write(kLogLevel, text);
}

void Publisher::Init() {
  Type("WEX");
  registered_ = 0;
  bufferCount_ = 0;
  inIdx_ = 0;
  outIdx_ = -1;
  frameCounter_ = 0;
  byteSwap_ = zynbEndian() == 0 ? 1 : 0;
  BrokerAddress(kDefaultBroker);
  Log_("creating wex publisher");
  std::lock_guard<std::mutex> lock(mutex_);
  stream_.reset();
  // The previous middleware publisher is destroyed by the reset above before its successor is
  // created, so the two never exist together.
  stream_ = ::wex::WexDataTransferFactory::CreatePublisher(logger_);
  stream_->SetQoS(kBrokerDeadlineMs, kSubscriberDepth);
}

int Publisher::Configure(const char* name, int nx, int ny) {
  if (NumBuf() < 1) return ErrMsg("no display buffers available");
  const long long pixels = static_cast<long long>(nx) * ny;
  // The product is formed in 64 bits, so a large frame does not overflow int. For example, 1024 x
  // 1024 pixels of type 5 take 8 bytes each, 8388608 in all; a zero or negative product asks for 0
  // bytes.
  const std::size_t bytes = pixels > 0 ? static_cast<std::size_t>(pixels) * PixelTypeOf(Buffer(0).type).bytes : 0;
  if (AllocBuffer(0, bytes) != 0) return ErrMsg("allocation error");
  Buffer(0).nx = nx;
  Buffer(0).ny = ny;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_->SetBufferSize(bytes, NumBuf()) != 0) return ErrMsg("allocation error");
  if (registered_ != 0) {
    Log_("unregistering from broker");
    stream_->Unregister();
    // The pause runs with mutex_ held, so a Publish on another thread waits it out instead of
    // sending on an unregistered stream.
    zynbMicroSleep(-1, kReRegisterPauseUs);
    // Cleared before Register is tried: if that fails, the next Configure goes straight to
    // registering and does not unregister a second time.
    registered_ = 0;
  }
  Log_("registering to broker");
  if (stream_->Register(BrokerAddress(), name, 0) != 1) {
    return ErrMsg("WEX publisher registration failed: %s - %s", BrokerAddress().c_str(), name);
  }
  registered_ = 1;
  stream_->set_topic_id(encoder_.get_topic_id());
  bufferCount_ = NumBuf();
  return Success();
}

void Publisher::Shutdown() { Free(); }

void Publisher::Free() {
  Log_("shutting down");
  // Only the buffer and its indices are reset. registered_ keeps its value, which is how a later
  // Configure knows that it must unregister first.
  FreeBuffer(0);
  bufferCount_ = 0;
  inIdx_ = 0;
  outIdx_ = -1;
}

}  // namespace zyn::gateway::wex
