#include "wexlo/emu/CDVD/Images/ChdFileReader.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

// The reader speaks to the project's CHD reader (platform/chd) in the terms of the usual library:
//   opening over a file-access record (optionally with a parent)  chd::File::open(CoreFile*, parent)
//   closing the handle (the parents close with it)                 destroying the chd::File
//   the header                                                     chd::File::header()
//   reading one hunk                                               chd::File::readHunk()
//   a metadata item by tag and index                               chd::File::metadata()
//   the header of a file that is not opened                        chd::File::readHeader(CoreFile&)
//   the text of an error                                           chd::errorText()
//   the file-access record of an open handle                      chd::File::coreFile()

namespace chd = quorel::chd;

namespace
{
	// Precaching reads each file in pieces of this size, reporting progress after each.
	constexpr size_t kPrecachePiece = 16777216;

	// The headers of every CHD examined, so that a second child of a parent finds it without a scan.
	// The files are never kept open.
	struct ParentCache
	{
		std::vector<std::pair<std::string, chd::Header>> entries;
		std::recursive_mutex mutex;
		// During one opening, each parent candidate that failed and the shallowest level it failed at.
		// A candidate fails again at that level or deeper, with no more levels left below it; trying it
		// anew there would, for files that name one another or themselves, double the work with each
		// level of the chain.
		std::vector<std::pair<std::string, u32>> failed;
	};

	ParentCache& GetParentCache()
	{
		static ParentCache s_chd_parent_cache;
		return s_chd_parent_cache;
	}

	// The header of a file that is not opened; the file's position is left where the reading ended.
	chd::Error ReadHeaderFile(std::FILE* fp, chd::Header* header)
	{
		ChdCoreFileWrapper wrapper(fp, nullptr);
		return chd::File::readHeader(*wrapper.Core(), *header);
	}

	void LogOpenFailure(const std::string& path, std::string_view reason)
	{
		Log::Write(LOGLEVEL_INFO, Color_StrongRed, fmt::format("Failed to open CHD '{}': {}", path, reason));
	}

	FileSystem::ManagedCFilePtr OpenCandidate(const std::string& path)
	{
		return FileSystem::OpenManagedSharedCFile(path.c_str(), "rb", FileSystem::FileShareMode::DenyWrite);
	}

	std::unique_ptr<chd::File> OpenCHD(const std::string& path, FileSystem::ManagedCFilePtr fp, Error* error, u32 depth);

	bool FailedBefore(const ParentCache& cache, const std::string& path, u32 depth)
	{
		return std::any_of(cache.failed.begin(), cache.failed.end(),
			[&](const auto& entry) { return entry.second <= depth && entry.first == path; });
	}

	void RememberFailure(ParentCache& cache, const std::string& path, u32 depth)
	{
		const auto known =
			std::find_if(cache.failed.begin(), cache.failed.end(), [&](const auto& entry) { return entry.first == path; });
		if (known == cache.failed.end())
			cache.failed.emplace_back(path, depth);
		else
			known->second = std::min(known->second, depth);
	}

	// Opens a parent candidate one level below `depth`, unless it has already failed as deep.
	std::unique_ptr<chd::File> OpenCandidateParent(
		ParentCache& cache, const std::string& path, FileSystem::ManagedCFilePtr fp, Error* error, u32 depth)
	{
		if (FailedBefore(cache, path, depth + 1))
			return nullptr;
		std::unique_ptr<chd::File> parent = OpenCHD(path, std::move(fp), error, depth + 1);
		if (!parent)
			RememberFailure(cache, path, depth + 1);
		return parent;
	}

