// An Ethernet frame from the input, parsed down to ARP, or through IPv4 to ICMP, UDP or TCP (another
// protocol stays raw), rebuilt from the parsed objects and written into a frame of its own. Every
// layer reads from a heap copy of exactly its bytes, so the sanitizers see any read past them. What is
// written parses back to the same objects with valid checksums, and writing that again gives the same
// bytes. As a received frame it is then trimmed by the capture adapter (never grown, never cut into
// its header or below its payload's own length) and checked for the guest (accepted only when it is
// addressed to the guest or broadcast and does not come from the guest). A UDP datagram to or from the
// DHCP ports is read as a DHCP message, whose clone writes what it writes, and one to port 67 is
// answered by the internal DHCP server: the reply, wrapped as the adapter wraps it, fits the frame
// buffer and parses back as a closed reply of the size announced. A datagram to or from port 53 is
// read as a DNS message (refused, never read past, when its names, records or pointers do not hold
// together) that writes exactly its length, as does its clone, and parses back to the same bytes; one
// to port 53 goes through the internal DNS server, whose look-up answers from a fixed table, and any
// response comes from port 53 to the sender's port, fits 512 bytes and parses back as a response.
#include "fuzz_target.h"

#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/InternalServers/DHCP_Logger.h"
#include "wexlo/emu/DEV9/InternalServers/DHCP_Server.h"
#include "wexlo/emu/DEV9/InternalServers/DNS_Logger.h"
#include "wexlo/emu/DEV9/InternalServers/DNS_Server.h"
#include "wexlo/emu/DEV9/pcap_io.h"

#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_PacketEditor.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/IP/ICMP/ICMP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DNS/DNS_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <thread>
#include <memory>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Exactly `count` bytes on the heap.
struct Exact {
    std::unique_ptr<u8[]> bytes;
    int count;
    Exact(const u8* from, int n) : bytes(new u8[n > 0 ? n : 1]), count(n)
    {
        if (n > 0)
            std::memcpy(bytes.get(), from, static_cast<size_t>(n));
    }
};

template <typename T>
Bytes WriteOf(T& object)
{
    Bytes out(static_cast<size_t>(object.GetLength()) + 16, 0xEE);
    int offset = 0;
    const int length = object.GetLength();
    if (!object.WriteBytes(out.data(), &offset, length))
        quorel::fuzz::broken("an object did not write into exactly its length");
    if (offset > length)
        quorel::fuzz::broken("an object moved the offset past its length");
    for (size_t i = static_cast<size_t>(length); i < out.size(); ++i)
        if (out[i] != 0xEE)
            quorel::fuzz::broken("an object wrote past its length");
    out.resize(static_cast<size_t>(length));
    return out;
}

void Put(Bytes& to, const void* data, size_t count)
{
    const auto* bytes = static_cast<const u8*>(data);
    to.insert(to.end(), bytes, bytes + count);
}

template <typename Value>
void PutValue(Bytes& to, Value value)
{
    Put(to, &value, sizeof(value));
}

void PutOptions(Bytes& to, const std::vector<BaseOption*>& options)
{
    for (const BaseOption* option : options) {
        Bytes out(option->GetLength());
        int offset = 0;
        if (!option->WriteBytes(out.data(), &offset, option->GetLength()) || offset != option->GetLength())
            quorel::fuzz::broken("an option did not write its length");
        Put(to, out.data(), out.size());
    }
}

// The parsed transport segment; null when the IP payload is not one the model reads.
struct Parsed {
    std::unique_ptr<IP_Packet> ip;
    std::unique_ptr<Exact> ipBytes;
    std::unique_ptr<Exact> segmentBytes;
    std::unique_ptr<IP_Payload> segment;
    bool valid = false;
};

