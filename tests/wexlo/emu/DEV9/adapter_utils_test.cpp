// Host adapter discovery: the route-table and resolver texts, the "Auto" choice over an interface
// list made here, and the host's own loopback interface.
#include "tests/common/log_capture.h"
#include "wexlo/emu/DEV9/AdapterUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

using namespace AdapterUtils;
using PacketReader::IP::IP_Address;

namespace
{
	IP_Address Ip(u8 a, u8 b, u8 c, u8 d)
	{
		return IP_Address{{a, b, c, d}};
	}

	// The kernel's route table text as /proc/net/route gives it (addresses as little-endian hex).
	constexpr const char* kRoutes = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
									"eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
									"eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
									"eth1\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
									"eth1\t00000000\tFE01A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0         \n"
									"wlan0\t00000000\t0100000A\t0001\t0\t0\t600\t00000000\t0\t0\t0\n";

	// An interface list of entries made here.
	class FakeInterfaces
	{
	public:
		void Add(const char* name, unsigned flags, int family, IP_Address ip = {})
		{
			sockaddr_storage& address = m_addresses.emplace_back();
			std::memset(&address, 0, sizeof(address));
			address.ss_family = static_cast<sa_family_t>(family);
			if (family == AF_INET)
				std::memcpy(&reinterpret_cast<sockaddr_in&>(address).sin_addr, ip.bytes, 4);
			ifaddrs& entry = m_entries.emplace_back();
			std::memset(&entry, 0, sizeof(entry));
			entry.ifa_name = const_cast<char*>(name);
			entry.ifa_flags = flags;
			entry.ifa_addr = reinterpret_cast<sockaddr*>(&address);
			if (m_entries.size() > 1)
				m_entries[m_entries.size() - 2].ifa_next = &entry;
		}
		const ifaddrs* First() const { return m_entries.empty() ? nullptr : &m_entries.front(); }

	private:
		std::deque<sockaddr_storage> m_addresses;
		std::deque<ifaddrs> m_entries;
	};

	const char* Name(const ifaddrs* entry)
	{
		return entry ? entry->ifa_name : "(none)";
	}
} // namespace

