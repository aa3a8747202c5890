/*
 * All three calls end in ZADA::ApplySettings, which requires an open GS.
 */
#include "wexlo/VMManager.h"

#include "ZADA.h"

void VMManager::ApplySettings()
{
	if (ZADA::IsOpen())
		ZADA::ApplySettings();
}

void VMManager::ApplyCoreSettings()
{
	ApplySettings();
}

void VMManager::LoadSettings()
{
	ApplySettings();
}
