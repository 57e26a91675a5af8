// Module register access without the object layer: open the link device for
// one module position of the daisy chain, read and write blocks of 32-bit
// registers, poll a register, close. The device name "sim" keeps the
// module's 65536-byte register space in a temporary file instead (register
// addresses are then byte offsets into that file).
//
// The handle belongs to the caller; zynbModInit gives it its defaults.
// Results are 0 or a word count on success and -1 on failure; a failure
// replaces `msg` with one line of text without a newline. No function lets
// an exception out: a text that finds no memory is "out of memory".
//
// Link packets (32-bit words, host byte order, one zynbComWrite each):
//   route   module m >= 2: m - 1 words 5 then the word 2; module 1: the word
//           2; module 0 in simulation: the word 0
//   write   route, address, 0, data words
//   read    route, address, count | 0x80000000; the reply is count words
//   chain   set-up for position i (0 .. module - 1, sent by zynbModOpen):
//           i words 5, the word 8, the word (i + 1) | 0x10
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Flag bits of zynb_mod_t::flags.
inline constexpr int ZYNB_MOD_SIM = 0x1;      // register file instead of the link
inline constexpr int ZYNB_MOD_VERBOSE = 0x2;  // print packets on standard output

inline constexpr int ZYNB_MOD_MAX_MODULE = 6;          // chain positions 0..6
inline constexpr int ZYNB_MOD_DEFAULT_FIFO = 128;      // words
inline constexpr int ZYNB_MOD_DEFAULT_POLL_MS = 5;
inline constexpr int ZYNB_MOD_SIM_FILE_BYTES = 65536;  // register file in simulation
inline constexpr int ZYNB_MOD_MAX_PATH = 127;          // device path of a device text

// Module handle; the member initialisers are the values zynbModInit sets.
struct zynb_mod_t {
  int module = 0;                       // chain position, 0 (interface board) to 6
  int flags = 0;                        // ZYNB_MOD_SIM, ZYNB_MOD_VERBOSE
  int fifo = ZYNB_MOD_DEFAULT_FIFO;     // largest packet in words
  int poll_ms = ZYNB_MOD_DEFAULT_POLL_MS;  // poll interval of zynbModWait, >= 1
  int fd = -1;                          // link or register-file descriptor; -1 closed
  FILE* file = nullptr;                 // the register file in simulation
};

extern "C" {

// Sets the defaults above; nothing for a null handle.
void zynbModInit(zynb_mod_t* handle);

// Opens a module. The device text: an optional "+" (verbose), the device path
// (at most 127 characters; "sim" selects simulation) and optionally ":" and
// the module number 0..6 (without it the handle's module is used). For a
// module above 0 the link is reset and the chain set-up packets are sent.
// Failures: "invalid module handle", "invalid path", "device is already
// open", "invalid module number", "up-link configuration failed", "cannot
// create tmp-file - %s", "device reset failed", the texts of zynbComOpen and
// zynbComWrite, and "out of memory" when the device text, the chain packets
// or the verbose lines find no memory. A failed open leaves the handle
// closed.
int zynbModOpen(const char* device, zynb_mod_t* handle, std::string& msg);

// Closes the link or the register file; the handle is closed afterwards in
// every case (fd -1, file null); the flags stay. Closing a closed handle
// does nothing and returns 0. Failure: "cannot close device - %s".
int zynbModClose(zynb_mod_t* handle, std::string& msg);

// Driver time-out in seconds (nothing in simulation). Failures: "device is
// not open", "cannot set timeout - %s".
int zynbModTimeout(zynb_mod_t* handle, int seconds, std::string& msg);

// Sets the transfer FIFO size in words. Failures: "device is not open",
// "invalid transfer FIFO size".
int zynbModFifo(zynb_mod_t* handle, int words, std::string& msg);

// Reads or writes `count` registers from `address` on. Returns count, or 1
// for module 0 outside simulation, where only the first word goes to or
// comes from the local register `address` (0..255) of the interface board.
// Failures: "device is not open", "wrong transfer size", "address out of
// range [0, 255]", "ioctl error - %s", "invalid transfer FIFO size" (also
// when the FIFO cannot hold the packet header), "cannot allocate transfer
// fifo", "invalid address - %s" (simulation: also a range beyond the
// register file), "write error - %s", "read error - %s", and the texts of
// zynbComWrite/zynbComRead.
int zynbModRead(zynb_mod_t* handle, uint32_t address, uint32_t* data, int count, std::string& msg);
int zynbModWrite(zynb_mod_t* handle, uint32_t address, const uint32_t* data, int count,
                 std::string& msg);

// Reads the register every poll_ms milliseconds until all bits of `mask` are
// set: 0, or -1 with "timeout" after `seconds` (negative: no limit), with
// "invalid poll interval (%d ms)" for a poll_ms below 1, or with the read's
// text. Sleeps through the platform clock.
int zynbModWait(zynb_mod_t* handle, uint32_t address, int mask, int seconds, std::string& msg);

}  // extern "C"
