// The adapter opened, changed and closed with the virtual machine: the hard-disk path, a disk or
// network that cannot start switching its setting off, and live changes of the disk settings.
#include "tests/wexlo/emu/DEV9/dev9_fixture.h"

#include <gmock/gmock.h>

using quorel::testing::Dev9Test;
using quorel::testing::g_fakeAta;
using testing::ElementsAre;

namespace
{
	TEST_F(Dev9Test, HddPathIsTakenBelowTheSettingsFolder)
	{
		EmuConfig.DEV9.HddFile = "disks/hdd.raw";
		EXPECT_EQ(GetHDDPath(), (tmp / "settings" / "disks" / "hdd.raw").string());
		EmuConfig.DEV9.HddFile = "/somewhere/hdd.raw";
		EXPECT_EQ(GetHDDPath(), "/somewhere/hdd.raw");
		EXPECT_TRUE(EmuConfig.DEV9.HddEnable);
		EmuConfig.DEV9.HddFile = "";
		EXPECT_EQ(GetHDDPath(), (tmp / "settings").string());
		EXPECT_FALSE(EmuConfig.DEV9.HddEnable);
	}

	TEST_F(Dev9Test, DevicesThatCannotStartAreSwitchedOff)
	{
		EmuConfig.DEV9.EthEnable = true;
		g_fakeAta.openResult = -1;
		EXPECT_EQ(DEV9open(), 0);
		EXPECT_THAT(g_fakeAta.opened, ElementsAre((tmp / "settings" / "DEV9hdd.raw").string()));
		EXPECT_FALSE(EmuConfig.DEV9.HddEnable);
		// No network adapter can start in this build.
		EXPECT_FALSE(EmuConfig.DEV9.EthEnable);
		DEV9close();
		EXPECT_EQ(g_fakeAta.closes, 1);
	}

	TEST_F(Dev9Test, LiveChangesReopenTheDisk)
	{
		const WexloConfig before = EmuConfig;
		// Not open: nothing is followed.
		EmuConfig.DEV9.HddFile = "other.raw";
		DEV9CheckChanges(before);
		EXPECT_TRUE(g_fakeAta.opened.empty());

		EmuConfig.DEV9.HddFile = "DEV9hdd.raw";
		ASSERT_EQ(DEV9open(), 0);
		WexloConfig old = EmuConfig;
		EmuConfig.DEV9.HddFile = "other.raw";
		DEV9CheckChanges(old);
		EXPECT_EQ(g_fakeAta.closes, 1);
		ASSERT_EQ(g_fakeAta.opened.size(), 2u);
		EXPECT_EQ(g_fakeAta.opened[1], (tmp / "settings" / "other.raw").string());

		// Switched off, then on again with a disk that fails to open.
		old = EmuConfig;
		EmuConfig.DEV9.HddEnable = false;
		DEV9CheckChanges(old);
		EXPECT_EQ(g_fakeAta.closes, 2);
		old = EmuConfig;
		EmuConfig.DEV9.HddEnable = true;
		g_fakeAta.openResult = -1;
		DEV9CheckChanges(old);
		EXPECT_EQ(g_fakeAta.opened.size(), 3u);
		EXPECT_FALSE(EmuConfig.DEV9.HddEnable);
		DEV9close();
	}
} // namespace
