// The cards of the memory-card folder: listing them, describing one, and making new ones (a file card
// of erased bytes, or a folder card with its empty superblock).
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/Host.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Memcard/FolderMemoryCard.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <memory>

namespace
{
	constexpr u32 PS2_BLOCK_SIZE = 8448;
	constexpr u32 PS1_CHUNK_SIZE = 8192;
	constexpr u32 PS1_CHUNKS = 16;
	constexpr u64 MIN_CARD_FILE_SIZE = 0x20000;
	constexpr u32 FOLDER_LISTING_CLUSTERS = 8192;

	u32 s_available_cards_calls = 0;

	// The size a new card of the class gets: the image with spare areas, or a PS1 card's 128 KiB.
	u64 NewCardSize(MemoryCardFileType type)
	{
		switch (type)
		{
			case MemoryCardFileType_PS2_8MB: return 0x840000;
			case MemoryCardFileType_PS2_16MB: return 0x1080000;
			case MemoryCardFileType_PS2_32MB: return 0x2100000;
			case MemoryCardFileType_PS2_64MB: return 0x4200000;
			case MemoryCardFileType_PS1: return 0x20000;
			default: return 0;
		}
	}

	// A card file's class by its exact size; a PS2 class with or without the spare areas.
	MemoryCardFileType FileTypeOfSize(u64 size)
	{
		switch (size)
		{
			case 0x800000:
			case 0x840000: return MemoryCardFileType_PS2_8MB;
			case 0x1000000:
			case 0x1080000: return MemoryCardFileType_PS2_16MB;
			case 0x2000000:
			case 0x2100000: return MemoryCardFileType_PS2_32MB;
			case 0x4000000:
			case 0x4200000: return MemoryCardFileType_PS2_64MB;
			case 0x20000: return MemoryCardFileType_PS1;
			default: return MemoryCardFileType_Unknown;
		}
	}

	bool HasCardExtension(std::string_view path)
	{
		if (path.size() < 4)
			return false;
		const std::string_view ext = path.substr(path.size() - 4);
		return ext == ".ps2" || ext == ".mcr" || ext == ".mcd" || ext == ".bin" || ext == ".mc2";
	}

	bool HasSuperblock(const std::string& folder)
	{
		return FileSystem::FileExists(Path::Combine(folder, FOLDER_MEMORY_CARD_SUPERBLOCK_NAME).c_str());
	}

	bool IsFileCardFormatted(const std::string& path)
	{
		FileSystem::ManagedCFilePtr fp(
			FileSystem::OpenManagedSharedCFile(path.c_str(), "rb", FileSystem::FileShareMode::DenyWrite));
		return fp && FileMcd_IsMemoryCardFormatted(fp.get());
	}

	AvailableMcdInfo FileCardInfo(std::string name, std::string path, s64 modified, u64 size)
	{
		AvailableMcdInfo info;
		info.formatted = IsFileCardFormatted(path);
		info.name = std::move(name);
		info.path = std::move(path);
		info.modified_time = static_cast<std::time_t>(modified);
		info.type = MemoryCardType_File;
		info.file_type = FileTypeOfSize(size);
		info.size = static_cast<u32>(size);
		return info;
	}

	bool IsFolderCardFormatted(const std::string& path)
	{
		// A card of its own, never one of the slots', and not flushed: listing writes nothing back.
		auto card = std::make_unique<FolderMemoryCard>();
		card->Open(path, WexloConfig::McdOptions{"", true, MemoryCardType_Folder}, FOLDER_LISTING_CLUSTERS, true, "", false);
		const bool formatted = card->IsFormatted();
		card->Close(false);
		return formatted;
	}

	void ReportFailure(std::string_view message, std::string_view detail)
	{
		Host::ReportErrorAsync(Host::TranslateToStringView("MemoryCard", "Memory Card Creation Failed"),
			fmt::format(fmt::runtime(Host::TranslateToStringView("MemoryCard", message)), detail));
	}

	bool CreateFileCard(const std::string& path, MemoryCardFileType file_type)
	{
		if (file_type < MemoryCardFileType_PS2_8MB || file_type > MemoryCardFileType_PS1)
			return false;
		const u64 size = NewCardSize(file_type);
		if (size == 0)
			return false;

		// Exclusive: a card of that name is never written over.
		Error error;
		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(path.c_str(), "wbx", &error));
		if (!fp)
		{
			ReportFailure("Failed to create memory card. The error was:\n{}", error.GetDescription());
			return false;
		}

