// The IOP side of SIF RPC: the host's replacement for the IOP modules that answer RPCs without a server
// of their own. The sound-driver service first, then the DBC manager stub, then the one-shot sound
// server, which plays short sounds through the audio back end.
#include "runtime/syscalls/ps2_iop.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/syscalls/ps2_iop_dbcman.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include "runtime/ps2_runtime.h"
#include "sound/ps2_audio_backend.h"
#include "runtime/stubs/ps2_stubs.h"

namespace {

constexpr std::uint32_t kOneShotServer = 0x80000701;

bool validSample(std::uint32_t address) { return address >= 0x1000 && address <= ps2_map::kRdramMask; }

} // namespace

bool ps2_iop::handleRPC(PS2Runtime* runtime, std::uint32_t serverId, std::uint32_t rpcNumber, std::uint32_t sendAddr,
                        std::uint32_t sendSize, std::uint32_t recvAddr, std::uint32_t recvSize,
                        std::uint32_t& resultAddr, bool& signalSema)
{
    resultAddr = 0;
    signalSema = false;
    if (!runtime || !m_rdram)
        return false;
    if (ps2_syscalls::handleSoundDriverRpcService(m_rdram, runtime, serverId, rpcNumber, sendAddr, sendSize, recvAddr,
                                                  recvSize, resultAddr, signalSema))
        return true;
    if (ps2_iop_dbcman::handleDbcManRpc(m_rdram, serverId, rpcNumber, sendAddr, sendSize, recvAddr, recvSize,
                                        resultAddr))
        return true;
    if (serverId != kOneShotServer)
        return false;

    const bool plays = (rpcNumber == 0x8010 || ((rpcNumber >> 8) & 0xFF) == 0x81) && sendSize >= 20 && sendAddr != 0;
    if (plays) {
        // The request's words, each read at its own guest address (0 where it does not fit).
        const auto word = [&](std::uint32_t offset) -> std::uint32_t {
            const std::uint8_t* p = getMemRange(m_rdram, sendAddr + offset, 4);
            return p ? static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)
                                                  | (static_cast<std::uint32_t>(p[3]) << 24))
                     : 0;
        };
        std::uint32_t voice = 0xFFFFFFFFu;
        if (word(4) < 24)
            voice = word(4);
        else if (word(0) < 24)
            voice = word(0);
        std::uint32_t sample = 0;
        bool found = false;
        for (const std::uint32_t offset : {12u, 16u, 20u, 24u}) {
            if (offset + 4 > sendSize)
                break;
            if (validSample(word(offset))) {
                sample = word(offset);
                found = true;
                break;
            }
        }
        if (!found)
            sample = runtime->audio.lastAddress();
        const std::uint16_t divisor = static_cast<std::uint16_t>(word(8) & 0xFFFF);
        const float rate = divisor == 0 ? 1.0f : 4096.0f / static_cast<float>(divisor);
        runtime->audio.play(sample, rate, 1.0f, voice);
    }
    resultAddr = recvAddr;
    return true;
}
