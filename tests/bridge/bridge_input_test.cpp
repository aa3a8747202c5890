// The input services the bridge registers as the library loads: the input manager makes, starts
// and stops the SDL source of the host's controllers through them.
#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/InputSource.h"
#include "wexlo/Input/SDLInputSource.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

TEST(BridgeInput, TheInputManagerMakesStartsAndStopsTheSDLSource)
{
	::setenv("SDL_VIDEODRIVER", "dummy", 1);
	::setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
	MemorySettingsInterface settings;
	std::mutex mutex;
	std::unique_lock lock(mutex);

	InputManager::ReloadSources(settings, lock);
	InputSource* source = InputManager::Internal::GetInputSource(InputSourceType::SDL);
	ASSERT_NE(dynamic_cast<SDLInputSource*>(source), nullptr);
	EXPECT_TRUE(source->IsInitialized());
	EXPECT_TRUE(lock.owns_lock());

	settings.SetBoolValue("InputSources", "SDL", false);
	InputManager::ReloadSources(settings, lock);
	EXPECT_EQ(InputManager::Internal::GetInputSource(InputSourceType::SDL), source);
	EXPECT_FALSE(source->IsInitialized());
	EXPECT_TRUE(lock.owns_lock());
}
