// What the host tells about its network interfaces: the interface list, the one to use for "Auto",
// an interface's IPv4 address, default gateways and hardware address, and the host's DNS servers.
// Nothing is kept between calls.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/MAC_Address.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ifaddrs.h>
#include <sys/socket.h>

namespace AdapterUtils
{
	struct IfAdaptersDeleter
	{
		void operator()(ifaddrs* list) const { freeifaddrs(list); }
	};
	using AdapterBuffer = std::unique_ptr<ifaddrs, IfAdaptersDeleter>;

	// A chosen adapter is a copy of its list entry whose pointers lead into the list: the caller keeps
	// the list alive while it uses the copy.
	ifaddrs* GetAllAdapters(AdapterBuffer* list);
	bool GetAdapter(const std::string& name, ifaddrs* adapter, AdapterBuffer* list);
	bool GetAdapterAuto(ifaddrs* adapter, AdapterBuffer* list);

	std::optional<PacketReader::IP::IP_Address> GetAdapterIP(const ifaddrs* adapter);
	std::vector<PacketReader::IP::IP_Address> GetGateways(const ifaddrs* adapter);
	std::optional<PacketReader::MAC_Address> GetAdapterMAC(const ifaddrs* adapter);
	std::vector<PacketReader::IP::IP_Address> GetDNS(const ifaddrs* adapter);

	sa_family_t ReadAddressFamily(const sockaddr* address);

	// The text forms behind the functions above, for the kernel's route table ("/proc/net/route") and
	// a resolver configuration ("/etc/resolv.conf").
	std::vector<PacketReader::IP::IP_Address> ParseDefaultGateways(std::string_view routeTable, std::string_view interfaceName);
	std::vector<PacketReader::IP::IP_Address> ParseNameServers(std::string_view resolvConf);

	// The first entry of `first`'s list that "Auto" takes: up, not loopback, IPv4, with a default
	// gateway in `routeTable`. Null when there is none.
	const ifaddrs* FindAutoAdapter(const ifaddrs* first, std::string_view routeTable);
	// The first IPv4 entry named exactly `name`.
	const ifaddrs* FindAdapter(const ifaddrs* first, std::string_view name);
} // namespace AdapterUtils
