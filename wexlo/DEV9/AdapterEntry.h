// One host adapter as the network settings list it, and what an adapter kind fixes of the guest's
// address setup itself.
#pragma once

#include "common/Types.h"
#include "wexlo/config/Config.h"

#include <string>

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
