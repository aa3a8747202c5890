// Telling BIOS images from other files by the ROM's directory, the search of the BIOS folder, and
// loading the chosen image with its companion ROMs. BIOS files come from the user: every read is
// checked, and what cannot be read ends the walk rather than being guessed at.
#include "wexlo/emu/IOP/BiosTools.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr u32 kMainRomSize = 0x400000;
	constexpr u32 kMaxImageSize = 0x800000;
	// The RESET entry is looked for in the first 8 MiB only.
	constexpr u32 kMaxSearchBlocks = kMaxImageSize / 16;
	constexpr s64 kNoOsdBelow = 0x25A000;

	// One 16-byte entry of the ROM directory, as the console lays it out.
	struct RomDirEntry
	{
		char name[10];
		u32 size;
	};

	bool ReadEntry(std::FILE* fp, RomDirEntry& entry)
	{
		u8 raw[16];
		if (std::fread(raw, sizeof(raw), 1, fp) != 1)
			return false;
		std::memcpy(entry.name, raw, sizeof(entry.name));
		entry.size = static_cast<u32>(raw[12]) | (static_cast<u32>(raw[13]) << 8) | (static_cast<u32>(raw[14]) << 16) |
			(static_cast<u32>(raw[15]) << 24);
		return true;
	}

	bool NameIs(const RomDirEntry& entry, const char* name)
	{
		return std::strncmp(entry.name, name, sizeof(entry.name)) == 0;
	}

	// Reads `count` bytes at `offset` and returns to where the directory walk was.
	bool ReadAtAndReturn(std::FILE* fp, s64 offset, void* out, size_t count)
	{
		const s64 position = FileSystem::FTell64(fp);
		if (position < 0 || FileSystem::FSeek64(fp, offset, SEEK_SET) != 0)
			return false;
		const bool read = std::fread(out, count, 1, fp) == 1;
		return FileSystem::FSeek64(fp, position, SEEK_SET) == 0 && read;
	}

	struct DirectoryWalk
	{
		char romver[14] = {};
		bool found_version = false;
		std::string serial;
		u32 data_offset = 0;
		u32 last_size = 0;
	};

	// Positions the file after the RESET entry and gives that entry. The first 8 MiB are searched;
	// without a match the walk starts at the last block read.
	bool FindResetEntry(std::FILE* fp, RomDirEntry& entry)
	{
		for (u32 i = 0; i < kMaxSearchBlocks; i++)
		{
			if (!ReadEntry(fp, entry))
				return false;
			if (std::memcmp(entry.name, "RESET\0", 6) == 0)
				return true;
		}
		return true;
	}

	void WalkDirectory(std::FILE* fp, RomDirEntry entry, DirectoryWalk& walk)
	{
		for (;;)
		{
			if (!std::memchr(entry.name, '\0', sizeof(entry.name)))
				break;
			if (NameIs(entry, "EXTINFO"))
			{
				char text[16] = {};
				if (!ReadAtAndReturn(fp, static_cast<s64>(walk.data_offset) + 16, text, 15))
					break;
				walk.serial = text;
			}
			else if (NameIs(entry, "ROMVER"))
			{
				if (!ReadAtAndReturn(fp, walk.data_offset, walk.romver, sizeof(walk.romver)))
					break;
				walk.found_version = true;
			}
			walk.data_offset += (entry.size + 15) & ~15u;

			RomDirEntry next;
			if (!ReadEntry(fp, next))
				break;
			entry = next;
			if (entry.name[0] == '\0')
				break;
		}
		walk.last_size = entry.size;
	}

	struct RegionInfo
	{
		std::string zone;
		u32 region;
	};

	RegionInfo RegionOf(char letter, char kind)
	{
		switch (letter)
		{
			case 'J': return {"Japan", 0};
			case 'A': return {"USA", 1};
			case 'E': return {"Europe", 2};
			case 'H': return {"Asia", 4};
			case 'C': return {"China", 6};
			case 'T': return {kind == 'Z' ? "COH-H" : "T10K", 8};
			case 'X': return {"Test", 9};
			case 'P': return {"Free", 10};
			default: return {std::string(1, letter), 0};
		}
	}

	// A two-digit half of the version as the C library reads an integer with base detection: a
	// leading 0 means octal, so "08" and "09" read as 0, which the console's own tools also show.
	long VersionHalf(const char* digits)
	{
		const char text[3] = {digits[0], digits[1], '\0'};
		return std::strtol(text, nullptr, 0);
	}

	std::string TwoChars(const char* chars)
	{
		const char text[3] = {chars[0], chars[1], '\0'};
		return text;
	}
} // namespace

