// The SPU2 worker interface: the C functions through which the host sound driver drives the main
// program's build of the SPU2 core. Every command carries an IOP time (36.864 MHz cycles); the core's
// clock is advanced to it before the command takes effect, so register effects, DMA completions and
// interrupts land on deterministic IOP cycles. Commands run on the caller's thread, or on a worker
// thread of the interface's own when created threaded. The mixed output goes to a lock-free ring
// that one consumer drains with jxo_spu2_pull_output.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct jxo_spu2 jxo_spu2;

typedef struct jxo_spu2_config {
    uint32_t threaded;   // non-zero: commands run on a worker thread
    uint32_t ringFrames; // output ring capacity in stereo frames (0: 8,192), raised to a power of two
} jxo_spu2_config;

// Kinds: 1 SPU2 interrupt (detail: the cores whose flag was newly raised, else all raised), 4 DMA4
// (core 0) completion, 7 DMA7 (core 1) completion.
typedef struct jxo_spu2_event {
    uint64_t time;
    uint32_t kind;
    uint32_t detail;
} jxo_spu2_event;

typedef struct jxo_spu2_stats {
    uint64_t mixedFrames;
    uint64_t underrunFrames;
    uint64_t overrunFrames;
    uint64_t timeRegressions;
    uint64_t maxQueueDepth;
    uint64_t commandsExecuted;
    uint64_t dmaWhileBusy;
    uint64_t dmaTruncated;
    uint64_t outputHash;
    uint64_t workerCpuNs;
} jxo_spu2_stats;

// Null when an instance already exists (one per process).
jxo_spu2* jxo_spu2_create(const jxo_spu2_config* config);
void jxo_spu2_destroy(jxo_spu2* spu);

// Addresses below 0x10000 are offsets into the SPU2 register space 0x1F900000; 0x1F80xxxx is the
// first PlayStation's register window of core 0.
void jxo_spu2_write16(jxo_spu2* spu, uint64_t time, uint32_t address, uint32_t value);
uint16_t jxo_spu2_read16(jxo_spu2* spu, uint64_t time, uint32_t address);
// DMA into sound RAM on core 0 (channel 4) or core 1 (channel 7); transferStart 0xFFFFFFFF keeps the
// core's programmed transfer address. More than 0x80000 halfwords are cut to 0x80000.
void jxo_spu2_dma_write(jxo_spu2* spu, uint64_t time, uint32_t core, uint32_t transferStart, const uint16_t* data,
                        uint32_t halfwords);
// Waits until the core has reached `time`, then moves up to `max` events, oldest first, to `out`.
uint64_t jxo_spu2_sync(jxo_spu2* spu, uint64_t time, jxo_spu2_event* out, uint64_t max);
// Single consumer, any thread: copies up to `frames` interleaved stereo frames and zero-fills the rest.
uint64_t jxo_spu2_pull_output(jxo_spu2* spu, float* out, uint64_t frames);
void jxo_spu2_get_stats(jxo_spu2* spu, jxo_spu2_stats* out);
// A fingerprint of the whole SPU2 state at `time`.
uint64_t jxo_spu2_state_hash(jxo_spu2* spu, uint64_t time);

// The IOP RAM image (DMA staging: core c stages at byte c * 0x100000) and the IOP hardware register
// image (0x1F800000 + offset) the core reads.
extern uint8_t jxo_spu2_iopRam[0x200000];
extern uint8_t jxo_spu2_iopHw[0x10000];

#ifdef __cplusplus
}
#endif
