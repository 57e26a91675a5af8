// Link device access: the zynbCom functions over the character device of the
// first-generation front-end interface board (default "/dev/zyn0_com").
//
// The functions keep no per-device state: the caller holds the descriptor
// returned by zynbComOpen and passes it to every call; a negative descriptor
// means "not open". The only state is one process-wide word, the saved error
// status: the link status word read when a transfer last failed with EIO.
//
// Results: a descriptor, 0 or a byte count on success, negative on failure.
// Where a function takes a message, a failure replaces its contents with one
// line of text without a newline; success leaves it untouched. No function
// lets an exception out: a text that finds no memory is "out of memory".
//
// All device calls go through the table of zynbDevIo.h.
#pragma once

#include <cstdint>
#include <string>

// Default name of the link device.
inline constexpr const char* ZYNB_COM_DEVICE = "/dev/zyn0_com";

// Link status word. Bits 0-15 come from the driver; bits 28-30 are made by
// this library (28, 29) or by an interface in simulation mode (30).
inline constexpr uint32_t ZYNB_COM_ST_ACK = 0x0001;        // acknowledge received
inline constexpr uint32_t ZYNB_COM_ST_DATA_VALID = 0x0002; // data valid
inline constexpr uint32_t ZYNB_COM_ST_RX_EMPTY = 0x0100;   // receive FIFO empty
inline constexpr uint32_t ZYNB_COM_ST_RX_FULL = 0x0200;    // receive FIFO full
inline constexpr uint32_t ZYNB_COM_ST_TX_EMPTY = 0x0400;   // transmit FIFO empty
inline constexpr uint32_t ZYNB_COM_ST_TX_FULL = 0x0800;    // transmit FIFO full
inline constexpr uint32_t ZYNB_COM_ST_LINK_UP = 0x1000;    // link up
inline constexpr uint32_t ZYNB_COM_ST_HARD_ERR = 0x2000;   // link hard error
inline constexpr uint32_t ZYNB_COM_ST_SOFT_ERR = 0x4000;   // link soft error
inline constexpr uint32_t ZYNB_COM_ST_FRAME_ERR = 0x8000;  // link framing error
inline constexpr uint32_t ZYNB_COM_ST_NOT_OPEN = 0x10000000;     // negative descriptor
inline constexpr uint32_t ZYNB_COM_ST_STATUS_FAILED = 0x20000000; // status request failed
inline constexpr uint32_t ZYNB_COM_ST_SIMULATION = 0x40000000;   // interface in simulation mode

// Driver requests (Linux ioctl encoding, type 'I'). 4-byte requests take a
// pointer to a 32-bit int; register requests a pointer to zynb_reg_rec_t.
inline constexpr unsigned long ZYNB_COM_IOC_STATUS = 0x80044900;   // read: link status word
inline constexpr unsigned long ZYNB_COM_IOC_UPLINK = 0x40044901;   // write: (chain << 8) | skip
inline constexpr unsigned long ZYNB_COM_IOC_RESET = 0x4902;        // reset the link
inline constexpr unsigned long ZYNB_COM_IOC_TIMEOUT = 0x40044903;  // write: time-out in seconds
inline constexpr unsigned long ZYNB_COM_IOC_REVISION = 0x80044915; // read: revision word
inline constexpr unsigned long ZYNB_COM_IOC_RSTDEV = 0x4916;       // reset the device
inline constexpr unsigned long ZYNB_COM_IOC_RD_LOCAL = 0x80104911; // read a local register
inline constexpr unsigned long ZYNB_COM_IOC_WR_LOCAL = 0x40104912; // write a local register
inline constexpr unsigned long ZYNB_COM_IOC_RD_CFG = 0x80104914;   // read a configuration register
inline constexpr unsigned long ZYNB_COM_IOC_WR_CFG = 0x40104914;   // write a configuration register

// The 16-byte record of the register requests: {0, value, register, 0}.
// Reads return the value in word 1.
struct zynb_reg_rec_t {
  uint32_t word[4];
};

// The interface board has 256 bytes of local and 256 bytes of configuration
// registers, addressed by byte offset and accessed as 32-bit words.
inline constexpr int ZYNB_COM_REG_MAX = 255;

// Time-out that zynbComOpen gives the driver, in seconds.
inline constexpr int ZYNB_COM_OPEN_TIMEOUT = 5;

extern "C" {

// Opens `path` read-write with close-on-exec and a driver time-out of 5 s;
// clears the saved error status first. Returns the descriptor, or -1 with
// "cannot open device %s - %s", "device driver fcntl error - %s" or
// "error setting device driver timeout" (no descriptor is left open).
int zynbComOpen(const char* path, std::string& msg);

// Closes `fd` and clears the saved error status. A negative descriptor only
// clears it and returns 0; -1 when close(2) fails.
int zynbComClose(int fd);

// One transfer of `count` bytes. Returns what read(2)/write(2) returned (the
// full count on success, a short count or -1 on failure); 0 for a count of 0
// without a system call. Failures: "device is not open", "wrong transfer
// size", "read error (0x%08x) - %s" after EIO (the link status word, which
// is also stored as the saved error status, and its zynbComErrStr text;
// errno stays EIO), "read error - %s" otherwise. errno is 0 after a short
// transfer that the driver did not fail ("read error - short transfer ...").
// zynbComWrite says "write" instead of "read".
int zynbComRead(int fd, void* buffer, int count, std::string& msg);
int zynbComWrite(int fd, const void* buffer, int count, std::string& msg);

// Link reset; after success waits 10 ms and clears the saved error status.
// 0 or -1 (negative descriptor or refused request).
int zynbComReset(int fd);

// Device reset; success clears the saved error status. 0 or -1.
int zynbComRstDev(int fd);

// Sets the driver time-out in seconds; a negative value means no practical
// limit (0x7fffffff). 0 or -1.
int zynbComTimeout(int fd, int seconds);

// Configures the up-links with (chain << 8) | skip. A refused request fails
// (-1) only when that value is not 0, so drivers without up-link support are
// accepted for the plain configuration. A negative descriptor gives -1.
int zynbComUpLink(int fd, int skip, int chain);

// The driver's revision word, 0 when the request fails.
int zynbComGetRev(int fd);

// The link status word: bits 0-15 from the driver, or ZYNB_COM_ST_NOT_OPEN
// for a negative descriptor, or ZYNB_COM_ST_STATUS_FAILED.
int zynbComReadStatus(int fd);

// The saved error status (process-wide, see above).
int zynbComErrStatus(void);

// Replaces `out` with a one-line diagnosis of a status word, for example
// "link down - link hard error", "timeout" or "operation succesfull".
void zynbComErrStr(int status, std::string& out);

// Replaces `out` with a report of a status word: one line per condition,
// each ending in "\n", or the single text "not open", "status-ioctl failed"
// or "simulation mode". Either text is "out of memory" when it finds no
// memory.
void zynbComStatStr(int status, std::string& out);

// One local or configuration register of the interface board (byte offset
// 0..255). Reads set `value` to 0 first. Failures (-1): "device is not
// open", "address out of range [0, 255]", "ioctl error - %s" (errno is that
// of the refused request).
int zynbComReadLocal(int fd, int reg, int& value, std::string& msg);
int zynbComWriteLocal(int fd, int reg, int value, std::string& msg);
int zynbComReadCfg(int fd, int reg, int& value, std::string& msg);
int zynbComWriteCfg(int fd, int reg, int value, std::string& msg);

}  // extern "C"