bool LoadBiosVersion(std::FILE* fp, u32& version, std::string& description, u32& region, std::string& zone, std::string& serial)
{
	RomDirEntry entry;
	if (!FindResetEntry(fp, entry))
		return false;
	const s64 file_size = FileSystem::FSize64(fp);
	if (entry.name[0] == '\0')
		return false;

	DirectoryWalk walk;
	WalkDirectory(fp, entry, walk);
	if (!walk.found_version)
		return false;

	const char* v = walk.romver;
	RegionInfo info = RegionOf(v[4], v[5]);
	const char* kind = v[5] == 'C' ? "Console" : v[5] == 'D' ? "Devel" : "";
	std::string text =
		StringUtil::StdStringFromFormat("%-7s v%s.%s(%c%c/%c%c/%c%c%c%c)  %s %s", info.zone.c_str(), TwoChars(v).c_str(),
			TwoChars(v + 2).c_str(), v[12], v[13], v[10], v[11], v[6], v[7], v[8], v[9], kind, walk.serial.c_str());
	Console.WriteLn("BIOS Found: %s", text.c_str());

	// The image must reach the end of the last file the directory names; a shorter one is marked
	// with how much of it is there. The console's tools do this in 32 bits, and so is it done here.
	const s32 needed = static_cast<s32>(walk.data_offset - (16u - (walk.last_size & 15u)));
	if (file_size < needed)
	{
		const s32 percent = static_cast<s32>(static_cast<u32>(file_size) * 100u) / needed;
		text += StringUtil::StdStringFromFormat(" %d%%", percent);
	}

	version = static_cast<u32>((VersionHalf(v) << 8) | VersionHalf(v + 2));
	description = std::move(text);
	region = info.region;
	zone = std::move(info.zone);
	serial = std::move(walk.serial);
	return true;
}

bool IsBIOS(const char* filename, u32& version, std::string& description, u32& region, std::string& zone)
{
	if (!filename)
		return false;
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(filename, "rb");
	if (!fp)
		return false;
	std::string serial;
	return LoadBiosVersion(fp.get(), version, description, region, zone, serial);
}

std::string FindBiosImage()
{
	Console.WriteLn("Searching for a BIOS image in '%s'...", EmuFolders::Bios.c_str());

	// The listing reports an empty folder as it does a missing one; only a folder that cannot be
	// listed ends the search without a word.
	FileSystem::FindResultsArray files;
	if (!FileSystem::FindFiles(EmuFolders::Bios.c_str(), "*", FINDFILES_FILES, &files) &&
		!FileSystem::DirectoryExists(EmuFolders::Bios.c_str()))
		return {};

	for (const FILESYSTEM_FIND_DATA& file : files)
	{
		if (file.size < kMainRomSize || file.size > kMaxImageSize)
			continue;
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(file.file_name.c_str(), "rb");
		if (!fp)
			continue;
		u32 version, region;
		std::string description, zone, serial;
		if (!LoadBiosVersion(fp.get(), version, description, region, zone, serial))
			continue;
		Console.WriteLn("Using BIOS '%s' (%s %s)", file.file_name.c_str(), description.c_str(), zone.c_str());
		return file.file_name;
	}

	Console.Error("Unable to auto locate a BIOS image");
	return {};
}

void LoadExtraRom(const char* name, u32 offset)
{
	std::string path = StringUtil::StdStringFromFormat("%s.%s", BiosPath.c_str(), name);
	s64 size = FileSystem::GetPathFileSize(path.c_str());
	if (size <= 0)
	{
		path = Path::ReplaceExtension(BiosPath, name);
		size = FileSystem::GetPathFileSize(path.c_str());
		if (size <= 0)
		{
			Console.WriteLn(Color_Gray, "BIOS %s module not found, skipping...", name);
			return;
		}
	}

	BiosRom.resize(static_cast<size_t>(offset) + kMainRomSize);
	u8* area = BiosRom.data() + offset;
	const size_t count = static_cast<size_t>(std::min<s64>(size, kMainRomSize));
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb");
	if (!fp || std::fread(area, 1, count, fp.get()) != count)
	{
		// Whatever a short read left behind is dropped: the area stays as empty as an absent ROM.
		std::memset(area, 0, kMainRomSize);
		Console.Warning("BIOS Warning: %s could not be read (permission denied?)", name);
	}
}

namespace
{
	// The configured image, or the first one the search finds; empty when there is none.
	std::string ChooseBiosImage()
	{
		std::string path = EmuConfig.FullpathToBios();
		if (!path.empty() && FileSystem::FileExists(path.c_str()))
			return path;
		if (!path.empty())
			Console.Warning("Configured BIOS '%s' does not exist, trying to find an alternative.", EmuConfig.BIOS.c_str());
		return FindBiosImage();
	}

	u32 RomChecksum(const std::vector<u8>& rom)
	{
		u32 sum = 0;
		for (size_t i = 0; i + 4 <= kMainRomSize; i += 4)
		{
			u32 word;
			std::memcpy(&word, rom.data() + i, 4);
			sum ^= word;
		}
		return sum;
	}
} // namespace

bool LoadBIOS()
{
	const std::string path = ChooseBiosImage();
	if (path.empty())
		return false;

	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb");
	if (!fp)
		return false;
	const s64 size = FileSystem::FSize64(fp.get());
	if (size < 1)
		return false;

	// A readable file without a ROM directory still loads: the console may boot what the user gave.
	LoadBiosVersion(fp.get(), BiosVersion, BiosDescription, BiosRegion, BiosZone, BiosSerial);

	// The whole main ROM is zero past a smaller image, whatever image was loaded before; a failed read
	// keeps the ROM that was there.
	std::vector<u8> rom(kMainRomSize, 0);
	const size_t count = static_cast<size_t>(std::min<s64>(size, kMainRomSize));
	if (FileSystem::FSeek64(fp.get(), 0, SEEK_SET) != 0 || std::fread(rom.data(), 1, count, fp.get()) != count)
		return false;

	BiosRom = std::move(rom);
	NoOSD = size < kNoOsdBelow;
	BiosChecksum = RomChecksum(BiosRom);
	BiosPath = path;

	LoadExtraRom("rom1", 0x400000);
	LoadExtraRom("rom2", 0x800000);
	return true;
}
