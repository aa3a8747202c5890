// Thin operations over the POSIX file interface, each reporting its failure: opening, stat records,
// whole-file reads and writes, reads with progress, read-only mapping, directories, search, copy,
// rename, the program's path and a whole-file advisory lock. Nothing here keeps state.
#pragma once

#include "Types.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

class Error;
class ProgressCallback;

enum FILESYSTEM_FILE_ATTRIBUTES : u32
{
	FS_ATTRIBUTE_DIRECTORY = 1,
};

enum FILESYSTEM_FIND_FLAGS : u32
{
	FINDFILES_RECURSE = 1,
	FINDFILES_RELATIVE_NAMES = 2,
	FINDFILES_HIDDEN = 4,
	FINDFILES_DIRECTORIES = 8,
	FINDFILES_FILES = 16,
	FINDFILES_APPEND = 32,
	FINDFILES_SORT = 64,
	// With FINDFILES_RECURSE: enters real folders only, never a link to a folder (which may lead out
	// of the tree, or back into it above where it stands).
	FINDFILES_NO_FOLDER_LINKS = 128,
};

// Times are whole seconds.
struct FILESYSTEM_STAT_DATA
{
	s64 change_time;
	s64 modification_time;
	s64 size; // regular files only; 0 for anything else
	u32 attributes;
};

struct FILESYSTEM_FIND_DATA
{
	s64 change_time;
	s64 modification_time;
	std::string file_name; // full path, or relative to the searched directory
	u64 size;
	u32 attributes;
};

namespace FileSystem
{

	using FindResultsArray = std::vector<FILESYSTEM_FIND_DATA>;

	struct FileDeleter
	{
		void operator()(std::FILE* fp) const
		{
			if (fp)
				std::fclose(fp);
		}
	};
	using ManagedCFilePtr = std::unique_ptr<std::FILE, FileDeleter>;

	// Requested sharing of the shared-open functions; ignored on this platform.
	enum class FileShareMode
	{
		DenyReadWrite,
		DenyWrite,
		DenyRead,
		DenyNone,
	};

	std::FILE* OpenCFile(const char* path, const char* mode, Error* error = nullptr);
	int OpenFDFile(const char* path, int flags, int mode, Error* error = nullptr);
	ManagedCFilePtr OpenManagedCFileTryIgnoreCase(const char* path, const char* mode, Error* error = nullptr);
	std::FILE* OpenSharedCFile(const char* path, const char* mode, FileShareMode share_mode, Error* error = nullptr);
	ManagedCFilePtr OpenManagedSharedCFile(const char* path, const char* mode, FileShareMode share_mode, Error* error = nullptr);

	int FSeek64(std::FILE* fp, s64 offset, int whence);
	s64 FTell64(std::FILE* fp);
	// -1 when the size cannot be found; the position is kept.
	s64 FSize64(std::FILE* fp);

	s64 GetPathFileSize(const char* path);
	bool StatFile(const char* path, FILESYSTEM_STAT_DATA* sd);
	bool StatFile(std::FILE* fp, FILESYSTEM_STAT_DATA* sd);
	bool StatFile(const char* path, struct stat* st);
	bool FileExists(const char* path);
	bool DirectoryExists(const char* path);
	// True also when the directory cannot be opened.
	bool DirectoryIsEmpty(const char* path);

	std::string GetWorkingDirectory();
	std::vector<std::string> GetRootDirectoryList();
	// The running executable's canonical path; empty when it cannot be found.
	std::string GetProgramPath();

	std::optional<std::vector<u8>> ReadBinaryFile(const char* path);
	std::optional<std::vector<u8>> ReadBinaryFile(std::FILE* fp);
	std::optional<std::string> ReadFileToString(const char* path);
	std::optional<std::string> ReadFileToString(std::FILE* fp);
	bool WriteBinaryFile(const char* path, const void* data, size_t data_length);

	// Read in chunks, reporting progress in percent; returns the bytes read (short after a
	// cancellation or an error).
	size_t ReadFileWithProgress(std::FILE* fp, void* dst, size_t size, ProgressCallback* progress, Error* error = nullptr,
		size_t chunk_size = 16 * 1024 * 1024);
	size_t ReadFileWithPartialProgress(std::FILE* fp, void* dst, size_t size, ProgressCallback* progress, int start_percent,
		int end_percent, Error* error = nullptr, size_t chunk_size = 16 * 1024 * 1024);

	// Read-only shared mapping of the whole file, never unmapped; (nullptr, 0) on failure.
	std::pair<const u8*, size_t> MapBinaryFileForRead(const char* path);

	bool EnsureDirectoryExists(const char* path, bool recursive, Error* error = nullptr);
	bool CreateDirectoryPath(const char* path, bool recursive, Error* error = nullptr);
	bool DeleteFilePath(const char* path, Error* error = nullptr);
	bool DeleteDirectory(const char* path);
	// Never follows a link: links found inside are removed as links, and a path that is itself a link
	// removes only the link.
	bool RecursiveDeleteDirectory(const char* path);

	// Recursing enters each directory once, however many links lead to it.
	bool FindFiles(
		const char* path, const char* pattern, u32 flags, FindResultsArray* results, ProgressCallback* progress = nullptr);

	// A failed copy leaves no destination file behind. A destination that is the source file itself
	// (by any name) is refused and left untouched.
	bool CopyFilePath(const char* source, const char* destination, bool replace);
	bool RenamePath(const char* old_path, const char* new_path, Error* error = nullptr);

	// Advisory lock from the file's position to its end, held for the object's life; blocks until free.
	class POSIXLock
	{
	public:
		explicit POSIXLock(std::FILE* fp);
		~POSIXLock();
		POSIXLock(const POSIXLock&) = delete;
		POSIXLock& operator=(const POSIXLock&) = delete;

		bool IsLocked() const { return m_fd >= 0; }

	private:
		int m_fd;
	};

} // namespace FileSystem
