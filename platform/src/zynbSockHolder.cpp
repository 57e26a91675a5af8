// The holder of a TCP connection's other end, through the kernel's socket
// tables (zynbSockHolder.h).
#include "zynb/zynbSockHolder.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zynb/zynbStr.h"

namespace {

// An address and port as the kernel's socket tables print them: the
// address words in their stored (network) order read as host integers,
// "%08X" each, and the port in host order, "%04X".
std::string TableAddress(const sockaddr_storage& address) {
  char text[64] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    std::snprintf(text, sizeof text, "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    uint32_t words[4];
    std::memcpy(words, &in6.sin6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                  ntohs(in6.sin6_port));
  }
  return text;
}

// The inode of the socket whose local end is `local` and remote end
// `remote` in table `path`; 0 when none is listed, -1 when the table
// cannot be read.
long long SocketInode(const char* path, const std::string& local, const std::string& remote) {
  std::ifstream table(path);
  if (!table) return -1;
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer, retransmits, uid, timeout;
    long long inode = 0;
    if (!(fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (from == local && to == remote) return inode;
  }
  return 0;
}

bool HoldsSocket(int pid, long long inode) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool held = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (wanted == target) {
      held = true;
      break;
    }
  }
  closedir(dir);
  return held;
}

}  // namespace

bool zynbPeerHeldBy(int fd, int pid, std::string& why) {
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
  socklen_t oursSize = sizeof ours;
  socklen_t theirsSize = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0 ||
      (ours.ss_family != AF_INET && ours.ss_family != AF_INET6) || theirs.ss_family != ours.ss_family) {
    why = "not a TCP connection";
    return false;
  }
  // The other end's socket lists the peer's address as its own.
  const char* table = ours.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  const long long inode = SocketInode(table, TableAddress(theirs), TableAddress(ours));
  if (inode < 0) {
    why = zynbFmt("cannot read %s - %s", table, std::strerror(errno));
    return false;
  }
  if (inode == 0 || !HoldsSocket(pid, inode)) {
    why = zynbFmt("the other end is not held by process %d", pid);
    return false;
  }
  return true;
}
