#include "wexlo/emu/CDVD/Images/BlockdumpFileReader.h"

#include "common/Error.h"
#include "common/FileSystem.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace
{
	constexpr u32 kHeaderSize = 16;
	// The index is read from the file in pieces of this size.
	constexpr size_t kIndexPiece = 1048576;

	u32 ReadLE32(const u8* p)
	{
		return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
			(static_cast<u32>(p[3]) << 24);
	}
} // namespace

BlockdumpFileReader::BlockdumpFileReader() = default;

BlockdumpFileReader::~BlockdumpFileReader()
{
	Close();
}

bool BlockdumpFileReader::Open2(std::string filename, Error* error)
{
	m_filename = std::move(filename);
	m_file = FileSystem::OpenCFile(m_filename.c_str(), "rb", error);
	if (!m_file)
		return false;

	const auto fail = [this](Error* error, std::string message)
	{
		Error::SetString(error, std::move(message));
		std::fclose(m_file);
		m_file = nullptr;
		m_dtable.clear();
		m_dtablesize = 0;
		m_dblocksize = 0;
		m_blocks = 0;
		return false;
	};

	u8 header[kHeaderSize];
	if (std::fread(header, 4, 1, m_file) != 1 || std::memcmp(header, "BDV2", 4) != 0)
		return fail(error, "Block dump signature is invalid.");
	if (std::fread(header + 4, 12, 1, m_file) != 1)
		return fail(error, "Failed to read block dump information.");

	const u32 blocksize = ReadLE32(header + 4);
	// Nothing is sized from a block size that no sector layout has.
	if (blocksize == 0 || blocksize > MAX_BLOCK_SIZE)
		return fail(error, fmt::format("Block dump block size {} is not supported.", blocksize));
	m_dblocksize = blocksize;
	m_blocks = ReadLE32(header + 8);
	m_blockofs = static_cast<s32>(ReadLE32(header + 12));
	m_blocksize = blocksize;

	const s64 file_size = FileSystem::FSize64(m_file);
	const u64 data_size = file_size > kHeaderSize ? static_cast<u64>(file_size) - kHeaderSize : 0;
	const u64 record_size = static_cast<u64>(blocksize) + 4;
	// Bounded by the file: every record takes at least record_size bytes of it.
	m_dtablesize = static_cast<int>(std::min<u64>(data_size / record_size, 0x7FFFFFFF));
	m_dtable.assign(static_cast<size_t>(m_dtablesize), 0);

	if (FileSystem::FSeek64(m_file, kHeaderSize, SEEK_SET) != 0)
		return fail(error, "Failed to seek to block dump data.");

	// The first four bytes of every record are its LSN; a record may straddle two pieces.
	std::vector<u8> piece(kIndexPiece);
	u64 record_pos = 0; // the position of the next LSN, counted from the first record
	u64 piece_pos = 0;  // where the piece begins, counted the same way
	u8 lsn_bytes[4];
	u32 lsn_have = 0;
	int found = 0;
	while (found < m_dtablesize)
	{
		const size_t got = std::fread(piece.data(), 1, piece.size(), m_file);
		if (got == 0)
			break;
		const u64 piece_end = piece_pos + got;
		while (found < m_dtablesize && record_pos + lsn_have < piece_end)
		{
			const size_t at = static_cast<size_t>(record_pos + lsn_have - piece_pos);
			const u32 take = static_cast<u32>(std::min<u64>(4 - lsn_have, got - at));
			std::memcpy(lsn_bytes + lsn_have, piece.data() + at, take);
			lsn_have += take;
			if (lsn_have < 4)
				break;
			m_dtable[static_cast<size_t>(found++)] = ReadLE32(lsn_bytes);
			lsn_have = 0;
			record_pos += record_size;
		}
		piece_pos = piece_end;
	}
	// A file that ended early holds only the records read.
	m_dtablesize = found;
	return true;
}

ThreadedFileReader::Chunk BlockdumpFileReader::ChunkForOffset(u64 offset)
{
	if (m_dblocksize == 0)
		return {-1, 0, 0};
	const u64 id = offset / m_dblocksize;
	return {static_cast<s64>(id), id * m_dblocksize, m_dblocksize};
}

int BlockdumpFileReader::ReadChunk(void* dst, s64 chunkID)
{
	if (chunkID < 0 || chunkID > 0xFFFFFFFFll || !m_file || m_dtablesize <= 0)
		return -1;
	const auto end = m_dtable.begin() + m_dtablesize;
	const auto it = std::find(m_dtable.begin(), end, static_cast<u32>(chunkID));
	if (it == end)
		return -1;

	const u64 record = static_cast<u64>(it - m_dtable.begin());
	const s64 pos = static_cast<s64>(kHeaderSize + record * (static_cast<u64>(m_dblocksize) + 4) + 4);
	if (FileSystem::FSeek64(m_file, pos, SEEK_SET) != 0)
		return -1;
	return std::fread(dst, m_dblocksize, 1, m_file) == 1 ? static_cast<int>(m_dblocksize) : 0;
}

void BlockdumpFileReader::Close2()
{
	if (m_file)
	{
		std::fclose(m_file);
		m_file = nullptr;
		m_dtable.clear();
		m_dtablesize = 0;
		m_dblocksize = 0;
		m_blocks = 0;
	}
}

u32 BlockdumpFileReader::GetBlockCount() const
{
	return m_blocks;
}
