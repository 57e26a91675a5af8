/* Frame sources for acquisition programs: one interface over a DMA device, a
 * TCP stream, UDP multicast, a real-time simulation and a null source.
 *
 * This header is plain C so that programs in any language can use the
 * library: every function is exported under its unmangled name and the
 * operation tables are exported data objects (dlsym finds both).
 *
 * Calling protocol:
 *
 *   zynb_dma_t h;                         // must not move until closed
 *   char msg[ZYNB_DMA_MSG_SIZE];
 *   zynbDmaOpen("tcp:host:5000", &h, msg);
 *   h.dev.timeout = 2;                    // tuning fields, set directly
 *   zynbDmaAlloc(h, frames, n, size, msg);
 *   zynbDmaInit(&h, NULL, n, size, &start, msg);
 *   while (...) zynbDmaWait2(h, &stamp, msg);   // frame k in frames[k % n]
 *   zynbDmaStop(h, msg);
 *   zynbDmaFree(h, frames, n);
 *   zynbDmaClose(&h, msg);
 *
 * Results: 0 on success, negative on failure unless a function says
 * otherwise. A failing call writes one line without a newline into `msg`.
 * Messages: every function writes at most ZYNB_DMA_MSG_SIZE bytes (the
 * terminator included) into `msg`; longer texts are cut. A null `msg` is
 * allowed and receives nothing.
 *
 * The generic functions take the handle by value where the operation does
 * not change the handle itself: the copy carries the pointer to the device
 * state inside the opened handle, so every operation acts on that state.
 * Free clears `buffer`/`buffer_size`, so Close never frees a buffer again.
 */
#ifndef ZYN_DRV_ZYNBDMA_H
#define ZYN_DRV_ZYNBDMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capacity of a message buffer, terminator included. */
#define ZYNB_DMA_MSG_SIZE 256

/* Device state of a handle. Fields and order are a public contract; the
 * caller sets the tuning fields between zynbDmaOpen and zynbDmaAlloc. The
 * defaults are those zynbDmaOpen gives before the back end's Open. */
typedef struct zynb_dma_dev_t {
  int fd;               /* -1: device or socket descriptor, negative = not open */
  int active;           /* 0: acquisition started */
  void* buffer;         /* NULL: frame memory owned by the back end */
  uint64_t buffer_size; /* 0: bytes in buffer */
  uint32_t count;       /* 0: frames since the last start, wraps */
  uint32_t payload;     /* 0: image bytes per UDP packet, 0 = 8192 */
  int unit_size;        /* 2: bytes per pixel in UDP packets */
  int timeout;          /* -1: seconds a wait may take, negative = no limit */
  int channel;          /* -1: DMA channel selected at start, negative = none */
  int cpu2;             /* -1: second processor of the UDP name, stored only */
  int wait_mode;        /* 0: DMA wait mode: 0 blocking, 1 poll once, else poll */
  int check;            /* 0: UDP leader/trailer check */
  uint32_t resync;      /* 0: UDP synchronisation losses */
  int pp_mode;          /* 0: DMA pre-processing mode, sent when not 0 */
  int settle_us;        /* 12000: pause after a multicast join */
  int keep_group;       /* 1: keep the multicast membership between starts */
  int period_us;        /* 0: simulated frame period (null, real-time sim) */
  int decimation;       /* 1: deliver every n-th frame (UDP) */
  double rate;          /* 0.0: UDP delivery pacing in Hz, 0 = none */
  int term_fd[2];       /* 0, 0: termination pair of the null back end */
  void* priv;           /* NULL: back-end private state */
} zynb_dma_dev_t;

/* The fourteen operations of a back end. Every operation except Open gets
 * the device state first. */
typedef int (*zynb_dma_alloc_f)(zynb_dma_dev_t* dev, void** frames, int nframes, uint64_t frame_size,
                                char* msg);
