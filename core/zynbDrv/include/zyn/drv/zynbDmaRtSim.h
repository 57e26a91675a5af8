/* The real-time frame simulation (table zynbDmaRtSim, zynbDma.h): frame
 * events every `period_us` from a thread at real-time priority (normal
 * priority where the process may not raise it), without data.
 *
 * No device name selects it: install it through zynbDmaApiSelect. Wait takes
 * one frame event: without limit when `timeout` is negative, within `timeout`
 * seconds otherwise ("timeout"; 0 takes only a pending event). Stop ends the
 * thread within one period; its last event releases a pending Wait. Init
 * ends and joins an earlier thread first and restarts `count` at 0.
 */
#ifndef ZYN_DRV_ZYNBDMARTSIM_H
#define ZYN_DRV_ZYNBDMARTSIM_H

#include "zyn/drv/zynbDma.h"

#ifdef __cplusplus
extern "C" {
#endif

int zynbDmaRtSimOpen(const char* name, zynb_dma_dev_t* dev, char* msg);
int zynbDmaRtSimClose(zynb_dma_dev_t* dev, char* msg);
int zynbDmaRtSimInit(zynb_dma_dev_t* dev, void* unused, int nframes, uint64_t frame_size, uint32_t* start_count,
                     char* msg);
int zynbDmaRtSimStop(zynb_dma_dev_t* dev, char* msg);
int zynbDmaRtSimGetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg);
int zynbDmaRtSimWait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg);

#ifdef __cplusplus
}
#endif

#endif
