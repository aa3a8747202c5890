// The demo game's translated code: two functions over the program of demo_program.h (the sound scene
// and the field loop), following it instruction by instruction in the calling scheme of translated code.
// Each is registered at its entry, at each loop head and after each call, where the dispatcher re-enters
// it after a back edge yields or a call leaves it.
#include "demo/demo_program.h"
#include "runtime/ps2_memory_access.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_translated_code.h"
#include "runtime/ps2_translated_registration.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <stdexcept>

namespace {

using namespace jxo::demo;
using namespace jxo::demo::mips;

// Registers are handled as unsigned 32-bit values, so additions and shifts in the bodies below
// wrap modulo 2^32 without undefined behaviour.
inline std::uint32_t get(const R5900Context* c, unsigned reg) { return ps2Gpr32(c, reg); }
inline void set(R5900Context* c, unsigned reg, std::uint32_t v) { ps2SetGpr32(c, reg, v); }

// The signed offset is converted to unsigned before the addition, so a negative one still works by
// wrapping: base 0x1000 with offset -4 gives 0x1000 + 0xFFFFFFFC = 0xFFC.
inline void store(std::uint8_t* rdram, R5900Context* c, PS2Runtime* runtime, unsigned base, std::int32_t offset,
                  std::uint32_t value)
{
    ps2Store32(rdram, c, runtime, get(c, base) + static_cast<std::uint32_t>(offset), value);
}

// sceGsSyncV's guest body, jr ra: what the call runs when no host routine is bound at its address.
void demoSyncV(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2BranchStep(runtime, ctx, kSyncV);
    ps2DelaySlotDone(ctx); // nop
    ps2ReturnToRa(ctx);
}

// The guest bodies of the SDK routines the sound scene calls, jr ra each.
void demoReturn(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    // The step takes its address from pc because this one body serves several routines. pc must
    // therefore still hold the called routine's address on entry, whereas demoSyncV can name its
    // own.
    ps2BranchStep(runtime, ctx, ctx->pc);
    ps2DelaySlotDone(ctx); // nop
    ps2ReturnToRa(ctx);
}

inline std::uint32_t load(std::uint8_t* rdram, R5900Context* c, PS2Runtime* runtime, unsigned base, std::int32_t offset)
{
    return ps2Load32(rdram, c, runtime, get(c, base) + static_cast<std::uint32_t>(offset));
}

// sceSifCallRpc: the kernel's RPC call, charged under its own name, then back to the caller.
void demoSifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    runtime->gate3ChargeNamedHleV1(ctx, "ps2_syscalls::sceSifCallRpc");
    ps2_syscalls::sceSifCallRpc(rdram, ctx, runtime);
    ps2ReturnToRa(ctx);
}