		std::array<u8, PS2_BLOCK_SIZE> erased;
		erased.fill(0xFF);
		u32 chunk = PS2_BLOCK_SIZE;
		u64 chunks = size / PS2_BLOCK_SIZE;
		if (file_type == MemoryCardFileType_PS1)
		{
			Console.WriteLn("(FileMcd) Creating new PSX 128 KiB memory card: '%s'", path.c_str());
			chunk = PS1_CHUNK_SIZE;
			chunks = PS1_CHUNKS;
		}
		else
		{
			Console.WriteLn("(FileMcd) Creating new PS2 %uMB memory card: '%s'", static_cast<u32>(size / 0x108000), path.c_str());
		}
		// A card cut short (a full disk) is no card: it goes, so that the name stays free and the
		// list never shows an image of the wrong size.
		bool written = true;
		for (u64 i = 0; written && i < chunks; i++)
			written = std::fwrite(erased.data(), 1, chunk, fp.get()) == chunk;
		written = written && std::fflush(fp.get()) == 0;
		written = (std::fclose(fp.release()) == 0) && written;
		if (!written)
		{
			FileSystem::DeleteFilePath(path.c_str());
			ReportFailure("Failed to write memory card file:\n{}", path);
			return false;
		}
		return true;
	}

	bool CreateFolderCard(const std::string& path)
	{
		Console.WriteLn("(FileMcd) Creating new PS2 folder memory card: '%.*s'", static_cast<int>(path.size()), path.c_str());
		Error error;
		// An existing folder would count as made, and its superblock be emptied: a card is lost.
		bool made = false;
		if (FileSystem::FileExists(path.c_str()) || FileSystem::DirectoryExists(path.c_str()))
			Error::SetErrno(&error, EEXIST);
		else
			made = FileSystem::CreateDirectoryPath(path.c_str(), false, &error);
		if (!made)
		{
			ReportFailure("Failed to create directory. The error was:\n{}", error.GetDescription());
			return false;
		}
		// The superblock marks the folder as a card; the console fills it when it formats the card.
		const std::string superblock = Path::Combine(path, FOLDER_MEMORY_CARD_SUPERBLOCK_NAME);
		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(superblock.c_str(), "wb", &error));
		if (!fp)
		{
			ReportFailure("Failed to create superblock. The error was:\n{}", error.GetDescription());
			return false;
		}
		return true;
	}
} // namespace

std::vector<AvailableMcdInfo> FileMcd_GetAvailableCards(bool include_in_use_cards)
{
	s_available_cards_calls++;
	FileSystem::FindResultsArray found;
	FileSystem::FindFiles(
		EmuFolders::MemoryCards.c_str(), "*", FINDFILES_FILES | FINDFILES_DIRECTORIES | FINDFILES_HIDDEN, &found);

	std::vector<AvailableMcdInfo> cards;
	for (FILESYSTEM_FIND_DATA& fd : found)
	{
		std::string name(Path::GetFileName(fd.file_name));
		if (!include_in_use_cards &&
			std::any_of(EmuConfig.Mcd.begin(), EmuConfig.Mcd.end(),
				[&name](const WexloConfig::McdOptions& mcd) { return mcd.Filename == name; }))
			continue;
		if (!HasCardExtension(fd.file_name))
			continue;

		if (fd.attributes & FS_ATTRIBUTE_DIRECTORY)
		{
			if (!HasSuperblock(fd.file_name))
				continue;
			AvailableMcdInfo info;
			info.formatted = IsFolderCardFormatted(fd.file_name);
			info.name = std::move(name);
			info.path = std::move(fd.file_name);
			info.modified_time = static_cast<std::time_t>(fd.modification_time);
			info.type = MemoryCardType_Folder;
			info.file_type = MemoryCardFileType_Unknown;
			cards.push_back(std::move(info));
			continue;
		}
		if (fd.size < MIN_CARD_FILE_SIZE)
			continue;
		cards.push_back(FileCardInfo(std::move(name), std::move(fd.file_name), fd.modification_time, fd.size));
	}

	// Byte order of the names: upper case before lower, a prefix before the longer name.
	std::sort(cards.begin(), cards.end(), [](const AvailableMcdInfo& a, const AvailableMcdInfo& b) { return a.name < b.name; });
	return cards;
}

u32 FileMcd_Internal::GetAvailableCardsCallsForTest()
{
	return s_available_cards_calls;
}

std::optional<AvailableMcdInfo> FileMcd_GetCardInfo(std::string_view name)
{
	std::string path = Path::Combine(EmuFolders::MemoryCards, name);
	FILESYSTEM_STAT_DATA sd;
	if (name.empty() || !FileSystem::StatFile(path.c_str(), &sd))
		return std::nullopt;

	if (sd.attributes & FS_ATTRIBUTE_DIRECTORY)
	{
		if (!HasSuperblock(path))
			return std::nullopt;
		AvailableMcdInfo info;
		info.name = std::string(name);
		info.path = std::move(path);
		info.modified_time = static_cast<std::time_t>(sd.modification_time);
		info.type = MemoryCardType_Folder;
		info.file_type = MemoryCardFileType_Unknown;
		info.formatted = true;
		return info;
	}
	if (sd.size < static_cast<s64>(MIN_CARD_FILE_SIZE))
		return std::nullopt;
	return FileCardInfo(std::string(name), std::move(path), sd.modification_time, static_cast<u64>(sd.size));
}

bool FileMcd_CreateNewCard(std::string_view name, MemoryCardType type, MemoryCardFileType file_type)
{
	const std::string path = Path::Combine(EmuFolders::MemoryCards, name);
	if (type == MemoryCardType_File)
		return CreateFileCard(path, file_type);
	if (type == MemoryCardType_Folder)
		return CreateFolderCard(path);
	return false;
}
