// The folders the emulator keeps its files in: the application and data roots, the settings folder
// and the configurable folders of the "Folders" settings section, resolved against their roots.
#pragma once

#include <string>
#include <string_view>

class Error;
class SettingsInterface;

namespace EmuFolders
{

	extern std::string AppRoot;
	extern std::string DataRoot;
	extern std::string Settings;
	extern std::string DebuggerLayouts;
	extern std::string DebuggerSettings;
	extern std::string Bios;
	extern std::string Snapshots;
	extern std::string Savestates;
	extern std::string MemoryCards;
	extern std::string Logs;
	extern std::string Cheats;
	extern std::string Patches;
	extern std::string Resources;
	extern std::string UserResources;
	extern std::string Cache;
	extern std::string Covers;
	extern std::string GameSettings;
	extern std::string Textures;
	extern std::string InputProfiles;
	extern std::string Videos;

	// The folder of the running program.
	void SetAppRoot();
	// Picks the data root (the user's data folder, or a portable folder marked beside the application
	// root) and creates it with its settings folder.
	bool SetDataDirectory(Error* error);
	void SetDefaults(SettingsInterface& si);
	// Relative folder names are taken below their root; absolute ones as they are.
	void LoadConfig(SettingsInterface& si);
	// Tries every folder even after one fails; true when all exist.
	bool EnsureFoldersExist();
	// A user's copy of a resource file wins over the shipped one.
	std::string GetOverridableResourcePath(std::string_view name);

} // namespace EmuFolders
