// Guest frames from the input, each a 16-bit big-endian length and that many bytes (at most 32
// frames), sent into a socket adapter on the host's loopback interface. Before a frame goes in, every
// IPv4 destination becomes 127.0.0.1 (the header checksum made good again when it was good), and the
// TCP and UDP destination ports become those of the target's own echo servers there (a DHCP request
// keeps port 67 for the internal DHCP server), so no packet leaves the machine and no name is looked
// up. After every frame, and at the end until the adapter
// has nothing more, every frame the adapter gives back must parse: an ARP reply of the gateway, or an
// IPv4 packet whose header checksum verifies carrying an ICMP, UDP or TCP message whose own checksum
// verifies, all within the 2,048-byte frame buffer.
#include "fuzz_target.h"

#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/IP/ICMP/ICMP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"
#include "wexlo/emu/DEV9/sockets.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;

namespace {

constexpr IP_Address kLoopback{{127, 0, 0, 1}};

// A TCP echo server and a UDP echo server on 127.0.0.1, for the life of the process.
class EchoServers {
public:
    EchoServers()
    {
        tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        tcpPort = Bind(tcp);
        udpPort = Bind(udp);
        listen(tcp, 64);
        std::thread([this] { Serve(); }).detach();
    }
    u16 tcpPort = 0;
    u16 udpPort = 0;

private:
    int tcp = -1;
    int udp = -1;

    static u16 Bind(int fd)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        std::memcpy(&local.sin_addr, kLoopback.bytes, 4);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
            quorel::fuzz::broken("the echo servers cannot bind on 127.0.0.1");
        socklen_t size = sizeof(local);
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
        return ntohs(local.sin_port);
    }

    void Serve()
    {
        std::vector<int> clients;
        static u8 buffer[65536];
        for (;;) {
            std::vector<pollfd> entries = {{tcp, POLLIN, 0}, {udp, POLLIN, 0}};
            for (int client : clients)
                entries.push_back({client, POLLIN, 0});
            if (poll(entries.data(), entries.size(), 50) <= 0)
                continue;
            if (entries[0].revents & POLLIN) {
                const int client = accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client != -1)
                    clients.push_back(client);
            }
            if (entries[1].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t size = sizeof(from);
                const ssize_t got = recvfrom(udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
                if (got >= 0)
                    sendto(udp, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), size);
            }
            std::vector<int> open;
            for (size_t i = 2; i < entries.size(); i++) {
                const int client = entries[i].fd;
                bool done = false;
                if (entries[i].revents) {
                    const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
                    if (got > 0)
                        ::send(client, buffer, static_cast<size_t>(got), MSG_NOSIGNAL | MSG_DONTWAIT);
                    else
                        done = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                }
                if (done)
                    ::close(client);
                else
                    open.push_back(client);
            }
            clients.swap(open);
        }
    }
};

u16 Read16(const u8* at) { return static_cast<u16>((at[0] << 8) | at[1]); }

void Write16(u8* at, u16 value)
{
    at[0] = static_cast<u8>(value >> 8);
    at[1] = static_cast<u8>(value);
}

// Sends the guest's traffic to the echo servers on 127.0.0.1 instead of where it was going.
void MapToLoopback(NetPacket& packet, const EchoServers& echo)
{
    if (packet.size < 14 + 20 || Read16(packet.buffer + 12) != 0x0800)
        return;
    u8* ip = packet.buffer + 14;
    const int headerLength = (ip[0] & 0x0F) * 4;
    if (headerLength < 20 || 14 + headerLength > packet.size)
        return;
    const bool checksumGood = IP_Packet::InternetChecksum(ip, headerLength) == 0;
    std::memcpy(ip + 16, kLoopback.bytes, 4);
    if (checksumGood) {
        Write16(ip + 10, 0);
        Write16(ip + 10, IP_Packet::InternetChecksum(ip, headerLength));
    }
    u8* segment = ip + headerLength;
    if (14 + headerLength + 4 > packet.size)
        return;
    if (ip[9] == 6)
        Write16(segment + 2, echo.tcpPort);
    else if (ip[9] == 17 && Read16(segment + 2) != 67)
        Write16(segment + 2, echo.udpPort);
}