Parsed ParseIp(const u8* data, int count)
{
    Parsed parsed;
    parsed.ipBytes = std::make_unique<Exact>(data, count);
    parsed.ip = std::make_unique<IP_Packet>(parsed.ipBytes->bytes.get(), count);
    if (!parsed.ip->IsValid())
        return parsed;
    auto* raw = static_cast<IP_PayloadPtr*>(parsed.ip->GetPayload());
    parsed.segmentBytes = std::make_unique<Exact>(raw->data, raw->length);
    const u8* bytes = parsed.segmentBytes->bytes.get();
    const int length = parsed.segmentBytes->count;
    switch (parsed.ip->protocol) {
    case 1: {
        auto* icmp = new ICMP::ICMP_Packet(bytes, length);
        parsed.segment.reset(icmp);
        parsed.valid = icmp->IsValid();
        break;
    }
    case 6: {
        auto* tcp = new TCP::TCP_Packet(bytes, length);
        parsed.segment.reset(tcp);
        parsed.valid = tcp->IsValid();
        break;
    }
    case 17: {
        auto* udp = new UDP::UDP_Packet(bytes, length);
        parsed.segment.reset(udp);
        parsed.valid = udp->IsValid();
        break;
    }
    default:
        parsed.segment.reset(new IP_PayloadPtr(bytes, length, parsed.ip->protocol));
        parsed.valid = true;
        break;
    }
    return parsed;
}

// What the writer keeps of the parsed objects: every field but the lengths, data offset bits and
// checksums it recomputes.
Bytes Describe(Parsed& parsed)
{
    Bytes d;
    IP_Packet& ip = *parsed.ip;
    PutValue(d, ip.typeOfService);
    PutValue(d, ip.identification);
    PutValue(d, ip.fragmentByte1);
    PutValue(d, ip.fragmentByte2);
    PutValue(d, ip.timeToLive);
    PutValue(d, ip.protocol);
    PutValue(d, ip.sourceIP.integer);
    PutValue(d, ip.destinationIP.integer);
    PutOptions(d, std::vector<BaseOption*>(ip.options.begin(), ip.options.end()));
    d.push_back(0xA5);

    Payload* body = nullptr;
    switch (ip.protocol) {
    case 1: {
        auto& icmp = static_cast<ICMP::ICMP_Packet&>(*parsed.segment);
        PutValue(d, icmp.type);
        PutValue(d, icmp.code);
        Put(d, icmp.headerData, 4);
        body = icmp.GetPayload();
        break;
    }
    case 6: {
        auto& tcp = static_cast<TCP::TCP_Packet&>(*parsed.segment);
        PutValue(d, tcp.sourcePort);
        PutValue(d, tcp.destinationPort);
        PutValue(d, tcp.sequenceNumber);
        PutValue(d, tcp.acknowledgementNumber);
        PutValue(d, static_cast<u8>(tcp.dataOffsetByte & 1));
        PutValue(d, tcp.flags);
        PutValue(d, tcp.windowSize);
        PutValue(d, tcp.urgentPointer);
        PutOptions(d, tcp.options);
        d.push_back(0x5A);
        body = tcp.GetPayload();
        break;
    }
    case 17: {
        auto& udp = static_cast<UDP::UDP_Packet&>(*parsed.segment);
        PutValue(d, udp.sourcePort);
        PutValue(d, udp.destinationPort);
        body = udp.GetPayload();
        break;
    }
    default: {
        Bytes raw = WriteOf(*parsed.segment);
        Put(d, raw.data(), raw.size());
        return d;
    }
    }
    Bytes rest = WriteOf(*body);
    Put(d, rest.data(), rest.size());
    return d;
}

// A new frame around a clone of the parsed segment, with the parsed header fields.
bool Rebuild(const EthernetFrame& frame, Parsed& parsed, NetPacket* out)
{
    auto* ip = new IP_Packet(parsed.segment->Clone());
    const IP_Packet& from = *parsed.ip;
    ip->typeOfService = from.typeOfService;
    ip->identification = from.identification;
    ip->fragmentByte1 = from.fragmentByte1;
    ip->fragmentByte2 = from.fragmentByte2;
    ip->timeToLive = from.timeToLive;
    ip->sourceIP = from.sourceIP;
    ip->destinationIP = from.destinationIP;
    for (const IPOption* option : from.options)
        ip->options.push_back(static_cast<IPOption*>(option->Clone()));
    if (ip->protocol != from.protocol)
        quorel::fuzz::broken("a rebuilt packet changed its protocol");

    EthernetFrame rebuilt(ip);
    rebuilt.destinationMAC = frame.destinationMAC;
    rebuilt.sourceMAC = frame.sourceMAC;
    rebuilt.protocol = frame.protocol;
    return rebuilt.WritePacket(out);
}

