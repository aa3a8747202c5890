// One remote-control request: the first byte picks the machine's state (running, paused or shut
// down), the rest is the request's commands, answered from one page of EE memory between guard bytes
// (the rest of the page map unmapped) for a game the target sets. The reply is the failure reply of
// exactly 5 bytes or a success whose size field is its size, below the reply limit; nothing is read
// or written outside the request, the reply buffer and the page; state requests are only posted.
#include "fuzz_target.h"

#include "common/Console.h"
#include "wexlo/Host.h"
#include "wexlo/PINE.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/EE/vtlb.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr u32 kPage = 0x00100000;
constexpr u32 kPageSize = 0x1000;
constexpr u32 kGuard = 0x1000;
constexpr u8 kGuardByte = 0xA5;

struct Machine {
    std::vector<u8> ram = std::vector<u8>(kGuard + kPageSize + kGuard, kGuardByte);
    std::vector<std::intptr_t> map = std::vector<std::intptr_t>(vtlb_private::VTLB_VMAP_ITEMS);
    std::vector<u8> reply = std::vector<u8>(PINEServer::MAX_IPC_RETURN_SIZE);
    size_t posted = 0;

    Machine()
    {
        for (u32 page = 0; page < vtlb_private::VTLB_VMAP_ITEMS; page++)
            map[page] = static_cast<std::intptr_t>(0x8000000000000000ull - (static_cast<u64>(page) << 12));
        map[kPage >> 12] = reinterpret_cast<std::intptr_t>(ram.data() + kGuard) - static_cast<std::intptr_t>(kPage);
        vtlb_private::vtlbdata.vmap = map.data();
        VMManager::Internal::DiscIdentity game;
        game.serial = "SLUS-12345";
        game.crc = 0x12345678;
        game.version = "1.00";
        game.title = "A Game";
        VMManager::Internal::SetDiscIdentityForTest(game);
        Host::Internal::SetCPUThreadExecutor([this](std::function<void()>, bool) { posted++; });
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
    }

    bool GuardsIntact() const
    {
        const auto is_guard = [](u8 b) { return b == kGuardByte; };
        return std::all_of(ram.begin(), ram.begin() + kGuard, is_guard)
               && std::all_of(ram.end() - kGuard, ram.end(), is_guard);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Machine machine;
    if (size == 0 || size > PINEServer::MAX_IPC_SIZE)
        return 0;

    static constexpr VMState kStates[] = {VMState::Running, VMState::Paused, VMState::Shutdown};
    VMManager::Internal::StoreState(kStates[data[0] % 3]);
    machine.posted = 0;

    // The payload in a block of its own size, so that a read past it is caught.
    const std::vector<u8> payload(data + 1, data + size);
    const u32 reply_size =
        PINEServer::ParseCommand(payload.data(), static_cast<u32>(payload.size()), machine.reply.data());

    u32 size_field;
    std::memcpy(&size_field, machine.reply.data(), 4);
    if (size_field != reply_size || reply_size < 5 || reply_size >= PINEServer::MAX_IPC_RETURN_SIZE)
        quorel::fuzz::broken("pine request: a reply size out of range or not in its size field");
    const u8 status = machine.reply[4];
    if (status != 0 && status != 0xFF)
        quorel::fuzz::broken("pine request: a status that is neither success nor failure");
    if (status == 0xFF && reply_size != 5)
        quorel::fuzz::broken("pine request: a failure reply that is not 5 bytes");
    if (machine.posted > payload.size() / 2)
        quorel::fuzz::broken("pine request: more state requests posted than the request holds");
    if (!machine.GuardsIntact())
        quorel::fuzz::broken("pine request: a write landed outside the EE page");
    return 0;
}