// A frame for the guest must hold together down to its transport message.
void CheckForGuest(NetPacket& packet)
{
    if (packet.size < 14 || packet.size > NetPacket::bufferSize)
        quorel::fuzz::broken("a frame for the guest of impossible size");
    EthernetFrame frame(&packet);
    if (!frame.IsValid())
        quorel::fuzz::broken("a frame for the guest does not parse");
    auto* bytes = static_cast<PayloadPtr*>(frame.GetPayload());
    if (frame.protocol == 0x0806) {
        ARP::ARP_Packet arp(bytes->data, bytes->length);
        if (!arp.IsValid() || arp.op != 2)
            quorel::fuzz::broken("an ARP frame for the guest is not a reply");
        return;
    }
    if (frame.protocol != 0x0800)
        quorel::fuzz::broken("a frame for the guest of another EtherType");
    IP_Packet ip(bytes->data, bytes->length);
    if (!ip.IsValid() || !ip.VerifyChecksum())
        quorel::fuzz::broken("an IPv4 packet for the guest does not parse or check");
    auto* segment = static_cast<IP_PayloadPtr*>(ip.GetPayload());
    std::unique_ptr<IP_Payload> message;
    switch (ip.protocol) {
    case 1: {
        auto icmp = std::make_unique<ICMP::ICMP_Packet>(segment->data, segment->length);
        if (!icmp->IsValid())
            quorel::fuzz::broken("an ICMP message for the guest does not parse");
        message = std::move(icmp);
        break;
    }
    case 6: {
        auto tcp = std::make_unique<TCP::TCP_Packet>(segment->data, segment->length);
        if (!tcp->IsValid())
            quorel::fuzz::broken("a TCP segment for the guest does not parse");
        message = std::move(tcp);
        break;
    }
    case 17: {
        auto udp = std::make_unique<UDP::UDP_Packet>(segment->data, segment->length);
        if (!udp->IsValid())
            quorel::fuzz::broken("a UDP datagram for the guest does not parse");
        message = std::move(udp);
        break;
    }
    default: quorel::fuzz::broken("an IPv4 packet for the guest of another protocol");
    }
    if (ip.protocol != 1 && !message->VerifyChecksum(ip.sourceIP, ip.destinationIP))
        quorel::fuzz::broken("a transport message for the guest does not check");
}

// Takes what the adapter has for the guest; at the end, waits a little for answers still on their way.
void Drain(SocketAdapter& adapter, int quietPolls)
{
    NetPacket packet;
    int quiet = 0;
    while (quiet < quietPolls) {
        if (adapter.recv(&packet)) {
            CheckForGuest(packet);
            quiet = 0;
        } else {
            quiet++;
            if (quietPolls > 1)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static EchoServers echo;
    EmuConfig.DEV9.EthDevice = "lo";
    EmuConfig.DEV9.EthLogDNS = false;
    EmuConfig.DEV9.EthLogDHCP = false;
    SocketAdapter adapter;
    if (!adapter.isInitialised())
        quorel::fuzz::broken("the socket adapter does not open on the loopback interface");

    size_t at = 0;
    for (int frames = 0; frames < 32 && at + 2 <= size; frames++) {
        const size_t length = Read16(data + at);
        at += 2;
        const size_t take = std::min({length, size - at, static_cast<size_t>(NetPacket::bufferSize)});
        NetPacket packet;
        std::memcpy(packet.buffer, data + at, take);
        packet.size = static_cast<int>(take);
        at += take;
        MapToLoopback(packet, echo);
        adapter.send(&packet);
        Drain(adapter, 3);
    }
    Drain(adapter, 25);
    return 0;
}
