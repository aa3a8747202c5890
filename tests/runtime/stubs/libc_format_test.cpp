// The formatted-output engine over guest arguments and the printf family.
#include "tests/runtime/stubs/libc_kit.h"

#include "runtime/stubs/ps2_libc.h"

#include <gmock/gmock.h>

#include <vector>

using namespace quorel::libc_kit;
namespace stubs = ps2_stubs;

namespace {

class Formatting : public GuestLibC {
protected:
    static constexpr std::uint32_t kFormat = 0x10000;
    static constexpr std::uint32_t kText = 0x11000;
    static constexpr std::uint32_t kDest = 0x12000;

    // The engine's text for a format with slots from `firstSlot`: `regs` fill a0.. in order, `stack`
    // the words from sp + 16.
    std::string format(const std::string& fmt, std::uint32_t firstSlot, std::vector<std::uint32_t> regs,
                       std::vector<std::uint32_t> stack = {})
    {
        for (int k = 0; k < 8; ++k)
            ctx.gpr[4 + k].low = k < static_cast<int>(regs.size()) ? regs[static_cast<std::size_t>(k)] : 0xBAD0 + k;
        for (std::size_t i = 0; i < stack.size(); ++i)
            std::memcpy(rdram + 0x1F00010 + 4 * i, &stack[i], 4);
        return ps2_libc::formatPs2StringWithArgs(rdram, &ctx, &runtime, fmt, firstSlot);
    }
};

TEST_F(Formatting, ConversionTable)
{
    put(kText, std::string(600, 's'));
    struct Case {
        const char* fmt;
        std::vector<std::uint32_t> regs; // a0.. (a0 is the format's own slot)
        std::string expected;
    };
    const Case cases[] = {
        {"%d %s", {0, 5, 0}, "5 (null)"},
        {"%lld", {0, 0xBAD, 1, 1}, "4294967297"}, // from the even slot 2: a2 low, a3 high
        {"%jd|%d", {0, 0xBAD, 0xFFFFFFFE, 0xFFFFFFFF, 7}, "-2|7"},
        {"%hhd %x %d %u", {0, 0x1FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "511 ffffffff -1 4294967295"},
        {"%*d|", {0, 0xFFFFFFFB, 42}, "42   |"}, // width -5 from an argument
        {"%-*d|%*d", {0, 0xFFFFFFFD, 1, 3, 2}, "1  |  2"},
        {"%5%|%q%d", {0, 7}, "%5%|%q7"}, // no conversions; q takes nothing
        {"ab%-", {0}, "ab%-"},
        {"ab%5.2l", {0}, "ab%5.2l"},
        {"%n%d", {0, 1, 2}, "2"},
        {"%f", {0, 0xBAD, 0, 0x3FF00000}, "1.000000"},
        {"%.2e|%g|%G", {0, 0xBAD, 0, 0x40590000, 0, 0x3FE00000, 0, 0x7FF00000}, "1.00e+02|0.5|INF"},
        {"%Lf|%10.3Lf", {0, 0xBAD, 0, 0x3FF00000, 0, 0xC0000000}, "1.000000|    -2.000"},
        {"%p|%-6p|%8p", {0, 0, 0x1F, 0x1F}, "0x0|0x1f  |    0x1f"},
        {"%08p|%.4p|%-08p|%010.4p|%05p", {0, 0x1F, 0x1F, 0x1F, 0x1F, 0}, "0x00001f|0x001f|0x1f    |    0x001f|0x000"},
        {"%+05d|%#o|%X|%c", {0, 42, 8, 0xAB, 0x141}, "+0042|010|AB|A"},
        {"%.*s|%.3s|%5s", {0, 0xFFFFFFFF, kText, kText, 0}, "|sss|(null)"},
        {"%s", {0, kText}, std::string(512, 's')},
        {"%%%d%%", {0, 3}, "%3%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.fmt, 1, c.regs), c.expected) << c.fmt;
}

TEST_F(Formatting, StackSlotsAndArgumentLists)
{
    // Slots 1..7 in a1..t3, slot 8 at sp + 16, slot 9 at sp + 20.
    EXPECT_EQ(format("%d %d %d %d %d %d %d %d %d", 1, {0, 1, 2, 3, 4, 5, 6, 7}, {8, 9}), "1 2 3 4 5 6 7 8 9");
    // A 64-bit value at slot 7 moves to the stack's first pair (8, 9).
    EXPECT_EQ(format("%d %d %d %d %d %d %lld", 1, {0, 1, 2, 3, 4, 5, 6}, {5, 0}), "1 2 3 4 5 6 5");
    // A stack word that cannot be read counts as 0: a stack in a scratchpad that has no buffer yet.
    format("", 1, {0, 1, 2, 3, 4, 5, 6, 7});
    ctx.gpr[29].low = 0x70000000u - 16;
    ps2ScratchpadHostPtrStorage() = nullptr;
    EXPECT_EQ(ps2_libc::formatPs2StringWithArgs(rdram, &ctx, nullptr, "%d %d %d %d %d %d %d %d", 1), "1 2 3 4 5 6 7 0");
    ps2ScratchpadHostPtrStorage() = scratchpad;

    // Argument list: words in order, a double from the next multiple of 8.
    const std::uint32_t list[] = {3, 0xEEEEEEEE, 0, 0x3FF00000, 0x20};
    std::memcpy(rdram + 0x6000, list, sizeof list);
    EXPECT_EQ(ps2_libc::formatPs2StringWithVaList(rdram, &runtime, "%d %f %x", 0x6000), "3 1.000000 20");
    put(kFormat, "%d %f");
    EXPECT_EQ(call(stubs::vsprintf, {kDest, kFormat, 0x6000}), 10);
    EXPECT_EQ(text(kDest), "3 1.000000");
}

TEST_F(Formatting, Routines)
{
    put(kFormat, "%d %s");
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(stubs::printf, {kFormat, 5, 0}), 8);
    EXPECT_EQ(call(stubs::printf_r, {0x1234, kFormat, 5, 0}), 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // the game's own printing is discarded

    put(kFormat, std::string(1500, 'a')); // only the first 1024 characters are read
    EXPECT_EQ(call(stubs::printf, {kFormat}), 1024);
    put(kFormat, "%2048d|%2048d");
    EXPECT_EQ(call(stubs::printf, {kFormat, 1, 2}), 2048);

    put(kFormat, "%lld!");
    EXPECT_EQ(call(stubs::sprintf, {kDest, kFormat, 0xFFFFFFFF, 0xFFFFFFFF}), 3); // a2 and a3: no slot skipped
    EXPECT_EQ(text(kDest), "-1!");

    put(kFormat, "%300d");
    std::memset(rdram + kDest, 'z', 300);
    EXPECT_EQ(call(stubs::sprintf, {kDest, kFormat, 1}), 255);
    EXPECT_EQ(text(kDest), std::string(255, ' ')); // 255 characters, then the NUL
    EXPECT_EQ(rdram[kDest + 255], 0);
    EXPECT_EQ(rdram[kDest + 256], 'z');

    put(kFormat, "a%cb");
    EXPECT_EQ(call(stubs::sprintf, {kDest, kFormat, 0}), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + kDest), 4), std::string("a\0b\0", 4));

    put(kFormat, "%d");
    std::memset(rdram + kDest, 'z', 8);
    EXPECT_EQ(call(stubs::snprintf, {kDest, 4, kFormat, 123456}), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + kDest), 5), std::string("123\0z", 5));
    std::memset(rdram + kDest, 'z', 8);
    EXPECT_EQ(call(stubs::snprintf, {kDest, 0, kFormat, 123456}), 6);
    EXPECT_EQ(rdram[kDest], 'z');
    EXPECT_EQ(call(stubs::snprintf, {kDest, 100, kFormat, 123456}), 6);
    EXPECT_EQ(text(kDest), "123456");

