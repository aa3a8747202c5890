// The guest C library's formatted output (printf, sprintf, snprintf, vsprintf and the engine under
// them) over a guest format string and arguments. The input is a routine byte, the eight argument
// registers, 32 words of guest stack, and the format string; the destination of sprintf and
// snprintf is fixed, the other registers (string and argument-list pointers, snprintf's size) are
// the input's. Each routine returns what its contract says, writes only its destination (at most 256
// bytes for sprintf and vsprintf, at most the size for snprintf, ended by a NUL), and no conversion
// makes more than its bounded field of text.
#include "fuzz_target.h"

#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFormat = 0x00010000;
constexpr std::uint32_t kDest = 0x00020000;
constexpr std::uint32_t kGuard = 0x1000;
constexpr std::uint32_t kWindow = 0x2000; // bytes from kDest checked for stray writes
constexpr std::uint32_t kStack = 0x01F00000;
constexpr std::uint8_t kFill = 0xA5;
constexpr std::size_t kRegisterBytes = 8 * 4;
constexpr std::size_t kStackWords = 32;
// A conversion gives at most its field of 65,535 columns and a few characters more.
constexpr std::size_t kMaxPerByte = 65535 + 64;

struct Machine {
    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;

    Machine()
    {
        if (!runtime.memory.initialize(0x2000000))
            quorel::fuzz::broken("libc format: no guest memory");
        rdram = runtime.memory.getRDRAM();
    }
};

std::uint32_t Word(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Machine machine;
    if (size < 1 + kRegisterBytes + kStackWords * 4)
        return 0;
    std::uint8_t* rdram = machine.rdram;
    R5900Context& ctx = machine.ctx;
    ctx = R5900Context();

    const std::uint8_t routine = data[0] % 5;
    const std::uint8_t* registers = data + 1;
    const std::uint8_t* stack = registers + kRegisterBytes;
    const std::uint8_t* text = stack + kStackWords * 4;
    const std::size_t text_size = std::min<std::size_t>(data + size - text, 1024);
    const std::string format(reinterpret_cast<const char*>(text), text_size);

    for (int k = 0; k < 8; ++k)
        ctx.gpr[4 + k].low = Word(registers + 4 * k);
    ctx.gpr[29].low = kStack;
    std::memcpy(rdram + kStack + 16, stack, kStackWords * 4);
    // The format string at its place, ended; the destination between guard bytes.
    std::memset(rdram + kFormat, 0, 4096);
    std::memcpy(rdram + kFormat, format.data(), std::min<std::size_t>(format.size(), 4095));
    std::memset(rdram + kDest - kGuard, kFill, kGuard + kWindow);

    std::uint32_t room = 0; // the bytes the routine may write at kDest
    switch (routine) {
    case 0: {
        const std::string out = ps2_libc::formatPs2StringWithArgs(rdram, &ctx, &machine.runtime, format, 1);
        if (out.size() > (format.size() + 1) * kMaxPerByte)
            quorel::fuzz::broken("libc format: more text than the conversions can make");
        break;
    }
    case 1: {
        ctx.gpr[4].low = kFormat;
        ps2_stubs::printf(rdram, &ctx, &machine.runtime);
        if (static_cast<std::int64_t>(ctx.gpr[2].low) < 0 || static_cast<std::int64_t>(ctx.gpr[2].low) > 2048)
            quorel::fuzz::broken("libc format: printf's count outside 0 to 2048");
        break;
    }
    case 2:
    case 3: {
        // sprintf, or vsprintf with the argument list the input's third register names.
        ctx.gpr[4].low = kDest;
        ctx.gpr[5].low = kFormat;
        if (routine == 2)
            ps2_stubs::sprintf(rdram, &ctx, &machine.runtime);
        else
            ps2_stubs::vsprintf(rdram, &ctx, &machine.runtime);
        const auto count = static_cast<std::int64_t>(ctx.gpr[2].low);
        if (count < 0 || count > 255)
            quorel::fuzz::broken("libc format: sprintf's count outside 0 to 255");
        // A %c of 0 puts a NUL inside the text, as the host's sprintf does: only the end is checked.
        if (rdram[kDest + count] != 0)
            quorel::fuzz::broken("libc format: sprintf's text is not ended after its count of bytes");
        room = static_cast<std::uint32_t>(count) + 1;
        break;
    }
    case 4: {
        ctx.gpr[4].low = kDest;
        const std::uint32_t limit = ctx.gpr[5].low % (kWindow + 1);
        ctx.gpr[5].low = limit;
        ctx.gpr[6].low = kFormat;
        ps2_stubs::snprintf(rdram, &ctx, &machine.runtime);
        const auto count = static_cast<std::int64_t>(ctx.gpr[2].low);
        if (count < 0)
            quorel::fuzz::broken("libc format: snprintf failed on a writable destination");
        if (limit > 0) {
            const std::size_t written = std::min<std::size_t>(static_cast<std::size_t>(count), limit - 1);
            if (rdram[kDest + written] != 0)
                quorel::fuzz::broken("libc format: snprintf's text is not ended where its size cuts it");
            room = static_cast<std::uint32_t>(written) + 1;
        }
        break;
    }
    }

    for (std::uint32_t at = kDest - kGuard; at < kDest + kWindow; ++at) {
        if ((at < kDest || at >= kDest + room) && rdram[at] != kFill)
            quorel::fuzz::broken("libc format: a byte written outside the routine's destination");
    }
    return 0;
}