// The sound scene: bind, IOP memory and its SIF DMA, then the table of sound-driver calls.
void demoSound(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // All state that outlives a call or a yield sits in ctx, not in C++ locals, so jumping to a
    // label is enough to resume. These cases must match the addresses registered for demoSound, or
    // a valid dispatch ends in the throw.
    switch (ctx->pc) {
    case kSoundScene: goto entry;
    case kAfterBind: goto afterBind;
    case kAfterAlloc: goto afterAlloc;
    case kSoundLoop: goto loop;
    case kAfterCall: goto afterCall;
    default: throw std::logic_error("demo: entered at an address that is no entry of its sound scene");
    }

entry:
    // Each step names the guest address of the instruction whose effect follows it. Addresses rise
    // by 4, and the gap after a branch is its delay slot: the branch at 0x100418 is followed by
    // 0x100420.
    ps2Step(runtime, ctx, 0x100400);
    set(ctx, s5, kSoundData);
    ps2Step(runtime, ctx, 0x100404);
    set(ctx, gp, kGp);
    ps2Step(runtime, ctx, 0x100408);
    set(ctx, a0, get(ctx, s5) + kSoundClient);
    ps2Step(runtime, ctx, 0x10040C);
    set(ctx, a1, kSoundServer & 0xFFFF0000u);
    // A 32-bit constant is built in two halves, upper first, as the guest code does: 0x12345678
    // would be 0x12340000, then OR 0x5678.
    ps2Step(runtime, ctx, 0x100410);
    set(ctx, a1, get(ctx, a1) | (kSoundServer & 0xFFFF));
    ps2Step(runtime, ctx, 0x100414);
    set(ctx, a2, 0);
    ps2BranchStep(runtime, ctx, 0x100418);
    ps2DelaySlotDone(ctx); // nop
    // On false this invocation must end at once, and the scene goes on when the dispatcher enters
    // at kAfterBind. On true, control simply falls through to the same label.
    if (!ps2CallFixed(rdram, ctx, runtime, kSifBindRpc, kAfterBind, &demoReturn))
        return;

afterBind:
    ps2Step(runtime, ctx, 0x100420);
    set(ctx, a0, kIopBankBytes);
    ps2BranchStep(runtime, ctx, 0x100424);
    ps2DelaySlotDone(ctx); // nop
    if (!ps2CallFixed(rdram, ctx, runtime, kSifAllocIopHeap, kAfterAlloc, &demoReturn))
        return;

afterAlloc:
    // v0 holds the allocation's result and must be used before anything overwrites it. It becomes
    // the destination of the first 16-byte DMA descriptor and the address in the bank-open data;
    // the second descriptor and the transfer data get it plus 0x1000. With v0 = 0x50000 they get
    // 0x51000.
    ps2Step(runtime, ctx, 0x10042C);
    store(rdram, ctx, runtime, s5, kSoundDma + 4, get(ctx, v0));
    ps2Step(runtime, ctx, 0x100430);
    set(ctx, t0, get(ctx, v0) + 0x1000);
    ps2Step(runtime, ctx, 0x100434);
    store(rdram, ctx, runtime, s5, kSoundDma + 16 + 4, get(ctx, t0));
    ps2Step(runtime, ctx, 0x100438);
    store(rdram, ctx, runtime, s5, kBankOpenAddress, get(ctx, v0));
    ps2Step(runtime, ctx, 0x10043C);
    store(rdram, ctx, runtime, s5, kBankTransferAddress, get(ctx, t0));
    ps2Step(runtime, ctx, 0x100440);
    set(ctx, a0, get(ctx, s5) + kSoundDma);
    ps2Step(runtime, ctx, 0x100444);
    set(ctx, a1, 2);
    ps2Step(runtime, ctx, 0x100448);
    set(ctx, v1, 119);
    ps2Step(runtime, ctx, 0x10044C);
    // The syscall number travels in v1, with the descriptor list in a0 and their count, 2, in a1.
    // The descriptors must be complete by now, since both destinations were patched in above.
    runtime->handleSyscall(rdram, ctx, 0);
    ps2Step(runtime, ctx, 0x100450);
    set(ctx, s6, get(ctx, s5) + kSoundTable);

loop:
    // s6 points at the current table entry of five words: the RPC function number, then send
    // buffer, send size, receive buffer and receive size. A zero function number ends the table,
    // so a table that starts with zero makes no calls.
    ps2Step(runtime, ctx, 0x100454);
    set(ctx, a1, load(rdram, ctx, runtime, s6, 0));
    ps2BranchStep(runtime, ctx, 0x100458);
    ps2DelaySlotDone(ctx); // nop
    if (get(ctx, a1) == 0)
        goto done;
    // The argument registers are loaded afresh on each pass, as the called routine may change
    // them. Only s5 and s6 are relied on across the call.
    ps2Step(runtime, ctx, 0x100460);
    set(ctx, a0, get(ctx, s5) + kSoundClient);
    ps2Step(runtime, ctx, 0x100464);
    set(ctx, a2, 0);
    ps2Step(runtime, ctx, 0x100468);
    set(ctx, a3, load(rdram, ctx, runtime, s6, 4));
    ps2Step(runtime, ctx, 0x10046C);
    set(ctx, t0, load(rdram, ctx, runtime, s6, 8));
    ps2Step(runtime, ctx, 0x100470);
    set(ctx, t1, load(rdram, ctx, runtime, s6, 12));
    ps2Step(runtime, ctx, 0x100474);
    set(ctx, t2, load(rdram, ctx, runtime, s6, 16));
    ps2Step(runtime, ctx, 0x100478);
    set(ctx, t3, 0);
    ps2BranchStep(runtime, ctx, 0x10047C);
    ps2DelaySlotDone(ctx); // nop
    if (!ps2CallFixed(rdram, ctx, runtime, kSifCallRpc, kAfterCall, &demoReturn))
        return;

afterCall:
    // An entry is 20 bytes, five words, so the fourth one is read at the table's start plus 60.
    ps2Step(runtime, ctx, 0x100484);
    set(ctx, s6, get(ctx, s6) + 20);
    ps2BranchStep(runtime, ctx, 0x100488);
    ps2DelaySlotDone(ctx); // nop
    // s6 is advanced before the back edge, so when this yields, re-entry at kSoundLoop continues
    // with the next entry and does not repeat the last call.
    if (ps2BackEdge(runtime, ctx, kSoundLoop))
        return;
    goto loop;

done:
    ps2BranchStep(runtime, ctx, 0x100490);
    ps2DelaySlotDone(ctx); // nop
    // This is a jump, not a call: nothing here runs after it, and the field loop takes over at its
    // entry.
    ps2JumpTo(rdram, ctx, runtime, kEntry);
}