TEST(AdapterUtilsTest, DefaultGatewaysOfOneInterfaceFromTheRouteTable)
{
	struct Case
	{
		const char* interfaceName;
		std::vector<IP_Address> gateways;
	};
	const Case cases[] = {
		// Only a route to 10.0.0.0/8, no default route.
		{"eth0", {}},
		// Two default routes in table order; its own subnet route has no gateway.
		{"eth1", {Ip(192, 168, 1, 1), Ip(192, 168, 1, 254)}},
		// A default route without the gateway flag.
		{"wlan0", {}},
		// The name must match whole.
		{"eth", {}},
		{"lo", {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.interfaceName);
		EXPECT_EQ(ParseDefaultGateways(kRoutes, c.interfaceName), c.gateways);
	}
	EXPECT_TRUE(ParseDefaultGateways("", "eth1").empty());
	// The header line is never a route, and a cut line or a bad number is skipped.
	EXPECT_TRUE(ParseDefaultGateways("eth1\t00000000\t0101A8C0\t0003\n", "eth1").empty());
	EXPECT_TRUE(ParseDefaultGateways("h\neth1\t00000000\t0101A8C0\n", "eth1").empty());
	EXPECT_TRUE(ParseDefaultGateways("h\neth1\t00000000\t0101A8CZ\t0003\n", "eth1").empty());
}

TEST(AdapterUtilsTest, AutoTakesTheFirstUpInterfaceWithADefaultGateway)
{
	FakeInterfaces list;
	list.Add("lo", IFF_UP | IFF_LOOPBACK, AF_INET, Ip(127, 0, 0, 1));
	list.Add("eth1", IFF_UP, AF_INET6);
	list.Add("eth0", IFF_UP, AF_INET, Ip(10, 0, 0, 2));
	list.Add("eth1", IFF_UP, AF_INET, Ip(192, 168, 1, 5));
	list.Add("eth2", IFF_UP, AF_INET, Ip(172, 16, 0, 9));
	EXPECT_STREQ(Name(FindAutoAdapter(list.First(), kRoutes)), "eth1");
	EXPECT_EQ(GetAdapterIP(FindAutoAdapter(list.First(), kRoutes)), Ip(192, 168, 1, 5));

	// Without a gateway an interface is only found by its name; its IPv4 entry, not the IPv6 one.
	EXPECT_EQ(GetAdapterIP(FindAdapter(list.First(), "eth0")), Ip(10, 0, 0, 2));
	EXPECT_EQ(GetAdapterIP(FindAdapter(list.First(), "eth1")), Ip(192, 168, 1, 5));
	EXPECT_EQ(FindAdapter(list.First(), "eth"), nullptr);

	// A loopback or a down interface is never taken, even with a default route.
	const char* loopbackRoute = "h\nlo\t00000000\t0100007F\t0003\n";
	EXPECT_EQ(FindAutoAdapter(list.First(), loopbackRoute), nullptr);
	FakeInterfaces down;
	down.Add("eth1", 0, AF_INET, Ip(192, 168, 1, 5));
	EXPECT_EQ(FindAutoAdapter(down.First(), kRoutes), nullptr);
	EXPECT_EQ(GetAdapterIP(nullptr), std::nullopt);
}

TEST(AdapterUtilsTest, NameServersFromEveryLineOfTheResolverConfiguration)
{
	struct Case
	{
		const char* name;
		const char* text;
		std::vector<IP_Address> servers;
	};
	const Case cases[] = {
		{"space and tab forms in file order", "# generated\nnameserver 192.168.1.1\nsearch lan\nnameserver\t10.0.0.1\n",
			{Ip(192, 168, 1, 1), Ip(10, 0, 0, 1)}},
		{"the only server on the first line", "nameserver 9.9.9.9\n", {Ip(9, 9, 9, 9)}},
		{"no final line end", "options edns0\nnameserver 1.1.1.1", {Ip(1, 1, 1, 1)}},
		{"IPv6 yields nothing", "nameserver 2001:db8::1\nnameserver fe80::1%eth0\n", {}},
		{"a keyword without an address", "nameserver\nnameserver \nnameserver\t\n", {}},
		{"commented and indented lines", "#nameserver 1.2.3.4\n nameserver 1.2.3.4\n", {}},
		{"not an address", "nameserver 300.1.1.1\nnameserver 1.2.3\n", {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(ParseNameServers(c.text), c.servers);
	}
}

TEST(AdapterUtilsTest, TheLocalStubResolverIsWarnedAboutAndKept)
{
	const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
		[]
		{
			const auto servers = ParseNameServers("nameserver 127.0.0.53\noptions edns0 trust-ad\n");
			return servers == std::vector<IP_Address>{Ip(127, 0, 0, 53)} ? 0 : 1;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_NE(child.output.find("DEV9: systemd-resolved DNS server is not supported"), std::string::npos) << child.output;
}

// The host's own loopback interface, read through getifaddrs.
TEST(AdapterUtilsTest, LoopbackThroughTheHostInterfaceList)
{
	AdapterBuffer list;
	ASSERT_NE(GetAllAdapters(&list), nullptr);
	ifaddrs lo;
	AdapterBuffer held;
	ASSERT_TRUE(GetAdapter("lo", &lo, &held));
	ASSERT_NE(held, nullptr);
	EXPECT_EQ(GetAdapterIP(&lo), Ip(127, 0, 0, 1));
	EXPECT_EQ(GetAdapterMAC(&lo), PacketReader::MAC_Address{});
	EXPECT_TRUE(GetGateways(&lo).empty());

	ifaddrs none;
	AdapterBuffer noList;
	EXPECT_FALSE(GetAdapter("no-such-interface0", &none, &noList));
	EXPECT_EQ(noList, nullptr);
	EXPECT_TRUE(GetDNS(nullptr).empty());
	EXPECT_TRUE(GetGateways(nullptr).empty());
	EXPECT_EQ(GetAdapterMAC(nullptr), std::nullopt);
}
