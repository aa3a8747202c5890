// The DBC manager module's RPC server on the host: its one known query answers four words of 800, any
// other call is acknowledged and logged.
#include "runtime/syscalls/ps2_iop_dbcman.h"

#include "runtime/stubs/ps2_stubs.h"

#include <atomic>
#include <cstdio>

namespace ps2_iop_dbcman {

namespace {
std::atomic<std::uint32_t> s_logLines{0};
}

bool handleDbcManRpc(std::uint8_t* rdram, std::uint32_t sid, std::uint32_t fno, std::uint32_t send, std::uint32_t ssize,
                     std::uint32_t receive, std::uint32_t rsize, std::uint32_t& resultAddr)
{
    if (sid != kServerId)
        return false;
    resultAddr = receive;
    if (receive == 0 || rsize == 0)
        return true;
    if (fno == 0x80001363) {
        // The answer is cut at the end of the receive buffer, a partial last word included: the bytes
        // after it belong to the caller.
        if (rdram) {
            const std::uint32_t length = rsize < 16 ? rsize : 16;
            for (std::uint32_t k = 0; 4 * k < length; ++k) {
                const std::uint32_t part = length - 4 * k < 4 ? length - 4 * k : 4;
                if (std::uint8_t* p = getMemRange(rdram, receive + 4 * k, part)) {
                    const std::uint32_t value = 800;
                    for (std::uint32_t b = 0; b < part; ++b)
                        p[b] = static_cast<std::uint8_t>(value >> (8 * b));
                }
            }
        }
        return true;
    }
    if (s_logLines.fetch_add(1) < 32)
        std::fprintf(stderr, "[DBCMAN:stub] sid=0x%x rpc=0x%x send=0x%x sendSize=0x%x recv=0x%x recvSize=0x%x\n", sid,
                     fno, send, ssize, receive, rsize);
    return true;
}

} // namespace ps2_iop_dbcman