    // A destination at the end of RDRAM continues at its start, as every guest range does.
    put(kFormat, "wrap");
    EXPECT_EQ(call(stubs::sprintf, {0x1FFFFFE, kFormat}), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram), 3), std::string("ap\0", 3));
}

TEST_F(Formatting, HugeWidthsAndPrecisionsStayBounded)
{
    // A guest width or precision near 2^31 must not make the host build gigabytes of padding: each is
    // held at 65535 columns, from the format or from an argument, either sign.
    const std::size_t field = 65535;
    struct Case {
        const char* fmt;
        std::vector<std::uint32_t> regs;
        std::size_t length;
        char first, last;
    };
    const Case cases[] = {
        {"%2147483647d", {0, 7}, field, ' ', '7'},    {"%99999999999d", {0, 7}, field, ' ', '7'},
        {"%*d", {0, 0x7FFFFFFF, 7}, field, ' ', '7'}, {"%*d", {0, 0x80000000, 7}, field, '7', ' '},
        {"%.2147483647d", {0, 7}, field, '0', '7'},   {"%.*f", {0, 0x7FFFFFFF, 0, 0x3FF00000}, field + 2, '1', '0'},
    };
    for (const Case& c : cases) {
        const std::string out = format(c.fmt, 1, c.regs);
        ASSERT_EQ(out.size(), c.length) << c.fmt;
        EXPECT_EQ(out.front(), c.first) << c.fmt;
        EXPECT_EQ(out.back(), c.last) << c.fmt;
    }
    put(kFormat, "%*d");
    EXPECT_EQ(call(stubs::snprintf, {kDest, 0, kFormat, 0x7FFFFFFF, 1}), static_cast<std::int64_t>(field));
}

