// The packet-capture adapter over libpcap.
#include "wexlo/emu/DEV9/pcap_io.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/AdapterUtils.h"
#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_PacketEditor.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrameEditor.h"
#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

#include <algorithm>
#include <cstring>

#include <pcap/pcap.h>

using namespace PacketReader;
using PacketReader::IP::IP_Address;

namespace
{
	constexpr int kSnapshotLength = 65536;
	constexpr int kReadTimeoutMs = 1;
	// A full 1514-byte frame plus a 4-byte check sequence makes 1518, so recv lets that much in
	// and applies kMaxFrame only after trimming.
	constexpr u32 kMaxWireFrame = 1518;
	constexpr int kMaxFrame = 1514;
	constexpr int kHeaderLength = 14;
	// With the 14-byte header this gives 60 bytes, the smallest Ethernet frame without its check
	// sequence.
	constexpr int kMinPayload = 46;
	constexpr u32 kCrcResidue = 0xDEBB20E3;

	// IPv4 header fields at their offsets in a frame.
	constexpr int kIpTotalLength = kHeaderLength + 2;
	constexpr int kIpSource = kHeaderLength + 12;
	constexpr int kIpDestination = kHeaderLength + 16;

	std::unique_ptr<CaptureDevice> OpenLive(
		const std::string& name, int snapshotLength, bool promiscuous, int timeoutMs, std::string* error)
	{
		char text[PCAP_ERRBUF_SIZE] = {};
		// On failure libpcap returns null and leaves its message in `text`; on success the
		// PcapCapture owns the handle and closes it.
		pcap_t* const handle = pcap_open_live(name.c_str(), snapshotLength, promiscuous ? 1 : 0, timeoutMs, text);
		if (!handle)
		{
			*error = text;
			return nullptr;
		}
		return std::make_unique<PcapCapture>(handle);
	}

	CaptureOpener& Opener()
	{
		// Built on first use, so SetCaptureOpener works whatever the order of static
		// initialisation.
		static CaptureOpener opener = OpenLive;
		return opener;
	}

	u16 Protocol(const NetPacket* packet)
	{
		// Zero stands for a frame too short for a header and matches neither IPv4 nor ARP.
		return packet->size >= kHeaderLength ? NetLib::ReadUInt16(packet->buffer, 12) : 0;
	}

	bool HasIPv4Header(const NetPacket* packet)
	{
		// Twenty bytes of IP header put the destination address, at offsets 30 to 33, inside the
		// frame, so callers can use ReadIP, which checks no size itself.
		return Protocol(packet) == static_cast<u16>(EtherType::IPv4) && packet->size >= kHeaderLength + 20;
	}

	IP_Address ReadIP(const NetPacket* packet, int offset)
	{
		IP_Address ip;
		std::memcpy(ip.bytes, packet->buffer + offset, 4);
		return ip;
	}

	// The ARP message of a frame when it carries Ethernet and IPv4 addresses.
	struct ArpView
	{
		// `arp` is built from this member's payload, so `frame` must stay declared first.
		EthernetFrameEditor frame;
		ARP::ARP_PacketEditor arp;
		explicit ArpView(NetPacket* packet)
			: frame(packet)
			, arp(frame.GetPayload())
		{
		}
		bool Usable()
		{
			// The validity tests come before the payload bytes are read. Bytes 4 and 5 are the ARP
			// hardware and protocol address lengths, and callers copy 6-byte and compare 4-byte
			// addresses on the strength of them.
			return frame.IsValid() && frame.GetProtocol() == static_cast<u16>(EtherType::ARP) && arp.IsValid() &&
				frame.GetPayload()->data[4] == 6 && frame.GetPayload()->data[5] == 4;
		}
	};
} // namespace

PcapCapture::PcapCapture(pcap* handle)
	: m_handle(handle)
{
}

PcapCapture::~PcapCapture()
{
	pcap_close(m_handle);
}

