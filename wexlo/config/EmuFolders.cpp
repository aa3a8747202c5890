/*
 * Works out where the program and its data live and keeps the results in global strings that the
 * rest of the program reads. The calls build on each other: SetAppRoot finds the program's folder,
 * SetDataDirectory derives DataRoot and Settings from it, LoadConfig places the configurable
 * folders below those two, and EnsureFoldersExist creates them. Running a later step first would
 * combine paths with empty roots. The strings have no lock, so they should not be changed while
 * other threads read them.
 */
#include "EmuFolders.h"

#include "common/CocoaTools.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"

#include <cstdlib>

namespace EmuFolders
{

	std::string AppRoot;
	std::string DataRoot;
	// Fixed as "inis" below DataRoot and not configurable, since the settings that would name it
	// are kept there.
	std::string Settings;
	std::string DebuggerLayouts;
	std::string DebuggerSettings;
	std::string Bios;
	std::string Snapshots;
	std::string Savestates;
	std::string MemoryCards;
	std::string Logs;
	std::string Cheats;
	std::string Patches;
	// Has no entry in s_configurable_folders, so LoadConfig prints it but never changes it.
	std::string Resources;
	std::string UserResources;
	std::string Cache;
	std::string Covers;
	std::string GameSettings;
	std::string Textures;
	std::string InputProfiles;
	std::string Videos;

	namespace
	{

		// Ties a global folder string to its key in the "Folders" section and to its fallback, so
		// LoadConfig can treat them all in one loop.
		struct ConfigurableFolder
		{
			std::string* folder;
			const char* key;
			const char* default_name;
			// A pointer, not a copy, because the root is still empty when the table is initialised
			// and gets its value only in SetDataDirectory.
			const std::string* root;
		};

		// Loading order, which is also the order of the "Folders" keys.
		const ConfigurableFolder s_configurable_folders[] = {
			{&Bios, "Bios", "bios", &DataRoot},
			{&Snapshots, "Snapshots", "snaps", &DataRoot},
			{&Savestates, "Savestates", "sstates", &DataRoot},
			{&MemoryCards, "MemoryCards", "memcards", &DataRoot},
			{&Logs, "Logs", "logs", &DataRoot},
			{&Cheats, "Cheats", "cheats", &DataRoot},
			{&Patches, "Patches", "patches", &DataRoot},
			{&Covers, "Covers", "covers", &DataRoot},
			{&GameSettings, "GameSettings", "gamesettings", &DataRoot},
			{&UserResources, "UserResources", "resources", &DataRoot},
			{&Cache, "Cache", "cache", &DataRoot},
			{&Textures, "Textures", "textures", &DataRoot},
			{&InputProfiles, "InputProfiles", "inputprofiles", &DataRoot},
			{&Videos, "Videos", "videos", &DataRoot},
			{&DebuggerLayouts, "DebuggerLayouts", "debuggerlayouts", &Settings},
			{&DebuggerSettings, "DebuggerSettings", "debuggersettings", &Settings},
		};

		bool LogAtInfo()
		{
			return Log::GetMaxLevel() >= LOGLEVEL_INFO;
		}

		// An absolute setting is used unchanged, and a relative one is placed below the root: with
		// root "/data", "bios" becomes "/data/bios" while "/mnt/bios" stays as it is.
		std::string LoadPathFromSettings(
			SettingsInterface& si, const std::string& root, const char* key, const char* default_name)
		{
			const std::string value = si.GetStringValue("Folders", key, default_name);
			if (Path::IsAbsolute(value))
				return value;
			return Path::Combine(root, value);
		}

		// The user's own data folder: $XDG_DATA_HOME (when it is an absolute path), else
		// ~/.local/share. Empty without either.
		std::string UserDataRoot()
		{
			// The variable may be unset, empty or relative; in each of these cases HOME is tried
			// next. An empty result makes SetDataDirectory fall back to the application folder.
			const char* xdg_data_home = std::getenv("XDG_DATA_HOME");
			if (xdg_data_home && Path::IsAbsolute(xdg_data_home))
				return Path::RealPath(Path::Combine(xdg_data_home, "WEXLO"));
			const char* home = std::getenv("HOME");
			if (home)
				return Path::RealPath(Path::Combine(home, ".local/share/WEXLO"));
			return {};
		}

	} // namespace

	void SetAppRoot()
	{
		const std::string program_path = FileSystem::GetProgramPath();
		if (LogAtInfo())
			Console.WriteLn("Program Path: %s", program_path.c_str());

		// The starting answer is the executable's own folder; the bundle check below may replace
		// it.
		AppRoot = Path::Canonicalize(Path::GetDirectory(program_path));

		// Only a real application bundle moves the root: the folder that holds it is where a user puts
		// a portable marker. Any other bundle path (here the development layout around "bin/") is not
		// the program's folder.
		if (const std::optional<std::string> bundle_path = CocoaTools::GetNonTranslocatedBundlePath())
		{
			const std::string& bundle = bundle_path.value();
			// The length test comes first because the subtraction is unsigned: a path of 3
			// characters would wrap to a huge offset and make substr throw. For
			// "/Applications/Wexlo.app" the root becomes "/Applications".
			if (bundle.length() > 3 && StringUtil::compareNoCase(std::string_view(bundle).substr(bundle.length() - 4), ".app"))
				AppRoot = Path::GetDirectory(bundle);
		}

		if (LogAtInfo())
			Console.WriteLn("AppRoot Directory: %s", AppRoot.c_str());
	}

