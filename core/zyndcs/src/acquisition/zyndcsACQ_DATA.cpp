// The data connection client: configuration, connection, the frame-type
// declaration.
#include "zyn/core/zyndcsACQ_DATA.h"

#include <unistd.h>

#include "zynb/zynbStr.h"
#include "zynpp/zynppInt.h"

namespace {
// Keeps one descriptor for frame data together with a cached table of frame types. Configure fills
// cfg_, from which Address_ builds the address for the calls that go by address rather than by
// descriptor. Open makes its own connection and loads the table and the mask of available types;
// Attach borrows a descriptor and loads neither, which Initialize does without a connection. The
// lookups at the end search only the cached table, so they find what the last successful read left
// there.
constexpr const char* kSource = "zyndcsACQ_DATA";
}  // namespace

zyndcsACQ_DATA::zyndcsACQ_DATA() { ClassName("zyndcsACQ_DATA"); }

zyndcsACQ_DATA::zyndcsACQ_DATA(const zyndcs_acq_cfg_t& rec) : zyndcsACQ_DATA() { Configure(rec); }

zyndcsACQ_DATA::~zyndcsACQ_DATA() { Close(); }

int zyndcsACQ_DATA::Bail_(int line) { return BailOut(kSource, line); }

// Sets the text first, then bails out; Bail_ alone is for failures whose text is already set.
int zyndcsACQ_DATA::Fail_(int line, const std::string& text) {
  SetErr(text);
  return Bail_(line);
}

void zyndcsACQ_DATA::Configure(const zyndcs_acq_cfg_t& rec) {
  cfg_.cmdPort = rec.cmdPort < 0 ? 0 : rec.cmdPort;
  cfg_.dataPort = rec.dataPort < 0 ? 0 : rec.dataPort;
  cfg_.errPort = rec.errPort < 0 ? 0 : rec.errPort;
  cfg_.numClients = rec.numClients;
  cfg_.joinDelay = rec.joinDelay;
  cfg_.transfer = rec.transfer;
  // An empty host or first device keeps the earlier value, while the devices from index 1 on are
  // overwritten even by empty names.
  if (!rec.host.empty()) cfg_.host = zynbStrCut(rec.host, zyndcs_acq_cfg_t::kMaxHost);
  if (!rec.dev[0].empty()) cfg_.dev[0] = zynbStrCut(rec.dev[0], zyndcs_acq_cfg_t::kMaxDevName);
  for (size_t i = 1; i < cfg_.dev.size(); ++i) cfg_.dev[i] = zynbStrCut(rec.dev[i], zyndcs_acq_cfg_t::kMaxDevName);
  cfg_.seqIdx = rec.seqIdx;
}

std::string zyndcsACQ_DATA::Address_() const { return zynbFmt("%s,%d", cfg_.host.c_str(), cfg_.dataPort); }

// The declaration and the available types, by address. 0, or the line of
// the failure with the text set.
int zyndcsACQ_DATA::ReadDeclaration_(const std::string& address, uint32_t* mask) {
  // Read into a local list, so a failed query leaves the cached table as it was.
  std::vector<zynpp_typedef_t> types;
  std::string text;
  if (zynppGetTypeDef(address.c_str(), types, text) != 0) {
    SetErr("error reading frame type declaration - " + text);
    return __LINE__;
  }
  if (types.size() > static_cast<size_t>(kMaxFrameTypes)) types.resize(kMaxFrameTypes);
  for (zynpp_typedef_t& t : types) {
    // Lookups compare with the cut name, so a name longer than kMaxTypeName finds no match.
    t.name = zynbStrCut(t.name, kMaxTypeName);
    t.param = zynbStrCut(t.param, kMaxTypeName);
  }
  frameTypes_ = std::move(types);
  if (zynppGetFrameTypes(address.c_str(), mask, text) != 0) {
    SetErr("error getting available frame types - " + text);
    return __LINE__;
  }
  return 0;
}

