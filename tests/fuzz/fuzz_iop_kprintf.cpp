// The IOP kernel's printf as an import stub reaches it, over the IOP harness's RAM. The input is a1 to
// a3, twelve more argument words for the stack and the format's bytes; every argument word is kept in
// IOP RAM's range (its top bit kept, so signed conversions see negative values), so a "%s" reads RAM.
// The routine runs with the IOP console's source on and returns to ra with v0 unchanged, writes only
// its four argument words at sp, and its formatting gives at most 4,095 characters with a NUL after
// them.
#include "fuzz_target.h"

#include "tests/support/iop_fake.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/IOP/IopBios.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using quorel::testing::IopFake;

constexpr u32 kFormat = 0x00010000;
constexpr u32 kStack = 0x00180000;
constexpr u32 kReturn = 0x00001230;
constexpr std::size_t kArgumentWords = 15;
constexpr std::size_t kFormatLimit = 0x20000;

u32 Word(const std::uint8_t* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v & 0x801FFFFF;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kArgumentWords * 4)
        return 0;
    IopFake iop;
    iop.MapRam();
    u8* ram = iop.Ram();

    const std::size_t format_size = std::min(size - kArgumentWords * 4, kFormatLimit);
    std::memcpy(ram + kFormat, data + kArgumentWords * 4, format_size);
    ram[kFormat + format_size] = 0;
    for (std::size_t k = 3; k < kArgumentWords; k++) {
        const u32 word = Word(data + 4 * k);
        std::memcpy(ram + kStack + 4 * (k + 1), &word, 4);
    }
    psxRegs.GPR[4] = kFormat;
    psxRegs.GPR[5] = Word(data);
    psxRegs.GPR[6] = Word(data + 4);
    psxRegs.GPR[7] = Word(data + 8);
    psxRegs.GPR[29] = kStack;
    psxRegs.GPR[31] = kReturn;
    psxRegs.GPR[2] = 0xC0DE;

    const std::vector<u8> before(ram, ram + IopFake::kRamSize);
    ConsoleLogging.iopConsole.Enabled = true;
    if (R3000A::sysmem::Kprintf_HLE() != 1)
        quorel::fuzz::broken("iop kprintf: not handled");
    if (psxRegs.pc != kReturn || psxRegs.GPR[2] != 0xC0DE)
        quorel::fuzz::broken("iop kprintf: did not return to ra with v0 unchanged");
    for (u32 k = 0; k < 4; k++) {
        u32 stored;
        std::memcpy(&stored, ram + kStack + 4 * k, 4);
        if (stored != psxRegs.GPR[4 + k])
            quorel::fuzz::broken("iop kprintf: an argument register not stored at sp");
    }
    if (std::memcmp(ram, before.data(), kStack) != 0
        || std::memcmp(ram + kStack + 16, before.data() + kStack + 16, IopFake::kRamSize - kStack - 16) != 0)
        quorel::fuzz::broken("iop kprintf: a write outside its argument words");

    char out[4096];
    const std::string format(reinterpret_cast<const char*>(ram + kFormat));
    const u32 count = R3000A::sysmem::FormatKprintf(format, kStack, out);
    if (count > 4095 || out[count] != 0)
        quorel::fuzz::broken("iop kprintf: more than 4,095 characters or no NUL after them");
    ConsoleLogging.iopConsole.Enabled = false;
    return 0;
}
