// The SDK's DMA library on the host: it programs the DMA controller's registers and lets guest
// memory run the transfer at once, so a send is complete when its routine returns.
#include "runtime/stubs/ps2_gs_sdk.h"
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_runtime.h"

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

using namespace ps2_libc;

namespace {

constexpr std::array<std::uint32_t, 10> kDmaChannelBases = {0x10008000, 0x10009000, 0x1000A000, 0x1000B000,
                                                            0x1000B400, 0x1000C000, 0x1000C400, 0x1000C800,
                                                            0x1000D000, 0x1000D400};
constexpr std::uint8_t kStsTable[10] = {0, 0, 0, 3, 0, 1, 0, 0, 2, 0};
constexpr std::uint8_t kStdTable[10] = {0, 1, 2, 0, 0, 0, 3, 0, 0, 0};
constexpr std::uint8_t kMfdTable[10] = {0, 2, 3, 0, 0, 0, 0, 0, 0, 0};

constexpr std::uint32_t kDCtrl = 0x1000E000, kDPcr = 0x1000E020, kDSqwc = 0x1000E030, kDRbsr = 0x1000E040,
                        kDRbor = 0x1000E050, kDStadr = 0x1000E060;

std::mutex s_envMutex;
std::uint8_t g_dmaCurrentEnv[20] = {};

std::mutex s_pendingMutex;
std::unordered_map<std::uint32_t, std::uint32_t> s_pendingSends;

bool isChannelBase(std::uint32_t value)
{
    for (std::uint32_t base : kDmaChannelBases)
        if (base == value)
            return true;
    return false;
}

std::uint32_t resolveDmaChannelBase(std::uint8_t* rdram, std::uint32_t value)
{
    if (isChannelBase(value))
        return value;
    if (value <= 9)
        return kDmaChannelBases[value];
    if (isChannelBase(value & 0xFFFFFF00u))
        return value & 0xFFFFFF00u;
    if (!rdram)
        return 0;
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
        qwc = size < 0x10000 ? size : std::min<std::uint32_t>(static_cast<std::uint32_t>((static_cast<std::uint64_t>(size) + 15) >> 4), 0xFFFF);
        madr = address;
        chcr = 0x181;
    } else {
        chcr = channel == kDmaChannelBases[0] || channel == kDmaChannelBases[1] ? 0x1C5 : 0x185;
    }
    PS2Memory& memory = runtime->memory;
    memory.writeIORegister(channel + 0x20, qwc);
    memory.writeIORegister(channel + 0x10, madr);
    memory.writeIORegister(channel + 0x30, address);
    memory.writeIORegister(channel, chcr);
    memory.processPendingTransfers();
    {
        std::lock_guard<std::mutex> lock(s_pendingMutex);
        s_pendingSends[channel] = 1;
    }
    setReturnSigned(ctx, 0);
}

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
    setReturnSigned(ctx, mode == 0 ? 0 : (found || (chcr & 0x100u) != 0 ? 1 : 0));
}

} // namespace

std::uint32_t ps2_gs_sdk::dmaTransferAddress(std::uint32_t address)
{
    if ((address & 0x80000000u) != 0 && (address & 0x7FFFC000u) == 0x70000000u)
        return address & 0x7FFFFFFFu;
    return address & 0x1FFFFFFFu;
}

namespace ps2_stubs {

void DmaAddr(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, arg(ctx, 0)); }

void sceDmaGetChan(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    setReturn32(ctx, resolveDmaChannelBase(rdram, arg(ctx, 0)));
}

void sceDmaReset(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    if (runtime) {
        for (const std::uint32_t reg : {kDCtrl, kDPcr, kDSqwc, kDRbor, kDRbsr, kDStadr})
            runtime->memory.writeIORegister(reg, 0);
        runtime->memory.writeIORegister(kDCtrl, 1);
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
    const int refusal = source > 9 ? -1 : drain > 9 ? -2 : mfd > 9 ? -3 : cycle > 6 ? -4 : 0;
    if (refusal != 0) {
        setReturnSigned(ctx, refusal);
        return;
    }
    PS2Memory& memory = runtime->memory;
    std::uint32_t ctrl = memory.readIORegister(kDCtrl) & ~0xFCu;
    ctrl |= static_cast<std::uint32_t>(kStsTable[source]) << 4 | static_cast<std::uint32_t>(kStdTable[drain]) << 6
            | static_cast<std::uint32_t>(kMfdTable[mfd]) << 2;
    if (cycle != 0)
        ctrl = (ctrl & ~0x300u) | ((static_cast<std::uint32_t>(cycle) << 8) - 0xFEu);
    else
        ctrl &= ~2u;
    std::uint32_t words[4];
    std::memcpy(words, record + 4, sizeof words);
    memory.writeIORegister(kDCtrl, ctrl);
    memory.writeIORegister(kDPcr, words[0]);
    memory.writeIORegister(kDSqwc, words[1]);
    memory.writeIORegister(kDRbor, words[2]);
    memory.writeIORegister(kDRbsr, words[3]);
    {
        std::lock_guard<std::mutex> lock(s_envMutex);
        std::memcpy(g_dmaCurrentEnv, record, sizeof g_dmaCurrentEnv);
    }
    setReturnSigned(ctx, 0);
}

void sceDmaGetEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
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
        previous = runtime->memory.readIORegister(kDStadr);
        if (arg(ctx, 0) != 0xFFFFFFFFu)
            runtime->memory.writeIORegister(kDStadr, arg(ctx, 0));
    }
    setReturn32(ctx, previous);
}

void sceDmaSend(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { send(rdram, ctx, runtime, false); }
void sceDmaSendI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { send(rdram, ctx, runtime, false); }
void sceDmaSendM(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { send(rdram, ctx, runtime, false); }
void sceDmaSendN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { send(rdram, ctx, runtime, true); }
void sceDmaSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sync(rdram, ctx, runtime); }
void sceDmaSyncN(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sync(rdram, ctx, runtime); }

} // namespace ps2_stubs
