// Plain TCP helpers shared by every user of TCP in the project: a connect
// with a time-out, exact-length reads and writes, socket time-outs, a
// loopback listener and a connected descriptor pair.
//
// Every function returns 0 on success and -1 on failure with a one-line
// reason in `error` (no newline). Descriptors handed out belong to the
// caller, who closes them with zynbTcpClose.
#pragma once

#include <cstddef>
#include <string>

// Connects to `host` ("name" or dotted address) at `port`, giving up after
// `timeout_s` seconds (at least 1). On success `fd` is the connected,
// blocking socket with TCP_NODELAY set.
int zynbTcpConnectTmo(const std::string& host, int port, int timeout_s, int& fd, std::string& error);

// Splits "host:port" (port 0..65535). "invalid server address %s" otherwise.
int zynbTcpSplit(const std::string& text, std::string& host, int& port, std::string& error);

// Writes exactly `n` bytes (retrying short writes and EINTR). A time-out of
// the socket or a closed peer is a failure.
int zynbTcpWrite(int fd, const void* data, size_t n, std::string& error);

// Reads exactly `n` bytes; end of stream before that ("connection closed by
// peer") or a receive time-out ("timeout") is a failure.
int zynbTcpRead(int fd, void* data, size_t n, std::string& error);

// Receive and send time-outs of `seconds` (0: none).
int zynbTcpTimeouts(int fd, int seconds, std::string& error);

// Listens on 127.0.0.1 at `port` (0: a port the system assigns); `port`
// then holds the port in use.
int zynbTcpListenLoopback(int& port, int& fd, std::string& error);

// Closes a descriptor >= 0; nothing otherwise.
void zynbTcpClose(int fd);

// A connected pair of stream descriptors (close one end to wake a sleeper
// on the other, see zynbMicroSleep).
int zynbSocketPair(int fds[2], std::string& error);
