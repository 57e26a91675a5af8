/* The TCP frame source (table zynbAcqTcp, zynbDma.h).
 *
 * Device names: "tcp:<host>:<port>" (any run of ':' and ',' between host and
 * port; a host of at most 63 characters, a dotted IPv4 address or a name
 * that resolves to one) or "tcp:<port>" for localhost. The peer sends frames
 * back to back, each exactly the frame size given to Init, without header.
 *
 * Open only resolves the host; the first Init connects (the connection then
 * stays open across acquisitions until Close or a failed start). Wait fills
 * the ring slot after slot; `timeout` above 0 limits the time without data
 * in seconds ("timeout"). A Wait that fails in the middle of a frame keeps
 * what arrived: the next Wait completes the same slot. A Stop from another
 * thread ends a pending Wait with "acquisition stopped" (not counted).
 */
#ifndef ZYN_DRV_ZYNBACQTCP_H
#define ZYN_DRV_ZYNBACQTCP_H

#include "zyn/drv/zynbDma.h"

#ifdef __cplusplus
extern "C" {
#endif

int zynbAcqTcpOpen(const char* name, zynb_dma_dev_t* dev, char* msg);
int zynbAcqTcpClose(zynb_dma_dev_t* dev, char* msg);
int zynbAcqTcpInit(zynb_dma_dev_t* dev, void* unused, int nframes, uint64_t frame_size, uint32_t* start_count,
                   char* msg);
int zynbAcqTcpStop(zynb_dma_dev_t* dev, char* msg);
int zynbAcqTcpGetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg);
int zynbAcqTcpWait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg);

#ifdef __cplusplus
}
#endif

#endif
