// The SDK's image-processing-unit library on the host. Initialisation resets the unit and loads its
// quantiser matrices, VQ colour table and thresholds through the unit's register and FIFO images,
// from tables in the title's executable; the DMA and sync routines only report success.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"

#include <exception>

using namespace ps2_libc;

namespace {

using ps2_regs::kIpuCmd;
using ps2_regs::kIpuCtrl;
using ps2_regs::kIpuInFifo;
constexpr std::uint32_t kIpuReset = ps2_regs::kIpuCtrlReset;
constexpr std::uint32_t kCmdBitstreamClear = ps2_regs::kIpuCmdBclr, kCmdSetIntraMatrix = ps2_regs::kIpuCmdSetiq,
                        kCmdSetNonIntraMatrix = ps2_regs::kIpuCmdSetiqNonIntra,
                        kCmdSetColourTable = ps2_regs::kIpuCmdSetvq, kCmdSetThresholds = ps2_regs::kIpuCmdSetth;

// The title's optional set-up routine and its tables.
constexpr std::uint32_t kSetupFunction = 0x126428;
constexpr std::uint32_t kMatrixData[5] = {0x1721E0, 0x1721F0, 0x172200, 0x172210, 0x172220};
constexpr std::uint32_t kColourTable[2] = {0x172230, 0x172240};

// One quadword into the input FIFO; a source that cannot be read raises a load address error on the
// caller and feeds a zero quadword instead.
void pushQuadword(PS2Runtime* runtime, R5900Context* ctx, std::uint32_t source)
{
    unsigned __int128 value = 0;
    try {
        value = runtime->memory.read128(source);
    } catch (const std::exception&) {
        PS2Runtime::SignalException(ctx, PS2Exception::AddressErrorLoad);
        value = 0;
    }
    runtime->memory.write128(kIpuInFifo, value);
}

} // namespace

namespace ps2_stubs {

void sceIpuInit(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    if (!runtime)
        return;
    PS2Memory& memory = runtime->memory;
    if (!memory.getRDRAM() && !memory.initialize(0x2000000)) {
        setReturnSigned(ctx, -1);
        return;
    }
    if (!runtime->syncCoreSubsystems()) {
        setReturnSigned(ctx, -1);
        return;
    }
    std::uint8_t* const rdram = memory.getRDRAM();

    if (runtime->hasFunction(kSetupFunction)) {
        const TranslatedFunction setup = runtime->lookupFunction(kSetupFunction);
        ctx->gpr[4].low = 1;
        ctx->gpr[4].high = 0;
        runtime->enterGuestExecution();
        try {
            setup(rdram, ctx, runtime);
        } catch (...) {
            runtime->leaveGuestExecution();
            throw;
        }
        runtime->leaveGuestExecution();
    }

    memory.write32(kIpuCtrl, kIpuReset);
    memory.write32(kIpuCmd, kCmdBitstreamClear);
    for (std::uint32_t source : kMatrixData)
        pushQuadword(runtime, ctx, source);
    for (int i = 0; i < 3; ++i)
        pushQuadword(runtime, ctx, kMatrixData[4]);
    memory.write32(kIpuCmd, kCmdSetIntraMatrix);
    memory.write32(kIpuCmd, kCmdSetNonIntraMatrix);
    for (std::uint32_t source : kColourTable)
        pushQuadword(runtime, ctx, source);
    memory.write32(kIpuCmd, kCmdSetColourTable);
    memory.write32(kIpuCmd, kCmdSetThresholds);
    memory.write32(kIpuCtrl, kIpuReset);
    memory.write32(kIpuCmd, kCmdBitstreamClear);
    setReturnSigned(ctx, 0);
}

void sceIpuRestartDMA(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnSigned(ctx, 0); }
void sceIpuStopDMA(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnSigned(ctx, 0); }
void sceIpuSync(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnSigned(ctx, 0); }

} // namespace ps2_stubs