typedef void (*zynb_dma_free_f)(zynb_dma_dev_t* dev, void** frames, int nframes);
typedef int (*zynb_dma_open_f)(const char* name, zynb_dma_dev_t* dev, char* msg);
typedef int (*zynb_dma_msg_f)(zynb_dma_dev_t* dev, char* msg); /* Close, Stop, Clr, Overflow */
typedef int (*zynb_dma_init_f)(zynb_dma_dev_t* dev, void* unused, int nframes, uint64_t frame_size,
                               uint32_t* start_count, char* msg);
typedef int (*zynb_dma_getcnt_f)(zynb_dma_dev_t* dev, uint32_t* count, char* msg);
typedef int (*zynb_dma_wait_f)(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg);
typedef int (*zynb_dma_stat_f)(zynb_dma_dev_t* dev, uint32_t* word1, uint32_t* word2, char* msg);
typedef int (*zynb_dma_ippcfg_f)(zynb_dma_dev_t* dev, int set, const uint32_t* params, int nparams,
                                 char* msg);
typedef int (*zynb_dma_devrd_f)(zynb_dma_dev_t* dev, int address, uint32_t* value, char* msg);
typedef int (*zynb_dma_devwr_f)(zynb_dma_dev_t* dev, int address, int value, char* msg);

/* Operation table: sixteen pointer-sized words; slots 14 and 15 are zero in
 * every exported table. */
typedef struct zynb_dma_ops_t {
  zynb_dma_alloc_f Alloc;     /* 0 */
  zynb_dma_free_f Free;       /* 1 */
  zynb_dma_open_f Open;       /* 2 */
  zynb_dma_msg_f Close;       /* 3 */
  zynb_dma_init_f Init;       /* 4 */
  zynb_dma_msg_f Stop;        /* 5 */
  zynb_dma_msg_f Clr;         /* 6 */
  zynb_dma_getcnt_f GetCnt;   /* 7 */
  zynb_dma_wait_f Wait;       /* 8 */
  zynb_dma_stat_f Stat;       /* 9 */
  zynb_dma_msg_f Overflow;    /* 10: result = overflow flags, 0 for none */
  zynb_dma_ippcfg_f IppCfg;   /* 11 */
  zynb_dma_devrd_f DevRd;     /* 12 */
  zynb_dma_devwr_f DevWr;     /* 13 */
  void* spare[2];             /* 14, 15 */
} zynb_dma_ops_t;

/* The handle: the copied operations, then (in the words of slots 14 and 15)
 * the device-state pointer and the opened flag, then the device state. */
typedef struct zynb_dma_t {
  zynb_dma_alloc_f Alloc;
  zynb_dma_free_f Free;
  zynb_dma_open_f Open;
  zynb_dma_msg_f Close;
  zynb_dma_init_f Init;
  zynb_dma_msg_f Stop;
  zynb_dma_msg_f Clr;
  zynb_dma_getcnt_f GetCnt;
  zynb_dma_wait_f Wait;
  zynb_dma_stat_f Stat;
  zynb_dma_msg_f Overflow;
  zynb_dma_ippcfg_f IppCfg;
  zynb_dma_devrd_f DevRd;
  zynb_dma_devwr_f DevWr;
  zynb_dma_dev_t* devp; /* slot 14: the device state of the opened handle */
  union {
    int32_t opened;     /* slot 15: 1 after a successful open */
    void* opened_word;
  };
  zynb_dma_dev_t dev;
} zynb_dma_t;

/* Exported tables. zynbDmaRtSim is selected by no name: install it through
 * zynbDmaApiSelect. */
extern const zynb_dma_ops_t zynbDma0;
extern const zynb_dma_ops_t zynbDmaPci;
extern const zynb_dma_ops_t zynbAcqTcp;
extern const zynb_dma_ops_t zynbAcqUdp;
extern const zynb_dma_ops_t zynbDmaRtSim;

/* Selection hook, NULL by default. Called by zynbDmaOpen with its own
 * arguments; a non-zero result means the hook copied a table into the
 * handle's operation slots and no name-based choice is made. */
typedef int (*zynb_dma_select_f)(const char* name, zynb_dma_t* h, char* msg);
extern zynb_dma_select_f zynbDmaApiSelect;

