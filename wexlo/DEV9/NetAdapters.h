// The host adapters the network adapter can attach to, by interface kind, and what each kind imposes
// on the guest's address setup. The adapters themselves are not part of this library yet: no host
// device is asked, and the lists are those a test set (the socket list always starts with "Auto").
#pragma once

#include "common/Types.h"
#include "wexlo/config/Config.h"

#include <string>
#include <vector>

struct AdapterEntry
{
	WexloConfig::DEV9Options::NetApi type;
	std::string name;
	// What "EthDevice" stores.
	std::string id;
};

// What an adapter supplies itself, as bits.
enum AdapterOptions : u32
{
	AdapterOptions_None = 0,
	AdapterOptions_DHCP_ForcedOn = 1,
	AdapterOptions_DHCP_OverrideIP = 2,
	AdapterOptions_DHCP_OverrideSubnet = 4,
	AdapterOptions_DHCP_OverrideGateway = 8,
};

class PCAPAdapter
{
public:
	// Each capture device as a switched and a bridged entry; empty when the devices cannot be read.
	static std::vector<AdapterEntry> GetAdapters();
	static AdapterOptions GetAdapterOptions();
	// The entries the host "reports", as they are given.
	static void SetAdaptersForTest(std::vector<AdapterEntry> adapters);
};

class SocketAdapter
{
public:
	// "Auto", then one entry per usable host interface.
	static std::vector<AdapterEntry> GetAdapters();
	static AdapterOptions GetAdapterOptions();
	// The host interfaces' names, after "Auto".
	static void SetInterfacesForTest(std::vector<std::string> interfaces);
};

namespace DEV9Adapters_Internal
{
	// How often either list was asked for.
	u32 GetAdapterQueriesForTest();
} // namespace DEV9Adapters_Internal
