// The game's data unpacker on the host: the routine at 0x221D68 decodes an LZ-type stream, possibly over
// many calls while the packed data is still arriving, and keeps its progress in guest words below gp.
// The host routine leaves the same guest-visible results and charges a modelled cost instead of running
// the guest code; a verify mode runs the translated routine and compares.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class PS2Runtime;

namespace jxo::patches {

inline constexpr std::uint32_t kFastUnpackEntry = 0x221D68;
inline constexpr std::uint32_t kHeaderBytes = 10;

// The unpack state block: thirteen words at these distances below gp, in ascending order of distance.
enum UnpackWord : unsigned {
    kOutputEnd,
    kInputEnd,
    kPackedSize,
    kUnpackedSize,
    kFlagBytes,
    kMaxLength,
    kDistanceMask,
    kOffsetBits,
    kSavedLimit,
    kSavedOutput,
    kSavedInput,
    kHeaderError,
    kStreamCalls,
    kUnpackWordCount
};
inline constexpr std::uint32_t kUnpackWordDistance[kUnpackWordCount] = {
    0x5B50, 0x5B54, 0x5B58, 0x5B5C, 0x5B60, 0x5B64, 0x5B68, 0x5B6C, 0x5B70, 0x5B74, 0x5B78, 0x6B00, 0x6B04};

// The state words one call writes, the last value of each; walked in ascending order of distance.
struct JxoUnpackGlobals {
    std::uint32_t value[kUnpackWordCount] = {};
    std::uint16_t written = 0;
    void set(unsigned word, std::uint32_t v)
    {
        value[word] = v;
        written = static_cast<std::uint16_t>(written | (1u << word));
    }
    bool has(unsigned word) const { return (written >> word) & 1u; }
    std::size_t size() const { return static_cast<std::size_t>(__builtin_popcount(written)); }
};

struct JxoUnpackJob;

// The host computation of one call; building it changes no guest state.
struct JxoUnpackResult {
    bool ok = true; // every guest read resolved
    std::uint32_t returnValue = 0;
    std::uint32_t outBase = 0;       // guest address of the call's first output byte
    std::uint32_t consumed = 0;      // input position at the end minus a0
    std::vector<std::uint8_t> bytes; // the byte-wise decoder's output
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    JxoUnpackGlobals globals;
    // The state block held values no accepted header produces: the call ended the stream without
    // decoding, and the translated routine (which would not end either) is not run for it.
    bool abandoned = false;
    std::shared_ptr<JxoUnpackJob> job; // the prefetched result committed, when one was taken
};

// Fills `result` from a0..a3, t0 and gp and guest memory; reads guest memory, never writes it.
void jxoUnpack(std::uint8_t* rdram, const R5900Context* ctx, JxoUnpackResult& result);

void patch_0x221d68_fast_unpack(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// 0 off, 1 on, 2 verify against the translated routine.
int& fastUnpackModeState();

struct FastUnpackCounters {
    std::uint64_t calls = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t fallbacks = 0;
    std::uint64_t hostNs = 0;
    std::uint64_t hostMaxNs = 0;
    std::uint64_t commitNs = 0;
    std::uint64_t outBytes = 0;
    std::uint64_t aheadHits = 0;
    std::uint64_t aheadStarted = 0;
};
FastUnpackCounters& fastUnpackCounters();
void jxoFastUnpackReport();

// The guest range [address, address + length) when its bytes lie one after the other in one host
// buffer (RDRAM or the scratchpad), else null.
std::uint8_t* linearGuestRange(std::uint8_t* rdram, std::uint32_t address, std::uint64_t length);

// The registration step: JXO_KV4_FAST_UNPACK (and _AHEAD, whose hook goes in once the SDK routines are
// bound, see registerUnpackAhead).
void registerFastUnpack(PS2Runtime* runtime);

} // namespace jxo::patches