void CheckDhcpMessage(const u8* data, int count)
{
    Exact bytes(data, count);
    UDP::DHCP::DHCP_Packet message(bytes.bytes.get(), count);
    if (!message.IsValid())
        return;
    if (message.options.empty())
        quorel::fuzz::broken("a parsed DHCP message has no closing option");
    const u8 last = message.options.back()->GetCode();
    if (last != 255 && last != 0)
        quorel::fuzz::broken("a parsed DHCP message ends with neither END nor NOP");
    const Bytes written = WriteOf(message);
    std::unique_ptr<UDP::DHCP::DHCP_Packet> clone(message.Clone());
    if (WriteOf(*clone) != written)
        quorel::fuzz::broken("a DHCP clone writes other bytes");
}

void CheckDnsMessage(const u8* data, int count)
{
    Exact bytes(data, count);
    UDP::DNS::DNS_Packet message(bytes.bytes.get(), count);
    if (!message.IsValid())
        return;
    const Bytes written = WriteOf(message);
    std::unique_ptr<UDP::DNS::DNS_Packet> clone(message.Clone());
    if (WriteOf(*clone) != written)
        quorel::fuzz::broken("a DNS clone writes other bytes");
    // Written names are uncompressed and every name read is at most 255 bytes, so the written message
    // always parses back, and to itself.
    Exact again(written.data(), static_cast<int>(written.size()));
    UDP::DNS::DNS_Packet reread(again.bytes.get(), again.count);
    if (!reread.IsValid())
        quorel::fuzz::broken("a written DNS message is refused");
    if (WriteOf(reread) != written)
        quorel::fuzz::broken("a written DNS message reads back to other bytes");
}

// The guest's datagram through the internal DNS server. Look-ups never leave the process: two names
// have addresses (one of them 127.0.0.1), "fail.test" fails oddly, every other name is unknown.
void CheckDnsServer(UDP::UDP_Packet& request)
{
    static InternalServers::DNS_Server server(nullptr,
                                              [](const std::string& name) -> InternalServers::DNS_Server::LookupResult {
                                                  if (name == "example.com")
                                                      return {IP_Address{{192, 0, 2, 7}}, 0};
                                                  if (name == "local.test")
                                                      return {IP_Address{{127, 0, 0, 1}}, 0};
                                                  if (name == "fail.test")
                                                      return {std::nullopt, EAI_FAIL};
                                                  return {std::nullopt, EAI_NONAME};
                                              });
    static InternalServers::DNS_Logger logger;
    static const bool ready = [] {
        WexloConfig::DEV9Options::HostEntry entry;
        entry.Url = "Hosts.Test";
        entry.Address[0] = 10;
        entry.Address[3] = 5;
        entry.Enabled = true;
        EmuConfig.DEV9.EthHosts = {entry};
        server.Init(nullptr);
        return true;
    }();
    (void)ready;
    logger.InspectSend(&request);
    if (!server.Send(&request))
        quorel::fuzz::broken("the DNS server let a datagram through");
    std::unique_ptr<UDP::UDP_Packet> reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.OutstandingQueries() != 0 && !reply) {
        reply.reset(server.Recv());
        if (!reply && std::chrono::steady_clock::now() > deadline)
            quorel::fuzz::broken("a DNS query was never finished");
        if (!reply)
            std::this_thread::yield();
    }
    if (server.OutstandingQueries() != 0 || server.Recv())
        quorel::fuzz::broken("one query was answered twice");
    if (!reply)
        return;
    if (reply->sourcePort != 53 || reply->destinationPort != request.sourcePort)
        quorel::fuzz::broken("a DNS response has the wrong ports");
    logger.InspectRecv(reply.get());
    const Bytes body = WriteOf(*reply->GetPayload());
    if (body.size() > 512)
        quorel::fuzz::broken("a DNS response is over 512 bytes");
    Exact exact(body.data(), static_cast<int>(body.size()));
    UDP::DNS::DNS_Packet answer(exact.bytes.get(), exact.count);
    if (!answer.IsValid() || answer.GetQR() != 1 || answer.questions.empty())
        quorel::fuzz::broken("a DNS response does not parse back as a response");
    for (const auto& record : answer.answers)
        if (record.type != 1 || record.dnsClass != 1 || record.ttl != 10800 || record.data.size() != 4)
            quorel::fuzz::broken("a DNS answer is not an A record");
}

