// The link to the data-transfer program: its command protocol and the end
// of the program.
//
// The wire carries big-endian words, so a little-endian host swaps every
// value it writes or reads (`swap`); the host's order is taken once, when
// the link is made.
#include "zyn/core/zyndcsDTT_COM.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zynb/zynbChildren.h"
#include "zynb/zynbEndian.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTcp.h"
#include "zynb/zynbTime.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr long long kDttPollUs = 10000;  // between two looks at an ending program

uint32_t DttSwap(uint32_t v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

// The program's text of a refusal: up to its first NUL, control
// characters shown as '?', so that one log line stays one line.
std::string DttReplyText(const char* raw, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && raw[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    text += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return text;
}

}  // namespace

zyndcsDTT_COM::zyndcsDTT_COM() : swap(zynbEndian() == 0 ? 1 : 0) {}

zyndcsDTT_COM::~zyndcsDTT_COM() {
  Close();
  zynbChildrenForgetOwner(this);
}

void zyndcsDTT_COM::SetErr(const std::string& text) { errText_ = zynbStrCut(text, kTextSize - 1); }

void zyndcsDTT_COM::CloseCmd_() {
  zynbTcpClose(cmdFd);
  cmdFd = -1;
}

int zyndcsDTT_COM::Send(int32_t cmd) {
  if (cmdFd < 0) {
    SetErr("connection closed");
    return -1;
  }
  const uint32_t word = swap != 0 ? DttSwap(static_cast<uint32_t>(cmd)) : static_cast<uint32_t>(cmd);
  std::string why;
  if (zynbTcpWrite(cmdFd, &word, sizeof word, why) != 0) {
    CloseCmd_();
    SetErr(zynbFmt("cannot send command %d to %s - %s", cmd, kProgram, why.c_str()));
    return -1;
  }
  return 0;
}

int zyndcsDTT_COM::RecvReply_() {
  if (cmdFd < 0) {
    SetErr("connection closed");
    return -1;
  }
  uint32_t word = 0;
  std::string why;
  if (zynbTcpRead(cmdFd, &word, sizeof word, why) != 0) {
    CloseCmd_();
    SetErr(zynbFmt("no reply from %s - %s", kProgram, why.c_str()));
    return -1;
  }
  lastStatus_ = static_cast<int32_t>(swap != 0 ? DttSwap(word) : word);
  if (lastStatus_ == 0) return 0;
  char raw[kTextSize] = {};
  if (zynbTcpRead(cmdFd, raw, sizeof raw, why) != 0) {
    CloseCmd_();
    SetErr(zynbFmt("%s answered %d without its text - %s", kProgram, lastStatus_, why.c_str()));
    return -1;
  }
  SetErr(DttReplyText(raw, sizeof raw));
  return -1;
}

int zyndcsDTT_COM::Command(int32_t cmd) { return Send(cmd) != 0 ? -1 : RecvReply_(); }

int zyndcsDTT_COM::Close() {
  if (dataFd >= 0) {
    zynppDataDisconnect(dataFd);
    dataFd = -1;
  }
  bool told = false;
  bool endsByItself = false;
  if (cmdFd >= 0) {
    told = true;
    // A failed write or read has closed the descriptor already.
    endsByItself = Command(kCmdEnd) == 0;
    CloseCmd_();
  }
  transferring_ = false;
  if (pid > 0) {
    // Waited for here from now on: the main loop must not collect it
    // first, nor report an end that was asked for.
    zynbChildForget(pid);
    if (!endsByItself || !WaitGone_(kEndGraceUs)) Kill_();
    pid = 0;
  }
  return told && !endsByItself ? -1 : 0;
}

bool zyndcsDTT_COM::WaitGone_(long long us) {
  for (long long waited = 0;; waited += kDttPollUs) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (waited >= us) return false;
    zynbClock().Sleep(-1, kDttPollUs);
  }
}

void zyndcsDTT_COM::Kill_() {
  // The program leads a group of its own (in a terminal window, the
  // terminal does): the whole group goes.
  if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
  if (WaitGone_(kEndGraceUs)) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  zynbChildCollectKilled(pid);
}

void zyndcsDTT_COM::Ended_(int child, int status) {
  if (child != pid) return;
  pid = 0;
  transferring_ = false;
  if (OnEnd) OnEnd(child, zynbChildEndText(status));
}
