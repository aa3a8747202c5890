#include "wexlo/VMManager.h"

#include "ZADA.h"

void VMManager::ApplySettings()
{
	if (ZADA::IsOpen())
		ZADA::ApplySettings();
}

bool VMManager::ReloadGameSettings()
{
	ApplySettings();
	return true;
}