// The guest's datagram through the internal DHCP server; the reply as the adapter base wraps it.
void CheckDhcpServer(UDP::UDP_Packet& request)
{
    static InternalServers::DHCP_Server server(nullptr);
    static InternalServers::DHCP_Logger logger;
    static const bool ready = [] {
        EmuConfig.DEV9.ModeDNS1 = WexloConfig::DEV9Options::DnsMode::Internal;
        EmuConfig.DEV9.ModeDNS2 = WexloConfig::DEV9Options::DnsMode::Manual;
        EmuConfig.DEV9.AutoGateway = false;
        server.Init(nullptr);
        return true;
    }();
    (void)ready;
    logger.InspectSend(&request);
    if (!server.Send(&request))
        quorel::fuzz::broken("the DHCP server let a datagram through");
    std::unique_ptr<UDP::UDP_Packet> reply(server.Recv());
    if (server.Recv())
        quorel::fuzz::broken("one request was answered twice");
    if (!reply)
        return;
    if (reply->sourcePort != 67 || reply->destinationPort != 68)
        quorel::fuzz::broken("a DHCP reply has the wrong ports");

    auto* ip = new IP_Packet(reply.release());
    ip->sourceIP = IP_Address{{192, 0, 2, 1}};
    ip->destinationIP = IP_Address{{255, 255, 255, 255}};
    EthernetFrame frame(ip);
    frame.protocol = static_cast<u16>(EtherType::IPv4);
    auto packet = std::make_unique<NetPacket>();
    if (!frame.WritePacket(packet.get()))
        quorel::fuzz::broken("a DHCP reply does not fit the frame buffer");
    const int ipLength = packet->size - 14;
    if (ipLength < 269 || ipLength > 2034)
        quorel::fuzz::broken("a DHCP reply is outside the sizes a client may announce");

    Parsed parsed = ParseIp(packet->buffer + 14, ipLength);
    if (!parsed.valid || parsed.ip->protocol != 17)
        quorel::fuzz::broken("a written DHCP reply is refused");
    auto* payload = static_cast<PayloadPtr*>(static_cast<UDP::UDP_Packet&>(*parsed.segment).GetPayload());
    Exact body(payload->data, payload->length);
    UDP::DHCP::DHCP_Packet answer(body.bytes.get(), body.count);
    if (!answer.IsValid() || answer.op != 2 || answer.options.empty() || answer.options.back()->GetCode() != 255)
        quorel::fuzz::broken("a DHCP reply does not parse back as a closed reply");
    if (body.count != ipLength - 28)
        quorel::fuzz::broken("a DHCP reply does not occupy its announced size");
}

void CheckIp(const EthernetFrame& frame, const u8* body, int count)
{
    Parsed first = ParseIp(body, count);
    if (!first.valid)
        return;
    const Bytes described = Describe(first);

    auto written = std::make_unique<NetPacket>();
    if (!Rebuild(frame, first, written.get()))
        quorel::fuzz::broken("a parsed packet did not fit its frame again");

    EthernetFrame again(written.get());
    if (!again.IsValid() || again.protocol != frame.protocol || !(again.sourceMAC == frame.sourceMAC)
        || !(again.destinationMAC == frame.destinationMAC))
        quorel::fuzz::broken("the written frame header differs");
    auto* againBody = static_cast<PayloadPtr*>(again.GetPayload());
    Parsed second = ParseIp(againBody->data, againBody->length);
    if (!second.valid)
        quorel::fuzz::broken("a written packet is refused");
    if (!second.ip->VerifyChecksum())
        quorel::fuzz::broken("a written header checksum does not verify");
    if (second.ip->protocol == 1 || second.ip->protocol == 6 || second.ip->protocol == 17)
        if (!second.segment->VerifyChecksum(second.ip->sourceIP, second.ip->destinationIP))
            quorel::fuzz::broken("a written segment checksum does not verify");
    if (Describe(second) != described)
        quorel::fuzz::broken("a written packet parses to other objects");

    if (first.ip->protocol == 17) {
        auto& udp = static_cast<UDP::UDP_Packet&>(*first.segment);
        const auto* body = static_cast<PayloadPtr*>(udp.GetPayload());
        const bool dhcpPorts =
            udp.sourcePort == 67 || udp.sourcePort == 68 || udp.destinationPort == 67 || udp.destinationPort == 68;
        if (dhcpPorts)
            CheckDhcpMessage(body->data, body->length);
        if (udp.destinationPort == 67)
            CheckDhcpServer(udp);
        if (udp.sourcePort == 53 || udp.destinationPort == 53)
            CheckDnsMessage(body->data, body->length);
        if (udp.destinationPort == 53)
            CheckDnsServer(udp);
    }

    auto rewritten = std::make_unique<NetPacket>();
    if (!Rebuild(again, second, rewritten.get()) || rewritten->size != written->size
        || std::memcmp(rewritten->buffer, written->buffer, static_cast<size_t>(written->size)) != 0)
        quorel::fuzz::broken("writing a written packet again changes it");
}