// The outputs are set only for a result of 1. The data belongs to libpcap and may be gone after
// the next read, so the caller has to copy it first.
int PcapCapture::Next(const u8** data, u32* capturedLength, u32* wireLength)
{
	pcap_pkthdr* header = nullptr;
	const u_char* bytes = nullptr;
	const int result = pcap_next_ex(m_handle, &header, &bytes);
	if (result == 1)
	{
		*data = bytes;
		*capturedLength = header->caplen;
		*wireLength = header->len;
	}
	return result;
}

bool PcapCapture::Inject(const u8* data, int size)
{
	return pcap_inject(m_handle, data, static_cast<size_t>(size)) != PCAP_ERROR;
}

bool PcapCapture::SetNonBlocking(std::string* error)
{
	char text[PCAP_ERRBUF_SIZE] = {};
	if (pcap_setnonblock(m_handle, 1, text) == PCAP_ERROR)
	{
		*error = text;
		return false;
	}
	return true;
}

int PcapCapture::DataLink()
{
	return pcap_datalink(m_handle);
}

std::string PcapCapture::DataLinkName()
{
	const char* const name = pcap_datalink_val_to_name(pcap_datalink(m_handle));
	return name ? name : "";
}

bool PcapCapture::SetFilter(const std::string& text, std::string* stage, std::string* error)
{
	bpf_program program{};
	// The netmask matters only to tests for IPv4 broadcast; the adapter's filter tests Ethernet
	// addresses.
	if (pcap_compile(m_handle, &program, text.c_str(), 1, PCAP_NETMASK_UNKNOWN) == PCAP_ERROR)
	{
		*stage = "compile";
		*error = pcap_geterr(m_handle);
		return false;
	}
	const bool set = pcap_setfilter(m_handle, &program) != PCAP_ERROR;
	if (!set)
	{
		*stage = "set";
		*error = pcap_geterr(m_handle);
	}
	// The compiled program is freed whether or not it was installed; after a failed compile there
	// is nothing to free.
	pcap_freecode(&program);
	return set;
}

void SetCaptureOpener(CaptureOpener opener)
{
	Opener() = opener ? std::move(opener) : CaptureOpener(OpenLive);
}

u32 EthernetCrcResidue(const u8* data, int size)
{
	u32 crc = 0xFFFFFFFF;
	for (int i = 0; i < size; i++)
	{
		// `0u - (crc & 1)` is all ones when the outgoing bit is set and zero otherwise, so the
		// polynomial is applied without a branch.
		crc ^= data[i];
		for (int bit = 0; bit < 8; bit++)
			crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
	}
	return crc;
}

// Each early return leaves `hpcap` null, which isInitialised() reports. The guest MAC has to be
// set before the switched filter, because the filter names it.
PCAPAdapter::PCAPAdapter()
{
	const auto& config = EmuConfig.DEV9;
	if (!config.EthEnable)
		return;
	switched = config.EthApi == WexloConfig::DEV9Options::NetApi::PCAP_Switched;
	if (!InitPCAP(config.EthDevice, switched))
	{
		Console.Error("DEV9: Can't open Device '%s'", config.EthDevice.c_str());
		return;
	}

	ifaddrs adapter;
	AdapterUtils::AdapterBuffer buffer;
	if (!AdapterUtils::GetAdapter(config.EthDevice, &adapter, &buffer))
	{
		Console.Error("DEV9: Failed to get adapter information");
		Console.Error("DEV9: Failed to get MAC address for adapter");
		hpcap.reset();
		return;
	}
	const std::optional<MAC_Address> mac = AdapterUtils::GetAdapterMAC(&adapter);
	if (!mac)
	{
		Console.Error("DEV9: Failed to get MAC address for adapter");
		hpcap.reset();
		return;
	}
	hostMAC = *mac;
	MAC_Address guest = ps2MAC;
	// The last two host bytes are swapped: a host ending in 12:34 gives a guest ending in 34:12,
	// while the first four bytes stay those of `ps2MAC`.
	guest.bytes[4] = hostMAC.bytes[5];
	guest.bytes[5] = hostMAC.bytes[4];
	SetMACAddress(&guest);

	if (switched && !SetMACSwitchedFilter(ps2MAC))
	{
		hpcap.reset();
		Console.Error("DEV9: Can't open Device '%s'", config.EthDevice.c_str());
		return;
	}
	InitInternalServer(&adapter);
}

