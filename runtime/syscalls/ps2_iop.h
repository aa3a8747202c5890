// The IOP side of SIF RPC: the host services behind the game's IOP modules.
#pragma once

#include <cstdint>

class PS2Runtime;

class ps2_iop {
public:
    void setRdram(std::uint8_t* rdram) { m_rdram = rdram; }
    std::uint8_t* rdram() const { return m_rdram; }
    // Serves one RPC call of a guest client; true when a service handled it. `resultAddr` gets the
    // guest address of the answer (0 = none) and `signalSema` whether the caller's semaphore is to be
    // signalled; both are cleared first.
    bool handleRPC(PS2Runtime* runtime, std::uint32_t serverId, std::uint32_t rpcNumber, std::uint32_t sendAddr,
                   std::uint32_t sendSize, std::uint32_t recvAddr, std::uint32_t recvSize, std::uint32_t& resultAddr,
                   bool& signalSema);

private:
    std::uint8_t* m_rdram = nullptr;
};
