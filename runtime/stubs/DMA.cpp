// The SDK's DMA library on the host: it programs the DMA controller's registers and lets guest
// memory run the transfer at once, so a send is complete when its routine returns.
#include "runtime/stubs/ps2_gs_sdk.h"
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

using namespace ps2_libc;

namespace {

using ps2_regs::kDmaChannels;
// The first byte of an environment record indexes this table, and sceDmaPutEnv refuses values
// above 9 before the lookup. The entry is the code it shifts into the control register's STS
// field; 0 leaves that field clear.
constexpr std::uint8_t kStsTable[10] = {0, 0, 0, 3, 0, 1, 0, 0, 2, 0};
// The same scheme for the record's second byte and the STD field.
constexpr std::uint8_t kStdTable[10] = {0, 1, 2, 0, 0, 0, 3, 0, 0, 0};
// The same scheme for the record's third byte and the MFD field.
constexpr std::uint8_t kMfdTable[10] = {0, 2, 3, 0, 0, 0, 0, 0, 0, 0};

using ps2_regs::kDmaCtrl;
using ps2_regs::kDmaPcr;
using ps2_regs::kDmaRbor;
using ps2_regs::kDmaRbsr;
using ps2_regs::kDmaSqwc;
using ps2_regs::kDmaStadr;

// Guards g_dmaCurrentEnv, which the reset, put and get routines share.
std::mutex s_envMutex;
// The last accepted environment, kept as raw guest bytes: four selector bytes, then four 32-bit
// words. sceDmaGetEnv hands it back unchanged; a refused record never reaches it.
std::uint8_t g_dmaCurrentEnv[20] = {};

std::mutex s_pendingMutex;
// Keyed by channel base. send sets the value to 1 and does not add to it, so two sends before a
// sync still count as one; sync removes the entry.
std::unordered_map<std::uint32_t, std::uint32_t> s_pendingSends;

bool isChannelBase(std::uint32_t value)
{
    for (std::uint32_t base : kDmaChannels)
        if (base == value)
            return true;
    return false;
}

// Accepts a channel base, a channel number from 0 to 9, an address inside a channel's register
// block, or a guest pointer to a structure that holds a base. A result of 0 means no channel, and
// send and sync turn it into -1.
std::uint32_t resolveDmaChannelBase(std::uint8_t* rdram, std::uint32_t value)
{
    if (isChannelBase(value))
        return value;
    if (value <= 9)
        return kDmaChannels[value];
    // Clears the offset within the block, so the address of a channel's QWC register leads back to
    // its base.
    constexpr std::uint32_t block = ~(ps2_regs::kDmaChannelBlockSize - 1);
    if (isChannelBase(value & block))
        return value & block;
    if (!rdram)
        return 0;
    // Last resort: value is taken as a pointer, and its first or second word counts if it is
    // exactly a channel base. The copy through memcpy puts no alignment demand on the guest
    // address.
    for (const std::uint32_t at : {value, value + 4}) {
        if (const std::uint8_t* word = getMemRange(rdram, at, 4)) {
            std::uint32_t candidate;
            std::memcpy(&candidate, word, 4);
            if (isChannelBase(candidate))
                return candidate;
        }
    }
    return 0;
}

void send(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool normal)
{
    const std::uint32_t channel = runtime ? resolveDmaChannelBase(rdram, arg(ctx, 0)) : 0;
    if (channel == 0) {
        setReturnSigned(ctx, -1);
        return;
    }
    const std::uint32_t address = ps2_gs_sdk::dmaTransferAddress(arg(ctx, 1));
    std::uint32_t qwc = 0, madr = 0, chcr = 0;
    if (normal) {
        const std::uint32_t size = arg(ctx, 2);
        // A size up to the QWC mask is taken as quadwords. A larger one is taken as bytes, rounded
        // up and capped: 0x20000 bytes become 0x2000 quadwords. The sum is done in 64 bits because
        // size + 15 could wrap in 32.
        qwc = size <= ps2_regs::kDmaQwcMask
                  ? size
                  : std::min<std::uint32_t>(static_cast<std::uint32_t>((static_cast<std::uint64_t>(size) + 15) >> 4),
                                            ps2_regs::kDmaQwcMask);
        madr = address;
        chcr = ps2_regs::kChcrStr | ps2_regs::kChcrTie | ps2_regs::kChcrDirFromMemory;
    } else {
        // A chain; the VIF channels pass each tag's upper half on to the interface.
        const bool vif = channel == ps2_regs::kVif0Chcr || channel == ps2_regs::kVif1Chcr;
        // QWC and MADR stay 0 for a chain, so the transfer begins with the tag at TADR.
        chcr = ps2_regs::kChcrStr | ps2_regs::kChcrTie | (vif ? ps2_regs::kChcrTte : 0)
               | ps2_regs::chcrWithMode(ps2_regs::kChcrModChain) | ps2_regs::kChcrDirFromMemory;
    }
    PS2Memory& memory = runtime->memory;
    // CHCR must be written last: its STR bit starts the channel, which by then needs its count and
    // addresses in place.
    memory.writeIORegister(channel + ps2_regs::kDmaQwc, qwc);
    memory.writeIORegister(channel + ps2_regs::kDmaMadr, madr);
    memory.writeIORegister(channel + ps2_regs::kDmaTadr, address);
    memory.writeIORegister(channel, chcr);
    memory.processPendingTransfers();
    {
        std::lock_guard<std::mutex> lock(s_pendingMutex);
        s_pendingSends[channel] = 1;
    }
    setReturnSigned(ctx, 0);
}

// Mode 0 asks to wait, but send has already run the transfer, so it drops the marker and returns
// 0. Another mode polls: after one send the first poll returns 1 and the next returns 0, unless
// the channel's start bit is still set.
void sync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t channel = runtime ? resolveDmaChannelBase(rdram, arg(ctx, 0)) : 0;
    if (channel == 0) {
        setReturnSigned(ctx, -1);
        return;
    }
    const std::uint32_t mode = arg(ctx, 1);
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(s_pendingMutex);
        const auto it = s_pendingSends.find(channel);
        if (it != s_pendingSends.end() && it->second != 0) {
            found = true;
            if (mode == 0 || --it->second == 0)
                s_pendingSends.erase(it);
        }
    }
    const std::uint32_t chcr = runtime->memory.readIORegister(channel);
    setReturnSigned(ctx, mode == 0 ? 0 : (found || ps2_regs::chcrStarted(chcr) ? 1 : 0));
}

} // namespace