PCAPAdapter::~PCAPAdapter() = default;

bool PCAPAdapter::blocks()
{
	return pcapBlocking;
}

bool PCAPAdapter::isInitialised()
{
	return hpcap != nullptr;
}

bool PCAPAdapter::InitPCAP(const std::string& name, bool promiscuous)
{
	Console.WriteLn("DEV9: Opening adapter '%s'...", name.c_str());
	std::string error;
	hpcap = Opener()(name, kSnapshotLength, promiscuous, kReadTimeoutMs, &error);
	if (!hpcap)
	{
		Console.Error("DEV9: %s", error.c_str());
		Console.Error("DEV9: Unable to open the adapter. %s is not supported by pcap", name.c_str());
		return false;
	}
	if (!hpcap->SetNonBlocking(&error))
	{
		Console.Error("DEV9: Error setting non-blocking: %s", error.c_str());
		Console.Error("DEV9: Continuing in blocking mode");
		// Not fatal: recv then goes straight to the capture without asking the base class for a
		// frame first.
		pcapBlocking = true;
	}
	const int dlt = hpcap->DataLink();
	const std::string dltName = hpcap->DataLinkName();
	Console.WriteLn("DEV9: Device uses DLT %d: %s", dlt, dltName.c_str());
	// The header offsets used here assume a 14-byte Ethernet header, so other link types are
	// refused.
	if (dlt == DLT_EN10MB)
	{
		Console.WriteLn("DEV9: Adapter Ok.");
		return true;
	}
	Console.Error("ERROR: Unsupported DataLink Type (%d): %s", dlt, dltName.c_str());
	hpcap.reset();
	return false;
}

bool PCAPAdapter::SetMACSwitchedFilter(MAC_Address mac)
{
	char filter[128];
	const u8* const b = mac.bytes;
	std::snprintf(
		filter, sizeof(filter), "ether broadcast or ether dst %.2x:%.2x:%.2x:%.2x:%.2x:%.2x", b[0], b[1], b[2], b[3], b[4], b[5]);
	std::string stage, error;
	if (hpcap->SetFilter(filter, &stage, &error))
		return true;
	if (stage == "compile")
		Console.Error("DEV9: Error calling pcap_compile: %s", error.c_str());
	else
		Console.Error("DEV9: Error setting filter: %s", error.c_str());
	return false;
}

bool PCAPAdapter::recv(NetPacket* packet)
{
	if (!pcapBlocking && NetAdapter::recv(packet))
		return true;
	if (!hpcap)
		return false;
	const u8* data = nullptr;
	u32 captured = 0;
	u32 wire = 0;
	// Rejected frames are skipped and the next one is tried, so one call may consume several. Zero
	// and negative results both end the loop with false.
	while (hpcap->Next(&data, &captured, &wire) > 0)
	{
		if (wire > kMaxWireFrame || captured > kMaxWireFrame)
		{
			Console.Error("DEV9: Dropped jumbo frame of size: %u", std::max(wire, captured));
			continue;
		}
		std::memcpy(packet->buffer, data, captured);
		packet->size = static_cast<int>(captured);
		// Bridged frames arrive addressed to the host's MAC. The rewrite has to come before
		// VerifyPkt, which accepts only the guest's MAC or broadcast.
		if (!switched)
			SetMACBridgedRecv(packet);
		if (!VerifyPkt(packet, static_cast<int>(captured)))
			continue;
		HandleFrameCheckSequence(packet);
		if (packet->size > kMaxFrame)
		{
			Console.Error("DEV9: Dropped jumbo frame of size: %u", static_cast<u32>(packet->size));
			continue;
		}
		InspectRecv(packet);
		return true;
	}
	return false;
}

