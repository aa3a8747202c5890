// Host adapter discovery on Linux: getifaddrs for the interfaces and their hardware addresses
// (AF_PACKET entries), the kernel's route table for default gateways, resolv.conf for DNS servers.
#include "wexlo/emu/DEV9/AdapterUtils.h"

#include "common/Console.h"
#include "common/StringUtil.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

using PacketReader::MAC_Address;
using PacketReader::IP::IP_Address;

namespace
{
	constexpr const char* kRouteTable = "/proc/net/route";
	constexpr const char* kResolvConf = "/etc/resolv.conf";

	bool IsIPv4(const ifaddrs* entry)
	{
		// getifaddrs can list an interface with no address, so the pointer is tested before the
		// family is read.
		return entry->ifa_addr && AdapterUtils::ReadAddressFamily(entry->ifa_addr) == AF_INET;
	}

	// The copied entry still points at names and addresses inside the getifaddrs list. Ownership
	// of that list therefore moves to the caller with it, and the list must outlive the adapter.
	// On false both outputs stay untouched.
	bool Take(const ifaddrs* found, ifaddrs* adapter, AdapterUtils::AdapterBuffer* list, AdapterUtils::AdapterBuffer* buffer)
	{
		if (!found)
			return false;
		*adapter = *found;
		*list = std::move(*buffer);
		return true;
	}

	std::optional<u32> ParseHex(std::string_view text)
	{
		u32 value = 0;
		const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
		// The whole field has to be hexadecimal and fit 32 bits: "0003" gives 3, while empty text,
		// trailing characters or nine significant digits give nothing.
		if (error != std::errc() || end != text.data() + text.size())
			return std::nullopt;
		return value;
	}

	std::optional<std::string> ReadFile(const char* path)
	{
		// Keeps a file that cannot be opened apart from an empty one. Reading through the stream
		// needs no size in advance, which matters under /proc, where files report a size of 0.
		std::ifstream file(path);
		if (!file)
			return std::nullopt;
		std::ostringstream text;
		text << file.rdbuf();
		return text.str();
	}

	// The lines as they stand: a line with leading blanks does not begin with its keyword.
	std::vector<std::string_view> Lines(std::string_view text)
	{
		// The views point into the caller's text, which must outlive them. "a\nb\n" gives two
		// lines, with no empty one for the final newline, while blank lines in the middle are
		// kept.
		std::vector<std::string_view> lines;
		while (!text.empty())
		{
			const size_t end = text.find('\n');
			lines.push_back(text.substr(0, end));
			if (end == std::string_view::npos)
				break;
			text.remove_prefix(end + 1);
		}
		return lines;
	}

	// Whitespace-separated fields.
	std::vector<std::string_view> Fields(std::string_view line)
	{
		std::vector<std::string_view> fields;
		// Splitting on tabs and then on spaces accepts either separator, even mixed in one line.
		for (std::string_view part : StringUtil::SplitString(line, '\t'))
		{
			for (std::string_view field : StringUtil::SplitString(part, ' '))
				fields.push_back(field);
		}
		return fields;
	}

	bool InterfaceKnown(const char* name)
	{
		struct if_nameindex* const indices = if_nameindex();
		if (!indices)
		{
			Console.Error("DEV9: if_nameindex Failed");
			return false;
		}
		bool found = false;
		// The array ends with an entry whose index is 0 and whose name is null.
		for (const struct if_nameindex* i = indices; i->if_index != 0 && i->if_name; i++)
		{
			if (std::strcmp(i->if_name, name) == 0)
			{
				found = true;
				break;
			}
		}
		// Reached after a match as well, because the loop breaks rather than returns, so the array
		// is freed either way.
		if_freenameindex(indices);
		if (!found)
			Console.Error("DEV9: Failed to get index for adapter");
		return found;
	}
} // namespace

sa_family_t AdapterUtils::ReadAddressFamily(const sockaddr* address)
{
	sa_family_t family;
	// Copied byte by byte so that the read does not depend on the address's alignment or declared
	// type.
	std::memcpy(&family, reinterpret_cast<const u8*>(address) + offsetof(sockaddr, sa_family), sizeof(family));
	return family;
}