// Sets the display up once, then repeats one pass per VSync wait: write display registers, patch
// the drawing data at s3, start two DMA channels, wait, record the GS status. s0 counts passes,
// and s1 and s2 hold the GS and DMA register bases.
void demoMain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    switch (ctx->pc) {
    case kEntry: goto entry;
    case kFrameLoop: goto frame;
    case kAfterSyncV: goto afterSyncV;
    default: throw std::logic_error("demo: entered at an address that is no entry of its function");
    }

entry:
    ps2Step(runtime, ctx, 0x100000);
    set(ctx, a0, 1);
    ps2Step(runtime, ctx, 0x100004);
    set(ctx, a1, 2);
    ps2Step(runtime, ctx, 0x100008);
    set(ctx, a2, 0);
    ps2Step(runtime, ctx, 0x10000C);
    set(ctx, v1, 2);
    ps2Step(runtime, ctx, 0x100010);
    runtime->handleSyscall(rdram, ctx, 0);
    ps2Step(runtime, ctx, 0x100014);
    set(ctx, s0, 0);
    ps2Step(runtime, ctx, 0x100018);
    set(ctx, s1, 0x12000000);
    ps2Step(runtime, ctx, 0x10001C);
    set(ctx, s2, 0x10000000);
    ps2Step(runtime, ctx, 0x100020);
    set(ctx, s2, get(ctx, s2) | 0x8000);
    ps2Step(runtime, ctx, 0x100024);
    set(ctx, s3, 0x00200000);