bool PCAPAdapter::send(NetPacket* packet)
{
	// Inspection comes first, so it also sees frames an internal server takes, and sees them with
	// the guest's own source MAC.
	InspectSend(packet);
	if (NetAdapter::send(packet))
		return true;
	if (!hpcap)
		return false;
	if (!switched)
		SetMACBridgedSend(packet);
	return hpcap->Inject(packet->buffer, packet->size);
}

void PCAPAdapter::reloadSettings()
{
	ifaddrs adapter;
	AdapterUtils::AdapterBuffer buffer;
	// Only the internal servers are reloaded; the open capture, its mode and the MAC addresses
	// stay as they are.
	if (AdapterUtils::GetAdapter(EmuConfig.DEV9.EthDevice, &adapter, &buffer))
		ReloadInternalServer(&adapter);
	else
		ReloadInternalServer(nullptr);
}

void PCAPAdapter::SetMACBridgedSend(NetPacket* packet)
{
	if (HasIPv4Header(packet))
	{
		const PacketReader::IP::IP_Address source = ReadIP(packet, kIpSource);
		u32 ip;
		std::memcpy(&ip, source.bytes, 4);
		// Relaxed order is enough because no other data is published together with the address.
		guestIP.store(ip, std::memory_order_relaxed);
	}
	else
	{
		ArpView view(packet);
		if (view.Usable())
		{
			u32 ip;
			std::memcpy(&ip, view.arp.SenderProtocolAddress(), 4);
			guestIP.store(ip, std::memory_order_relaxed);
			// ARP repeats the sender's MAC inside the message. Left as the guest's, it would teach
			// other hosts an address that bridged mode does not use on the wire.
			std::memcpy(view.arp.SenderHardwareAddress(), hostMAC.bytes, 6);
		}
	}
	EthernetFrameEditor frame(packet);
	frame.SetSourceMAC(hostMAC);
}

void PCAPAdapter::SetMACBridgedRecv(NetPacket* packet)
{
	const u32 guest = guestIP.load(std::memory_order_relaxed);
	if (HasIPv4Header(packet))
	{
		if (std::memcmp(ReadIP(packet, kIpDestination).bytes, &guest, 4) == 0)
			EthernetFrameEditor(packet).SetDestinationMAC(ps2MAC);
		return;
	}
	ArpView view(packet);
	if (view.Usable() && std::memcmp(view.arp.TargetProtocolAddress(), &guest, 4) == 0)
	{
		view.frame.SetDestinationMAC(ps2MAC);
		std::memcpy(view.arp.TargetHardwareAddress(), ps2MAC.bytes, 6);
	}
}

void PCAPAdapter::HandleFrameCheckSequence(NetPacket* packet)
{
	if (packet->size < kHeaderLength)
		return;
	EthernetFrameEditor frame(packet);
	// Frames sent from the host's own MAC keep their captured size.
	if (frame.GetSourceMAC() == hostMAC)
		return;
	// Stays -1 when the protocol gives no length, which selects the checksum test at the end.
	int payloadLength = -1;
	if (Protocol(packet) == static_cast<u16>(EtherType::IPv4) && packet->size >= kIpTotalLength + 2)
		payloadLength = NetLib::ReadUInt16(packet->buffer, kIpTotalLength);
	else if (Protocol(packet) == static_cast<u16>(EtherType::ARP))
	{
		ArpView view(packet);
		if (view.arp.IsValid())
			payloadLength = view.arp.GetLength();
	}
	if (payloadLength >= 0)
	{
		// A 64-byte ARP frame has 50 bytes after the header and a 28-byte message: max(28, 46) is
		// 46, min(50, 46) is 46, and the size becomes 60. The outer min keeps a frame from growing
		// when its header claims more than was captured.
		packet->size = kHeaderLength + std::min(packet->size - kHeaderLength, std::max(payloadLength, kMinPayload));
		return;
	}
	// Without a known length, four bytes are cut only if they prove to be the frame's own check
	// sequence.
	if (packet->size >= 4 && EthernetCrcResidue(packet->buffer, packet->size) == kCrcResidue)
		packet->size -= 4;
}