/* Back-end choice (without a hook): the empty name and exactly "sim", "SIM",
 * "xxx", "XXX", "none", "NONE", "None" give zynbDma0; "tcp:..." zynbAcqTcp;
 * "udp:..." zynbAcqUdp; any other name is a DMA device path (zynbDmaPci).
 * Case-sensitive. Then every device-state field gets its default and the
 * back end's Open runs; on failure `fd` is -1, `opened` 0 and the result -1.
 * The table stays copied in, so zynbDmaClose always works. */
int zynbDmaOpen(const char* name, zynb_dma_t* h, char* msg);
/* Close; then `opened` 0 and `fd` -1. Returns Close's result. */
int zynbDmaClose(zynb_dma_t* h, char* msg);
/* Starts an acquisition; *start_count receives the count at start. */
int zynbDmaInit(zynb_dma_t* h, void* unused, int nframes, uint64_t frame_size, uint32_t* start_count,
                char* msg);
/* Negative frame counts act as 0. */
int zynbDmaAlloc(zynb_dma_t h, void** frames, int nframes, uint64_t frame_size, char* msg);
void zynbDmaFree(zynb_dma_t h, void** frames, int nframes);
int zynbDmaStop(zynb_dma_t h, char* msg);
int zynbDmaClr(zynb_dma_t h, char* msg);
int zynbDmaGetCnt(zynb_dma_t h, uint32_t* count, char* msg);
int zynbDmaWait(zynb_dma_t h, char* msg);
int zynbDmaWait2(zynb_dma_t h, uint64_t* stamp, char* msg);
/* Wait with a deadline of `seconds` (not above 0: no deadline). A wait that
 * fails because the deadline passed returns -2 with "timeout". The deadline
 * is kept by the back end (no signal, no alarm), so any number of threads
 * may wait at once. A blocking DMA wait (wait mode 0) ends only when the
 * driver ends it. */
int zynbDmaWaitTmo(zynb_dma_t h, int seconds, char* msg);
int zynbDmaWaitTmo2(zynb_dma_t h, uint64_t* stamp, int seconds, char* msg);
int zynbDmaStat(zynb_dma_t h, uint32_t* word1, uint32_t* word2, char* msg);
int zynbDmaOverflow(zynb_dma_t h, char* msg);
int zynbDmaIppCfg(zynb_dma_t h, int set, const uint32_t* params, int nparams, char* msg);
int zynbDmaDevRd(zynb_dma_t h, int address, uint32_t* value, char* msg);
int zynbDmaDevWr(zynb_dma_t h, int address, int value, char* msg);

/* The null back end: a source without data that counts frames every
 * `period_us` (at once when 0). Its operations serve the other tables. */
int zynbDma0Alloc(zynb_dma_dev_t* dev, void** frames, int nframes, uint64_t frame_size, char* msg);
void zynbDma0Free(zynb_dma_dev_t* dev, void** frames, int nframes);
int zynbDma0Open(const char* name, zynb_dma_dev_t* dev, char* msg);
int zynbDma0Close(zynb_dma_dev_t* dev, char* msg);
int zynbDma0Init(zynb_dma_dev_t* dev, void* unused, int nframes, uint64_t frame_size, uint32_t* start_count,
                 char* msg);
int zynbDma0Stop(zynb_dma_dev_t* dev, char* msg);
int zynbDma0Clr(zynb_dma_dev_t* dev, char* msg);
int zynbDma0GetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg);
int zynbDma0Wait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg);
int zynbDma0Stat(zynb_dma_dev_t* dev, uint32_t* word1, uint32_t* word2, char* msg);
int zynbDma0Overflow(zynb_dma_dev_t* dev, char* msg);
int zynbDma0IppCfg(zynb_dma_dev_t* dev, int set, const uint32_t* params, int nparams, char* msg);
int zynbDma0DevRd(zynb_dma_dev_t* dev, int address, uint32_t* value, char* msg);
int zynbDma0DevWr(zynb_dma_dev_t* dev, int address, int value, char* msg);

/* Wall-clock time in nanoseconds since the epoch, through the installed
 * clock: the time stamp of every Wait. */
uint64_t zynbTimeStamp64(void);

#ifdef __cplusplus
}
#endif

#endif