frame:
    ps2Step(runtime, ctx, 0x100028);
    set(ctx, t0, 0xFF21);
    ps2Step(runtime, ctx, 0x10002C);
    store(rdram, ctx, runtime, s1, 0x00, get(ctx, t0));
    // Bit 0 of the pass count selects the displayed buffer: even passes give 0x1500 (base 0x100),
    // odd ones 0x1400 (base 0). The drawing base patched in below is the opposite one, so a pass
    // never draws into the buffer it shows.
    ps2Step(runtime, ctx, 0x100030);
    set(ctx, t1, get(ctx, s0) << 8);
    ps2Step(runtime, ctx, 0x100034);
    set(ctx, t1, get(ctx, t1) & 0x100);
    ps2Step(runtime, ctx, 0x100038);
    set(ctx, t0, get(ctx, t1) ^ 0x1500);
    ps2Step(runtime, ctx, 0x10003C);
    store(rdram, ctx, runtime, s1, 0x70, get(ctx, t0));
    ps2Step(runtime, ctx, 0x100040);
    set(ctx, t0, 0x01830000);
    ps2Step(runtime, ctx, 0x100044);
    set(ctx, t0, get(ctx, t0) | 0x2000);
    ps2Step(runtime, ctx, 0x100048);
    store(rdram, ctx, runtime, s1, 0x80, get(ctx, t0));
    ps2Step(runtime, ctx, 0x10004C);
    set(ctx, t0, 0x001B0000);
    ps2Step(runtime, ctx, 0x100050);
    set(ctx, t0, get(ctx, t0) | 0xF9FF);
    ps2Step(runtime, ctx, 0x100054);
    store(rdram, ctx, runtime, s1, 0x84, get(ctx, t0));
    // The low byte of the background colour climbs by 0x20 and repeats after eight passes. Pass 3
    // gives 0x60, hence 0x804060.
    ps2Step(runtime, ctx, 0x100058);
    set(ctx, t1, get(ctx, s0) << 5);
    ps2Step(runtime, ctx, 0x10005C);
    set(ctx, t1, get(ctx, t1) & 0xFF);
    ps2Step(runtime, ctx, 0x100060);
    set(ctx, t2, 0x00800000);
    ps2Step(runtime, ctx, 0x100064);
    set(ctx, t1, get(ctx, t1) | get(ctx, t2));
    ps2Step(runtime, ctx, 0x100068);
    set(ctx, t1, get(ctx, t1) | 0x4000);
    ps2Step(runtime, ctx, 0x10006C);
    store(rdram, ctx, runtime, s1, 0xE0, get(ctx, t1));
    ps2Step(runtime, ctx, 0x100070);
    set(ctx, t1, get(ctx, s0) & 1);
    ps2Step(runtime, ctx, 0x100074);
    set(ctx, t1, get(ctx, t1) << 8);
    ps2Step(runtime, ctx, 0x100078);
    set(ctx, t0, kFrameBufferWidth << 16);
    ps2Step(runtime, ctx, 0x10007C);
    set(ctx, t0, get(ctx, t0) | get(ctx, t1));
    ps2Step(runtime, ctx, 0x100080);
    store(rdram, ctx, runtime, s3, kFrameRegOffset, get(ctx, t0));
    // The strip's horizontal shift is in sixteenths of a pixel. Each pass adds 0x40, four pixels;
    // pass 63 reaches 0xFC0, or 252 pixels, and pass 64 masks back to 0.
    ps2Step(runtime, ctx, 0x100084);
    set(ctx, t1, get(ctx, s0) << 6);
    ps2Step(runtime, ctx, 0x100088);
    set(ctx, t1, get(ctx, t1) & 0xFF0);
    // The guest code is unrolled here, with three instructions or 12 bytes per vertex, so this
    // loop has no back edge to report. The 48 bytes up to 0x1000BC fit exactly four vertices;
    // another strip size would put the step addresses out of line.
    for (std::uint32_t k = 0; k < kStrip.size(); ++k) {
        const std::uint32_t at = 0x10008C + k * 12;
        ps2Step(runtime, ctx, at);
        set(ctx, t0, kStrip[k].x * 16);
        ps2Step(runtime, ctx, at + 4);
        set(ctx, t0, get(ctx, t0) + get(ctx, t1));
        ps2Step(runtime, ctx, at + 8);
        store(rdram, ctx, runtime, s3, vertexXOffset(k), get(ctx, t0));
    }
    // Two bits of the pass count land in bits 12 and 13, cycling the action for a failed alpha
    // test through its four values. They are ORed in, so the base must leave those bits clear.
    ps2Step(runtime, ctx, 0x1000BC);
    set(ctx, t1, get(ctx, s0) & 3);
    ps2Step(runtime, ctx, 0x1000C0);
    set(ctx, t1, get(ctx, t1) << 12);
    ps2Step(runtime, ctx, 0x1000C4);
    set(ctx, t2, kAlphaTestBase & 0xFFFF0000u);
    ps2Step(runtime, ctx, 0x1000C8);
    set(ctx, t2, get(ctx, t2) | (kAlphaTestBase & 0xFFFF));
    ps2Step(runtime, ctx, 0x1000CC);
    set(ctx, t1, get(ctx, t1) | get(ctx, t2));
    ps2Step(runtime, ctx, 0x1000D0);
    store(rdram, ctx, runtime, s3, kAlphaTestOffset, get(ctx, t1));
    // Bit 13 selects the same buffer as bit 8 does in the frame register, because this base counts
    // 64-word units and not 2048-word ones: 0x100 * 32 = 0x2000. Source and destination get the
    // same word.
    ps2Step(runtime, ctx, 0x1000D4);
    set(ctx, t1, get(ctx, s0) & 1);
    ps2Step(runtime, ctx, 0x1000D8);
    set(ctx, t1, get(ctx, t1) << 13);
    ps2Step(runtime, ctx, 0x1000DC);
    set(ctx, t0, kFrameBufferWidth << 16);
    ps2Step(runtime, ctx, 0x1000E0);
    set(ctx, t0, get(ctx, t0) | get(ctx, t1));
    ps2Step(runtime, ctx, 0x1000E4);
    store(rdram, ctx, runtime, s3, kMoveOffset, get(ctx, t0));
    ps2Step(runtime, ctx, 0x1000E8);
    store(rdram, ctx, runtime, s3, kMoveOffset + 4, get(ctx, t0));
    // This rebuilds the word stored at kFrameRegOffset, so the later passes draw into the same
    // buffer. Change the three together.
    ps2Step(runtime, ctx, 0x1000EC);
    set(ctx, t1, get(ctx, s0) & 1);
    ps2Step(runtime, ctx, 0x1000F0);
    set(ctx, t1, get(ctx, t1) << 8);
    ps2Step(runtime, ctx, 0x1000F4);
    set(ctx, t0, kFrameBufferWidth << 16);
    ps2Step(runtime, ctx, 0x1000F8);
    set(ctx, t0, get(ctx, t0) | get(ctx, t1));
    ps2Step(runtime, ctx, 0x1000FC);
    store(rdram, ctx, runtime, s3, kShuffleFrameOffset, get(ctx, t0));
    ps2Step(runtime, ctx, 0x100100);
    store(rdram, ctx, runtime, s3, kShowFrameOffset, get(ctx, t0));
    // The tag address and a zero quadword count must be in place before the control register is
    // written, because that write starts the channel. 0x0105 combines start (0x100), chain mode
    // (4) and transfer from memory (1).
    ps2Step(runtime, ctx, 0x100104);
    store(rdram, ctx, runtime, s2, 0x1030, get(ctx, s3));
    ps2Step(runtime, ctx, 0x100108);
    store(rdram, ctx, runtime, s2, 0x1020, 0);
    ps2Step(runtime, ctx, 0x10010C);
    set(ctx, t0, 0x0105);
    ps2Step(runtime, ctx, 0x100110);
    store(rdram, ctx, runtime, s2, 0x1000, get(ctx, t0));
    // The usual chain for the second channel is at s3 + 0x1000. When s0 is zero, as on the first
    // pass, the branch is not taken and the chain at s3 + 0x2000 replaces it.
    ps2Step(runtime, ctx, 0x100114);
    set(ctx, t3, get(ctx, s3) + 0x1000);
    ps2BranchStep(runtime, ctx, 0x100118);
    ps2DelaySlotDone(ctx); // nop
    if (get(ctx, s0) != 0)
        goto kick;
    ps2Step(runtime, ctx, 0x100120);
    set(ctx, t3, get(ctx, s3) + 0x2000);
