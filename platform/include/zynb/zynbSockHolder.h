// Which process holds the other end of a local TCP connection.
//
// A peer that speaks with a program's authority over a command port (the
// merger-event relay the server started) is told from any other client by
// the socket it holds, not by anything it says: a process id or a group
// named in a line can be read off an error text and spoken by anyone. The
// kernel lists every TCP socket of the network namespace with its inode in
// /proc/net/tcp and /proc/net/tcp6, and a process's descriptors name the
// inodes of its sockets in /proc/<pid>/fd. Linux only; both are readable
// for processes of the caller's own user, which the programs it starts are.
//
// Costs: one read of the socket tables and one directory walk of the
// process's descriptors per call; meant for a handshake, not a request path.
#pragma once

#include <string>

// True when the other end of the connected TCP socket `fd` (this host,
// IPv4 or IPv6) is a socket that process `pid` has open. False with `why`
// naming what failed or who holds it instead ("not a TCP connection", "the
// other end is not held by process 123", "cannot read /proc/net/tcp - ...").
bool zynbPeerHeldBy(int fd, int pid, std::string& why);
