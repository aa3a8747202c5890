/*
 * Answers the two wrapped lookups from g_fakeHostNetwork, noting each adapter pointer it is asked
 * about, and fills in an ifaddrs record for tests to pass as the adapter.
 */
#include "tests/wexlo/emu/DEV9/fake_host_network.h"

#include <cstring>

#include <net/if.h>

using PacketReader::IP::IP_Address;

namespace quorel::testing
{
	FakeHostNetwork g_fakeHostNetwork;

	FakeAdapter::FakeAdapter(IP_Address address, IP_Address netmask)
	{
		addr.sin_family = AF_INET;
		std::memcpy(&addr.sin_addr, address.bytes, 4);
		mask.sin_family = AF_INET;
		std::memcpy(&mask.sin_addr, netmask.bytes, 4);
		// The record points at this object's own name, addr and mask, so it is valid only while
		// the object lives; a copied record would still point into the source.
		entry.ifa_name = name.data();
		entry.ifa_flags = IFF_UP;
		entry.ifa_addr = reinterpret_cast<sockaddr*>(&addr);
		entry.ifa_netmask = netmask.integer != 0 ? reinterpret_cast<sockaddr*>(&mask) : nullptr;
	}
} // namespace quorel::testing

// The linker sends every call of the wrapped functions here.
std::vector<IP_Address> FakeGetGateways(const ifaddrs* adapter) asm("__wrap__ZN12AdapterUtils11GetGatewaysEPK7ifaddrs");
std::vector<IP_Address> FakeGetDNS(const ifaddrs* adapter) asm("__wrap__ZN12AdapterUtils6GetDNSEPK7ifaddrs");

std::vector<IP_Address> FakeGetGateways(const ifaddrs* adapter)
{
	quorel::testing::g_fakeHostNetwork.asked.push_back(adapter);
	// A null adapter is still noted in asked, but gets an empty list whatever gateways are set.
	return adapter ? quorel::testing::g_fakeHostNetwork.gateways : std::vector<IP_Address>{};
}

std::vector<IP_Address> FakeGetDNS(const ifaddrs* adapter)
{
	quorel::testing::g_fakeHostNetwork.asked.push_back(adapter);
	return adapter ? quorel::testing::g_fakeHostNetwork.dns : std::vector<IP_Address>{};
}
