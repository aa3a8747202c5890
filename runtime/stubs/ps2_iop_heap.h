// The IOP heap: a 5 MiB window of IOP addresses (0x01A00000 to 0x01F00000) on a host buffer of its
// own, with its table of blocks. Guest RDRAM at the same addresses is a different memory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ps2_stubs {

inline constexpr std::uint32_t kIopHeapBase = 0x01A00000;
inline constexpr std::uint32_t kIopHeapEnd = 0x01F00000;
inline constexpr std::uint32_t kIopHeapSize = kIopHeapEnd - kIopHeapBase;

extern std::mutex g_sifCmdStateMutex;
extern std::mutex g_sifHeapMutex;
// Block start -> size (guarded by g_sifHeapMutex), and the window's bytes.
extern std::map<std::uint32_t, std::uint32_t> g_sifHeapAllocations;
extern std::vector<std::uint8_t> g_sifHeapBytes;

// True when the address (bit 30 ignored) lies in the window.
bool inIopHeapWindow(std::uint32_t address);
// The block that holds [address, address + length), or end(); caller holds g_sifHeapMutex.
std::map<std::uint32_t, std::uint32_t>::const_iterator findContainingIopBlockLocked(std::uint32_t address,
                                                                                    std::uint64_t length);

std::uint32_t allocateSifHeapBlock(std::uint32_t size);
bool freeSifHeapBlock(std::uint32_t address);
// Copies into a range inside one block, then tells the sound driver's IOP-write hook.
bool writeIopHeapBytes(std::uint32_t address, const std::uint8_t* data, std::uint64_t length);
// The same copy without telling the hook.
bool gate8WriteIopHeapNoHookV1(std::uint32_t address, const std::uint8_t* data, std::uint64_t length);
// Copies out of a range inside one block; false (and nothing copied) otherwise.
bool readIopHeapBytes(std::uint32_t address, std::uint8_t* data, std::uint64_t length);
bool gate8ReserveIopHeapV1(std::uint32_t address, std::uint32_t size);
// The SIF state of a new run: command state reseeded, heap emptied.
void resetSifState();

// SIF command state (guarded by g_sifCmdStateMutex): the SIF registers and software registers, the
// command handlers the guest entered (recorded, never called) and the two command buffers.
inline constexpr std::uint32_t kSifRegBootStatus = 4;
inline constexpr std::uint32_t kSifRegMainAddr = 0x80000000u;
inline constexpr std::uint32_t kSifRegSubAddr = 0x80000001u;
inline constexpr std::uint32_t kSifRegMsCom = 0x80000002u;
extern std::unordered_map<std::uint32_t, std::uint32_t> g_sifRegs;
extern std::unordered_map<std::uint32_t, std::uint32_t> g_sifSregs;
extern std::unordered_map<std::uint32_t, std::uint32_t> g_sifCmdHandlers;
extern std::uint32_t g_sifCmdBuffer;
extern std::uint32_t g_sifSysCmdBuffer;
// Empties the maps and buffers, restarts the register logs and enters the default registers; the
// caller holds g_sifCmdStateMutex.
void seedDefaultSifRegsLocked();

// Whether `size` bytes can go from `source` to `destination`: each side inside one IOP heap block
// when it is a heap address (bit 30 ignored), else wholly addressable guest memory (RDRAM without the
// bit-30 alias, or the scratchpad when it exists).
bool canCopySifRange(std::uint8_t* rdram, std::uint32_t destination, std::uint32_t source, std::uint32_t size,
                     bool sourceInHeap, bool destinationInHeap);
// The copy, through a buffer of its own (overlapping ranges copy as through an intermediate buffer);
// a heap destination is written with writeIopHeapBytes, so the IOP-write hook sees it.
bool copySifRange(std::uint8_t* rdram, std::uint32_t destination, std::uint32_t source, std::uint32_t size,
                  bool sourceInHeap, bool destinationInHeap);

} // namespace ps2_stubs
