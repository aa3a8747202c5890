// The IOP side of SIF RPC: the host services behind the game's IOP modules.
#pragma once

#include <cstdint>

class ps2_iop {
public:
    void setRdram(std::uint8_t* rdram) { m_rdram = rdram; }
    std::uint8_t* rdram() const { return m_rdram; }
    // Serves one RPC call of a guest client; true when a service handled it.
    bool handleRPC(std::uint32_t serverId, std::uint32_t rpcNumber, std::uint32_t sendAddr, std::uint32_t sendSize,
                   std::uint32_t recvAddr, std::uint32_t recvSize);

private:
    std::uint8_t* m_rdram = nullptr;
};
