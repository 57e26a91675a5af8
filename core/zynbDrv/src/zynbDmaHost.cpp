// Host resolution shared by the TCP and UDP frame sources.
#include "zynbDmaHost.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "zynbDmaCommon.h"

namespace zynbdma {

int ResolveHost(const char* host, in_addr& address, char* msg) {
  // A numeric address never reaches the resolver.
  if (inet_pton(AF_INET, host, &address) == 1) return 0;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    Msg(msg, "can't resolve host <%s>", host);
    return -1;
  }
  // Copied out before freeaddrinfo releases the list.
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

}  // namespace zynbdma
