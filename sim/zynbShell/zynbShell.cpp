// Stand-in for the external command shell that the server starts in a
// terminal window (-ishell): a line-mode command client of the server.
//
//   zynbShell -port <port> -protocol <code> [-host <host>]
//
// Reads command lines from standard input (the terminal it runs in), sends
// each to the command port and prints the reply, or "error: <text>" for a
// failure reply. Ends at the end of input, on "quit", or when the server
// closes the connection. The protocol code is the server's: 2 ascii, 3
// ascii0; 0 takes the port's sign (negative: ascii0); the binary protocol
// carries no command lines and is refused.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr int kProtoAscii = 2;
constexpr int kProtoAscii0 = 3;

int Usage(const char* why) {
  std::fprintf(stderr, "zynbShell: %s\nusage: zynbShell -port <port> -protocol <0|2|3> [-host <host>]\n", why);
  return 2;
}

bool ParseInt(const char* text, long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

int Connect(const std::string& host, long port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadByte(int fd, char& c) {
  for (;;) {
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

// One reply: ascii "<flag><count>\n<text>", ascii0 "<flag><text>\0".
bool ReadReply(int fd, int protocol, bool& ok, std::string& text) {
  char flag = 0;
  if (!ReadByte(fd, flag) || (flag != '+' && flag != '-')) return false;
  ok = flag == '+';
  text.clear();
  char c = 0;
  if (protocol == kProtoAscii0) {
    while (ReadByte(fd, c) && c != '\0') text.push_back(c);
    return c == '\0';
  }
  std::string count;
  while (ReadByte(fd, c) && c != '\n') count.push_back(c);
  long size = 0;
  if (c != '\n' || !ParseInt(count.c_str(), size) || size < 0) return false;
  text.reserve(static_cast<size_t>(size));
  for (long i = 0; i < size; ++i) {
    if (!ReadByte(fd, c)) return false;
    text.push_back(c);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  long port = 0;
  long protocol = 0;
  bool havePort = false;
  std::string host = "127.0.0.1";
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (option == "-port") {
      if (!ParseInt(value, port) || port == 0 || port < -65535 || port > 65535) return Usage("invalid port");
      havePort = true;
    } else if (option == "-protocol") {
      if (!ParseInt(value, protocol)) return Usage("invalid protocol");
    } else if (option == "-host" && value != nullptr) {
      host = value;
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }
  if (!havePort) return Usage("no port given");
  if (protocol == 0) protocol = port < 0 ? kProtoAscii0 : kProtoAscii;
  if (protocol != kProtoAscii && protocol != kProtoAscii0) return Usage("protocol must be 0, 2 or 3");

  const int fd = Connect(host, port < 0 ? -port : port);
  if (fd < 0) {
    std::fprintf(stderr, "zynbShell: cannot connect to %s:%ld - %s\n", host.c_str(), port < 0 ? -port : port,
                 std::strerror(errno));
    return 1;
  }
  std::string line;
  int status = 0;
  for (;;) {
    std::printf("> ");
    std::fflush(stdout);
    if (!std::getline(std::cin, line)) break;
    if (line.empty()) continue;
    if (line == "quit") break;
    bool ok = false;
    std::string reply;
    if (!SendAll(fd, line + "\n") || !ReadReply(fd, static_cast<int>(protocol), ok, reply)) {
      std::printf("\nconnection closed by the server\n");
      status = 1;
      break;
    }
    if (ok)
      std::printf("%s\n", reply.c_str());
    else
      std::printf("error: %s\n", reply.c_str());
  }
  close(fd);
  return status;
}
