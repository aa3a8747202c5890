// VU diagnostics that stay off unless their switches ask for them. Program captures: every Nth lean
// call of the VU1 instance writes the program's inputs (state, code and data memory) to a ".vucap"
// file for the offline generator.
#pragma once

#include "runtime/vu/ps2_vu1.h"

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

} // namespace jxo::vu::diag

// Counts a lean call and, on every Nth while fewer than 600 captures exist, writes
// "<folder>/<capture number %05u>-<start pc %04x>.vucap": "CCVP", start pc, itop, top, the 644-byte
// state, code memory, data memory.
void vuProgCapture(const VU1State& state, const unsigned char* code, unsigned int codeSize, const unsigned char* data,
                   unsigned int dataSize, unsigned int startPc, unsigned int itop, unsigned int top);
