// The executables and disc images the game-list tests write into a folder.
#pragma once

#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/gamelist/GameList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fsui_test
{
	// An executable with its own CRC (no serial, region "Other"), scanned into the list.
	inline std::string AddElf(const std::filesystem::path& folder, const std::string& name, u32 crc)
	{
		std::vector<u8> bytes = wexlo_test::MakeElf({});
		wexlo_test::SetCrc(&bytes, crc);
		const std::string path = (folder / name).string();
		quorel::testing::writeFile(path, bytes);
		EXPECT_TRUE(GameList::RescanPath(path));
		return path;
	}

	// A disc image whose boot executable names the serial; not scanned.
	inline std::string MakeDisc(
		const std::filesystem::path& folder, const std::string& name, const std::string& boot_file, u32 crc)
	{
		std::vector<u8> elf = wexlo_test::MakeElf({});
		wexlo_test::SetCrc(&elf, crc);
		const std::string path = (folder / name).string();
		wexlo_test::MakeIso(
			path, {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\" + boot_file + ";1\n")}, {boot_file, elf}});
		return path;
	}
} // namespace fsui_test