std::uint32_t ps2_gs_sdk::dmaTransferAddress(std::uint32_t address)
{
    // An address in the scratchpad window that carries the SPR bit loses just that bit and keeps
    // pointing at the scratchpad.
    if ((address & ps2_regs::kDmaAddressSpr) != 0 && ps2_map::inScratchpadWindow(address))
        return address & ~ps2_regs::kDmaAddressSpr;
    // Keeps the low 29 bits, so different segments of the address space reach the same memory:
    // 0x20123450 becomes 0x00123450.
    return address & 0x1FFFFFFFu;
}

namespace ps2_stubs {

void DmaAddr(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, arg(ctx, 0)); }

void sceDmaGetChan(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // An unresolved channel gives 0 here, not the -1 of send and sync.
    setReturn32(ctx, resolveDmaChannelBase(rdram, arg(ctx, 0)));
}

void sceDmaReset(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    if (runtime) {
        // The control register is first in the list, so the controller is off while the others are
        // cleared; it is enabled again once they are all zero.
        for (const std::uint32_t reg : {kDmaCtrl, kDmaPcr, kDmaSqwc, kDmaRbor, kDmaRbsr, kDmaStadr})
            runtime->memory.writeIORegister(reg, 0);
        runtime->memory.writeIORegister(kDmaCtrl, ps2_regs::kDmaCtrlEnable);
    }
    {
        std::lock_guard<std::mutex> lock(s_envMutex);
        std::memset(g_dmaCurrentEnv, 0, sizeof g_dmaCurrentEnv);
    }
    setReturnSigned(ctx, 0);
}

void sceDmaPutEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), 20);
    if (!runtime || !record) {
        setReturnSigned(ctx, -1);
        return;
    }
    const std::uint8_t source = record[0], drain = record[1], mfd = record[2], cycle = record[3];
    // The checks run in field order and the first failure decides the code: source 10 with drain
    // 12 gives -1. A refusal comes before any register write, so the controller and the saved
    // record stay as they were.
    const int refusal = source > 9 ? -1 : drain > 9 ? -2 : mfd > 9 ? -3 : cycle > 6 ? -4 : 0;
    if (refusal != 0) {
        setReturnSigned(ctx, refusal);
        return;
    }
    PS2Memory& memory = runtime->memory;
    using namespace ps2_regs;
    // Starts from the current value so that bits outside the channel fields survive.
    std::uint32_t ctrl = memory.readIORegister(kDmaCtrl) & ~kDmaCtrlChannelFields;
    ctrl |= static_cast<std::uint32_t>(kStsTable[source]) << kDmaCtrlStsShift
            | static_cast<std::uint32_t>(kStdTable[drain]) << kDmaCtrlStdShift
            | static_cast<std::uint32_t>(kMfdTable[mfd]) << kDmaCtrlMfdShift;
    if (cycle != 0)
        ctrl = (ctrl & ~(3u << kDmaCtrlRcycShift)) | ((cycle - 1u) << kDmaCtrlRcycShift) | kDmaCtrlRele;
    else
        ctrl &= ~kDmaCtrlRele;
    // Bytes 4 to 19 of the record, in the order PCR, SQWC, RBOR, RBSR.
    std::uint32_t words[4];
    std::memcpy(words, record + 4, sizeof words);
    memory.writeIORegister(kDmaCtrl, ctrl);
    memory.writeIORegister(kDmaPcr, words[0]);
    memory.writeIORegister(kDmaSqwc, words[1]);
    memory.writeIORegister(kDmaRbor, words[2]);
    memory.writeIORegister(kDmaRbsr, words[3]);
    {
        std::lock_guard<std::mutex> lock(s_envMutex);
        std::memcpy(g_dmaCurrentEnv, record, sizeof g_dmaCurrentEnv);
    }
    setReturnSigned(ctx, 0);
}

void sceDmaGetEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // When the destination does not translate, nothing is copied, yet the address is still
    // returned.
    if (std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), 20)) {
        std::lock_guard<std::mutex> lock(s_envMutex);
        std::memcpy(record, g_dmaCurrentEnv, sizeof g_dmaCurrentEnv);
    }
    setReturn32(ctx, arg(ctx, 0));
}

void sceDmaPutStallAddr(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    std::uint32_t previous = 0;
    if (runtime) {
        previous = runtime->memory.readIORegister(kDmaStadr);
        // 0xFFFFFFFF is a query: the register is left alone and its value returned. Any other
        // argument replaces it, and the result is the value from before.
        if (arg(ctx, 0) != 0xFFFFFFFFu)
            runtime->memory.writeIORegister(kDmaStadr, arg(ctx, 0));
    }
    setReturn32(ctx, previous);
}

// The three chain variants share one path. sceDmaSendN differs in taking a size as its third
// argument.
void sceDmaSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { send(rdram, ctx, runtime, false); }
void sceDmaSendI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { send(rdram, ctx, runtime, false); }
void sceDmaSendM(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { send(rdram, ctx, runtime, false); }
void sceDmaSendN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { send(rdram, ctx, runtime, true); }
void sceDmaSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sync(rdram, ctx, runtime); }
void sceDmaSyncN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sync(rdram, ctx, runtime); }

} // namespace ps2_stubs
