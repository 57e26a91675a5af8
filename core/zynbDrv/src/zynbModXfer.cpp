// Module register transfers: blocks of words over the link in FIFO-sized
// packets, the interface board's local registers, the simulated register
// file, and polling a register until bits are set.
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "zyn/drv/zynbCom.h"
#include "zyn/drv/zynbMod.h"
#include "zynbDrvText.h"
#include "zynbModPacket.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// "<what> - <the text of errno>".
void ErrnoText(std::string& msg, const char* what) {
  const int err = errno;
  zynbdrv::SetText(msg, [what, err] { return zynbFmt("%s - %s", what, std::strerror(err)); });
}

// Largest number of data words of one packet: what the FIFO leaves after the
// header, and never more than one transfer's byte count can express.
int PacketWords(int fifo, int header) {
  const int byteLimit = INT_MAX / static_cast<int>(sizeof(uint32_t)) - header;
  return fifo - header < byteLimit ? fifo - header : byteLimit;
}

// Checks shared by reads and writes; true when the transfer may go on.
bool TransferOk(const zynb_mod_t* handle, int count, std::string& msg) {
  if (handle == nullptr) {
    zynbdrv::SetText(msg, "invalid module handle");
    return false;
  }
  if (handle->fd < 0) {
    zynbdrv::SetText(msg, "device is not open");
    return false;
  }
  if (count < 0) {
    zynbdrv::SetText(msg, "wrong transfer size");
    return false;
  }
  if (handle->module < 0 || handle->module > ZYNB_MOD_MAX_MODULE) {
    zynbdrv::SetText(msg, "invalid module number");
    return false;
  }
  return true;
}

// Module 0 on the link is the interface board itself: one local register.
bool LocalRegister(const zynb_mod_t& handle) { return handle.module == 0 && !zynbmod::InSimulation(handle); }

bool LocalAddressOk(uint32_t address, std::string& msg) {
  if (address > static_cast<uint32_t>(ZYNB_COM_REG_MAX)) {
    zynbdrv::SetText(msg, "address out of range [0, 255]");
    return false;
  }
  return true;
}

// The whole range must lie inside the register file, so that a transfer
// neither grows the file nor stops half-way.
bool FileRangeOk(uint32_t address, int count, std::string& msg) {
  const unsigned long long end = address + 4ULL * static_cast<unsigned long long>(count);
  if (end > static_cast<unsigned long long>(ZYNB_MOD_SIM_FILE_BYTES)) {
    zynbdrv::SetText(msg, [&] {
      return zynbFmt("invalid address - 0x%08x + %d words is beyond the %d-byte register file", address, count,
                     ZYNB_MOD_SIM_FILE_BYTES);
    });
    return false;
  }
  return true;
}

bool SeekFile(const zynb_mod_t& handle, unsigned long long offset, std::string& msg) {
  if (std::fseek(handle.file, static_cast<long>(offset), SEEK_SET) != 0) {
    ErrnoText(msg, "invalid address");
    return false;
  }
  return true;
}

int WriteWords(zynb_mod_t* handle, uint32_t address, const uint32_t* data, int count, std::string& msg) {
  if (!TransferOk(handle, count, msg)) return -1;
  if (count == 0) return 0;

  if (LocalRegister(*handle)) {
    // Only the first word: the board has one register per address.
    if (!LocalAddressOk(address, msg)) return -1;
    if (zynbComWriteLocal(handle->fd, static_cast<int>(address), static_cast<int>(data[0]), msg) < 0) return -1;
    return 1;
  }

  const bool sim = zynbmod::InSimulation(*handle);
  if (sim && !FileRangeOk(address, count, msg)) return -1;
  const std::vector<uint32_t> route = zynbmod::Route(*handle);
  const int header = static_cast<int>(route.size()) + 2;
  if (handle->fifo <= header) {
    zynbdrv::SetText(msg, "invalid transfer FIFO size");
    return -1;
  }
  const int perPacket = PacketWords(handle->fifo, header);

  std::vector<uint32_t> packet;
  packet.reserve(static_cast<size_t>(header) + static_cast<size_t>(count < perPacket ? count : perPacket));

  for (int sent = 0; sent < count;) {
    const int chunk = count - sent < perPacket ? count - sent : perPacket;
    const uint32_t chunkAddress = address + static_cast<uint32_t>(sent);
    packet.assign(route.begin(), route.end());
    packet.push_back(chunkAddress);
    packet.push_back(0);
    packet.insert(packet.end(), data + sent, data + sent + chunk);
    if (zynbmod::Verbose(*handle)) {
      zynbmod::Print("tx: " + zynbmod::HexWords(packet.data(), static_cast<size_t>(header)) + "\n    " +
                     zynbmod::HexWords(packet.data() + header, static_cast<size_t>(chunk)) + "\n");
    }
    if (sim) {
      if (!SeekFile(*handle, address + 4ULL * static_cast<unsigned>(sent), msg)) return -1;
      if (std::fwrite(data + sent, sizeof(uint32_t), static_cast<size_t>(chunk), handle->file) !=
          static_cast<size_t>(chunk)) {
        ErrnoText(msg, "write error");
        return -1;
      }
    } else {
      const int bytes = static_cast<int>(packet.size() * sizeof(uint32_t));
      if (zynbComWrite(handle->fd, packet.data(), bytes, msg) != bytes) return -1;
    }
    sent += chunk;
  }
  if (sim && std::fflush(handle->file) != 0) {
    ErrnoText(msg, "write error");
    return -1;
  }
  return count;
}