kick:
    ps2Step(runtime, ctx, 0x100124);
    store(rdram, ctx, runtime, s2, 0x2030, get(ctx, t3));
    ps2Step(runtime, ctx, 0x100128);
    store(rdram, ctx, runtime, s2, 0x2020, 0);
    ps2Step(runtime, ctx, 0x10012C);
    // t0 still holds 0x0105 from the first channel's start, so nothing in between may reuse it.
    store(rdram, ctx, runtime, s2, 0x2000, get(ctx, t0));
    ps2Step(runtime, ctx, 0x100130);
    set(ctx, s4, 0x00300000);
    ps2Step(runtime, ctx, 0x100134);
    set(ctx, gp, kGp);
    ps2BranchStep(runtime, ctx, 0x100138);
    ps2DelaySlotDone(ctx); // nop
    if (!ps2CallFixed(rdram, ctx, runtime, kSyncV, kAfterSyncV, &demoSyncV))
        return;

afterSyncV:
    // The status is read before the write of 8 below, which clears the VSync flag, so the sample
    // still shows it. Samples go into a ring of 1024 words at s4: pass 1025 overwrites the one at
    // s4 + 4.
    ps2Step(runtime, ctx, 0x100140);
    set(ctx, t5, ps2Load32(rdram, ctx, runtime, get(ctx, s1) + 0x1000));
    ps2Step(runtime, ctx, 0x100144);
    set(ctx, t7, get(ctx, s0) & 0x3FF);
    ps2Step(runtime, ctx, 0x100148);
    set(ctx, t7, get(ctx, t7) << 2);
    ps2Step(runtime, ctx, 0x10014C);
    set(ctx, t7, get(ctx, s4) + get(ctx, t7));
    ps2Step(runtime, ctx, 0x100150);
    store(rdram, ctx, runtime, t7, 0, get(ctx, t5));
    ps2Step(runtime, ctx, 0x100154);
    set(ctx, t6, 8);
    ps2Step(runtime, ctx, 0x100158);
    store(rdram, ctx, runtime, s1, 0x1000, get(ctx, t6));
    ps2Step(runtime, ctx, 0x10015C);
    set(ctx, s0, get(ctx, s0) + 1);
    ps2BranchStep(runtime, ctx, 0x100160);
    ps2DelaySlotDone(ctx); // nop
    // The count has already been raised, and re-entry at kFrameLoop skips the setup, so a yield
    // here neither repeats a pass nor resets s0.
    if (ps2BackEdge(runtime, ctx, kFrameLoop))
        return;
    goto frame;
}

} // namespace

