// The fixture shared by the identity and game-settings tests: the doubles installed, a base settings
// layer for the process, fresh game-settings and input-profile folders, an empty game list, a stopped
// IPC server and no on-screen messages.
#pragma once

#include "tests/wexlo/vm/VMDoubles.h"
#include "tests/wexlo/vm/VMUnitDoubles.h"

#include "common/MemorySettingsInterface.h"
#include "wexlo/config/Config.h"

#include <gtest/gtest.h>

#include <string>

namespace vm_test
{
	// The process's base layer (installed once); each test starts from it empty.
	MemorySettingsInterface& BaseLayer();

	class VMIdentityFixture : public ::testing::Test
	{
	protected:
		void SetUp() override;
		void TearDown() override;

		// Writes a file below the test's folder and returns its path.
		std::string WriteFile(const std::string& relative, const std::string& text);
		// A minimal executable whose CRC is `crc` and whose entry point is `entry`.
		std::string WriteElf(const std::string& relative, u32 crc, u32 entry);

		std::string m_root;

	private:
		WexloConfig m_saved_config;
		std::string m_saved_savestates;
	};
} // namespace vm_test
