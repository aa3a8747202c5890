// The IOP side of SIF RPC until its services are built: no RPC call is served by a host service.
#include "runtime/syscalls/ps2_iop.h"

bool ps2_iop::handleRPC(PS2Runtime* runtime, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t, std::uint32_t& resultAddr, bool& signalSema)
{
    resultAddr = 0;
    signalSema = false;
    if (!runtime || !m_rdram)
        return false;
    return false;
}
