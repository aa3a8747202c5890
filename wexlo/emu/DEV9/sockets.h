// The user-mode network adapter that carries the guest's traffic over host sockets. It is not part of
// this library yet: it never initialises, so choosing it leaves the network off.
#pragma once

#include "wexlo/emu/DEV9/net.h"

class SocketAdapter : public NetAdapter
{
public:
	bool blocks() override { return false; }
	bool isInitialised() override { return false; }
	void reloadSettings() override {}
};
