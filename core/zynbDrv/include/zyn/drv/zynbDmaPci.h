/* The PCI DMA frame source (table zynbDmaPci, zynbDma.h): requests of the
 * DMA driver and the back end's operations.
 *
 * Device names: a device path ("/dev/zyn0_dma"), or "s<mode>:<path>", which
 * opens <path> and sends wait mode <mode> to the driver. Wait modes: 0 the
 * driver's DMA-WAIT blocks until a frame is done; 1 one DMA-WAIT, and while no
 * frame is done Wait returns 1 with an empty message; any other value polls
 * DMA-WAIT until a frame is done (a Stop or a timed wait's deadline ends it).
 * The frame count is the driver's: GetCnt reads DMA-DONECOUNT, and Init
 * reports its value at start for the caller to subtract.
 */
#ifndef ZYN_DRV_ZYNBDMAPCI_H
#define ZYN_DRV_ZYNBDMAPCI_H

#include "zyn/drv/zynbDma.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Default DMA device. */
#define ZYNB_DMA_DEVICE "/dev/zyn0_dma"

/* Driver requests (Linux ioctl encoding, type 'I'). */
#define ZYNB_DMA_IOC_RESET 0x4906UL
#define ZYNB_DMA_IOC_START 0x4907UL
#define ZYNB_DMA_IOC_WAIT 0x4908UL
#define ZYNB_DMA_IOC_ABORT 0x4909UL
#define ZYNB_DMA_IOC_DONECOUNT 0x8004490aUL   /* read: uint32 completed frames */
#define ZYNB_DMA_IOC_OVERFLOW 0x8004490cUL    /* read: bit 0 FIFO, bit 1 IPP overrun */
#define ZYNB_DMA_IOC_ALLOC 0x8008490dUL       /* read/write: int32 frames, int32 frame size */
#define ZYNB_DMA_IOC_PP_MODE 0x4004490eUL     /* write: int pre-processing mode */
#define ZYNB_DMA_IOC_IPP_CFG 0x4084490fUL     /* write: int set, 32 parameter words */
#define ZYNB_DMA_IOC_CHAN_SELECT 0x40044910UL /* write: int channel */
#define ZYNB_DMA_IOC_REG_READ 0x80104911UL    /* {0, value (returned), address, 0} */
#define ZYNB_DMA_IOC_REG_WRITE 0x40104912UL   /* {0, value, address, 0} */
#define ZYNB_DMA_IOC_WAIT_MODE 0x40044917UL   /* write: int wait mode */

/* Parameters of one pre-processing set. */
#define ZYNB_DMA_IPP_MAX 32

int zynbDmaPciAlloc(zynb_dma_dev_t* dev, void** frames, int nframes, uint64_t frame_size, char* msg);
void zynbDmaPciFree(zynb_dma_dev_t* dev, void** frames, int nframes);
int zynbDmaPciOpen(const char* name, zynb_dma_dev_t* dev, char* msg);
int zynbDmaPciClose(zynb_dma_dev_t* dev, char* msg);
int zynbDmaPciInit(zynb_dma_dev_t* dev, void* unused, int nframes, uint64_t frame_size, uint32_t* start_count,
                   char* msg);
int zynbDmaPciStop(zynb_dma_dev_t* dev, char* msg);
int zynbDmaPciClr(zynb_dma_dev_t* dev, char* msg);
int zynbDmaPciGetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg);
int zynbDmaPciWait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg);
int zynbDmaPciStat(zynb_dma_dev_t* dev, uint32_t* word1, uint32_t* word2, char* msg);
int zynbDmaPciOverflow(zynb_dma_dev_t* dev, char* msg);
int zynbDmaPciIppCfg(zynb_dma_dev_t* dev, int set, const uint32_t* params, int nparams, char* msg);
int zynbDmaPciDevRd(zynb_dma_dev_t* dev, int address, uint32_t* value, char* msg);
int zynbDmaPciDevWr(zynb_dma_dev_t* dev, int address, int value, char* msg);

#ifdef __cplusplus
}
#endif

#endif
