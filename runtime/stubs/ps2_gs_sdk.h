// What the SDK's GS and DMA routines share with each other and with the run loop.
#pragma once

#include <cstdint>

class PS2Runtime;

namespace ps2_gs_sdk {

// Pages of a width x height buffer (16-bit signed values) in pixel format psm, doubled unless the GS
// parameter block says non-interlaced output mode 0.
std::uint32_t pageCount(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t psm, std::uint32_t w, std::uint32_t h);

// A+D register pairs (value, address) to the GS: to the built-in GS while no bridge is active, one
// register write at a time under its mutex, then always to the bridge glue.
void deliverRegisterPairs(PS2Runtime* runtime, const std::uint64_t* pairs, std::uint32_t count);

// Bytes per row of an image transfer of w pixels.
std::uint32_t imageRowBytes(std::uint32_t psm, std::uint32_t w);

// The address a DMA routine programs for a guest address: the scratchpad's 0xF0000000 window becomes
// 0x70000000 onwards, every other address is masked to 29 bits.
std::uint32_t dmaTransferAddress(std::uint32_t address);

// Empties the sync-V callback slot; each run starts with it empty.
void resetSyncVCallback();

} // namespace ps2_gs_sdk