	// Opens the parent `child` names from the cache or the child's folder; the caller holds the mutex.
	// `found` tells whether a candidate was there (whose failure to open then stands in the Error).
	std::unique_ptr<chd::File> FindParent(const std::string& path, const chd::Header& child, Error* error, u32 depth, bool* found)
	{
		ParentCache& cache = GetParentCache();
		const std::string_view folder = Path::GetDirectory(path);

		for (const auto& [entry_path, entry_header] : cache.entries)
		{
			if (!StringUtil::compareNoCase(Path::GetDirectory(entry_path), folder) ||
				!ChdFileReader::IsHeaderParentCHD(child, entry_header))
				continue;
			// The file may have changed since it was examined.
			FileSystem::ManagedCFilePtr fp = OpenCandidate(entry_path);
			chd::Header now;
			if (fp && ReadHeaderFile(fp.get(), &now) == chd::None && ChdFileReader::IsHeaderParentCHD(child, now))
			{
				const std::string parent_path = entry_path;
				*found = true;
				if (std::unique_ptr<chd::File> parent = OpenCandidateParent(cache, parent_path, std::move(fp), error, depth))
				{
					Console.WriteLn("Using parent CHD '%s' from cache for '%s'.",
						std::string(Path::GetFileName(parent_path)).c_str(), std::string(Path::GetFileName(path)).c_str());
					return parent;
				}
			}
			break;
		}

		FileSystem::FindResultsArray files;
		FileSystem::FindFiles(std::string(folder).c_str(), "*.*",
			FILESYSTEM_FIND_FLAGS::FINDFILES_FILES | FILESYSTEM_FIND_FLAGS::FINDFILES_HIDDEN, &files);
		for (const FILESYSTEM_FIND_DATA& fd : files)
		{
			const std::string_view extension = Path::GetExtension(fd.file_name);
			if (extension.size() < 3 || !StringUtil::compareNoCase(extension.substr(extension.size() - 3), "chd"))
				continue;
			FileSystem::ManagedCFilePtr fp = OpenCandidate(fd.file_name);
			chd::Header header;
			if (!fp || ReadHeaderFile(fp.get(), &header) != chd::None)
				continue;

			const auto known = std::find_if(
				cache.entries.begin(), cache.entries.end(), [&](const auto& entry) { return entry.first == fd.file_name; });
			if (known != cache.entries.end())
				known->second = header;
			else
				cache.entries.emplace_back(fd.file_name, header);

			if (!ChdFileReader::IsHeaderParentCHD(child, header))
				continue;
			*found = true;
			if (std::unique_ptr<chd::File> parent = OpenCandidateParent(cache, fd.file_name, std::move(fp), error, depth))
			{
				Console.WriteLn("Using parent CHD '%s' for '%s'.", std::string(Path::GetFileName(fd.file_name)).c_str(),
					std::string(Path::GetFileName(path)).c_str());
				return parent;
			}
		}
		return nullptr;
	}

	std::unique_ptr<chd::File> OpenCHD(const std::string& path, FileSystem::ManagedCFilePtr fp, Error* error, u32 depth)
	{
		// The reader releases the wrapper when it fails; only an accepted file passes to the wrapper.
		chd::Error err;
		auto* wrapper = new ChdCoreFileWrapper(fp.get(), nullptr);
		if (std::unique_ptr<chd::File> file = chd::File::open(wrapper->Core(), nullptr, err))
		{
			wrapper->SetFileOwned();
			fp.release();
			return file;
		}
		if (err != chd::RequiresParent)
		{
			LogOpenFailure(path, chd::errorText(err));
			Error::SetStringView(error, chd::errorText(err));
			return nullptr;
		}
		if (depth >= ChdFileReader::MAX_PARENTS)
		{
			LogOpenFailure(path, "Too many parent files");
			Error::SetStringView(error, "Too many parent files");
			return nullptr;
		}

		chd::Header header;
		if (const chd::Error header_err = ReadHeaderFile(fp.get(), &header); header_err != chd::None)
		{
			Log::Write(LOGLEVEL_INFO, Color_StrongRed,
				fmt::format("Failed to read CHD header '{}': {}", path, chd::errorText(header_err)));
			Error::SetStringView(error, chd::errorText(header_err));
			return nullptr;
		}

		std::unique_lock lock(GetParentCache().mutex);
		if (depth == 0)
			GetParentCache().failed.clear();
		bool found = false;
		std::unique_ptr<chd::File> parent = FindParent(path, header, error, depth, &found);
		// A parent that is there but cannot be opened (too deep a chain, damage) keeps its own reason.
		if (!parent && found)
			return nullptr;
		if (!parent)
		{
			LogOpenFailure(path, "Failed to find parent CHD, it must be in the same directory.");
			Error::SetStringView(error, "Failed to find parent CHD, it must be in the same directory.");
			return nullptr;
		}

		wrapper = new ChdCoreFileWrapper(fp.get(), ChdCoreFileWrapper::From(parent->coreFile()));
		std::unique_ptr<chd::File> file = chd::File::open(wrapper->Core(), std::move(parent), err);
		if (!file)
		{
			LogOpenFailure(path, chd::errorText(err));
			Error::SetStringView(error, chd::errorText(err));
			return nullptr;
		}
		wrapper->SetFileOwned();
		fp.release();
		return file;
	}

	bool AllZero(const u8* bytes, size_t size)
	{
		return std::all_of(bytes, bytes + size, [](u8 b) { return b == 0; });
	}
} // namespace

ChdCoreFileWrapper::ChdCoreFileWrapper(std::FILE* file, ChdCoreFileWrapper* parent)
	: m_file(file)
	, m_parent(parent)
{
	m_core.argp = this;
	m_core.fsize = FSize;
	m_core.fread = FRead;
	m_core.fclose = FClose;
	m_core.fseek = FSeek;
}

s64 ChdCoreFileWrapper::Size() const
{
	return m_precache_data ? m_precache_length : FileSystem::FSize64(m_file);
}

