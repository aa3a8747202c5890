// The host routines that stand in for the game's SDK and C-library routines, and the guest memory
// access that they and the kernel services share. Every routine has the form of a translated
// function: arguments in a0..a3 and t0..t3, the result in v0.
#pragma once

#include <cstdint>
#include <string>

class PS2Runtime;
struct R5900Context;

// The host pointer of one guest byte, or null: the scratchpad windows (0x70000000 and 0xF0000000,
// 16 KiB) reach the scratchpad (null while it has no host buffer), any other address with bit 30 set
// reaches RDRAM offset 0, the rest RDRAM at (address & 0x01FFFFFF). Null when rdram is null.
std::uint8_t* getMemPtr(std::uint8_t* rdram, std::uint32_t address);

// The host pointer of the guest range [address, address + length) when the whole range lies in the
// one region (RDRAM or the scratchpad) that its first byte reaches, else null. A record or buffer that
// does not fit is treated as an address that does not translate.
std::uint8_t* getMemRange(std::uint8_t* rdram, std::uint32_t address, std::uint64_t length);

// The NUL-terminated guest string at `address`, at most `limit` characters; address 0 gives "". Bytes
// that do not translate come from guest memory's byte reads when a runtime is given.
std::string readPs2CStringBounded(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address,
                                  std::uint32_t limit = 1024);

namespace ps2_stubs {

// Fixed results: v0 = 0, 1 or a0 (sign-extended), then back to the caller at ra.
void ret0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ret1(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void reta0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// SIF DMA, also reached as syscall 119.
void sceSifSetDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

} // namespace ps2_stubs
