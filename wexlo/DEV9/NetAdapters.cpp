#include "NetAdapters.h"

#include "wexlo/config/Host.h"

namespace
{
	std::vector<AdapterEntry> s_pcap_adapters;
	std::vector<std::string> s_socket_interfaces;
	u32 s_queries = 0;
} // namespace

std::vector<AdapterEntry> PCAPAdapter::GetAdapters()
{
	s_queries++;
	return s_pcap_adapters;
}

AdapterOptions PCAPAdapter::GetAdapterOptions()
{
	return AdapterOptions_None;
}

void PCAPAdapter::SetAdaptersForTest(std::vector<AdapterEntry> adapters)
{
	s_pcap_adapters = std::move(adapters);
}

std::vector<AdapterEntry> SocketAdapter::GetAdapters()
{
	s_queries++;
	using NetApi = WexloConfig::DEV9Options::NetApi;
	std::vector<AdapterEntry> adapters;
	adapters.push_back({NetApi::Sockets, Host::TranslateToString("DEV9", "Auto"), "Auto"});
	for (const std::string& name : s_socket_interfaces)
		adapters.push_back({NetApi::Sockets, name, name});
	return adapters;
}

AdapterOptions SocketAdapter::GetAdapterOptions()
{
	return static_cast<AdapterOptions>(AdapterOptions_DHCP_ForcedOn | AdapterOptions_DHCP_OverrideIP | AdapterOptions_DHCP_OverrideSubnet |
									   AdapterOptions_DHCP_OverrideGateway);
}

void SocketAdapter::SetInterfacesForTest(std::vector<std::string> interfaces)
{
	s_socket_interfaces = std::move(interfaces);
}

u32 DEV9Adapters_Internal::GetAdapterQueriesForTest()
{
	return s_queries;
}
