/* Burst recording: a fixed amount of data from any frame source (zynbDma.h)
 * copied chunk after chunk into one contiguous buffer by a real-time thread,
 * optionally ended by a watchdog after a number of seconds.
 *
 * Calling protocol:
 *
 *   zynb_dma_burst_t b;                   // must not move until released
 *   zynbDmaBurstInit(&b, msg);
 *   zynbDmaBurstOpen("tcp:host:5000", &b, msg);
 *   b.watchdog = 10;                      // and the source's tuning fields in b.dma.dev
 *   zynbDmaBurstAlloc(&b, 10 * chunk, chunk, 4, msg);
 *   zynbDmaBurstStart(&b, msg);
 *   for (i = 0; i < 10; ++i) if (zynbDmaBurstWait(&b, msg) < 0) break;
 *   zynbDmaBurstStop(&b, msg);            // also after a complete burst
 *   zynbDmaBurstClose(&b, msg);           // frees, then closes the source
 *   zynbDmaBurstRelease(&b);
 *
 * zynbDmaBurstWait returns 0 once per copied chunk, in order. An error of
 * the burst (the source's wait, overflow or count text, "timeout" from the
 * watchdog, "ring-buffer overrun" when the source overtook the copy) is
 * returned by every later Wait at once; a Wait after the last chunk returns
 * -1 at once with "burst complete"; a Stop wakes a blocked Wait, which then
 * returns "DMA transfer aborted" (as does any Wait on a stopped burst).
 *
 * `watchdog`: above 0, a watchdog thread stops the burst after that many
 * seconds (time of the installed clock); 0, no thread but a time-out flag is
 * honoured; negative (the default), neither. Messages follow zynbDma.h:
 * at most ZYNB_DMA_MSG_SIZE bytes.
 */
#ifndef ZYN_DRV_ZYNBDMABURST_H
#define ZYN_DRV_ZYNBDMABURST_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include "zyn/drv/zynbDma.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The burst object. The status lock (sem_lock) guards running, error,
 * timed_out, wd_fd, copied and delivered. The burst thread posts
 * sem_progress once per copied chunk, once for an error; a Stop posts it
 * too, so a blocked Wait looks again. */
typedef struct zynb_dma_burst_t {
  void* buffer;
  uint64_t burst_size;
  zynb_dma_t dma;
  void** chunks;
  uint64_t chunk_size;
  int nchunks;
  int running;
  int watchdog;
  uint32_t start_count;
  char error[256];
  pthread_t thread;
  int thread_running;
  sem_t sem_start;
  sem_t sem_progress;
  sem_t sem_lock;
  sem_t sem_wd_go;
  sem_t sem_wd_ready;
  int wd_running;
  pthread_t wd_thread;
  int wd_fd[2];
  int timed_out;
  uint64_t copied;    /* chunks the thread copied since the start */
  uint64_t delivered; /* chunks Wait reported since the start */
} zynb_dma_burst_t;

int zynbDmaBurstInit(zynb_dma_burst_t* b, char* msg);
void zynbDmaBurstRelease(zynb_dma_burst_t* b);
int zynbDmaBurstOpen(const char* name, zynb_dma_burst_t* b, char* msg);
/* burst_size must be a non-zero multiple of chunk_size (at least 1). */
int zynbDmaBurstAlloc(zynb_dma_burst_t* b, uint64_t burst_size, uint64_t chunk_size, int nchunks, char* msg);
int zynbDmaBurstStart(zynb_dma_burst_t* b, char* msg);
int zynbDmaBurstWait(zynb_dma_burst_t* b, char* msg);
int zynbDmaBurstStop(zynb_dma_burst_t* b, char* msg);
void zynbDmaBurstFree(zynb_dma_burst_t* b);
int zynbDmaBurstClose(zynb_dma_burst_t* b, char* msg);

#ifdef __cplusplus
}
#endif

#endif