	// Returns false, with the reason in error, if either folder cannot be ensured. DataRoot and
	// Settings are already assigned by then.
	bool SetDataDirectory(Error* error)
	{
		// Either marker is enough, but only portable.txt is read for a folder name; portable.ini
		// counts just by existing.
		const bool portable = FileSystem::FileExists(Path::Combine(AppRoot, "portable.ini").c_str()) ||
			FileSystem::FileExists(Path::Combine(AppRoot, "portable.txt").c_str());

		// An empty DataRoot is the signal for the fallback below, so a value from an earlier call
		// must not survive.
		DataRoot.clear();
		if (!portable)
			DataRoot = UserDataRoot();

		// Reached in portable mode and also when neither environment variable gave a folder.
		if (DataRoot.empty())
		{
			// An empty or unreadable marker keeps the data in the application folder itself; a marker
			// holding a folder name puts it there.
			std::string portable_dir =
				FileSystem::ReadFileToString(Path::Combine(AppRoot, "portable.txt").c_str()).value_or(std::string());
			// Text editors often end a file with a newline, which would otherwise become part of
			// the folder name.
			StringUtil::StripWhitespace(&portable_dir);
			DataRoot = Path::Combine(AppRoot, portable_dir);
		}

		Settings = Path::Combine(DataRoot, "inis");

		if (LogAtInfo())
			Console.WriteLn("DataRoot Directory: %s", DataRoot.c_str());

		// The user's data folder sits below folders that a fresh account may not have yet.
		return FileSystem::EnsureDirectoryExists(DataRoot.c_str(), true, error) &&
			FileSystem::EnsureDirectoryExists(Settings.c_str(), false, error);
	}

	// Stores relative names, so the folders follow DataRoot if it moves. Each name equals the
	// default_name of the same key in s_configurable_folders; change both together.
	void SetDefaults(SettingsInterface& si)
	{
		si.SetStringValue("Folders", "Bios", "bios");
		si.SetStringValue("Folders", "Snapshots", "snaps");
		si.SetStringValue("Folders", "Savestates", "sstates");
		si.SetStringValue("Folders", "MemoryCards", "memcards");
		si.SetStringValue("Folders", "Logs", "logs");
		si.SetStringValue("Folders", "Cheats", "cheats");
		si.SetStringValue("Folders", "Patches", "patches");
		si.SetStringValue("Folders", "UserResources", "resources");
		si.SetStringValue("Folders", "Cache", "cache");
		si.SetStringValue("Folders", "Textures", "textures");
		si.SetStringValue("Folders", "InputProfiles", "inputprofiles");
		si.SetStringValue("Folders", "Videos", "videos");
		si.SetStringValue("Folders", "DebuggerLayouts", "debuggerlayouts");
		si.SetStringValue("Folders", "DebuggerSettings", "debuggersettings");
	}

	void LoadConfig(SettingsInterface& si)
	{
		// The roots, DataRoot and Settings, are not targets of the table themselves, so no entry
		// depends on an earlier one.
		for (const ConfigurableFolder& entry : s_configurable_folders)
			*entry.folder = LoadPathFromSettings(si, *entry.root, entry.key, entry.default_name);

		Console.WriteLn("BIOS Directory: %s", Bios.c_str());
		Console.WriteLn("Snapshots Directory: %s", Snapshots.c_str());
		Console.WriteLn("Savestates Directory: %s", Savestates.c_str());
		Console.WriteLn("MemoryCards Directory: %s", MemoryCards.c_str());
		Console.WriteLn("Logs Directory: %s", Logs.c_str());
		Console.WriteLn("Cheats Directory: %s", Cheats.c_str());
		Console.WriteLn("Patches Directory: %s", Patches.c_str());
		Console.WriteLn("Covers Directory: %s", Covers.c_str());
		Console.WriteLn("Game Settings Directory: %s", GameSettings.c_str());
		Console.WriteLn("Resources Directory: %s", Resources.c_str());
		Console.WriteLn("User Resources Directory: %s", UserResources.c_str());
		Console.WriteLn("Cache Directory: %s", Cache.c_str());
		Console.WriteLn("Textures Directory: %s", Textures.c_str());
		Console.WriteLn("Input Profile Directory: %s", InputProfiles.c_str());
		Console.WriteLn("Video Dumping Directory: %s", Videos.c_str());
		Console.WriteLn("Debugger Layouts Directory: %s", DebuggerLayouts.c_str());
		Console.WriteLn("Debugger Settings Directory: %s", DebuggerSettings.c_str());
	}

	// Tries every folder even after a failure and returns false if any of them failed. No error
	// details are passed back, and Resources is not among the folders created.
	bool EnsureFoldersExist()
	{
		const std::string* const folders[] = {
			&Bios,
			&Settings,
			&Snapshots,
			&Savestates,
			&MemoryCards,
			&Logs,
			&Cheats,
			&Patches,
			&Covers,
			&GameSettings,
			&UserResources,
			&Cache,
			&Textures,
			&InputProfiles,
			&Videos,
			&DebuggerLayouts,
			&DebuggerSettings,
		};
		bool result = true;
		// The creation call stands left of the &&; the other way round, the first failure would
		// skip all remaining folders.
		for (const std::string* folder : folders)
			result = FileSystem::CreateDirectoryPath(folder->c_str(), false, nullptr) && result;
		return result;
	}

	// Prefers the user's copy of a resource and checks the disk on each call, so a file added
	// later is picked up. The fallback path is returned without checking that it exists.
	std::string GetOverridableResourcePath(std::string_view name)
	{
		std::string candidate = Path::Combine(UserResources, name);
		if (!FileSystem::FileExists(candidate.c_str()))
			return Path::Combine(Resources, name);

		// With both folders the same, the file found is not an override and no warning is due. The
		// explicit length in the format is needed because a string_view need not end in a null
		// character.
		if (UserResources != Resources)
			Console.Warning("Using user-provided resource file %.*s", static_cast<int>(name.length()), name.data());
		return candidate;
	}

} // namespace EmuFolders
