// The VIF0 command interpreter: microcode upload into VU0 code memory and UNPACK into VU0 data memory
// through the general path. VIF0 has no double buffering, no PATH2 and starts no microprograms; what
// it does not support is logged, and the first stream holding such a command is dumped once.
#include "ps2_io_registers.h"
#include "ps2_memory.h"
#include "ps2_vif_unpack.h"

#include "platform/diagnostics_folder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace ps2_io;
using ps2_regs::VifCommand;

// Caps the command log and the unsupported log separately, since each has its own counter. Both
// counters go on counting past the limit; the MPG line follows the command counter.
constexpr std::uint32_t kLogLimit = 96;
constexpr std::uint32_t kVu0CodeSize = PS2Memory::kVu0MemorySize;

std::atomic<std::uint32_t> s_vif0Commands{0};
std::atomic<std::uint32_t> s_vif0Unsupported{0};
std::atomic<bool> s_vif0Dumped{false};

inline std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void noteUnsupported(const std::uint8_t* data, std::uint32_t size, std::uint32_t pos, std::uint32_t opcode,
                     std::uint32_t cycle)
{
    const std::uint32_t before = s_vif0Unsupported.fetch_add(1);
    // The exchange lets a single caller through even if two threads get here together. The flag is
    // set before the write, so a failed dump is reported and not tried again.
    if (!s_vif0Dumped.exchange(true)) {
        std::string error;
        if (jxo::platform::writeDiagnosticsFile("vif0_first_bad_stream.bin", data, size, &error))
            std::fprintf(stderr, "[vif0] dumped first unsupported stream size=%u offset=%u opcode=%02x cycle=%04x\n",
                         size, pos, opcode, cycle);
        else
            std::fprintf(stderr, "[vif0] first unsupported stream not dumped: %s\n", error.c_str());
    }
    if (before < kLogLimit)
        std::fprintf(stderr, "[vif0] unsupported opcode=%02x at stream offset=%u\n", opcode, pos);
}

} // namespace

// Walks the buffer one command at a time. Register values live in vif0Registers and carry over to
// the next call, while a command whose payload is cut does not: the call ends with only CODE, NUM
// and the interrupt bit changed.
void PS2Memory::processVIF0Data(const std::uint8_t* data, std::uint32_t size)
{
    if (data == nullptr || size < 4 || !m_vu0Code || !m_vu0Data)
        return;
    std::array<std::uint32_t, kVifRegisterWords>& r = vif0Registers;
    std::uint32_t pos = 0;
    // The subtraction is unsigned, so pos must never pass size; the payload tests and the check at
    // the bottom of the loop keep that true.
    while (size - pos >= 4) {
        const std::uint32_t cmd = load32(data + pos);
        const std::uint32_t next = pos + 4;
        const VifCommand command = ps2_regs::vifCodeCommand(cmd);
        const std::uint32_t opcode = static_cast<std::uint32_t>(command);
        const std::uint32_t num = ps2_regs::vifCodeNum(cmd);
        const std::uint32_t imm = ps2_regs::vifCodeImmediate(cmd);
        const std::uint32_t index = s_vif0Commands.fetch_add(1);
        if (index < kLogLimit)
            std::fprintf(stderr, "[vif0:cmd] idx=%u opcode=%02x imm=%04x num=%u\n", index, opcode, imm, num);
        r[kVifCode] = cmd;
        r[kVifNum] = num;
        if (cmd & ps2_regs::kVifCodeInterrupt)
            r[kVifStat] |= ps2_regs::kVifStatInt;

        std::uint32_t end = next;
        switch (command) {
        case VifCommand::Nop:
        case VifCommand::Flushe:
        case VifCommand::Flush:
        case VifCommand::Flusha: break;
        case VifCommand::Stcycl: r[kVifCycle] = imm; break;
        case VifCommand::Itop: r[kVifItops] = imm & 0xFF; break;
        case VifCommand::Stmod: r[kVifMode] = imm & ps2_regs::kVifModeMask; break;
        case VifCommand::Mark:
            r[kVifMark] = imm;
            r[kVifStat] |= ps2_regs::kVifStatMrk;
            break;
        case VifCommand::Stmask:
            if (size - next < 4)
                return;
            r[kVifMask] = load32(data + next);
            end = next + 4;
            break;
        case VifCommand::Strow:
        case VifCommand::Stcol: {
            if (size - next < 16)
                return;
            const std::size_t first = command == VifCommand::Strow ? kVifRow0 : kVifCol0;
            for (std::size_t i = 0; i < 4; ++i)
                r[first + i] = load32(data + next + 4 * i);
            end = next + 16;
            break;
        }
        case VifCommand::Mpg: {
            const std::uint32_t instructions = num == 0 ? 256u : num;
            const std::uint32_t length = instructions * 8;
            if (size - next < length)
                return;
            // Addresses count 8-byte instructions. The mask limits dest to 0x1FF * 8 = 4088, which
            // keeps the subtraction below from wrapping with 4 KB of code memory.
            const std::uint32_t dest = (imm & 0x1FF) * 8;
            const std::uint32_t n = std::min(length, kVu0CodeSize - dest);
            // The generation counter moves only when the bytes differ, so uploading the same
            // microcode again does not look like a code change to its readers.
            if (std::memcmp(m_vu0Code.get() + dest, data + next, n) != 0) {
                std::memcpy(m_vu0Code.get() + dest, data + next, n);
                g_jxoVuCodeGen[0].fetch_add(1);
            }
            if (index < kLogLimit)
                std::fprintf(stderr, "[vif0:mpg] dest=%04x instructions=%u bytes=%u\n", dest, instructions, n);
            // Steps over the whole declared upload, even when the copy was clipped to the end of
            // code memory; otherwise the clipped instructions would be read as commands.
            end = next + length;
            break;
        }
        default:
            if (ps2_regs::isVifUnpack(command)) {
                const JxoVifUnpackShape shape = jxoVifUnpackShape(JxoVifUnit::Vif0, cmd, r[kVifCycle]);
                if (size - next < shape.sourceBytes)
                    return;
                JxoVifUnpackRegisters regs{r[kVifMode], r[kVifMask], &r[kVifRow0], &r[kVifCol0]};
                // The base is the low 8 bits of the immediate, with no TOPS added. The last
                // argument is fixed at true, so the VIF1 quirk switch has no say here.
                jxoVifUnpackGeneral(JxoVifUnit::Vif0, m_vu0Data.get(), data + next, data, size, cmd, imm & 0xFF, shape,
                                    regs, true);
                // lengthBytes includes the command word, already passed by next. One V3-8 vector
                // has 3 source bytes, padded to 4, so lengthBytes is 8 and end is next + 4.
                end = next + (shape.lengthBytes - 4);
            } else {
                noteUnsupported(data, size, pos, opcode, r[kVifCycle]);
            }
            break;
        }
        // UNPACK tests only its unpadded source bytes beforehand, so the padding can still reach
        // past the buffer.
        if (end > size)
            return;
        pos = end;
    }
}
