// The save-screen routines: on the host none of them draws anything or touches a card. Each answers at
// once, most with a fixed value; five keep or report the file-selection cursor.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"

namespace ps2_stubs {

// Shared by the cursor routines below and kept between calls. Each write in them leaves it between
// -1 and 15, and a move starts from whatever the last call left here.
int g_cvMcFileCursor = 0;

namespace {

// Register 2 carries a routine's return value to the guest caller. The value is sign-extended to
// 64 bits, as the console's CPU holds 32-bit values, so -1 fills the low half with ones; the high
// half is cleared so no stale bits remain.
void setResult(R5900Context* ctx, std::int32_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

// Every negative value becomes -1, not 0, and anything above 15 becomes 15: -7 gives -1, 20 gives
// 15.
int clampCursor(std::int32_t value) { return value < 0 ? -1 : value > 15 ? 15 : value; }

// The second argument, cut to its low 32 bits: 0xFFFFFFFF reads as -1.
std::int32_t a1(const R5900Context* ctx) { return static_cast<std::int32_t>(ctx->gpr[5].low); }

} // namespace

// The made routine reads no argument and changes nothing but the result register, so it can be
// called in any order.
#define PS2_SAVE_UI_FIXED(name, value)                                                                                 \
    void name(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, value); }

PS2_SAVE_UI_FIXED(mcCallMessageTypeSe, 0)
PS2_SAVE_UI_FIXED(mcDispFileName, 0)
PS2_SAVE_UI_FIXED(mcDispFileNumber, 0)
PS2_SAVE_UI_FIXED(mcDisplayFileSelectWindow, 0)
PS2_SAVE_UI_FIXED(mcDisplaySelectFileInfo, 0)
PS2_SAVE_UI_FIXED(mcDisplaySelectFileInfoMesCount, 0)
PS2_SAVE_UI_FIXED(mcDispWindowCurSol, 0)
PS2_SAVE_UI_FIXED(mcDispWindowFoundtion, 0)
PS2_SAVE_UI_FIXED(mcGetPortSelectDirInfo, 0)
PS2_SAVE_UI_FIXED(mcSetStringSaveFile, 0)
PS2_SAVE_UI_FIXED(mcSetTyepWriteMode, 0)
PS2_SAVE_UI_FIXED(mceGetInfoApdx, 0)
PS2_SAVE_UI_FIXED(mceIntrReadFixAlign, 0)
PS2_SAVE_UI_FIXED(mceStorePwd, 0)
PS2_SAVE_UI_FIXED(mcCheckReadStartConfigFile, 1)
PS2_SAVE_UI_FIXED(mcCheckReadStartSaveFile, 1)
PS2_SAVE_UI_FIXED(mcCheckWriteStartConfigFile, 1)
PS2_SAVE_UI_FIXED(mcCheckWriteStartSaveFile, 1)
PS2_SAVE_UI_FIXED(mcCreateConfigInit, 1)
PS2_SAVE_UI_FIXED(mcCreateFileSelectWindow, 1)
PS2_SAVE_UI_FIXED(mcCreateIconInit, 1)
PS2_SAVE_UI_FIXED(mcCreateSaveFileInit, 1)
PS2_SAVE_UI_FIXED(mcNewCreateConfigFile, 1)
PS2_SAVE_UI_FIXED(mcNewCreateIcon, 1)
PS2_SAVE_UI_FIXED(mcNewCreateSaveFile, 1)
PS2_SAVE_UI_FIXED(mcReadIconData, 1)
PS2_SAVE_UI_FIXED(mcReadStartConfigFile, 1)
PS2_SAVE_UI_FIXED(mcReadStartSaveFile, 1)
PS2_SAVE_UI_FIXED(mcSelectSaveFileCheck, 1)
PS2_SAVE_UI_FIXED(mcWriteIconData, 1)
PS2_SAVE_UI_FIXED(mcWriteStartConfigFile, 1)
PS2_SAVE_UI_FIXED(mcWriteStartSaveFile, 1)
PS2_SAVE_UI_FIXED(mcGetIconCapacitySize, 0x4000)
PS2_SAVE_UI_FIXED(mcGetIconFileCapacitySize, 0x4000)
PS2_SAVE_UI_FIXED(mcGetConfigCapacitySize, 0x8000)
PS2_SAVE_UI_FIXED(mcGetSaveFileCapacitySize, 0x80000)
PS2_SAVE_UI_FIXED(mcGetFreeCapacitySize, 0x1000000)

#undef PS2_SAVE_UI_FIXED

void mcSelectFileInfoInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    // Same reset as the routine after it, but this one answers 1 and that one 0.
    g_cvMcFileCursor = 0;
    setResult(ctx, 1);
}

void mcSetFileSelectWindowCursolInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    g_cvMcFileCursor = 0;
    setResult(ctx, 0);
}

void mcSetFileSelectWindowCursol(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    g_cvMcFileCursor = clampCursor(a1(ctx));
    setResult(ctx, 0);
}

void mcMoveFileSelectWindowCursor(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    // A 32-bit signed sum as on the console: it wraps instead of overflowing.
    const auto sum =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(g_cvMcFileCursor) + static_cast<std::uint32_t>(a1(ctx)));
    // From 15, a move by 1 stays at 15; a move by 0x7FFFFFFF wraps to a negative sum and lands on
    // -1.
    g_cvMcFileCursor = clampCursor(sum);
    setResult(ctx, 0);
}

void mcGetFileSelectWindowCursol(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, g_cvMcFileCursor); }

// Answers the guest address just past the text: "abc" at 0x100000 gives 0x100003, and an empty
// text gives its own address.
void mcGetStringEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const auto address = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const std::string text = readPs2CStringBounded(rdram, runtime, address);
    setResult(ctx, static_cast<std::int32_t>(address + static_cast<std::uint32_t>(text.size())));
}

} // namespace ps2_stubs
