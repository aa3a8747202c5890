// The game settings files' names, and what the game list and the game settings layer read of them;
// a unit of its own so that the game list's answers can be installed without the rest of the manager.
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/elf/Elf.h"

#include <fmt/format.h>

#include <string>

// The game settings files: named by serial and CRC in the game settings folder. The game list asks
// for the disc a bare executable boots with; the VM manager's game settings layer reads them too.
std::string VMManager::GetGameSettingsPath(std::string_view game_serial, u32 game_crc)
{
	// A serial that is not one as the disc's is cleaned (a NUL, a control byte, a separator) names no
	// file: the settings are the CRC's alone.
	const std::string name = !cdvdIsValidSerial(game_serial) ? fmt::format("{:08X}.ini", game_crc)
															 : fmt::format("{}_{:08X}.ini", game_serial, game_crc);
	return Path::Combine(EmuFolders::GameSettings, name);
}

bool VMManager::IsElfFileName(std::string_view name)
{
	return name.size() > 3 && StringUtil::compareNoCase(name.substr(name.size() - 4), ".elf");
}

std::string VMManager::GetDiscOverrideFromGameSettings(const std::string& elf_path)
{
	std::string disc_path;
	ElfObject elf;
	if (elf.OpenFile(elf_path, false, nullptr) && elf.GetCRC() != 0)
	{
		INISettingsInterface si(GetGameSettingsPath(std::string_view(), elf.GetCRC()));
		if (si.Load())
		{
			si.GetStringValue("EmuCore", "DiscPath", &disc_path);
			if (!disc_path.empty())
				Console.WriteLn("Disc override for ELF at '%s' is '%s'", elf_path.c_str(), disc_path.c_str());
		}
	}
	return disc_path;
}