std::uint64_t ChdCoreFileWrapper::FSize(chd::CoreFile* core)
{
	const s64 size = From(core)->Size();
	return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

size_t ChdCoreFileWrapper::FRead(void* buffer, size_t size, size_t count, chd::CoreFile* core)
{
	ChdCoreFileWrapper* self = From(core);
	if (!self->m_precache_data)
		return std::fread(buffer, size, count, self->m_file);
	if (size == 0)
		return 0;
	const s64 available = std::max<s64>(self->m_precache_length - self->m_precache_pos, 0);
	const size_t n = std::min(count, static_cast<size_t>(available) / size);
	if (n > 0)
		std::memcpy(buffer, self->m_precache_data.get() + self->m_precache_pos, n * size);
	self->m_precache_pos += static_cast<s64>(n * size);
	return n;
}

int ChdCoreFileWrapper::FClose(chd::CoreFile* core)
{
	ChdCoreFileWrapper* self = From(core);
	if (self->m_file_owned && self->m_file)
		std::fclose(self->m_file);
	delete self;
	return 0;
}

int ChdCoreFileWrapper::FSeek(chd::CoreFile* core, std::int64_t offset, int whence)
{
	ChdCoreFileWrapper* self = From(core);
	if (!self->m_precache_data)
		return FileSystem::FSeek64(self->m_file, offset, whence);
	s64 position;
	switch (whence)
	{
		case SEEK_SET: position = offset; break;
		case SEEK_CUR: position = self->m_precache_pos + offset; break;
		case SEEK_END: position = self->m_precache_length + offset; break;
		default: return -1;
	}
	// As with a file: no position before the start, which a later read would take as an address.
	if (position < 0)
		return -1;
	self->m_precache_pos = position;
	return 0;
}

bool ChdCoreFileWrapper::PrecacheInternal(ProgressCallback* progress, Error* error, s64 done, s64 total)
{
	const s64 length = FileSystem::FSize64(m_file);
	if (length <= 0)
	{
		Error::SetStringView(error, "Failed to determine file size.");
		return false;
	}
	// Position 0 is where a file stands after its header was last read from the start: valid.
	const s64 position = FileSystem::FTell64(m_file);
	if (position < 0)
	{
		Error::SetStringView(error, "Failed to determine file position.");
		return false;
	}

	std::unique_ptr<u8[]> data(new (std::nothrow) u8[static_cast<size_t>(length)]);
	if (!data)
	{
		Error::SetStringView(error, "Failed to allocate memory for precaching.");
		return false;
	}
	const int start_percent = static_cast<int>(done * 100 / total);
	const int end_percent = static_cast<int>((done + length) * 100 / total);
	if (FileSystem::FSeek64(m_file, 0, SEEK_SET) != 0 ||
		FileSystem::ReadFileWithPartialProgress(m_file, data.get(), static_cast<size_t>(length), progress, start_percent,
			end_percent, nullptr, kPrecachePiece) != static_cast<size_t>(length))
	{
		FileSystem::FSeek64(m_file, position, SEEK_SET);
		Error::SetStringView(error, "Failed to read part of the file.");
		return false;
	}

	if (m_parent && !m_parent->PrecacheInternal(progress, error, done + length, total))
	{
		FileSystem::FSeek64(m_file, position, SEEK_SET);
		return false;
	}

	m_precache_data = std::move(data);
	m_precache_length = length;
	m_precache_pos = position;
	if (m_file_owned)
		std::fclose(m_file);
	m_file = nullptr;
	return true;
}

ChdFileReader::ChdFileReader() = default;

ChdFileReader::~ChdFileReader()
{
	Close();
}

bool ChdFileReader::IsHeaderParentCHD(const chd::Header& child, const chd::Header& candidate)
{
	if (!AllZero(child.parentmd5, sizeof child.parentmd5) && !AllZero(candidate.md5, sizeof candidate.md5) &&
		std::memcmp(child.parentmd5, candidate.md5, sizeof candidate.md5) != 0)
		return false;
	if (AllZero(child.parentsha1, sizeof child.parentsha1))
		return true;
	// A child that names its parent has exactly that one: a candidate without a SHA-1 is not taken on
	// trust, since version 5 has no MD5 to exclude it and its data would be read as the parent's.
	return std::memcmp(child.parentsha1, candidate.sha1, sizeof candidate.sha1) == 0;
}

bool ChdFileReader::Open2(std::string filename, Error* error)
{
	m_chd.reset();
	m_filename = std::move(filename);

	FileSystem::ManagedCFilePtr fp =
		FileSystem::OpenManagedSharedCFile(m_filename.c_str(), "rb", FileSystem::FileShareMode::DenyWrite, error);
	if (!fp)
		return false;
	m_chd = OpenCHD(m_filename, std::move(fp), error, 0);
	if (!m_chd)
		return false;

	const chd::Header& header = m_chd->header();
	m_hunk_size = header.hunkbytes;
	m_internalBlockSize = header.unitbytes;

	u64 frames;
	if (ParseTOC(&frames))
	{
		m_file_size = frames * header.unitbytes;
	}
	else
	{
		Console.Warning("Failed to parse CHD TOC, file size may be incorrect.");
		m_file_size = header.unitcount * header.unitbytes;
	}
	return true;
}

bool ChdFileReader::ParseTOC(u64* frames)
{
	u64 total = 0;
	bool track1 = false;
	for (u32 i = 0;; i++)
	{
		std::string text;
		int track = 0, frame_count = 0, pregap = 0, postgap = 0;
		// The fields are short words; bounded so that no text overflows them.
		char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
		if (m_chd->metadata(chd::tag("CHT2"), i, text) == chd::None)
		{
			if (std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
					&track, type, subtype, &frame_count, &pregap, pgtype, pgsub, &postgap) != 8)
			{
				Log::Write(LOGLEVEL_INFO, Color_StrongRed, fmt::format("Invalid track v2 metadata: '{}'", text.c_str()));
				return false;
			}
		}
		else if (m_chd->metadata(chd::tag("CHTR"), i, text) == chd::None)
		{
			if (std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype, &frame_count) != 4)
			{
				Log::Write(LOGLEVEL_INFO, Color_StrongRed, fmt::format("Invalid track metadata: '{}'", text.c_str()));
				return false;
			}
		}
		else
		{
			break;
		}

		if (frame_count < 0 || pregap < 0 || postgap < 0)
		{
			Log::Write(
				LOGLEVEL_INFO, Color_StrongRed, fmt::format("Invalid track metadata (a negative length): '{}'", text.c_str()));
			return false;
		}
		DevCon.WriteLn("CHD Track %d: frames:%d pregap:%d postgap:%d type:%s sub:%s pgtype:%s pgsub:%s", track, frame_count,
			pregap, postgap, type, subtype, pgtype, pgsub);
		if (track == 1)
		{
			track1 = true;
			total += static_cast<u64>(static_cast<s64>(pregap) + frame_count + postgap);
		}
		else
		{
			Console.Warning("  Ignoring track %d in CHD.", track);
		}
	}
	*frames = total;
	return track1;
}

