// The host's gateways and name servers as the tests choose them: the test program is linked with
// AdapterUtils::GetGateways and AdapterUtils::GetDNS wrapped (-Wl,--wrap), so the machine's own route
// table and resolver configuration never decide a result. Also a made-up host adapter record.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"

#include <string>
#include <vector>

#include <ifaddrs.h>
#include <netinet/in.h>

namespace quorel::testing
{
	struct FakeHostNetwork
	{
		std::vector<PacketReader::IP::IP_Address> gateways;
		std::vector<PacketReader::IP::IP_Address> dns;
		// The adapters the wrapped functions were asked about, in order.
		std::vector<const ifaddrs*> asked;
	};
	extern FakeHostNetwork g_fakeHostNetwork;

	// An up IPv4 adapter named "fake0" with the given address and netmask (a netmask of 0 leaves the
	// record without one).
	class FakeAdapter
	{
	public:
		FakeAdapter(PacketReader::IP::IP_Address address, PacketReader::IP::IP_Address netmask);
		FakeAdapter(const FakeAdapter&) = delete;
		FakeAdapter& operator=(const FakeAdapter&) = delete;

		ifaddrs* get() { return &entry; }

	private:
		std::string name = "fake0";
		sockaddr_in addr{};
		sockaddr_in mask{};
		ifaddrs entry{};
	};
} // namespace quorel::testing
