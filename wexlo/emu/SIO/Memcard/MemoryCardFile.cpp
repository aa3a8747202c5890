// Cards of the memory-card folder by name, and the making of new ones: a file card is the card's
// erased image (every byte 0xFF), a folder card the folder with its superblock file.
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/Host.h"
#include "wexlo/config/EmuFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace
{
	// A PS2 card's image is its pages with their spare areas: (512 + 16) bytes × 16 pages per erase block.
	constexpr u32 PS2_BLOCK_SIZE = 8448;
	constexpr u32 PS1_CARD_SIZE = 131072;

	u64 FileCardSize(MemoryCardFileType type)
	{
		switch (type)
		{
			case MemoryCardFileType_PS2_8MB: return u64{PS2_BLOCK_SIZE} * 1024;
			case MemoryCardFileType_PS2_16MB: return u64{PS2_BLOCK_SIZE} * 2048;
			case MemoryCardFileType_PS2_32MB: return u64{PS2_BLOCK_SIZE} * 4096;
			case MemoryCardFileType_PS2_64MB: return u64{PS2_BLOCK_SIZE} * 8192;
			case MemoryCardFileType_PS1: return PS1_CARD_SIZE;
			default: return 0;
		}
	}

	MemoryCardFileType FileTypeOfSize(u64 size)
	{
		for (const MemoryCardFileType type : {MemoryCardFileType_PS2_8MB, MemoryCardFileType_PS2_16MB, MemoryCardFileType_PS2_32MB,
				 MemoryCardFileType_PS2_64MB, MemoryCardFileType_PS1})
		{
			if (FileCardSize(type) == size)
				return type;
		}
		return MemoryCardFileType_Unknown;
	}

	void ReportCreationFailure(const std::string& path, const Error& error)
	{
		Console.Error("(FileMcd) Failed to create memory card '%s': %s", path.c_str(), error.GetDescription().c_str());
		Host::ReportErrorAsync("Memory Card Creation Failed",
			fmt::format("Failed to create memory card '{}': {}", Path::GetFileName(path), error.GetDescription()));
	}

	bool CreateFileCard(const std::string& path, MemoryCardFileType file_type)
	{
		const u64 size = FileCardSize(file_type);
		Error error;
		if (size == 0)
		{
			Error::SetString(&error, "Unknown memory card file type.");
			ReportCreationFailure(path, error);
			return false;
		}
		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(path.c_str(), "wb", &error));
		if (!fp)
		{
			ReportCreationFailure(path, error);
			return false;
		}
		std::array<u8, PS2_BLOCK_SIZE> erased;
		erased.fill(0xFF);
		for (u64 written = 0; written < size;)
		{
			const size_t chunk = static_cast<size_t>(std::min<u64>(erased.size(), size - written));
			if (std::fwrite(erased.data(), 1, chunk, fp.get()) != chunk)
			{
				Error::SetErrno(&error, errno);
				break;
			}
			written += chunk;
		}
		if (!error.IsValid() && std::fflush(fp.get()) != 0)
			Error::SetErrno(&error, errno);
		fp.reset();
		if (error.IsValid())
		{
			FileSystem::DeleteFilePath(path.c_str());
			ReportCreationFailure(path, error);
			return false;
		}
		return true;
	}

	bool CreateFolderCard(const std::string& path)
	{
		Error error;
		if (!FileSystem::CreateDirectoryPath(path.c_str(), false, &error))
		{
			ReportCreationFailure(path, error);
			return false;
		}
		// The superblock marks the folder as a card; what it holds is written when the card is first used.
		const std::string superblock = Path::Combine(path, FOLDER_MEMORY_CARD_SUPERBLOCK_NAME);
		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(superblock.c_str(), "wb", &error));
		if (!fp)
		{
			FileSystem::DeleteDirectory(path.c_str());
			ReportCreationFailure(path, error);
			return false;
		}
		return true;
	}
} // namespace

std::optional<AvailableMcdInfo> FileMcd_GetCardInfo(std::string_view name)
{
	const std::string path = Path::Combine(EmuFolders::MemoryCards, name);
	struct stat st;
	if (name.empty() || ::stat(path.c_str(), &st) != 0)
		return std::nullopt;

	AvailableMcdInfo info;
	info.name = std::string(name);
	info.path = path;
	info.modified_time = st.st_mtime;
	if (S_ISDIR(st.st_mode))
	{
		if (!FileSystem::FileExists(Path::Combine(path, FOLDER_MEMORY_CARD_SUPERBLOCK_NAME).c_str()))
			return std::nullopt;
		info.type = MemoryCardType_Folder;
		info.file_type = MemoryCardFileType_Unknown;
		return info;
	}
	if (!S_ISREG(st.st_mode))
		return std::nullopt;
	info.type = MemoryCardType_File;
	info.file_type = FileTypeOfSize(static_cast<u64>(st.st_size));
	info.size = static_cast<u32>(st.st_size);
	return info;
}

bool FileMcd_CreateNewCard(std::string_view name, MemoryCardType type, MemoryCardFileType file_type)
{
	const std::string path = Path::Combine(EmuFolders::MemoryCards, name);
	if (type == MemoryCardType_Folder)
	{
		Console.WriteLn("(FileMcd) Creating new folder memory card '%s'", path.c_str());
		return CreateFolderCard(path);
	}
	Console.WriteLn("(FileMcd) Creating new %u byte memory card '%s'", static_cast<u32>(FileCardSize(file_type)), path.c_str());
	return CreateFileCard(path, file_type);
}