ThreadedFileReader::Chunk ChdFileReader::ChunkForOffset(u64 offset)
{
	if (offset >= m_file_size)
		return {-1, 0, 0};
	const u64 id = m_hunk_size ? offset / m_hunk_size : 0;
	return {static_cast<s64>(id), id * m_hunk_size, m_hunk_size};
}

int ChdFileReader::ReadChunk(void* dst, s64 chunkID)
{
	if (chunkID < 0 || !m_chd)
		return -1;
	const chd::Error err = m_chd->readHunk(static_cast<u64>(chunkID), static_cast<u8*>(dst));
	if (err != chd::None)
	{
		Log::Write(LOGLEVEL_INFO, Color_StrongRed, fmt::format("CDVD: chd_read returned error: {}", chd::errorText(err)));
		return 0;
	}
	return static_cast<int>(m_hunk_size);
}

bool ChdFileReader::HasOpenFile() const
{
	if (!m_chd)
		return false;
	for (const ChdCoreFileWrapper* w = ChdCoreFileWrapper::From(m_chd->coreFile()); w; w = w->Parent())
	{
		if (w->HasFile())
			return true;
	}
	return false;
}

bool ChdFileReader::Precache2(ProgressCallback* progress, Error* error)
{
	if (!m_chd)
		return false;
	ChdCoreFileWrapper* child = ChdCoreFileWrapper::From(m_chd->coreFile());
	// Already in memory: nothing more to load.
	if (!child->HasFile())
		return true;
	s64 total = 0;
	for (const ChdCoreFileWrapper* w = child; w; w = w->Parent())
	{
		const s64 size = w->Size();
		if (size <= 0)
		{
			Error::SetStringView(error, "Failed to determine file size.");
			return false;
		}
		total += size;
	}
	if (!CheckAvailableMemoryForPrecaching(static_cast<u64>(total), error))
		return false;
	if (progress)
		progress->SetProgressRange(100);
	return child->PrecacheInternal(progress, error, 0, total);
}

void ChdFileReader::Close2()
{
	m_chd.reset();
	m_file_size = 0;
	m_hunk_size = 0;
}

u32 ChdFileReader::GetBlockCount() const
{
	if (!m_chd || m_chd->header().unitbytes == 0 || m_file_size <= m_dataoffset)
		return 0;
	return static_cast<u32>(std::min<u64>((m_file_size - m_dataoffset) / m_chd->header().unitbytes, 0xFFFFFFFFu));
}
