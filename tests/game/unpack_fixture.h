// Packed streams for the unpacker's tests and benchmarks: an encoder of the game's packed format and a
// reference that plays the game's routine at 0x221D68 byte by byte through guest memory (registered
// there as the translated routine, for fallback and verify).
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>
#include <random>
#include <vector>

namespace quorel::unpack_fixture {

// One item of a stream: a literal byte, or a back-reference given by its two token fields (0 selects
// the longest length or distance).
struct Item {
    bool literal = true;
    std::uint8_t byte = 0;
    std::uint32_t lengthField = 0;
    std::uint32_t distanceField = 0;
};

struct Encoded {
    std::vector<std::uint8_t> stream; // header and packed bytes
    std::uint32_t unpacked = 0;       // U as written in the header
    std::uint32_t packed = 0;         // C
};

// The stream of `items` with B = `bits`: groups of 8 flag bytes, then their items. `unpacked` is the
// header's U (the produced length when 0). `cutPacked` > 0 ends the packed data after that many bytes.
Encoded encode(std::uint32_t bits, const std::vector<Item>& items, std::uint32_t unpacked = 0,
               std::uint32_t cutPacked = 0);

// The output the items make, given what lies before the output start (`before`, last byte nearest).
std::vector<std::uint8_t> expand(std::uint32_t bits, const std::vector<Item>& items,
                                 const std::vector<std::uint8_t>& before = {});

// Random items over a small alphabet so that back-references find matches: literals, short and long
// references, zero fields and overlapping copies; references never reach before the output start
// unless `reachBefore`.
std::vector<Item> randomItems(std::mt19937& rng, std::uint32_t bits, std::uint32_t outputBytes,
                              bool reachBefore = false);

// Items that compress ordinary game-like data (repeated records with small differences) about 3:1.
std::vector<Item> dataLikeItems(std::mt19937& rng, std::uint32_t bits, std::uint32_t outputBytes);

// What the reference's last call covered: the output bytes it wrote and its input position minus a0.
struct ReferenceCall {
    std::uint32_t outBase = 0;
    std::uint32_t size = 0;
    std::uint32_t consumed = 0;
};
ReferenceCall& lastReferenceCall();

// The game's routine, step by step on guest memory: the ten saved words, the state block, v0, pc.
void referenceUnpack(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The state block word at `distance` below gp.
std::uint32_t stateWord(const std::uint8_t* rdram, std::uint32_t gp, std::uint32_t distance);
void setStateWord(std::uint8_t* rdram, std::uint32_t gp, std::uint32_t distance, std::uint32_t value);

} // namespace quorel::unpack_fixture
