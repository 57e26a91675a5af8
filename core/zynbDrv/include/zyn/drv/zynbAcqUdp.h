/* The UDP multicast frame source (table zynbAcqUdp, zynbDma.h).
 *
 * Device name: "udp:" [ "cpu" N [ "," M ] ":" ] [ "S." | "P." | "SP." ] group
 * address, whose fields are separated by runs of ':' and ',':
 *   group:interface:source:port   source-specific membership
 *   group:interface:port          any-source, on the named interface
 *   group:port                    any-source, default interface
 * The group is a dotted IPv4 address; the source host a dotted address or a
 * name that resolves; the port is clamped to 0..65535. N is the receiver's
 * processor; M (default N + 1) is stored in `cpu2` only. S synchronises the
 * receiver on a frame-starting leader; P selects packet mode.
 *
 * Datagrams (big-endian fields): byte 32 bits 7-5 the type (0x80 leader,
 * 0x20 trailer, else data); byte 36 bits 3-0 zero in a frame-starting
 * leader; bytes 16-23 the leader's time stamp (0: none); data packets carry
 * the number of units in bytes 40-41, the number of extension bytes in byte
 * 42 and the units after the 48-byte header and the extension. Each
 * datagram lands in one slot of (payload + 560, rounded up to 8, at most
 * 8972) bytes; a frame area of frame mode holds leader, d data packets and
 * trailer (d = frame size / payload, rounded up).
 *
 * Wait packs the data payloads of the next frame area to its frame pointer,
 * bounded by what each datagram really brought: a short or truncated
 * datagram fails the Wait ("packet sequence error - ..."), never leaving
 * bytes of an older frame in the image. The ring read index advances only
 * when a frame was taken, so a timed-out Wait loses nothing. Stop wakes the
 * receiver through a descriptor it polls with the socket and returns once
 * it has ended. `unit_size` must lie in 1..payload (refused at start).
 *
 * Stat reports the receiver's error number and its state word: 0 not
 * running; 1 while starting, +4 when stale datagrams were drained; 9 (13)
 * while discarding until a frame-starting leader; one more once in step.
 */
#ifndef ZYN_DRV_ZYNBACQUDP_H
#define ZYN_DRV_ZYNBACQUDP_H

#include "zyn/drv/zynbDma.h"

#ifdef __cplusplus
extern "C" {
#endif

int zynbAcqUdpAlloc(zynb_dma_dev_t* dev, void** frames, int nframes, uint64_t frame_size, char* msg);
void zynbAcqUdpFree(zynb_dma_dev_t* dev, void** frames, int nframes);
int zynbAcqUdpOpen(const char* name, zynb_dma_dev_t* dev, char* msg);
int zynbAcqUdpClose(zynb_dma_dev_t* dev, char* msg);
int zynbAcqUdpInit(zynb_dma_dev_t* dev, void* unused, int nframes, uint64_t frame_size, uint32_t* start_count,
                   char* msg);
int zynbAcqUdpStop(zynb_dma_dev_t* dev, char* msg);
int zynbAcqUdpGetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg);
int zynbAcqUdpWait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg);
int zynbAcqUdpStat(zynb_dma_dev_t* dev, uint32_t* error, uint32_t* state, char* msg);

/* The IPv4 address of interface `ifname` in dotted form (at least 16 bytes
 * at `addr`); on failure strerror's text in `err` (ZYNB_DMA_MSG_SIZE bytes)
 * and -1. */
int _getIfAddr(const char* ifname, char* addr, char* err);

#ifdef __cplusplus
}

#include <string>

namespace zynbdma {

// The settings a UDP device name gives.
struct UdpName {
  int cpu = -1;
  int cpu2 = -1;
  bool sync = false;    // S flag
  bool packet = false;  // P flag
  std::string group;
  std::string interface;  // empty: default
  std::string source;     // dotted address, empty: any source
  int port = 0;
};

// Parses `name` ("udp:..."); on failure writes the text into `msg` and
// returns -1. Resolves the source host.
int ParseUdpName(const char* name, UdpName& out, char* msg);

}  // namespace zynbdma
#endif

#endif