int ReadWords(zynb_mod_t* handle, uint32_t address, uint32_t* data, int count, std::string& msg) {
  if (!TransferOk(handle, count, msg)) return -1;
  if (count == 0) return 0;

  if (LocalRegister(*handle)) {
    if (!LocalAddressOk(address, msg)) return -1;
    int value = 0;
    if (zynbComReadLocal(handle->fd, static_cast<int>(address), value, msg) < 0) return -1;
    data[0] = static_cast<uint32_t>(value);
    return 1;
  }

  const bool sim = zynbmod::InSimulation(*handle);
  if (sim && !FileRangeOk(address, count, msg)) return -1;
  const std::vector<uint32_t> route = zynbmod::Route(*handle);
  const int header = static_cast<int>(route.size()) + 2;
  // The request must fit into the FIFO; the reply fills it.
  if (handle->fifo < header) {
    zynbdrv::SetText(msg, "invalid transfer FIFO size");
    return -1;
  }
  const int perPacket = PacketWords(handle->fifo, 0);

  std::vector<uint32_t> request;
  for (int done = 0; done < count;) {
    const int chunk = count - done < perPacket ? count - done : perPacket;
    request.assign(route.begin(), route.end());
    request.push_back(address + static_cast<uint32_t>(done));
    request.push_back(static_cast<uint32_t>(chunk) | zynbmod::kReadFlag);
    if (zynbmod::Verbose(*handle)) zynbmod::Print("rx: " + zynbmod::HexWords(request.data(), request.size()) + "\n");
    if (sim) {
      if (!SeekFile(*handle, address + 4ULL * static_cast<unsigned>(done), msg)) return -1;
      if (std::fread(data + done, sizeof(uint32_t), static_cast<size_t>(chunk), handle->file) !=
          static_cast<size_t>(chunk)) {
        ErrnoText(msg, "read error");
        return -1;
      }
    } else {
      const int requestBytes = static_cast<int>(request.size() * sizeof(uint32_t));
      if (zynbComWrite(handle->fd, request.data(), requestBytes, msg) != requestBytes) return -1;
      const int replyBytes = chunk * static_cast<int>(sizeof(uint32_t));
      if (zynbComRead(handle->fd, data + done, replyBytes, msg) != replyBytes) return -1;
    }
    done += chunk;
  }
  return count;
}

}  // namespace

// The buffers of a transfer grow with its count: running out of memory
// ends the transfer with a text, never with an exception through the
// exported function.
int zynbModWrite(zynb_mod_t* handle, uint32_t address, const uint32_t* data, int count, std::string& msg) {
  try {
    return WriteWords(handle, address, data, count, msg);
  } catch (const std::bad_alloc&) {
    zynbdrv::SetText(msg, "cannot allocate transfer fifo");
    return -1;
  }
}

int zynbModRead(zynb_mod_t* handle, uint32_t address, uint32_t* data, int count, std::string& msg) {
  try {
    return ReadWords(handle, address, data, count, msg);
  } catch (const std::bad_alloc&) {
    zynbdrv::SetText(msg, "cannot allocate transfer fifo");
    return -1;
  }
}

int zynbModWait(zynb_mod_t* handle, uint32_t address, int mask, int seconds, std::string& msg) {
  if (handle == nullptr) {
    zynbdrv::SetText(msg, "invalid module handle");
    return -1;
  }
  if (handle->poll_ms < 1) {
    zynbdrv::SetText(msg, [handle] { return zynbFmt("invalid poll interval (%d ms)", handle->poll_ms); });
    return -1;
  }
  const long long periodUs = handle->poll_ms * 1000LL;
  // Computed in 64 bits, so that long time-outs do not wrap; a negative
  // time-out polls until the bits come.
  const bool unlimited = seconds < 0;
  long long tries = unlimited ? 0 : seconds * 1000000LL / periodUs;
  const uint32_t bits = static_cast<uint32_t>(mask);

  uint32_t value = 0;
  if (zynbModRead(handle, address, &value, 1, msg) < 0) return -1;
  while ((value & bits) != bits) {
    if (!unlimited && tries-- <= 0) {
      zynbdrv::SetText(msg, "timeout");
      return -1;
    }
    zynbMicroSleep(-1, periodUs);
    if (zynbModRead(handle, address, &value, 1, msg) < 0) return -1;
  }
  return 0;
}
