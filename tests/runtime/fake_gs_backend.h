// A scriptable stand-in for the bridge driver (jxo::gsbackend::Backend) for runtime tests. Linking
// fake_gs_backend.cpp into a test program replaces the driver's definitions: it defines every symbol
// of host/jxo_gs_backend.cpp, so that object is never taken from the host library.
#pragma once

#include "host/driver/jxo_gs_backend.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorel::testing {

struct FakeBridgeDriver {
    // Script.
    bool initializeSucceeds = true;
    std::string initializeError = "fake bridge refused";
    bool activeAfterInitialize = true;
    std::uint32_t renderModeWhileActive = 0;
    bool workerExecution = false; // gives the driver a GS owner worker
    bool startVuSplitSucceeds = true;
    std::string startVuSplitError = "fake split refused";
    std::uint64_t readbackCsr = 0;
    std::uint64_t readbackSiglblid = 0;

    // Record.
    int initializeCalls = 0;
    int shutdownCalls = 0;
    int submitCalls = 0;
    int readbackCalls = 0;
    int ownerFenceCalls = 0;
    int ownerPostCalls = 0;
    int startVuSplitCalls = 0;
    jxo::gsbackend::InitializeOptions lastOptions;
    std::vector<std::uint32_t> submittedPaths;
    std::vector<std::vector<std::uint8_t>> submittedPackets; // the bytes of each submission
    int readLocalMemoryCalls = 0;
    std::uint8_t readLocalMemoryFill = 0;          // every byte a local-memory read hands back
    std::vector<std::uint64_t> lastVsyncRegisters; // the privileged registers of the last field end
};

// The one script of the process; reset before each test.
FakeBridgeDriver& fakeBridgeDriver();
void resetFakeBridgeDriver();

} // namespace quorel::testing
