#include "FileSystem.h"

#include "Console.h"
#include "Error.h"
#include "Path.h"
#include "ProgressCallback.h"
#include "StringUtil.h"

#include "platform/executable_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace FileSystem
{

	namespace
	{

		bool StatPath(const char* path, struct stat* st)
		{
			return path && path[0] != '\0' && ::stat(path, st) == 0;
		}

		void FillStatData(const struct stat& st, FILESYSTEM_STAT_DATA* sd)
		{
			sd->change_time = static_cast<s64>(st.st_ctime);
			sd->modification_time = static_cast<s64>(st.st_mtime);
			sd->size = S_ISREG(st.st_mode) ? static_cast<s64>(st.st_size) : 0;
			sd->attributes = S_ISDIR(st.st_mode) ? static_cast<u32>(FS_ATTRIBUTE_DIRECTORY) : 0u;
		}

		bool MakeOneDirectory(const std::string& path, Error* error)
		{
			if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
			{
				Error::SetErrno(error, "mkdir() failed: ", errno);
				return false;
			}
			return true;
		}

		enum class PatternKind
		{
			Exact,
			All,
			Wildcard,
		};

		// A directory's identity. stat follows every link of a chain, so however a directory is reached
		// (through links, links to links, or relative links to ".") it gives the same key.
		using DirectoryKey = std::pair<dev_t, ino_t>;

		struct SearchContext
		{
			const char* base;
			const char* pattern;
			PatternKind kind;
			u32 flags;
			FindResultsArray* results;
			ProgressCallback* progress;
			std::set<DirectoryKey> visited;
		};

		bool NameMatches(const SearchContext& ctx, const char* name)
		{
			switch (ctx.kind)
			{
				case PatternKind::All: return true;
				case PatternKind::Exact: return std::strcmp(name, ctx.pattern) == 0;
				case PatternKind::Wildcard: return StringUtil::WildcardMatch(name, ctx.pattern, false);
			}
			return false;
		}

		u32 SearchDirectory(SearchContext& ctx, const std::string& relative_dir)
		{
			if (ctx.progress && ctx.progress->IsCancelled())
				return 0;

			std::string dir_path = ctx.base;
			if (!relative_dir.empty())
			{
				dir_path.push_back('/');
				dir_path.append(relative_dir);
			}

			DIR* dir = ::opendir(dir_path.c_str());
			if (!dir)
				return 0;

			u32 count = 0;
			while (const struct dirent* entry = ::readdir(dir))
			{
				const char* name = entry->d_name;
				if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
					continue;
				if (name[0] == '.' && !(ctx.flags & FINDFILES_HIDDEN))
					continue;

				std::string full_path = dir_path;
				full_path.push_back('/');
				full_path.append(name);

				struct stat st;
				if (::stat(full_path.c_str(), &st) != 0)
					continue;

				std::string relative_name;
				if (relative_dir.empty())
				{
					relative_name = name;
				}
				else
				{
					relative_name = relative_dir;
					relative_name.push_back('/');
					relative_name.append(name);
				}

				u32 attributes = 0;
				if (S_ISDIR(st.st_mode))
				{
					struct stat link_st;
					const bool folder_link = (ctx.flags & FINDFILES_NO_FOLDER_LINKS) &&
						(::lstat(full_path.c_str(), &link_st) != 0 || S_ISLNK(link_st.st_mode));
					if ((ctx.flags & FINDFILES_RECURSE) && !folder_link)
					{
						// Links may lead back into the tree; each directory is entered once.
						if (ctx.visited.emplace(st.st_dev, st.st_ino).second)
							count += SearchDirectory(ctx, relative_name);
					}
					if (!(ctx.flags & FINDFILES_DIRECTORIES))
						continue;
					attributes = FS_ATTRIBUTE_DIRECTORY;
				}
				else if (!(ctx.flags & FINDFILES_FILES))
				{
					continue;
				}

				if (!NameMatches(ctx, name))
					continue;

				FILESYSTEM_FIND_DATA data;
				data.change_time = static_cast<s64>(st.st_ctime);
				data.modification_time = static_cast<s64>(st.st_mtime);
				data.size = static_cast<u64>(st.st_size);
				data.attributes = attributes;
				data.file_name = (ctx.flags & FINDFILES_RELATIVE_NAMES) ? std::move(relative_name) : std::move(full_path);
				ctx.results->push_back(std::move(data));
				count++;
			}

			::closedir(dir);
			return count;
		}

	} // namespace

	std::FILE* OpenCFile(const char* path, const char* mode, Error* error)
	{
		std::FILE* fp = std::fopen(path, mode);
		if (!fp)
			Error::SetErrno(error, errno);
		return fp;
	}

	int OpenFDFile(const char* path, int flags, int mode, Error* error)
	{
		const int fd = ::open(path, flags, mode);
		if (fd < 0)
			Error::SetErrno(error, errno);
		return fd;
	}

	ManagedCFilePtr OpenManagedCFileTryIgnoreCase(const char* path, const char* mode, Error* error)
	{
		std::FILE* fp = OpenCFile(path, mode, error);
		if (fp || errno != ENOENT)
			return ManagedCFilePtr(fp);

		// The file system tells letter cases apart: look for the file name in its folder in any case
		// (the folders on the way must be named as they are).
		const int saved_errno = errno;
		const std::string_view name = Path::GetFileName(path);
		const std::string_view folder = Path::GetDirectory(path);
		const std::string folder_path = folder.empty() ? std::string(".") : std::string(folder);
		std::string found;
		if (DIR* dir = ::opendir(folder_path.c_str()))
		{
			while (const dirent* entry = ::readdir(dir))
			{
				if (StringUtil::compareNoCase(entry->d_name, name))
				{
					found = Path::Combine(folder_path, entry->d_name);
					break;
				}
			}
			::closedir(dir);
		}
		if (found.empty())
		{
			errno = saved_errno;
			return ManagedCFilePtr();
		}
		Error::Clear(error);
		return ManagedCFilePtr(OpenCFile(found.c_str(), mode, error));
	}

	std::FILE* OpenSharedCFile(const char* path, const char* mode, FileShareMode, Error* error)
	{
		return OpenCFile(path, mode, error);
	}

	ManagedCFilePtr OpenManagedSharedCFile(const char* path, const char* mode, FileShareMode share_mode, Error* error)
	{
		return ManagedCFilePtr(OpenSharedCFile(path, mode, share_mode, error));
	}

	int FSeek64(std::FILE* fp, s64 offset, int whence)
	{
		return ::fseeko(fp, static_cast<off_t>(offset), whence);
	}

	s64 FTell64(std::FILE* fp)
	{
		return static_cast<s64>(::ftello(fp));
	}

	s64 FSize64(std::FILE* fp)
	{
		const off_t pos = ::ftello(fp);
		if (pos < 0 || ::fseeko(fp, 0, SEEK_END) != 0)
			return -1;
		const off_t size = ::ftello(fp);
		if (::fseeko(fp, pos, SEEK_SET) != 0 || size < 0)
			return -1;
		return static_cast<s64>(size);
	}

	s64 GetPathFileSize(const char* path)
	{
		struct stat st;
		if (!StatPath(path, &st))
			return -1;
		return S_ISREG(st.st_mode) ? static_cast<s64>(st.st_size) : 0;
	}

	bool StatFile(const char* path, FILESYSTEM_STAT_DATA* sd)
	{
		struct stat st;
		if (!StatPath(path, &st))
			return false;
		FillStatData(st, sd);
		return true;
	}

	bool StatFile(std::FILE* fp, FILESYSTEM_STAT_DATA* sd)
	{
		const int fd = ::fileno(fp);
		struct stat st;
		if (fd < 0 || ::fstat(fd, &st) != 0)
			return false;
		FillStatData(st, sd);
		return true;
	}

	bool StatFile(const char* path, struct stat* st)
	{
		return ::stat(path, st) == 0;
	}

	bool FileExists(const char* path)
	{
		struct stat st;
		return StatPath(path, &st) && !S_ISDIR(st.st_mode);
	}

	bool DirectoryExists(const char* path)
	{
		struct stat st;
		return StatPath(path, &st) && S_ISDIR(st.st_mode);
	}

	bool DirectoryIsEmpty(const char* path)
	{
		DIR* dir = ::opendir(path);
		if (!dir)
			return true;
		bool empty = true;
		while (const struct dirent* entry = ::readdir(dir))
		{
			if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
			{
				empty = false;
				break;
			}
		}
		::closedir(dir);
		return empty;
	}

	std::string GetWorkingDirectory()
	{
		std::string buffer(1024, '\0');
		while (!::getcwd(buffer.data(), buffer.size()))
		{
			if (errno != ERANGE)
				return {};
			buffer.resize(buffer.size() * 2);
		}
		buffer.resize(std::strlen(buffer.c_str()));
		return buffer;
	}

	std::vector<std::string> GetRootDirectoryList()
	{
		std::vector<std::string> results;
		if (const char* home = std::getenv("HOME"))
			results.emplace_back(home);
		results.emplace_back("/");
		return results;
	}

	std::string GetProgramPath()
	{
		const std::string exe = jxo::platform::executablePath();
		if (exe.empty())
			return {};
		char* resolved = ::realpath(exe.c_str(), nullptr);
		if (!resolved)
			return {};
		std::string ret(resolved);
		std::free(resolved);
		return ret;
	}

	namespace
	{
		bool IsOpenDirectory(std::FILE* fp)
		{
			struct stat st;
			return ::fstat(::fileno(fp), &st) == 0 && S_ISDIR(st.st_mode);
		}
	} // namespace

	std::optional<std::vector<u8>> ReadBinaryFile(const char* path)
	{
		ManagedCFilePtr fp(OpenCFile(path, "rb"));
		if (!fp)
			return std::nullopt;
		return ReadBinaryFile(fp.get());
	}

	std::optional<std::vector<u8>> ReadBinaryFile(std::FILE* fp)
	{
		// A folder opens for reading, and seeking to its end gives a size that no read can fill.
		if (IsOpenDirectory(fp))
			return std::nullopt;
		const s64 size = FSize64(fp);
		if (size < 0 || FSeek64(fp, 0, SEEK_SET) != 0)
			return std::nullopt;
		std::vector<u8> data(static_cast<size_t>(size));
		if (std::fread(data.data(), 1, data.size(), fp) != data.size())
			return std::nullopt;
		return data;
	}

	std::optional<std::string> ReadFileToString(const char* path)
	{
		ManagedCFilePtr fp(OpenCFile(path, "rb"));
		if (!fp)
			return std::nullopt;
		return ReadFileToString(fp.get());
	}

	std::optional<std::string> ReadFileToString(std::FILE* fp)
	{
		// A folder opens for reading, and seeking to its end gives a size that no read can fill.
		if (IsOpenDirectory(fp))
			return std::nullopt;
		const s64 size = FSize64(fp);
		if (size < 0 || FSeek64(fp, 0, SEEK_SET) != 0)
			return std::nullopt;
		std::string data(static_cast<size_t>(size), '\0');
		if (std::fread(data.data(), 1, data.size(), fp) != data.size())
			return std::nullopt;
		return data;
	}

	bool WriteBinaryFile(const char* path, const void* data, size_t data_length)
	{
		ManagedCFilePtr fp(OpenCFile(path, "wb"));
		if (!fp)
			return false;
		if (data_length > 0 && std::fwrite(data, 1, data_length, fp.get()) != data_length)
			return false;
		// Buffered bytes reach the file only here; a full disk shows up at the flush or the close.
		if (std::fflush(fp.get()) != 0)
			return false;
		return std::fclose(fp.release()) == 0;
	}

	size_t ReadFileWithProgress(
		std::FILE* fp, void* dst, size_t size, ProgressCallback* progress, Error* error, size_t chunk_size)
	{
		if (progress)
			progress->SetProgressRange(100);

		u8* out = static_cast<u8*>(dst);
		size_t done = 0;
		while (done < size)
		{
			if (progress && progress->IsCancelled())
				break;
			const size_t chunk = std::min(size - done, chunk_size);
			if (std::fread(out + done, chunk, 1, fp) != 1)
			{
				Error::SetErrno(error, "fread() failed: ", errno);
				break;
			}
			if (progress)
				progress->SetProgressValue(static_cast<u32>((static_cast<u64>(done) * 100) / size));
			done += chunk;
		}
		return done;
	}

	size_t ReadFileWithPartialProgress(std::FILE* fp, void* dst, size_t size, ProgressCallback* progress, int start_percent,
		int end_percent, Error* error, size_t chunk_size)
	{
		u8* out = static_cast<u8*>(dst);
		const s64 span = static_cast<s64>(end_percent) - start_percent;
		size_t done = 0;
		while (done < size)
		{
			if (progress && progress->IsCancelled())
				break;
			const size_t chunk = std::min(size - done, chunk_size);
			if (std::fread(out + done, chunk, 1, fp) != 1)
			{
				Error::SetErrno(error, "fread() failed: ", errno);
				break;
			}
			if (progress)
			{
				const s64 value = start_percent + (span * static_cast<s64>(done)) / static_cast<s64>(size);
				progress->SetProgressValue(static_cast<u32>(value));
			}
			done += chunk;
		}
		return done;
	}

	std::pair<const u8*, size_t> MapBinaryFileForRead(const char* path)
	{
		const int fd = ::open(path, O_RDONLY);
		if (fd < 0)
			return {nullptr, 0};

		struct stat st;
		if (::fstat(fd, &st) != 0 || st.st_size <= 0)
		{
			::close(fd);
			return {nullptr, 0};
		}

		const size_t size = static_cast<size_t>(st.st_size);
		void* ptr = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
		::close(fd);
		if (ptr == MAP_FAILED)
			return {nullptr, 0};
		return {static_cast<const u8*>(ptr), size};
	}

	bool EnsureDirectoryExists(const char* path, bool recursive, Error* error)
	{
		if (DirectoryExists(path))
			return true;
		return CreateDirectoryPath(path, recursive, error);
	}

	bool CreateDirectoryPath(const char* path, bool recursive, Error* error)
	{
		const size_t len = std::strlen(path);
		if (len == 0)
			return false;

		if (::mkdir(path, 0777) == 0)
			return true;

		const int err = errno;
		if (err == EEXIST)
		{
			if (DirectoryExists(path))
				return true;
			Error::SetErrno(error, "mkdir() failed: ", err);
			return false;
		}

		if (err == ENOENT && recursive)
		{
			const std::string full(path, len);
			for (size_t i = 1; i < len; i++)
			{
				if (full[i] == '/' && !MakeOneDirectory(full.substr(0, i), error))
					return false;
			}
			if (full.back() != '/' && !MakeOneDirectory(full, error))
				return false;
			return true;
		}

		Error::SetErrno(error, "mkdir() failed: ", err);
		return false;
	}

	bool DeleteFilePath(const char* path, Error* error)
	{
		if (!path || path[0] == '\0')
		{
			Error::SetStringView(error, "Path is empty.");
			return false;
		}
		struct stat st;
		if (::stat(path, &st) != 0 || S_ISDIR(st.st_mode))
		{
			Error::SetStringView(error, "File does not exist.");
			return false;
		}
		if (::unlink(path) != 0)
		{
			Error::SetErrno(error, "unlink() failed: ", errno);
			return false;
		}
		return true;
	}

	bool DeleteDirectory(const char* path)
	{
		struct stat st;
		return StatPath(path, &st) && S_ISDIR(st.st_mode) && ::rmdir(path) == 0;
	}

	bool RecursiveDeleteDirectory(const char* path)
	{
		// Deletion never follows a link, the one given included: listing through it would empty the
		// directory it points to. A trailing '/' would make lstat follow the link, so look at the name
		// without it.
		if (path && path[0] != '\0')
		{
			std::string name(path);
			while (name.size() > 1 && name.back() == '/')
				name.pop_back();
			struct stat st;
			if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
				return ::unlink(name.c_str()) == 0;
		}

		FindResultsArray entries;
		if (FindFiles(path, "*", FINDFILES_HIDDEN | FINDFILES_DIRECTORIES | FINDFILES_FILES, &entries))
		{
			for (const FILESYSTEM_FIND_DATA& entry : entries)
			{
				const char* entry_path = entry.file_name.c_str();
				struct stat st;
				if (::lstat(entry_path, &st) == 0 && S_ISLNK(st.st_mode))
				{
					// The link goes, never what it points to.
					if (::unlink(entry_path) != 0)
						return false;
					continue;
				}
				if (entry.attributes & FS_ATTRIBUTE_DIRECTORY)
				{
					if (!RecursiveDeleteDirectory(entry_path))
						return false;
				}
				else if (!DeleteFilePath(entry_path))
				{
					return false;
				}
			}
		}
		// The listing follows links, so a dangling one never appears in it; remove those here, or the
		// folder could never be emptied.
		if (DIR* dir = ::opendir(path))
		{
			while (const dirent* d = ::readdir(dir))
			{
				const std::string entry_path = Path::Combine(path, d->d_name);
				struct stat st;
				if (::lstat(entry_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(entry_path.c_str()) != 0)
				{
					::closedir(dir);
					return false;
				}
			}
			::closedir(dir);
		}
		return DeleteDirectory(path);
	}

	bool FindFiles(const char* path, const char* pattern, u32 flags, FindResultsArray* results, ProgressCallback* progress)
	{
		if (!path || path[0] == '\0')
			return false;

		if (!(flags & FINDFILES_APPEND))
			results->clear();

		SearchContext ctx{path, pattern, PatternKind::Wildcard, flags, results, progress, {}};
		if (std::strpbrk(pattern, "*?") == nullptr)
			ctx.kind = PatternKind::Exact;
		else if (std::strcmp(pattern, "*") == 0)
			ctx.kind = PatternKind::All;

		if (flags & FINDFILES_RECURSE)
		{
			struct stat st;
			if (::stat(path, &st) == 0)
				ctx.visited.emplace(st.st_dev, st.st_ino);
		}

		const u32 count = SearchDirectory(ctx, std::string());

		if ((flags & FINDFILES_SORT) && count != 0)
		{
			std::sort(results->begin(), results->end(),
				[](const FILESYSTEM_FIND_DATA& a, const FILESYSTEM_FIND_DATA& b)
				{
					const bool a_dir = (a.attributes & FS_ATTRIBUTE_DIRECTORY) != 0;
					const bool b_dir = (b.attributes & FS_ATTRIBUTE_DIRECTORY) != 0;
					if (a_dir != b_dir)
						return a_dir;
					return ::strcasecmp(a.file_name.c_str(), b.file_name.c_str()) < 0;
				});
		}

		return count > 0;
	}

	bool CopyFilePath(const char* source, const char* destination, bool replace)
	{
		struct stat st;
		if (!replace && ::stat(destination, &st) == 0 && !S_ISDIR(st.st_mode))
			return false;

		std::FILE* in = std::fopen(source, "rb");
		if (!in)
			return false;
		// Opening the destination for writing truncates it: when it is the source itself (the same
		// path, a link to it or a hard link) that would empty the file before a byte is read.
		struct stat src_st;
		if (::fstat(::fileno(in), &src_st) != 0 ||
			(::stat(destination, &st) == 0 && st.st_dev == src_st.st_dev && st.st_ino == src_st.st_ino))
		{
			std::fclose(in);
			return false;
		}
		std::FILE* out = std::fopen(destination, "wb");
		if (!out)
		{
			std::fclose(in);
			return false;
		}

		u8 buffer[4096];
		bool ok = true;
		while (ok)
		{
			const size_t got = std::fread(buffer, 1, sizeof(buffer), in);
			if (got != sizeof(buffer) && !std::feof(in))
			{
				ok = false;
				break;
			}
			if (got > 0 && std::fwrite(buffer, 1, got, out) != got)
				ok = false;
			if (std::feof(in))
				break;
		}
		if (ok && std::fflush(out) != 0)
			ok = false;

		std::fclose(out);
		if (!ok)
			DeleteFilePath(destination);
		std::fclose(in);
		return ok;
	}

	bool RenamePath(const char* old_path, const char* new_path, Error* error)
	{
		if (old_path[0] == '\0' || new_path[0] == '\0')
		{
			Error::SetStringView(error, "Path is empty.");
			return false;
		}
		if (std::rename(old_path, new_path) != 0)
		{
			const int err = errno;
			Console.Error("rename('%s', '%s') failed: %d", old_path, new_path, err);
			Error::SetErrno(error, "rename() failed: ", err);
			return false;
		}
		return true;
	}

	POSIXLock::POSIXLock(std::FILE* fp)
		: m_fd(::fileno(fp))
	{
		if (m_fd >= 0 && ::lockf(m_fd, F_LOCK, 0) != 0)
		{
			Console.Error("lockf() failed: %d", errno);
			m_fd = -1;
		}
	}

	POSIXLock::~POSIXLock()
	{
		if (m_fd >= 0)
			::lockf(m_fd, F_ULOCK, 0);
	}

} // namespace FileSystem
