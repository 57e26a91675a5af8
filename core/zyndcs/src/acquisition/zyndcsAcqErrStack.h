// The error-stack link of an acquisition process, as the proxy's launch and
// its main-loop handler use it (zyndcsAcqErrStack.cpp).
//
// Wire: the process greets a new connection with one int32 (0: no error
// stack, it closes the connection; else records follow). Each record is
// 388 bytes in host order: int32 code (0 a log message), 128-byte source and
// 256-byte message, both NUL-terminated; the reader answers each with an
// int32 0.
//
// Every read is bounded by the interface's reply time-out, so a process that
// stalls half-way never blocks the main loop for good.
#pragma once

#include <cstdint>
#include <string>

struct zyndcs_errrec_t {
  int32_t code = 0;
  std::string source;
  std::string message;
};

// Connects to the error port of the process on `host` and reads the
// greeting. 0 with `fd` open and `greeting` set (a greeting of 0 closes the
// connection again and leaves `fd` -1); -1 with the reason in `err`.
int zyndcsAcqErrStackOpen(const std::string& host, int port, int& fd, int32_t& greeting, std::string& err);

// Reads one record and acknowledges it. -1 when the connection closed, broke
// or stalled, or the acknowledgement failed.
int zyndcsAcqErrStackRead(int fd, zyndcs_errrec_t& record);
