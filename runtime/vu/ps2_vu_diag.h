// VU diagnostics that stay off unless their switches ask for them. Program captures: every Nth lean
// call of the VU1 instance writes the program's inputs (state, code and data memory) to a ".vucap"
// file for the offline generator.
#pragma once

#include "runtime/vu/ps2_vu1.h"

#include <cstdio>
#include <map>

namespace jxo::vu::diag {

struct CaptureSettings {
    const char* folder; // JXO_VU_PROG_CAPTURE, or null
    unsigned int every; // JXO_VU_PROG_CAPTURE_EVERY
};

// Read once per process.
const CaptureSettings& captureSettings();
inline bool captureWanted() { return captureSettings().folder != nullptr; }

inline constexpr unsigned int kDefaultCaptureEvery = 20011;
inline constexpr unsigned int kMaxCaptures = 600;

// The in-trace of one program entry (JXO_VU_INTRACE and its companions), read once per process: at
// each MSCAL of the VU1 instance in the selected game phase the inputs of the selected entry are
// snapshotted, and the first XGKICK matching NLOOP, PRIM and NREG writes them out with the kicked
// packet (at most N times).
struct InTraceSettings {
    bool on;
    unsigned int entry;
    long phase; // negative: any phase
    unsigned int nloop;
    unsigned int prim;
    unsigned int nreg; // 0: any
    unsigned int maxDumps;
    const char* dir; // null: the per-user diagnostics folder
    std::FILE* log;  // null: no log
};
const InTraceSettings& jxoVuInTrace();

// The step trace (JXO_VU_STEPTRACE), the matrix watch (JXO_VU_MATRIX_TRACE) and the MSCAL and
// XGKICK counters (JXO_VU1_DIAG, with JXO_VU1_DUMP), read once per process.
struct SlotDiagSettings {
    std::FILE* stepTrace;
    bool matrixTrace;
    bool counters;
    const char* dumpPrefix;
    bool forceVf3z;        // JXO_P7_FORCE_VF3Z
    bool p7Trace;          // JXO_P7_VU_TRACE
    unsigned int texEntry; // JXO_TEX_ENTRY, 0 off
};
const SlotDiagSettings& jxoVuStep();

// Whether the VU1 instance runs its diagnostics hooks; they keep compiled code off.
bool hooksWanted();

// The hooks, called for the VU1 instance only while hooksWanted(). onExecuteStart sees the state the
// call came in with (forced VF3.z, the phase-7 run trace); onExecute the state the call set up.
void onExecuteStart(VU1Interpreter& vu, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int top);
void onExecute(VU1Interpreter& vu, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int top);
void onExecuteEnd(VU1Interpreter& vu);
void onSlotBegin(VU1Interpreter& vu);
void onSlotEnd(VU1Interpreter& vu, unsigned int pc, unsigned int lower, unsigned int upper, unsigned int lowerOp);
void onXgkick(VU1Interpreter& vu, unsigned int pc, unsigned int addr16, const unsigned char* packet, unsigned int bytes,
              bool payload);
void onXgkickOverflow(VU1Interpreter& vu);

// The VU0 FMAND comparison (JXO_VU0_FMAND_DIAG): at FMAND on the VU0 instance at pc 0x2D0, the
// result with the live MAC against the one with the MAC of four slots earlier.
void onFmand(unsigned int entryPc, unsigned int pc, unsigned int is, std::uint32_t viIs, std::uint32_t liveMac,
             std::uint32_t delayedMac);

// Prints one counter map: "[vu1diag] NAME:" and " 0x%x=%llu" per address in ascending order.
void vu1DiagDumpLocked(const char* name, const std::map<unsigned int, unsigned long long>& counts);

} // namespace jxo::vu::diag

// Counts a lean call and, on every Nth while fewer than 600 captures exist, writes
// "<folder>/<capture number %05u>-<start pc %04x>.vucap": "CCVP", start pc, itop, top, the 644-byte
// state, code memory, data memory.
void vuProgCapture(const VU1State& state, const unsigned char* code, unsigned int codeSize, const unsigned char* data,
                   unsigned int dataSize, unsigned int startPc, unsigned int itop, unsigned int top);
