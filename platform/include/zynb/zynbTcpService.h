// A listening TCP service and the waits of a thread that serves it: the
// log relay of an acquisition proxy listens on a free port, waits for a
// connection or for its stop descriptor, and serves one connection at a
// time.
//
// Results: 0 (or the value stated) on success, -1 with a one-line reason in
// `error`. Descriptors handed out belong to the caller (zynbTcpClose).
#pragma once

#include <string>

// Listens on `port` (a decimal text; "0": a port the system assigns), on
// 127.0.0.1 with `loopback`, else on every address of the host.
int zynbTcpService(const std::string& port, bool loopback, int& fd, std::string& error);

// The local port of a socket; -1 when it cannot be read.
int zynbSocketPort(int fd);

// Waits until `fd` is readable or `stopFd` (-1: none) is readable or has
// closed, at most `timeoutMs` milliseconds (-1: no limit). Interruptions by
// signals are waited through. 1: `fd` readable; 2: stop; 0: time-out; -1:
// the wait failed.
int zynbSocketWaitIntr(int fd, int stopFd, int timeoutMs, std::string& error);

// Accepts one connection on a listening socket; the new descriptor or -1.
int zynbTcpAccept(int fd, std::string& error);