void registerAllFunctions(PS2Runtime* runtime)
{
    // One function is registered under several addresses and tells them apart by pc, so a new
    // resume point needs both an address here and a case in its switch.
    for (const std::uint32_t address : {kEntry, kFrameLoop, kAfterSyncV})
        runtime->registerFunction(address, &demoMain);
    for (const std::uint32_t address : {kSoundScene, kAfterBind, kAfterAlloc, kSoundLoop, kAfterCall})
        runtime->registerFunction(address, &demoSound);
    // The RPC call is a kernel service that no SDK binding names: the translated call goes to it.
    runtime->registerFunction(kSifCallRpc, &demoSifCallRpc);
    // sceGsSyncV stays unregistered: the SDK binding puts its host routine there, and only without
    // one does the call run the guest body.
}

// The SDK routines of the demo game, each replaced by its host routine: the VSync wait and the SIF
// routines of the sound scene.
// The demo game has no natively compiled functions.
std::span<const jxo_native::Entry> nativeHotEntries() { return {}; }

std::span<const JxoStubBindRow> stubBindRows()
{
    // The returned span only refers to these rows, so they must be static to stay valid after the
    // return.
    static const JxoStubBindRow rows[] = {
        {kSyncV, "sceGsSyncV"}, {kSifBindRpc, "sceSifBindRpc"}, {kSifAllocIopHeap, "sceSifAllocIopHeap"}};
    return rows;
}
