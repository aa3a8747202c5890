// The small fixes in front of the game's own routines: its soft-double maths and VU0 matrix library
// answered on the host or run under the console's rounding, routines that only set a flag, return a
// constant, poll or chain to another, and the display mode written after the two GS set-up routines.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>
#include <string_view>

class PS2Runtime;

namespace jxo::patches {

// The switches these fixes read, each once per process at first use.
bool libmFloatAbi();
// 0 host product, 1 host product under round toward zero, 2 the translated routine.
int p7MulImpl();
bool p7RotGenerated();
bool vu0NormalizeStub();
// JXO_VU0_MATRIX_GENERATED: "all" names every routine, else comma-separated names compared exactly.
bool vu0Generated(std::string_view name);
// The pure readings behind the switches above, for one value of the variable (null: unset).
int p7MulImplFrom(const char* value);
bool vu0GeneratedIn(const char* list, std::string_view name);

// The display mode written after sceGsResetGraph and sceGsPutDispEnv: circuit 2 only, or circuit 1
// only with JXO_GS_PMODE_CRT1.
inline constexpr std::uint32_t kPmodeCircuit2 = 0x66;
inline constexpr std::uint32_t kPmodeCircuit1 = 0x8001;

// Soft-double maths at 0x2CB4C8 (atan2), 0x2CB730 (pow), 0x2CE618 (atan), 0x2CEA28 (fabs).
void libmAtan2Shim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void libmPowShim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void libmAtanShim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void libmFabsShim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The VU0 library.
void patch_0x2ca220(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2ca298(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2ca2e0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2ca250(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2ca360(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2ca498(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2ca7c0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2ca8e8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2ca9a0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The translated camera, view-screen and drop-shadow matrices under round toward zero.
void vu0RtzCamera(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0RtzViewScreen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0RtzDropShadow(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The small replacements.
void patch_0x2000c0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x294460(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2c5ac0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x298f28(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x21fdd8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2c3000(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2c33b8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x29a508(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// 0x29A508 calls the routine at 0x2A07C8 at most this many times, until it returns to the sentinel.
inline constexpr std::uint32_t kChainCallBound = 1000000;
inline constexpr std::uint32_t kChainSentinel = 0xFFF000;

} // namespace jxo::patches
