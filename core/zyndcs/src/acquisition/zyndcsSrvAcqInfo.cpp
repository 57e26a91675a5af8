// The acquisition report ("acqinfo"): per acquisition module its status,
// process, ports, receivers and data clients, as its process reports them.
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// Receiver status word: bits 0-1 the state, bit 2 packets skipped at init,
// bit 3 packets skipped at sync.
constexpr int kStateMask = 0x3;
constexpr int kStateSynchronizing = 1;
constexpr int kSkippedInit = 0x4;
constexpr int kSkippedSync = 0x8;

void Receiver(std::string& out, int r, int status, unsigned completed, int error) {
  out += zynbFmt("\n  Receiver %d:", r);
  out += zynbFmt("\n   status = 0x%x", static_cast<unsigned>(status));
  switch (status & kStateMask) {
    case 0: out += " - idle"; break;
    case kStateSynchronizing: out += " - synchronizing on leader packet"; break;
    case 2: out += " - running"; break;
    default: break;
  }
  if (status & kSkippedInit) out += "\n      packets skipped at init";
  if (status & kSkippedSync) out += "\n      packets skipped at sync";
  if ((status & (kSkippedInit | kSkippedSync)) == 0)
    out += (status & kStateMask) == kStateSynchronizing ? "\n      no packets received" : "\n      no packets skipped";
  out += zynbFmt("\n   completed = %u", completed);
  out += zynbFmt("\n   errno = %d - %s", error, std::strerror(error));
}

// The pid a description carries as "(pid=<id>)", or -1.
int DescribedPid(std::string_view text) {
  const size_t at = text.rfind("(pid=");
  if (at == std::string_view::npos) return -1;
  int pid = 0;
  size_t i = at + 5;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && pid < 100000000; ++i) pid = pid * 10 + (text[i] - '0');
  return pid;
}

}  // namespace

std::string zyndcsSRV::DataClientText_(std::string_view description, int serverPid) {
  // The text is held in 256 characters: a long description is cut so that
  // the server mark and the "unknown" prefix still fit.
  constexpr size_t kMaxText = 255;
  static constexpr std::string_view kServerMark = " - server";
  static constexpr std::string_view kUnknown = "unknown";
  const bool server = serverPid > 0 && DescribedPid(description) == serverPid;
  std::string prefix;
  if (!description.empty() && description.front() == '!') {
    description.remove_prefix(1);
    if (!description.empty() && description.front() == '~') description.remove_prefix(1);
    if (!description.empty() && description.front() == '@') prefix = kUnknown;
  }
  const size_t room = kMaxText - prefix.size() - (server ? kServerMark.size() : 0);
  std::string text = prefix + std::string(description.substr(0, room));
  if (server) text += kServerMark;
  return text;
}

void zyndcsSRV::AcqHeader_(int i, zyndcsACQ& acq, std::string& out) {
  out += zynbFmt("ACQ %d: %s", i + 1, acq.StatusString());
  if (acq.data.Fd() >= 0) out += zynbFmt(" (data protocol version %d)", acq.data.protocolVersion);
  out += zynbFmt("\n  HOST: %s\n  PID:  %d\n  CMD-PORT:  %d\n  DATA-PORT: %d", acq.Host().c_str(), acq.Pid(),
                 acq.cmdPort, acq.dataPort);
}

int zyndcsSRV::AcqInfo(int idx, std::string& out) {
  out.clear();
  if (idx < 0 || idx > numAcq_) return Err("acquisition module index out of range [0,%d]", numAcq_);
  for (int i = 0; i < numAcq_; ++i) {
    if (idx != 0 && i != idx - 1) continue;
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    zynpp_cfg_t cfg;
    zynpp_recvstat_t errors{};
    zynpp_recvstat_t status{};
    if (acq->GetServiceConfig(&cfg) != acq->Success() || acq->GetRecvStatus(errors, status) != acq->Success())
      return Err("acquisition module %d - %s", i + 1, acq->ErrMsg());

    if (!out.empty()) out += "\n\n";
    AcqHeader_(i, *acq, out);
    const int receivers = cfg.nRecv < 0 ? 0 : (cfg.nRecv > kZynppMaxReceivers ? kZynppMaxReceivers : cfg.nRecv);
    for (int r = 0; r < receivers; ++r) {
      const size_t k = static_cast<size_t>(r);
      Receiver(out, r + 1, status[k], static_cast<unsigned>(cfg.recvFrames[k]), errors[k]);
    }
    // Each connected data client with the description its process gives;
    // a client the process does not describe keeps only its number.
    if (cfg.nClientConnected <= 0) {
      out += "\n  No data clients!";
    } else {
      const int pid = static_cast<int>(getpid());
      for (int c = 0; c < cfg.nClientConnected; ++c) {
        const size_t k = static_cast<size_t>(c);
        out += zynbFmt("\n  Data client %d: ", c + 1);
        if (k < cfg.clients.size()) out += DataClientText_(cfg.clients[k], pid);
      }
    }
  }
  return 0;
}
