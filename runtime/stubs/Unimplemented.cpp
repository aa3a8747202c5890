// The unimplemented-routine reporter, and the SDK routines that consist of nothing but a report of
// their own name: a guest call of one of them is caught and named instead of guessed at.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace ps2_stubs {
namespace {

// Number of calls under one name that are reported and thrown before the routine starts to return
// quietly.
constexpr std::uint32_t kReportsPerName = 8;

// A function-local static is built on first use, and thread-safely, so a report works even during
// the static initialisation of another file.
std::mutex& callCountMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The map, and any reference into it, may be used only while callCountMutex is held.
std::unordered_map<std::string, std::uint32_t>& callCounts()
{
    static std::unordered_map<std::string, std::uint32_t> counts;
    return counts;
}

std::uint32_t low32(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }

} // namespace

// What happens depends on the call count for the name: calls 1 to 8 print the registers and throw,
// call 9 prints one last notice, and later ones are silent. From call 9 on the guest gets -1. ctx
// must not be null, since both paths use it.
void TODO_NAMED(const char* name, std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    // A null name is counted as "unknown", so all such calls share one count.
    const std::string routine = name ? name : "unknown";
    std::uint32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(callCountMutex());
        std::uint32_t& entry = callCounts()[routine];
        // The count stops at its maximum; wrapping to 0 would start the reports and exceptions
        // again.
        if (entry != UINT32_MAX)
            ++entry;
        // Copied so that printing and throwing happen without the lock.
        count = entry;
    }
    if (count <= kReportsPerName) {
        std::fprintf(stderr,
                     "Warning: Unimplemented PS2 stub called. name=%s PC=0x%x, RA=0x%x, Stub# guess (from $v0)=0x%x\n",
                     routine.c_str(), ctx->pc, low32(ctx, 31), low32(ctx, 2));
        // Flushed before the exception leaves, so the report is visible even if nothing catches
        // it.
        std::fflush(stderr);
        std::fprintf(stderr, "  Args: $a0=0x%x, $a1=0x%x, $a2=0x%x, $a3=0x%x\n", low32(ctx, 4), low32(ctx, 5),
                     low32(ctx, 6), low32(ctx, 7));
        std::fflush(stderr);
        // Leaves before the result is set, so $v0 still holds the caller's value on these calls.
        throw std::runtime_error("Unimplemented PS2 stub called: " + routine);
    }
    // True for exactly one call per name, the ninth.
    if (count == kReportsPerName + 1) {
        std::fprintf(stderr, "Warning: Further calls to PS2 stub '%s' are suppressed after %u warnings\n",
                     routine.c_str(), kReportsPerName);
        std::fflush(stderr);
    }
    // All 64 bits set is -1 whether the guest reads a 32-bit or a 64-bit result.
    ctx->gpr[2].low = ~std::uint64_t{0};
    ctx->gpr[2].high = 0;
}

// Takes the routine name and the reported string from one token, so each routine below has its own
// count.
#define PS2_REPORTER_STUB(name)                                                                                        \
    void name(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED(#name, rdram, ctx, runtime); }

// Each line is a full definition and takes no semicolon; a routine that gains a real
// implementation has to leave this list.
PS2_REPORTER_STUB(sceDmaCallback)
PS2_REPORTER_STUB(sceDmaDebug)
PS2_REPORTER_STUB(sceDmaLastSyncTime)
PS2_REPORTER_STUB(sceDmaPause)
PS2_REPORTER_STUB(sceDmaRecv)
PS2_REPORTER_STUB(sceDmaRecvI)
PS2_REPORTER_STUB(sceDmaRecvN)
PS2_REPORTER_STUB(sceDmaRestart)
PS2_REPORTER_STUB(sceDmaWatch)
PS2_REPORTER_STUB(sceDeci2Close)
PS2_REPORTER_STUB(sceDeci2ExLock)
PS2_REPORTER_STUB(sceDeci2ExRecv)
PS2_REPORTER_STUB(sceDeci2ExReqSend)
PS2_REPORTER_STUB(sceDeci2ExSend)
PS2_REPORTER_STUB(sceDeci2ExUnLock)
PS2_REPORTER_STUB(sceDeci2Open)
PS2_REPORTER_STUB(sceDeci2Poll)
PS2_REPORTER_STUB(sceDeci2ReqSend)
PS2_REPORTER_STUB(sceFsDbChk)
PS2_REPORTER_STUB(sceFsIntrSigSema)
PS2_REPORTER_STUB(sceFsSemExit)
PS2_REPORTER_STUB(sceFsSemInit)
PS2_REPORTER_STUB(sceFsSigSema)
PS2_REPORTER_STUB(sceMpegFlush)
PS2_REPORTER_STUB(sceMpegAddBs)
PS2_REPORTER_STUB(sceMpegDemuxPss)
PS2_REPORTER_STUB(sceMpegDispCenterOffX)
PS2_REPORTER_STUB(sceMpegDispCenterOffY)
PS2_REPORTER_STUB(sceMpegDispHeight)
PS2_REPORTER_STUB(sceMpegDispWidth)
PS2_REPORTER_STUB(sceMpegGetDecodeMode)
PS2_REPORTER_STUB(sceMpegGetPictureRAW8)
PS2_REPORTER_STUB(sceMpegGetPictureRAW8xy)
PS2_REPORTER_STUB(sceMpegIsRefBuffEmpty)
PS2_REPORTER_STUB(sceMpegResetDefaultPtsGap)
PS2_REPORTER_STUB(sceMpegSetDecodeMode)
PS2_REPORTER_STUB(sceMpegSetDefaultPtsGap)
PS2_REPORTER_STUB(sceMpegSetImageBuff)
PS2_REPORTER_STUB(sceRpcFreePacket)
PS2_REPORTER_STUB(sceRpcGetFPacket)
PS2_REPORTER_STUB(sceRpcGetFPacket2)
PS2_REPORTER_STUB(sceSifCmdIntrHdlr)
PS2_REPORTER_STUB(sceVu0ecossin)
PS2_REPORTER_STUB(sceVu0CameraMatrix)
PS2_REPORTER_STUB(sceVu0ClampVector)
PS2_REPORTER_STUB(sceVu0ClipAll)
PS2_REPORTER_STUB(sceVu0ClipScreen)
PS2_REPORTER_STUB(sceVu0ClipScreen3)
PS2_REPORTER_STUB(sceVu0DivVector)
PS2_REPORTER_STUB(sceVu0DivVectorXYZ)
PS2_REPORTER_STUB(sceVu0DropShadowMatrix)
PS2_REPORTER_STUB(sceVu0InterVector)
PS2_REPORTER_STUB(sceVu0InterVectorXYZ)
PS2_REPORTER_STUB(sceVu0InversMatrix)
PS2_REPORTER_STUB(sceVu0LightColorMatrix)
PS2_REPORTER_STUB(sceVu0MulMatrix)
PS2_REPORTER_STUB(sceVu0MulVector)
PS2_REPORTER_STUB(sceVu0NormalLightMatrix)
PS2_REPORTER_STUB(sceVu0RotMatrix)
PS2_REPORTER_STUB(sceVu0RotTransPers)
PS2_REPORTER_STUB(sceVu0RotTransPersN)
PS2_REPORTER_STUB(sceVu0ScaleVectorXYZ)
PS2_REPORTER_STUB(sceVu0TransMatrix)
PS2_REPORTER_STUB(sceVu0ViewScreenMatrix)

} // namespace ps2_stubs