void CheckArp(const u8* body, int count)
{
    Exact bytes(body, count);
    ARP::ARP_Packet arp(bytes.bytes.get(), count);
    PayloadPtrEditor view(bytes.bytes.get(), count);
    ARP::ARP_PacketEditor editor(&view);
    if (arp.IsValid() != editor.IsValid())
        quorel::fuzz::broken("the ARP parser and editor disagree");
    if (!arp.IsValid())
        return;
    const Bytes written = WriteOf(arp);
    if (written.size() > static_cast<size_t>(count)
        || std::memcmp(written.data(), bytes.bytes.get(), written.size()) != 0)
        quorel::fuzz::broken("an ARP message does not write back as it came");
    std::unique_ptr<ARP::ARP_Packet> clone(arp.Clone());
    if (WriteOf(*clone) != written)
        quorel::fuzz::broken("an ARP clone writes other bytes");
    const u8* end = bytes.bytes.get() + editor.GetLength();
    if (editor.TargetProtocolAddress() + arp.protocolAddressLength != end)
        quorel::fuzz::broken("the ARP editor's last address does not end the message");
}

} // namespace

// The capture adapter's checks of a received frame. The adapter is not started (the network is off),
// so its guest MAC is the default one and its host MAC zero.
static void CheckReceived(const u8* data, int count)
{
    static PCAPAdapter adapter;
    auto packet = std::make_unique<NetPacket>();
    std::memcpy(packet->buffer, data, static_cast<size_t>(count));
    packet->size = count;

    const PacketReader::MAC_Address& guest = adapter.GetMAC();
    const bool forGuest =
        count >= 14 && (std::memcmp(data, guest.bytes, 6) == 0 || std::memcmp(data, "\xFF\xFF\xFF\xFF\xFF\xFF", 6) == 0)
        && std::memcmp(data + 6, guest.bytes, 6) != 0;
    packet->size = -1;
    const bool accepted = adapter.VerifyPkt(packet.get(), count);
    if (accepted != forGuest)
        quorel::fuzz::broken("VerifyPkt disagrees with the frame's addresses");
    if (packet->size != (accepted ? count : -1))
        quorel::fuzz::broken("VerifyPkt set the size wrongly");

    packet->size = count;
    adapter.HandleFrameCheckSequence(packet.get());
    const int trimmed = packet->size;
    if (trimmed > count)
        quorel::fuzz::broken("the frame check sequence handling grew a frame");
    if (count >= 14) {
        static const u8 zero[6] = {};
        const u16 protocol = static_cast<u16>((data[12] << 8) | data[13]);
        if (std::memcmp(data + 6, zero, 6) == 0) {
            // From the host's own MAC: left alone.
            if (trimmed != count)
                quorel::fuzz::broken("a frame from the host was trimmed");
        } else if (protocol == 0x0800 && count >= 18) {
            const int total = (data[16] << 8) | data[17];
            if (trimmed != 14 + std::min(count - 14, std::max(total, 46)))
                quorel::fuzz::broken("an IPv4 frame was not cut to its total length or the minimum");
        } else if (protocol != 0x0806 && trimmed != count && trimmed != count - 4) {
            quorel::fuzz::broken("a frame of another protocol lost other than its check sequence");
        }
        if (trimmed < 14)
            quorel::fuzz::broken("the frame check sequence handling cut into the header");
    }
    if (std::memcmp(packet->buffer, data, static_cast<size_t>(count)) != 0)
        quorel::fuzz::broken("the frame checks changed the frame's bytes");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto packet = std::make_unique<NetPacket>();
    const size_t count = size < sizeof(packet->buffer) ? size : sizeof(packet->buffer);
    std::memcpy(packet->buffer, data, count);
    packet->size = static_cast<int>(count);
    CheckReceived(data, static_cast<int>(count));

    EthernetFrame frame(packet.get());
    if (!frame.IsValid())
        return 0;
    auto* body = static_cast<PayloadPtr*>(frame.GetPayload());
    if (frame.protocol == static_cast<u16>(EtherType::IPv4))
        CheckIp(frame, body->data, body->length);
    else if (frame.protocol == static_cast<u16>(EtherType::ARP))
        CheckArp(body->data, body->length);
    return 0;
}
