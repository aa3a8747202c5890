// The IOP side of the DBC manager module's RPC server: a stub that answers every call.
#pragma once

#include <cstdint>

namespace ps2_iop_dbcman {

inline constexpr std::uint32_t kServerId = 0x80001300;

// True exactly for the module's server id; the answer lies at the receive address.
bool handleDbcManRpc(std::uint8_t* rdram, std::uint32_t sid, std::uint32_t fno, std::uint32_t send, std::uint32_t ssize,
                     std::uint32_t receive, std::uint32_t rsize, std::uint32_t& resultAddr);

} // namespace ps2_iop_dbcman
