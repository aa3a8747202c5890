// Car depth tie: the car's second body pass and its environment-map pass draw a copy of their GS
// packet with every Z raised a little, appended to the game's display list, so that they no longer tie
// in depth with the paint.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>
#include <vector>

class PS2Runtime;

namespace jxo::patches {

inline constexpr std::uint32_t kCarPacketPointer = 0x334B50;
inline constexpr std::uint32_t kCarZtieRoom = 0x100000; // bytes that must stay free after a copy

// The display list as the depth tie sees it: the buffer in use, its size, the raw write pointer and
// the write address W (raw & 0x0FFFFFFF).
struct CarZtieList {
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    std::uint32_t raw = 0;
    std::uint32_t write = 0;
    bool valid = false;
    std::uint64_t end() const { return std::uint64_t{base} + size; }
};
CarZtieList readCarZtieList(std::uint8_t* rdram);

struct CarZtieState {
    std::uint32_t amount = 0; // T, 1 to 4096
    bool armed = false;
    std::uint32_t armedChain = 0;
    std::uint32_t armedA0 = 0;
    std::uint32_t armedWrite = 0;
    std::uint64_t bodyRaised = 0;
    std::uint64_t environmentRaised = 0;
    std::uint64_t bytesAppended = 0;
    std::uint64_t verticesRaised = 0;
    std::uint64_t stockStreamShape = 0;
    std::uint64_t stockGifParse = 0;
    std::uint64_t stockListRoom = 0;
    std::uint64_t stockOtherList = 0;
};
CarZtieState& carZtieState();

// A 24-bit or 32-bit depth raised by multiplier × T / 2^20 of itself, capped at its width.
std::uint32_t carZtieRaise(std::uint32_t z, bool bits24, std::uint32_t multiplier);

// A 32-bit guest word by the fast address rule (0 where nothing is mapped).
std::uint32_t jxoCarLodRead32(std::uint8_t* rdram, std::uint32_t address);
// The chain at `chainAddress` collected and its depths raised; empty when the stream is not as
// expected (the reason counted).
std::vector<std::uint8_t> jxoCarZtieCopy(std::uint8_t* rdram, const CarZtieList& list, std::uint32_t chainAddress,
                                         std::uint32_t multiplier);
// Whether the copy fits: the list lies in RDRAM and 0x100000 bytes stay free after it.
bool carZtieRoom(const CarZtieList& list, std::size_t bytes);
// Appends the copy at W as a cnt block closed by ret; returns W.
std::uint32_t jxoCarZtieEmit(std::uint8_t* rdram, const CarZtieList& list, const std::vector<std::uint8_t>& data);
void jxoCarZtieReport();

void patch_0x222d98_car_ztie(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x222ad0_car_ztie(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x222d60_car_ztie(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The registration step: JXO_KV4_CAR_ZTIE against what the runtime has at the three addresses.
void registerCarZtie(PS2Runtime* runtime);

} // namespace jxo::patches
