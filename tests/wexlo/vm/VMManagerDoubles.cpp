// The VM manager's own settings application and limiter as the boot and identity tests see them:
// each call is one entry in the ordered log, so that those tests show when the boot applies settings
// without following the application itself (the settings tests run the real ones).
#include "tests/wexlo/vm/VMDoubles.h"

#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"

void VMManager::LoadSettings()
{
	vm_test::g_log.Add("VMManager::LoadSettings");
}
void VMManager::SetEmuThreadAffinities()
{
	vm_test::g_log.Add("VMManager::SetEmuThreadAffinities");
}
void VMManager::ApplySettings()
{
	vm_test::g_log.Add("VMManager::ApplySettings");
}
void VMManager::ApplyCoreSettings()
{
	vm_test::g_log.Add("VMManager::ApplyCoreSettings");
}
void VMManager::UpdateTargetSpeed()
{
	vm_test::g_log.Add("VMManager::UpdateTargetSpeed");
}

// The input recording's status job, which the transitions hand to the GS thread.
void ZADA::RunOnGSThread(std::function<void()> func)
{
	vm_test::g_log.Add("ZADA::RunOnGSThread");
	func();
}