int zyndcsACQ_DATA::Open() {
  if (dataFd_ >= 0) Close();  // never leak an open link
  const std::string address = Address_();
  std::string text;
  int fd = -1;
  if (zynppDataConnect(address.c_str(), &fd, cfg_.transfer, static_cast<int>(::getpid()), text) != 0 ||
      zynppDataAhead(fd, kFramesAhead, text) != 0) {
    // The connect may have succeeded before the second call failed; fd is still local here, so
    // Close could not release it.
    if (fd >= 0) zynppDataDisconnect(fd);
    return Fail_(__LINE__, text);
  }
  int version = 0;
  if (zynppDataProtocol(address.c_str(), &version, text) != 0) {
    zynppDataDisconnect(fd);
    return Fail_(__LINE__, "error getting protocol version - " + text);
  }
  protocolVersion = version < 0 ? 0 : version;
  uint32_t mask = 0;
  if (const int line = ReadDeclaration_(address, &mask); line != 0) {
    zynppDataDisconnect(fd);
    return Bail_(line);
  }
  // Stored only after every step has succeeded, so a failed Open leaves no descriptor behind.
  dataFd_ = fd;
  attached_ = false;
  availTypes_ = mask;
  return Success();
}

int zyndcsACQ_DATA::Initialize() {
  uint32_t mask = 0;
  if (const int line = ReadDeclaration_(Address_(), &mask); line != 0) return Bail_(line);
  availTypes_ = mask;
  return Success();
}

int zyndcsACQ_DATA::Attach(int fd) {
  // The old link goes before fd is checked, so a refused fd still ends it.
  if (dataFd_ >= 0) Close();
  std::string text;
  if (fd < 0) return Fail_(__LINE__, "data connection not open");
  if (zynppDataAhead(fd, kFramesAhead, text) != 0) return Fail_(__LINE__, text);
  int version = 0;
  if (zynppDataProtocol(Address_().c_str(), &version, text) != 0)
    return Fail_(__LINE__, "error getting protocol version - " + text);
  protocolVersion = version < 0 ? 0 : version;
  dataFd_ = fd;
  attached_ = true;
  return Success();
}

int zyndcsACQ_DATA::Close() {
  if (dataFd_ >= 0) {
    // A borrowed descriptor is only forgotten, since its owner disconnects it; the flag must be
    // tested before it is reset.
    if (!attached_) zynppDataDisconnect(dataFd_);
    dataFd_ = -1;
    attached_ = false;
  }
  Cancel();  // a request still pending is withdrawn by address
  return Success();
}

int zyndcsACQ_DATA::Kill(int client) {
  if (client < 1) return Fail_(__LINE__, "invalid data-client id");
  std::string text;
  // Clients count from 1 here and from 0 in the library: client 1 is sent as 0.
  if (zynppKillDataClient(Address_().c_str(), client - 1, text) != 0) return Fail_(__LINE__, text);
  return Success();
}

// Returns 0 with an error text for an undeclared name, whereas the const lookups below return an
// empty string and set no error.
uint32_t zyndcsACQ_DATA::FrameType(std::string_view name) {
  for (const zynpp_typedef_t& t : frameTypes_) {
    if (t.name == name) return t.type;
  }
  SetErr("frame type <" + std::string(name) + "> is not declared");
  return 0;
}

std::string zyndcsACQ_DATA::FrameName(uint32_t type) const {
  for (const zynpp_typedef_t& t : frameTypes_) {
    if (t.type == type) return t.name;
  }
  return {};
}

std::string zyndcsACQ_DATA::FrameParam(uint32_t type) const {
  for (const zynpp_typedef_t& t : frameTypes_) {
    if (t.type == type) return t.param;
  }
  return {};
}

std::string zyndcsACQ_DATA::FrameParam(std::string_view name) const {
  for (const zynpp_typedef_t& t : frameTypes_) {
    if (t.name == name) return t.param;
  }
  return {};
}

int zyndcsACQ_DATA::FrameIdx(uint32_t type) {
  // Without this test the loop would never end, as zero has no set bit.
  if (type == 0) return -1;
  int index = 0;
  // Counts the zeros below the lowest set bit: 8 gives 3, and 12 gives 2 because higher bits are
  // ignored.
  while ((type & 1u) == 0) {
    type >>= 1;
    ++index;
  }
  return index;
}
