// The exposure record: initial values, data directory, path of the
// exposure's files, status and format texts.
#include "zyn/core/zyndcsEXP.h"

#include <cstdlib>

#include "zynb/zynbStr.h"

namespace {

// The flag tells an unset variable from an empty one, since both return "".
std::string Env(const char* name, bool* set = nullptr) {
  const char* value = std::getenv(name);
  if (set != nullptr) *set = value != nullptr;
  return value != nullptr ? value : "";
}

}  // namespace

zyndcsEXP::zyndcsEXP() { Init_(); }

zyndcsEXP::~zyndcsEXP() { CloseChannel_(); }

// INS_ROOT wins over DATAROOT, and being set is what counts, even with an empty value.
// INS_ROOT=/ins without INS_USER gives "/ins/SYSTEM/DETDATA"; with only DATAROOT=/d it is
// "/d/data".
void zyndcsEXP::Init_() {
  bool insRoot = false;
  const std::string root = Env("INS_ROOT", &insRoot);
  bool dataRoot = false;
  const std::string data = Env("DATAROOT", &dataRoot);
  if (insRoot) {
    bool insUser = false;
    const std::string user = Env("INS_USER", &insUser);
    dataDir = root + "/" + (insUser ? user : "SYSTEM") + "/DETDATA";
  } else if (dataRoot) {
    dataDir = data + "/data";
  } else {
    dataDir.clear();
  }
  // If no socket pair can be made, both descriptors are -1, and IssueEvt and RecvEvt then return 0
  // without moving an event.
  OpenChannel_();
  storeTurn = std::make_unique<zynbSEM>(zynbSEM::kCounting, 0);
  lock = std::make_unique<zynbSEM>(zynbSEM::kMutex, 1);
  lockAck = std::make_unique<zynbSEM>(zynbSEM::kCounting, 0);
}

zyndcsExpSettings zyndcsEXP::Settings() const {
  // Values are matched by position, so this order must follow the struct's declaration.
  return zyndcsExpSettings{fileName, expId, origin, dataDir, format, naming, split, singleFile, tmpFile};
}

std::string zyndcsEXP::Path() const { return Settings().Path(); }

// Naming 4 with expId "R1" and dataDir "/data" gives "/data/R1". With neither an id to use nor a
// file name the path is empty.
std::string zyndcsExpSettings::Path() const {
  std::string path;
  if (naming == 4 && !expId.empty()) {
    path = dataDir.empty() ? expId : dataDir + "/" + expId;
  } else if (!fileName.empty()) {
    // Also the recording-id scheme for a recording without an id: its
    // files go where the other schemes put them, not into the server's
    // working directory under a bare suffix.
    const bool own = fileName.front() == '.' || fileName.front() == '/';
    // A name starting with "." or "/" is taken as it stands; "run1" under "/data" becomes
    // "/data/run1".
    path = own || dataDir.empty() ? fileName : dataDir + "/" + fileName;
  }
  return path;
}

// An empty result means the directory is accepted; a length of exactly kMaxDataDir still passes.
std::string zyndcsEXP::DataDirRefusal(std::string_view dir) {
  if (dir.size() <= kMaxDataDir) return std::string();
  // The length goes along with the pointer because a string_view need not end in a NUL.
  return zynbFmt("data directory is too long (%zu characters, at most %zu): %.*s", dir.size(), kMaxDataDir,
                 static_cast<int>(dir.size()), dir.data());
}

void zyndcsEXP::SetErr_(const std::string& text) {
  std::lock_guard<std::mutex> guard(errMutex_);
  errText_ = zynbStrCut(text, kMaxErrText);
}

std::string zyndcsEXP::ErrText() const {
  // The text is returned by value, copied while the lock is held, so a SetErr_ on another thread
  // cannot change it under the caller.
  std::lock_guard<std::mutex> guard(errMutex_);
  return errText_;
}

// A stopped exposure reads "success" like a completed one, so the text cannot tell them apart;
// ZYNDCS_EXP_NONE gives an empty text, and a code without a case gives "unknown".
std::string zyndcsEXP::Stat2Str(unsigned code) {
  switch (code) {
    case ZYNDCS_EXP_NONE: return "";
    case ZYNDCS_EXP_INACTIVE: return "inactive";
    case ZYNDCS_EXP_PENDING: return "pending";
    case ZYNDCS_EXP_INTEGRATING: return "integrating";
    case ZYNDCS_EXP_STARTING: return "starting";
    case ZYNDCS_EXP_PAUSED: return "paused";
    case ZYNDCS_EXP_READING: return "reading";
    case ZYNDCS_EXP_WIPING: return "wiping";
    case ZYNDCS_EXP_PROCESSING: return "processing";
    case ZYNDCS_EXP_TRANSFERRING: return "transferring";
    case ZYNDCS_EXP_COMPLETED:
    case ZYNDCS_EXP_STOPPED: return "success";
    case ZYNDCS_EXP_FAILED: return "failure";
    case ZYNDCS_EXP_ABORTED: return "aborted";
    default: return "unknown";
  }
}

std::string zyndcsEXP::FormatName() const {
  switch (format) {
    case 1: return "single";
    case 2: return "cube";
    case 3: return "extension";
    case 4: return "single-ext";
    case 5: return "cube-ext";
    case 6: return "generic-1";
    case 7: return "generic-2";
    default: return "unknown";
  }
}

// Uses the same format numbers as FormatName, so a new format needs a case in both; 6 and 7 read
// alike in the two.
std::string zyndcsEXP::FormatNameQOR() const {
  switch (format) {
    case 1: return "FITS-Single";
    case 2: return "FITS-Cube";
    case 3: return "FITS-MEF";
    case 4: return "FITS-SEF";
    case 5: return "FITS-CEF";
    case 6: return "generic-1";
    case 7: return "generic-2";
    default: return "unknown";
  }
}
