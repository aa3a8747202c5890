// The host network behind the Ethernet controller. No adapter kind can start yet, so a start fails as
// it does for an unknown kind: logged, with EthEnable switched off in the running configuration.
#include "wexlo/emu/DEV9/DEV9.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"

void InitNet()
{
	Console.Error("DEV9: Failed to GetNetAdapter()");
	EmuConfig.DEV9.EthEnable = false;
}

void TermNet() {}

void ReconfigureLiveNet(const WexloConfig& old)
{
	const auto& now = EmuConfig.DEV9;
	if (!now.EthEnable)
		return;
	if (old.DEV9.EthEnable && old.DEV9.EthDevice == now.EthDevice && old.DEV9.EthApi == now.EthApi)
		return;
	InitNet();
}
