// The capture devices the network settings offer, and what that kind imposes on the guest's address
// setup. The capture adapter's list is not part of this library yet: no host device is asked, and the
// list is the one a test set. The socket adapter lists its host adapters itself (wexlo/emu/DEV9/sockets.h).
#pragma once

#include "common/Types.h"
#include "wexlo/DEV9/AdapterEntry.h"
#include "wexlo/config/Config.h"

#include <string>
#include <vector>

class PCAPAdapter
{
public:
	// Each capture device as a switched and a bridged entry; empty when the devices cannot be read.
	static std::vector<AdapterEntry> GetAdapters();
	static AdapterOptions GetAdapterOptions();
	// The entries the host "reports", as they are given.
	static void SetAdaptersForTest(std::vector<AdapterEntry> adapters);
};

namespace DEV9Adapters_Internal
{
	// How often the capture list was asked for.
	u32 GetAdapterQueriesForTest();
} // namespace DEV9Adapters_Internal
