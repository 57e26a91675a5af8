// Host names of the network frame sources (TCP and UDP): a dotted IPv4
// address is taken as it is, anything else is resolved to its first IPv4
// address.
#pragma once

#include <netinet/in.h>

namespace zynbdma {

// Fills `address`; on failure writes "can't resolve host <name>" and
// returns -1.
int ResolveHost(const char* host, in_addr& address, char* msg);

}  // namespace zynbdma
