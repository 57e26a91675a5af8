// Module handles: defaults, open (link or register file, chain set-up),
// close, driver time-out and transfer FIFO size.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "zyn/drv/zynbCom.h"
#include "zyn/drv/zynbMod.h"
#include "zynbDrvText.h"
#include "zynbModPacket.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kSimPath = "sim";
// The register file is written as 64 blocks of 256 zero words.
constexpr int kSimBlocks = 64;
constexpr int kSimBlockWords = 256;
static_assert(kSimBlocks * kSimBlockWords * 4 == ZYNB_MOD_SIM_FILE_BYTES);

// The parts of a device text ("<path>[:<module>]").
struct DeviceText {
  bool verbose = false;
  std::string path;
  bool hasModule = false;
  long long module = 0;
};

// Parses "[+]path[:module]". The module number is read like "%10u": blanks
// and a sign may precede at most 10 digits, anything after them is ignored.
// Returns "" or the failure text.
std::string ParseDeviceText(std::string_view text, DeviceText& device) {
  if (!text.empty() && text.front() == '+') {
    device.verbose = true;
    text.remove_prefix(1);
  }
  const size_t colon = text.find(':');
  device.path = std::string(text.substr(0, colon));
  // A longer path would be cut and then name a different device.
  if (device.path.empty() || device.path.size() > static_cast<size_t>(ZYNB_MOD_MAX_PATH)) return "invalid path";
  if (colon == std::string_view::npos) return "";

  std::string_view rest = text.substr(colon);
  while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  int digits = 0;
  long long value = 0;
  while (digits < 10 && digits < static_cast<int>(rest.size()) &&
         std::isdigit(static_cast<unsigned char>(rest[digits]))) {
    value = value * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits == 0) return "invalid path";
  device.hasModule = true;
  device.module = negative && value != 0 ? -1 : value;
  return "";
}

bool ValidModule(long long module) { return module >= 0 && module <= ZYNB_MOD_MAX_MODULE; }

// Closes whatever the handle holds, ignoring failures (error paths of open).
void Drop(zynb_mod_t& handle) {
  if (handle.file != nullptr) {
    std::fclose(handle.file);
  } else if (handle.fd >= 0) {
    zynbComClose(handle.fd);
  }
  handle.file = nullptr;
  handle.fd = -1;
}

int OpenLink(const std::string& path, zynb_mod_t& handle, std::string& msg) {
  const int fd = zynbComOpen(path.c_str(), msg);
  if (fd < 0) return -1;
  handle.fd = fd;
  if (zynbComUpLink(fd, 0, 0) < 0) {
    Drop(handle);
    zynbdrv::SetText(msg, "up-link configuration failed");
    return -1;
  }
  return 0;
}

// The text of a register file that cannot be made, from errno.
void TmpFileFailed(std::string& msg) {
  const int err = errno;
  zynbdrv::SetText(msg, [err] { return zynbFmt("cannot create tmp-file - %s", std::strerror(err)); });
}

int OpenRegisterFile(zynb_mod_t& handle, std::string& msg) {
  static constexpr std::array<uint32_t, kSimBlockWords> kZeros{};
  FILE* file = std::tmpfile();
  if (file == nullptr) {
    TmpFileFailed(msg);
    return -1;
  }
  for (int block = 0; block < kSimBlocks; ++block) {
    if (std::fwrite(kZeros.data(), sizeof(uint32_t), kZeros.size(), file) != kZeros.size()) {
      TmpFileFailed(msg);
      std::fclose(file);
      return -1;
    }
  }
  if (std::fflush(file) != 0) {
    TmpFileFailed(msg);
    std::fclose(file);
    return -1;
  }
  handle.file = file;
  handle.fd = fileno(file);
  return 0;
}

// Resets the link and tells positions 0 .. module - 1 of the chain where they
// stand. In simulation the packets are only printed.
int SetUpChain(zynb_mod_t& handle, std::string& msg) {
  using namespace zynbmod;
  if (Verbose(handle)) Print("resetting DFE\n");
  const bool sim = InSimulation(handle);
  const int reset = sim ? (std::fseek(handle.file, 0, SEEK_SET) == 0 ? 0 : -1) : zynbComReset(handle.fd);
  if (reset < 0) {
    Drop(handle);
    zynbdrv::SetText(msg, "device reset failed");
    return -1;
  }
  for (int position = 0; position < handle.module; ++position) {
    std::vector<uint32_t> packet(static_cast<size_t>(position), kHopPass);
    packet.push_back(kChainSetup);
    packet.push_back(static_cast<uint32_t>(position + 1) | kChainPosition);
    if (Verbose(handle)) Print("init: " + HexWords(packet.data(), packet.size()) + "\n");
    if (sim) continue;
    const int bytes = static_cast<int>(packet.size() * sizeof(uint32_t));
    if (zynbComWrite(handle.fd, packet.data(), bytes, msg) != bytes) {
      Drop(handle);
      return -1;
    }
  }
  return 0;
}

