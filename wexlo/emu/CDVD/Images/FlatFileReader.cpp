#include "wexlo/emu/CDVD/Images/FlatFileReader.h"

#include "common/Error.h"
#include "common/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <unistd.h>

namespace
{
	// Precaching reads the file in pieces of this size, reporting progress after each.
	constexpr size_t kPrecachePiece = 16777216;
} // namespace

FlatFileReader::FlatFileReader() = default;

FlatFileReader::~FlatFileReader()
{
	Close();
}

bool FlatFileReader::Open2(std::string filename, Error* error)
{
	// An image loaded into memory belongs to the file it came from.
	m_memory.reset();
	m_file_size = 0;
	m_filename = std::move(filename);
	m_file = FileSystem::OpenCFile(m_filename.c_str(), "rb", error);
	if (!m_file)
		return false;

	const s64 size = FileSystem::FSize64(m_file);
	if (size <= 0)
	{
		Error::SetStringView(error, "Failed to determine file size.");
		std::fclose(m_file);
		m_file = nullptr;
		m_file_size = 0;
		return false;
	}
	m_file_size = static_cast<u64>(size);
	return true;
}

ThreadedFileReader::Chunk FlatFileReader::ChunkForOffset(u64 offset)
{
	if (offset >= m_file_size)
		return {-1, 0, 0};
	return {static_cast<s64>(offset / CHUNK_SIZE), offset - offset % CHUNK_SIZE,
		static_cast<u32>(std::min<u64>(m_file_size - offset, CHUNK_SIZE))};
}

int FlatFileReader::ReadChunk(void* dst, s64 chunkID)
{
	if (chunkID < 0)
		return -1;
	const u64 start = static_cast<u64>(chunkID) * CHUNK_SIZE;
	if (start >= m_file_size)
		return -1;
	const u32 length = static_cast<u32>(std::min<u64>(m_file_size - start, CHUNK_SIZE));
	return ReadBytes(dst, start, length) == length ? static_cast<int>(length) : 0;
}

s64 FlatFileReader::ReadDirect(void* dst, u64 offset, u32 size)
{
	if (offset >= m_file_size)
		return -1;
	return ReadBytes(dst, offset, static_cast<u32>(std::min<u64>(m_file_size - offset, size)));
}

s64 FlatFileReader::ReadBytes(void* dst, u64 offset, u32 length)
{
	if (m_memory)
	{
		std::memcpy(dst, m_memory.get() + offset, length);
		return length;
	}
	if (!m_file)
		return -1;
	// Positioned and read in one call, past the stream's own buffer: a chunk is far larger than it. The
	// worker and the consumer may both read at once, which a shared file position would not allow.
	u32 done = 0;
	while (done < length)
	{
		const ssize_t got =
			::pread(fileno(m_file), static_cast<u8*>(dst) + done, length - done, static_cast<off_t>(offset + done));
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return done > 0 ? done : -1;
		done += static_cast<u32>(got);
	}
	return done;
}

bool FlatFileReader::Precache2(ProgressCallback* progress, Error* error)
{
	if (!m_file)
		return false;
	if (!CheckAvailableMemoryForPrecaching(m_file_size, error))
		return false;

	std::unique_ptr<u8[]> memory(new (std::nothrow) u8[m_file_size]);
	if (!memory)
	{
		Error::SetStringView(error, "Failed to allocate memory for precaching.");
		return false;
	}
	if (FileSystem::FSeek64(m_file, 0, SEEK_SET) != 0 ||
		FileSystem::ReadFileWithProgress(m_file, memory.get(), m_file_size, progress, error, kPrecachePiece) != m_file_size)
		return false;

	// Every read is served from memory from now on; the size stays.
	m_memory = std::move(memory);
	std::fclose(m_file);
	m_file = nullptr;
	return true;
}

void FlatFileReader::Close2()
{
	// A precached reader has no handle: its image and size stay until the reader is destroyed.
	if (m_file)
	{
		std::fclose(m_file);
		m_file = nullptr;
		m_file_size = 0;
	}
}

u32 FlatFileReader::GetBlockCount() const
{
	if (m_blocksize == 0)
		return 0;
	return static_cast<u32>(std::min<u64>(m_file_size / m_blocksize, 0xFFFFFFFFu));
}