// The buffer owns the list and the returned pointer only borrows it. On failure the buffer is
// emptied and null comes back, which the Find methods treat as a list with no entries.
ifaddrs* AdapterUtils::GetAllAdapters(AdapterBuffer* list)
{
	ifaddrs* first = nullptr;
	if (getifaddrs(&first) != 0)
	{
		list->reset();
		return nullptr;
	}
	list->reset(first);
	return first;
}

const ifaddrs* AdapterUtils::FindAdapter(const ifaddrs* first, std::string_view name)
{
	for (const ifaddrs* entry = first; entry; entry = entry->ifa_next)
	{
		// An interface has one entry for each of its addresses, so the same name can also appear
		// with IPv6 or AF_PACKET. The IPv4 entry is the one GetAdapterIP can use.
		if (IsIPv4(entry) && entry->ifa_name && name == entry->ifa_name)
			return entry;
	}
	return nullptr;
}

const ifaddrs* AdapterUtils::FindAutoAdapter(const ifaddrs* first, std::string_view routeTable)
{
	for (const ifaddrs* entry = first; entry; entry = entry->ifa_next)
	{
		// One comparison tests two flags: the interface must be up and must not be the loopback.
		if ((entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP || !IsIPv4(entry) || !entry->ifa_name)
			continue;
		// The first interface in list order with a default gateway wins; route metrics are not
		// compared.
		if (!ParseDefaultGateways(routeTable, entry->ifa_name).empty())
			return entry;
	}
	return nullptr;
}

bool AdapterUtils::GetAdapter(const std::string& name, ifaddrs* adapter, AdapterBuffer* list)
{
	AdapterBuffer buffer;
	const ifaddrs* const found = FindAdapter(GetAllAdapters(&buffer), name);
	return Take(found, adapter, list, &buffer);
}

bool AdapterUtils::GetAdapterAuto(ifaddrs* adapter, AdapterBuffer* list)
{
	AdapterBuffer buffer;
	const ifaddrs* const first = GetAllAdapters(&buffer);
	if (!first)
		return false;
	// Read once, then parsed again for each candidate, so all of them are judged against the same
	// table.
	const std::optional<std::string> routes = ReadFile(kRouteTable);
	if (!routes)
	{
		Console.Error("DEV9: Failed to perform NET_RT_DUMP");
		return false;
	}
	return Take(FindAutoAdapter(first, *routes), adapter, list, &buffer);
}

std::optional<IP_Address> AdapterUtils::GetAdapterIP(const ifaddrs* adapter)
{
	if (!adapter || !IsIPv4(adapter))
		return std::nullopt;
	sockaddr_in address;
	std::memcpy(&address, adapter->ifa_addr, sizeof(address));
	IP_Address ip;
	// sin_addr is already in network order, so the bytes are copied without swapping.
	std::memcpy(ip.bytes, &address.sin_addr, 4);
	return ip;
}

std::vector<IP_Address> AdapterUtils::ParseDefaultGateways(std::string_view routeTable, std::string_view interfaceName)
{
	std::vector<IP_Address> gateways;
	bool header = true;
	for (std::string_view line : Lines(routeTable))
	{
		// True for the first line alone, which holds the column titles.
		if (std::exchange(header, false))
			continue;
		const std::vector<std::string_view> fields = Fields(line);
		// The first four columns are interface, destination, gateway and flags. Shorter lines are
		// skipped before they are indexed.
		if (fields.size() < 4 || fields[0] != interfaceName)
			continue;
		const std::optional<u32> destination = ParseHex(fields[1]);
		const std::optional<u32> gateway = ParseHex(fields[2]);
		const std::optional<u32> flags = ParseHex(fields[3]);
		// A destination of 0 marks the default route, and the flag tells that it goes through a
		// gateway rather than straight to the link. A line with an unreadable number is skipped,
		// not treated as an error.
		if (!destination || !gateway || !flags || *destination != 0 || !(*flags & RTF_GATEWAY))
			continue;
		// The kernel prints each address as the 32-bit value in memory, so its bytes are in wire order.
		IP_Address ip;
		// On a little-endian host the text 04030201 becomes a value stored as the bytes 01 02 03
		// 04, which is the order IP_Address takes.
		std::memcpy(ip.bytes, &*gateway, 4);
		gateways.push_back(ip);
	}
	return gateways;
}

std::vector<IP_Address> AdapterUtils::GetGateways(const ifaddrs* adapter)
{
	// An adapter that is gone by now yields an empty list, the same result as one without a
	// gateway.
	if (!adapter || !adapter->ifa_name || !InterfaceKnown(adapter->ifa_name))
		return {};
	const std::optional<std::string> routes = ReadFile(kRouteTable);
	if (!routes)
	{
		Console.Error("DEV9: Failed to perform NET_RT_DUMP");
		return {};
	}
	return ParseDefaultGateways(*routes, adapter->ifa_name);
}

std::optional<MAC_Address> AdapterUtils::GetAdapterMAC(const ifaddrs* adapter)
{
	if (!adapter || !adapter->ifa_name)
		return std::nullopt;
	// The adapter passed in may be its IPv4 entry, which carries no hardware address, so a fresh
	// list is searched for the AF_PACKET entry of the same name.
	AdapterBuffer buffer;
	const ifaddrs* const first = GetAllAdapters(&buffer);
	if (!first)
	{
		Console.Error("DEV9: Failed to get adapter information %s", std::strerror(errno));
		return std::nullopt;
	}
	for (const ifaddrs* entry = first; entry; entry = entry->ifa_next)
	{
		if (!entry->ifa_addr || !entry->ifa_name || std::strcmp(entry->ifa_name, adapter->ifa_name) != 0 ||
			ReadAddressFamily(entry->ifa_addr) != AF_PACKET)
			continue;
		sockaddr_ll link;
		std::memcpy(&link, entry->ifa_addr, sizeof(link));
		// Only six-byte addresses fit MAC_Address; links with another length are passed over.
		if (link.sll_halen != 6)
			continue;
		MAC_Address mac;
		std::memcpy(mac.bytes, link.sll_addr, 6);
		return mac;
	}
	Console.Error("DEV9: Failed to get MAC address for adapter using AF_LINK");
	Console.Error("DEV9: Unsupported OS, can't get network features");
	return std::nullopt;
}

// Every line is read, the first included: a file whose only server is on its first line has one.
std::vector<IP_Address> AdapterUtils::ParseNameServers(std::string_view resolvConf)
{
	std::vector<IP_Address> servers;
	for (std::string_view line : Lines(resolvConf))
	{
		if (!line.starts_with("nameserver"))
			continue;
		std::vector<std::string_view> parts = StringUtil::SplitString(line, '\t');
		// A single part means the line has no tab, so it is split on spaces instead.
		if (parts.size() == 1)
			parts = StringUtil::SplitString(line, ' ');
		if (parts.size() < 2)
			continue;
		// inet_pton needs a terminated string, which a view into the file's text is not.
		const std::string address(parts[1]);
		IP_Address ip;
		// Only IPv4 text is accepted, so IPv6 servers and malformed entries are left out.
		if (inet_pton(AF_INET, address.c_str(), ip.bytes) != 1)
			continue;
		// This only logs; the address is still added to the result.
		if (ip == IP_Address{{127, 0, 0, 53}})
			Console.Error("DEV9: systemd-resolved DNS server is not supported");
		servers.push_back(ip);
	}
	return servers;
}

std::vector<IP_Address> AdapterUtils::GetDNS(const ifaddrs* adapter)
{
	// The adapter is checked for null and not used further, because resolv.conf applies to the
	// whole system.
	if (!adapter)
		return {};
	const std::optional<std::string> text = ReadFile(kResolvConf);
	if (!text)
	{
		Console.Error("DEV9: Failed to open /etc/resolv.conf");
		return {};
	}
	return ParseNameServers(*text);
}
