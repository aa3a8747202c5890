// Guest code for the EE: the input's words are instructions in RAM from 0x00100000, run for a bounded
// number of steps through the real memory map, the interpreter's branches and the event test, with
// the exception vectors leading back to the code. First byte: bit 0 InstantDMAHack, bit 1
// EETimingHack, bit 2 the DMA controller on, bit 3 the loader's hooks at the end (with launch
// arguments, over the registers the code left), bit 4 the data cache model on (the code's TLB writes
// decide which pages it covers); then eight words for GPR 2 .. 9 (the system call's number and
// arguments among them); then the code. The hardware pages and the DMA controller are
// the real ones, with the machine's own channel engines and units behind the pages. No sanitizer
// report, no hang.
#include "ee_machine.h"
#include "fuzz_target.h"
#include "tests/support/vu_registers_fixture.h"

#include "wexlo/Host.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/Cache.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/Processors.h"

#include <cstring>

namespace {
constexpr u32 kCodeBase = 0x00100000;
constexpr size_t kMaxCode = 0x10000;
constexpr int kSteps = 4096;
// lui k0, 0x8010; jr k0; nop: back to the code through kernel segment 0.
constexpr u32 kBackToCode[3] = {0x3C1A8010, 0x03400008, 0};

void Put(u8* at, const u32 (&words)[3]) { std::memcpy(at, words, sizeof(words)); }

void ResetMachine()
{
    quorel::fuzz::reserveEeMemoryOnce();
    // The code's TLB writes remapped pages: back to the reset's map.
    quorel::fuzz::resetEeVirtualMap();
    resetCache();
    // The code can reach all of main RAM, the scratchpad and the hardware registers.
    std::memset(eeMem->Main, 0, Ps2MemSize::MainRam);
    std::memset(eeMem->Scratch, 0, sizeof(eeMem->Scratch));
    std::memset(eeHw, 0, sizeof(eeHw));
    // The vector units start each input idle with empty memories: COP2 and the VIF start their
    // programs, and a program left running would carry over into the next input.
    for (VURegs& vu : vuRegs) {
        std::memset(vu.microMem, 0, vu.MicroSize);
        std::memset(vu.dataMem, 0, vu.MemSize);
    }
    quorel::testing::ClearVuRegisters();
    vuMemReset();
    DmacInternal::Reset();
    HwInternal::ResetSerial();
    cpuReset();
    cpuRegs.pc = kCodeBase;
    cpuRegs.CP0[COP0Reg::Status] = 0;
    cpuRegs.CP0[COP0Reg::Config] |= 1u << 16; // the data cache enabled, for inputs that switch the model on
    // The counters timed as after a reset, so that a field is millions of cycles long.
    rcntInit();
    UpdateVSyncRate(true);
    for (const u32 v : {0x000u, 0x080u, 0x100u, 0x180u, 0x200u})
        Put(eeMem->Main + v, kBackToCode);
    for (const u32 v : {0x000u, 0x200u, 0x280u, 0x300u, 0x380u, 0x400u})
        Put(eeMem->ROM + v, kBackToCode);
}
} // namespace

// The machine reports guest faults to the host; they are expected here.
void Host::ReportErrorAsync(std::string_view, std::string_view) {}
void Host::RequestVMShutdown(bool, bool, bool) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 + 32 + 4)
        return 0;
    EmuConfig = WexloConfig();
    EmuConfig.Gamefixes.InstantDMAHack = data[0] & 1;
    EmuConfig.Gamefixes.EETimingHack = (data[0] >> 1) & 1;
    if ((data[0] >> 4) & 1) {
        EmuConfig.Cpu.Recompiler.EnableEECache = true;
        EmuConfig.Cpu.Recompiler.EnableEE = false;
    }
    ConsoleLogging.eeConsole.Enabled = true;
    Cpu = &intCpu;
    psxCpu = &psxInt;
    CpuVU0 = &CpuIntVU0;
    CpuVU1 = &CpuIntVU1;
    ResetMachine();
    if (data[0] & 4) {
        const u32 on = 1;
        std::memcpy(&eeHw[DMAC_CTRL & 0xFFFF], &on, 4);
    }
    for (int r = 0; r < 8; r++) {
        u32 v;
        std::memcpy(&v, data + 1 + 4 * r, 4);
        cpuRegs.GPR[2 + r].UD[0] = v;
    }
    const size_t code = std::min(size - 33, kMaxCode);
    std::memcpy(eeMem->Main + kCodeBase, data + 33, code);

    for (int i = 0; i < kSteps; i++)
        intCpu.Step();

    if (data[0] & 8) {
        EmuConfig.RuntimeLaunchArguments = "-a b";
        g_osdsys_str = cpuRegs.GPR[6].UL[0];
        eeloadHook();
        eeloadHook2();
    }
    Cpu = nullptr;
    psxCpu = nullptr;
    CpuVU0 = CpuVU1 = nullptr;
    return 0;
}