TEST_F(Formatting, ZeroFormatAddressAndFailedWrites)
{
    struct Case {
        Routine routine;
        std::vector<std::uint32_t> args;
        const char* line;
    };
    const Case cases[] = {
        {stubs::printf, {0}, "printf error: Invalid format string address provided: 0x0"},
        {stubs::printf_r, {1, 0}, "printf_r error: Invalid format string address provided: 0x0"},
        {stubs::sprintf, {0x5000, 0}, "sprintf error: Invalid format address provided. Dest: 0x5000, Format: 0x0"},
        {stubs::vsprintf, {0x5000, 0, 0}, "vsprintf error: Invalid address provided. Dest: 0x5000, Format: 0x0"},
        {stubs::snprintf,
         {0x5000, 7, 0},
         "snprintf error: Invalid address provided or size is zero. Dest: 0x5000, Format: 0x0, Size: 7"},
    };
    for (const Case& c : cases) {
        for (std::size_t k = 0; k < c.args.size(); ++k)
            ctx.gpr[4 + k].low = c.args[k];
        testing::internal::CaptureStderr();
        c.routine(rdram, &ctx, &runtime);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.line) + "\n");
        EXPECT_EQ(static_cast<std::int64_t>(ctx.gpr[2].low), -1) << c.line;
        EXPECT_EQ(ctx.gpr[2].high, 0u);
    }

    // A destination that cannot be written: the scratchpad without its buffer and without a runtime.
    put(kFormat, "x");
    ps2ScratchpadHostPtrStorage() = nullptr;
    ctx.gpr[4].low = 0x70000000;
    ctx.gpr[5].low = kFormat;
    testing::internal::CaptureStderr();
    stubs::sprintf(rdram, &ctx, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sprintf error: Failed to write destination buffer at 0x70000000\n");
    EXPECT_EQ(static_cast<std::int64_t>(ctx.gpr[2].low), -1);
    ps2ScratchpadHostPtrStorage() = scratchpad;
}

} // namespace