// The open proper, on a handle that is closed.
int OpenModule(const char* specText, zynb_mod_t* handle, std::string& msg) {
  DeviceText device;
  const std::string failure = ParseDeviceText(specText, device);
  if (device.verbose) handle->flags |= ZYNB_MOD_VERBOSE;
  if (!failure.empty()) {
    zynbdrv::SetText(msg, failure.c_str());
    return -1;
  }
  const long long module = device.hasModule ? device.module : handle->module;
  if (!ValidModule(module)) {
    zynbdrv::SetText(msg, "invalid module number");
    return -1;
  }
  handle->module = static_cast<int>(module);

  // The mode follows the path of this open, not of an earlier one.
  if (device.path == kSimPath) {
    handle->flags |= ZYNB_MOD_SIM;
  } else {
    handle->flags &= ~ZYNB_MOD_SIM;
  }
  if (zynbmod::Verbose(*handle)) zynbmod::Print(zynbFmt("opening device %s\n", device.path.c_str()));

  const int opened = (handle->flags & ZYNB_MOD_SIM) != 0 ? OpenRegisterFile(*handle, msg)
                                                         : OpenLink(device.path, *handle, msg);
  if (opened < 0) return -1;
  if (handle->module > 0 && SetUpChain(*handle, msg) < 0) return -1;
  return 0;
}

}  // namespace

void zynbModInit(zynb_mod_t* handle) {
  if (handle != nullptr) *handle = zynb_mod_t{};
}

int zynbModOpen(const char* specText, zynb_mod_t* handle, std::string& msg) {
  if (handle == nullptr) {
    zynbdrv::SetText(msg, "invalid module handle");
    return -1;
  }
  if (specText == nullptr || *specText == '\0') {
    zynbdrv::SetText(msg, "invalid path");
    return -1;
  }
  if (handle->fd >= 0) {
    zynbdrv::SetText(msg, "device is already open");
    return -1;
  }
  // The device text, the chain packets and the verbose lines take memory.
  // The handle was closed when the open began, so whatever it holds now
  // this open opened: it is closed again.
  try {
    return OpenModule(specText, handle, msg);
  } catch (const std::bad_alloc&) {
    Drop(*handle);
    zynbdrv::SetText(msg, zynbdrv::kOutOfMemory);
    return -1;
  }
}

int zynbModClose(zynb_mod_t* handle, std::string& msg) {
  if (handle == nullptr) {
    zynbdrv::SetText(msg, "invalid module handle");
    return -1;
  }
  // A second close finds nothing to close.
  if (handle->fd < 0 && handle->file == nullptr) return 0;
  if (zynbmod::Verbose(*handle)) zynbmod::Print("closing device\n");

  int result = 0;
  if (handle->file != nullptr) {
    if (std::fclose(handle->file) != 0) result = -1;
  } else if (zynbComClose(handle->fd) < 0) {
    result = -1;
  }
  if (result < 0) {
    const int err = errno;
    zynbdrv::SetText(msg, [err] { return zynbFmt("cannot close device - %s", std::strerror(err)); });
  }
  handle->file = nullptr;
  handle->fd = -1;
  return result;
}

int zynbModTimeout(zynb_mod_t* handle, int seconds, std::string& msg) {
  if (handle == nullptr) {
    zynbdrv::SetText(msg, "invalid module handle");
    return -1;
  }
  if (handle->fd < 0) {
    zynbdrv::SetText(msg, "device is not open");
    return -1;
  }
  if (zynbmod::InSimulation(*handle)) return 0;
  if (zynbComTimeout(handle->fd, seconds) < 0) {
    const int err = errno;
    zynbdrv::SetText(msg, [err] { return zynbFmt("cannot set timeout - %s", std::strerror(err)); });
    return -1;
  }
  return 0;
}

int zynbModFifo(zynb_mod_t* handle, int words, std::string& msg) {
  if (handle == nullptr) {
    zynbdrv::SetText(msg, "invalid module handle");
    return -1;
  }
  if (handle->fd < 0) {
    zynbdrv::SetText(msg, "device is not open");
    return -1;
  }
  if (words <= 0) {
    zynbdrv::SetText(msg, "invalid transfer FIFO size");
    return -1;
  }
  handle->fifo = words;
  return 0;
}
