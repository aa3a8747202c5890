// The deterministic run's process-wide diagnostics record: the semantic trace file, the host pauses
// that make chosen host-side sites sleep (guest time stays the same, only host duration changes), the
// CD-miss setting and the counters that the terminal cut reports.
#pragma once

#include <cstdint>
#include <cstdio>

enum class Gate3PauseSiteV1 : std::uint32_t {
    VBlank = 0,   // "vblank": video-event sink, after the VBlank-start handling
    Field = 1,    // "field": at a field transition, before the GS backend's field advance
    Backend = 2,  // "backend": after the GS backend's field advance
    Wait = 3,     // "wait": the idle path of a guest thread with nothing to run
    Callback = 4, // "callback": guest callback delivery
    SyncV = 5,    // "syncv": the kernel's VSync wait
    Io = 6,       // "io": host CD reads
};

constexpr std::uint32_t kGate3PauseSiteCountV1 = 7;

struct Gate3DiagV1 {
    std::FILE* semanticTrace = nullptr;
    std::uint32_t pauseSites = 0;
    std::uint64_t pauseEvery = 0;
    std::uint64_t pauseMicroseconds = 0;
    std::uint64_t hits[kGate3PauseSiteCountV1] = {};
    std::uint64_t pauses[kGate3PauseSiteCountV1] = {};
    std::uint32_t cdMisses = 0;
    std::uint64_t cdMissWaits = 0;
    std::uint64_t checkCount = 0;                    // tail_chk
    std::uint64_t checkHash = 0x9E3779B97F4A7C15ull; // tail_pc
    std::uint64_t servedReadCount = 0;               // tail_rd
    std::uint64_t readHash = 0x9E3779B97F4A7C15ull;  // tail_rdh
    std::uint64_t servedWriteCount = 0;              // tail_wr
    // The trace stream's 1 MiB buffer, owned with the stream.
    char* semanticTraceBuffer = nullptr;
};

// The record, built from JXO_GATE3_SEMANTIC_TRACE, JXO_GATE3_HOST_PAUSE and JXO_GATE3_CD_MISSES on the
// first call. A set-up that throws leaves it unset, so the next call tries again.
Gate3DiagV1& gate3DiagV1();

// Builds a record from the three variables' values (null or empty = unset); throws std::runtime_error
// with the variable's message when one is malformed or the trace cannot be opened.
Gate3DiagV1 gate3BuildDiagV1(const char* semanticTrace, const char* hostPause, const char* cdMisses);

// Flushes and closes the semantic trace of a record built by gate3BuildDiagV1. The process-wide
// record's trace stays open until the process ends.
void gate3CloseSemanticTraceV1(Gate3DiagV1& record);

// Counts a hit of an active site and sleeps on every n-th one.
void gate3HostPauseV1(Gate3PauseSiteV1 site);
void gate3HostPauseV1(Gate3DiagV1& record, Gate3PauseSiteV1 site);

// The name of a site as JXO_GATE3_HOST_PAUSE spells it.
const char* gate3PauseSiteNameV1(Gate3PauseSiteV1 site);

// The terminal cut's lines: one per active site in site order, and the CD-miss waits when that setting
// is not 0.
void gate3PrintHostPauseReportV1(const Gate3DiagV1& record, std::FILE* out);
