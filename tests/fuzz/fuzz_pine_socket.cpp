// The remote-control server's read loop over its real socket: the input is what one client sends,
// in up to four writes (the first byte chooses where the input is cut), to a server answering from
// one page of EE memory between guard bytes for a running machine. The client then closes its
// sending side and reads until the server closes. Every request in the bytes, read as the server
// must read them (a bad size field drops those 4 bytes alone, a request's end is the next one's
// start), gets one well-formed reply in order, and nothing else comes back; no write lands outside
// the page, and the server ends the client and serves the next one.
#include "fuzz_target.h"

#include "common/Console.h"
#include "wexlo/Host.h"
#include "wexlo/PINE.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/EE/vtlb.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr u32 kPage = 0x00100000;
constexpr u32 kPageSize = 0x1000;
constexpr u32 kGuard = 0x1000;
constexpr u8 kGuardByte = 0xA5;
constexpr int kWaitMs = 5000;

u32 Le32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

struct Server {
    std::vector<u8> ram = std::vector<u8>(kGuard + kPageSize + kGuard, kGuardByte);
    std::vector<std::intptr_t> map = std::vector<std::intptr_t>(vtlb_private::VTLB_VMAP_ITEMS);
    std::string path;

    Server()
    {
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
        for (u32 page = 0; page < vtlb_private::VTLB_VMAP_ITEMS; page++)
            map[page] = static_cast<std::intptr_t>(0x8000000000000000ull - (static_cast<u64>(page) << 12));
        map[kPage >> 12] = reinterpret_cast<std::intptr_t>(ram.data() + kGuard) - static_cast<std::intptr_t>(kPage);
        vtlb_private::vtlbdata.vmap = map.data();
        VMManager::Internal::StoreState(VMState::Running);
        VMManager::Internal::DiscIdentity game;
        game.serial = "SLUS-12345";
        game.crc = 0x12345678;
        game.title = "A Game";
        VMManager::Internal::SetDiscIdentityForTest(game);
        Host::Internal::SetCPUThreadExecutor([](std::function<void()>, bool) {});
        // A slot of this process's own, so that runs side by side do not share a socket.
        const int slot = 30000 + static_cast<int>(::getpid() % 30000);
        if (!PINEServer::Initialize(slot))
            quorel::fuzz::broken("pine socket: the server does not start");
        path = PINEServer::GetSocketPath(slot);
    }

    bool GuardsIntact() const
    {
        const auto is_guard = [](u8 b) { return b == kGuardByte; };
        return std::all_of(ram.begin(), ram.begin() + kGuard, is_guard)
               && std::all_of(ram.end() - kGuard, ram.end(), is_guard);
    }
};

// The replies the server owes for `bytes`: one per whole request, as its read loop must frame them.
size_t RequestsIn(const u8* bytes, size_t size)
{
    size_t at = 0, requests = 0;
    while (size - at >= 4) {
        const u32 length = Le32(bytes + at);
        if (length < 4 || length > PINEServer::MAX_IPC_SIZE) {
            at += 4;
            continue;
        }
        if (length > size - at)
            break;
        requests++;
        at += length;
    }
    return requests;
}

int Connect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        quorel::fuzz::broken("pine socket: cannot connect", std::strerror(errno));
    return fd;
}

// Everything the server sends until it closes the connection.
std::vector<u8> ReadToEnd(int fd)
{
    std::vector<u8> in;
    u8 chunk[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            quorel::fuzz::broken("pine socket: the server neither answered nor closed the connection");
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return in;
        in.insert(in.end(), chunk, chunk + n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Server server;
    if (size == 0 || size > 65536)
        return 0;
    const u8 cuts = data[0];
    const u8* bytes = data + 1;
    const size_t length = size - 1;

    const int fd = Connect(server.path);
    // Up to four writes, cut where the first byte says, so that requests arrive split and joined.
    size_t sent = 0;
    for (int part = 0; part < 4 && sent < length; part++) {
        const size_t piece = part == 3
                                 ? length - sent
                                 : std::min(length - sent, static_cast<size_t>(((cuts >> (2 * part)) & 3) * 7 + 1));
        if (::send(fd, bytes + sent, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece))
            quorel::fuzz::broken("pine socket: a write to the server failed");
        sent += piece;
    }
    if (sent < length && ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL) != static_cast<ssize_t>(length - sent))
        quorel::fuzz::broken("pine socket: a write to the server failed");
    ::shutdown(fd, SHUT_WR);
    const std::vector<u8> replies = ReadToEnd(fd);
    ::close(fd);

    size_t at = 0, count = 0;
    while (at < replies.size()) {
        if (replies.size() - at < 5)
            quorel::fuzz::broken("pine socket: a reply cut short");
        const u32 reply_size = Le32(replies.data() + at);
        const u8 status = replies[at + 4];
        if (reply_size < 5 || reply_size >= PINEServer::MAX_IPC_RETURN_SIZE || reply_size > replies.size() - at)
            quorel::fuzz::broken("pine socket: a reply whose size field is not its size");
        if (status != 0 && (status != 0xFF || reply_size != 5))
            quorel::fuzz::broken("pine socket: a reply neither a success nor the 5-byte failure");
        at += reply_size;
        count++;
    }
    if (count != RequestsIn(bytes, length))
        quorel::fuzz::broken("pine socket: not one reply per request in the bytes sent");
    if (!server.GuardsIntact())
        quorel::fuzz::broken("pine socket: a write landed outside the EE page");
    return 0;
}
