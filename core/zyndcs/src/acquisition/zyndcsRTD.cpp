// The real-time-display connection table in shared memory.
#include "zyn/core/zyndcsRTD.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "zynb/zynbStr.h"

namespace {

std::string TableName(std::string_view name) { return name.empty() ? std::string("default") : std::string(name); }

// The zero bytes a new table starts with.
const std::vector<unsigned char>& ZeroTable() {
  static const std::vector<unsigned char> zeros(zyndcsRTD::kSize, 0);
  return zeros;
}

}  // namespace

// An empty name becomes "default", so objects made without a name share one table under kPrefix.
zyndcsRTD::zyndcsRTD(std::string_view name)
    : zynbSHMDB(kPrefix, TableName(name).c_str(), ZeroTable().data(), kSize) {}

// Must pass before Set or Get turns n into an offset, since the copies themselves check no bounds.
int zyndcsRTD::Check_(int n) {
  if (!Valid() || Data() == nullptr) {
    SetErrText("RTD connection table not available");
    return -1;
  }
  if (n < 0 || n >= kNumRecords) {
    SetErrText(zynbFmt("RTD record %d out of range [0,%d]", n, kNumRecords - 1));
    return -1;
  }
  return 0;
}

int zyndcsRTD::Set(int n, std::string_view host, int dataPort, int width, int height) {
  if (Check_(n) != 0) return -1;
  return Write_(n, host, dataPort, width, height);
}

// Stricter than Set: a table without a semaphore is refused up front. The instance counts from 0
// and is the record number itself.
int zyndcsRTD::Publish(int instance, std::string_view host, int dataPort, int width, int height) {
  if (instance < 0 || instance >= kNumRecords) {
    SetErrText("invalid acquisition module index");
    return -1;
  }
  if (!Valid() || Data() == nullptr || SemId() < 0) {
    SetErrText("invalid semaphore");
    return -1;
  }
  return Write_(instance, host, dataPort, width, height);
}

// Does not check n, so callers must have done it. The record is completed before the lock is
// taken, which leaves a single copy under the lock and shows readers no half-changed entry. Zero
// initialisation also ends the shortened host name and clears what a longer earlier name left
// behind.
int zyndcsRTD::Write_(int n, std::string_view host, int dataPort, int width, int height) {
  zyndcs_rtdacq_t record{};
  const std::string name = zynbStrCut(host, zyndcs_rtdacq_t::kMaxHost);
  std::memcpy(record.host, name.data(), name.size());
  record.dataPort = dataPort;
  record.width = width;
  record.height = height;
  if (Lock() != 0) return -1;
  std::memcpy(static_cast<unsigned char*>(Data()) + static_cast<size_t>(n) * sizeof record, &record, sizeof record);
  Unlock();
  return 0;
}

int zyndcsRTD::Get(int n, zyndcs_rtdacq_t& record) {
  if (Check_(n) != 0) return -1;
  if (Lock() != 0) return -1;
  std::memcpy(&record, static_cast<const unsigned char*>(Data()) + static_cast<size_t>(n) * sizeof record,
              sizeof record);
  Unlock();
  // Terminated in the caller's copy, so host ends within its array whatever bytes the table held.
  record.host[zyndcs_rtdacq_t::kMaxHost] = '\0';
  return 0;
}

// A window with both sides positive is used as it is. Otherwise the size in bytes is divided by 4,
// rounding up, and folded: 12000 gives 3000 x 1, then 1500 x 2. An odd width cannot be halved
// without losing pixels, so 40004 stays 10001 x 1. A size of zero or less gives 0 x 1.
std::pair<int, int> zyndcsRTD::DisplaySize(int winNx, int winNy, int64_t frameSize) {
  if (winNx > 0 && winNy > 0) return {winNx, winNy};
  constexpr int64_t kMaxWidth = 2048;
  constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
  int64_t nx = frameSize > 0 ? (frameSize + 3) / 4 : 0;
  int64_t ny = 1;
  while (nx > kMaxWidth && nx % 2 == 0 && ny < kLimit / 2) {
    nx /= 2;
    ny *= 2;
  }
  return {static_cast<int>(std::min(nx, kLimit)), static_cast<int>(ny)};
}
