/*
 * Serves frame-compressed disc images by finding each frame through an index of file positions,
 * then copying it or unpacking it with zlib or LZ4. Opening has a fixed order: the header is
 * checked first, because the buffers and the index are sized from it and the index is read from
 * where the header ended. ReadChunk fetches a frame through ReadFromFile, or from memory after
 * Precache2, and passes packed ones to DecompressFrame. Successive reads share one read buffer and
 * one inflate stream, so calls to ReadChunk must not overlap.
 */
#include "wexlo/emu/CDVD/Images/CsoFileReader.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"

#include <lz4.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace
{
	// The read buffer holds at least this much, so that no frame read allocates.
	constexpr u32 kMinReadBuffer = 262144;
	// Precaching reads the file in pieces of this size, reporting progress after each.
	constexpr size_t kPrecachePiece = 16777216;

	// Each byte is widened before its shift, since a promoted int shifted by 24 could reach the
	// sign bit. The bytes 00 08 00 00 give 0x800, or 2048, whatever the byte order of the host.
	u32 LE32(const u8* p)
	{
		return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
			(static_cast<u32>(p[3]) << 24);
	}
} // namespace

CsoFileReader::CsoFileReader() = default;

CsoFileReader::~CsoFileReader()
{
	// Closing has to happen here: once the base destructor runs, virtual calls no longer reach
	// this class's overrides.
	Close();
}

bool CsoFileReader::ValidateHeader(const CsoHeader& hdr, Error* error)
{
	if ((hdr.magic[0] != 'C' && hdr.magic[0] != 'Z') || hdr.magic[1] != 'I' || hdr.magic[2] != 'S' || hdr.magic[3] != 'O')
	{
		Error::SetStringView(error, "File is not a CSO or ZSO.");
		return false;
	}
	if (hdr.ver > 1)
	{
		Error::SetStringView(error, "Only CSOv1 files are supported.");
		return false;
	}
	// Zero passes this test as well and is refused by the minimum below. ChunkForOffset relies on
	// the power of two to shift instead of divide.
	if ((hdr.frame_size & (hdr.frame_size - 1)) != 0)
	{
		Error::SetStringView(error, "CSO frame size must be a power of two.");
		return false;
	}
	if (hdr.frame_size < 2048)
	{
		Error::SetStringView(error, "CSO frame size must be at least one sector.");
		return false;
	}
	if (hdr.frame_size > MAX_FRAME_SIZE)
	{
		Error::SetStringView(error, "CSO frame size must not exceed 1 MiB.");
		return false;
	}
	return true;
}

bool CsoFileReader::Open2(std::string filename, Error* error)
{
	Close2();
	m_filename = std::move(filename);
	m_src = FileSystem::OpenCFile(m_filename.c_str(), "rb", error);
	// The steps stop at the first failure, and Close2 copes with whatever was set up by then,
	// including a null m_src.
	if (!m_src || !ReadFileHeader(error) || !InitializeBuffers(error))
	{
		Close2();
		return false;
	}
	return true;
}

bool CsoFileReader::ReadFileHeader(Error* error)
{
	// Decoded field by field from raw bytes, so that neither host byte order nor struct layout
	// matters.
	u8 raw[sizeof(CsoHeader)];
	if (FileSystem::FSeek64(m_src, m_dataoffset, SEEK_SET) != 0 || std::fread(raw, sizeof(raw), 1, m_src) != 1)
	{
		Error::SetStringView(error, "Failed to read CSO file header.");
		return false;
	}

	CsoHeader hdr;
	std::memcpy(hdr.magic, raw, 4);
	hdr.unused = LE32(raw + 4);
	hdr.total_bytes = static_cast<u64>(LE32(raw + 8)) | (static_cast<u64>(LE32(raw + 12)) << 32);
	hdr.frame_size = LE32(raw + 16);
	hdr.ver = raw[20];
	hdr.align = raw[21];
	std::memcpy(hdr.reserved, raw + 22, 2);
	if (!ValidateHeader(hdr, error))
		return false;

	m_frameSize = hdr.frame_size;
	// A frame size of 2048 gives a shift of 11.
	m_frameShift = static_cast<u8>(m_frameSize <= 1 ? 0 : std::countr_zero(m_frameSize));
	m_indexShift = hdr.align;
	m_totalSize = hdr.total_bytes;
	m_uselz4 = hdr.magic[0] == 'Z';
	return true;
}

bool CsoFileReader::InitializeBuffers(Error* error)
{
	// Positions are shifted by at most 31 bits; a larger shift would move every frame out of the file.
	if (m_indexShift > 31)
	{
		Error::SetStringView(error, "CSO index shift is out of range.");
		return false;
	}

	// The index is sized from the header's total size: it must fit in the file before anything is
	// allocated for it.
	const u64 entries = (m_totalSize + m_frameSize - 1) / m_frameSize + 1;
	// There is one entry more than there are frames, because a frame's length is the distance to
	// the next entry: 5000 bytes in frames of 2048 make 3 frames and 4 entries, 16 bytes of index.
	// The std::min keeps the subtraction from wrapping when the file is shorter than a header.
	const s64 file_size = FileSystem::FSize64(m_src);
	if (file_size < 0 || entries > (static_cast<u64>(file_size) - std::min<u64>(file_size, sizeof(CsoHeader))) / 4)
	{
		Error::SetStringView(error, "CSO index does not fit in the file.");
		return false;
	}

	// Room for one frame plus the padding that alignment can add. Frames of 1048576 with a shift
	// of 3 need 1048584 bytes; small frames get the minimum.
	m_readBufferSize = std::max<u32>(m_frameSize + (1u << m_indexShift), kMinReadBuffer);
	m_readBuffer.reset(new (std::nothrow) u8[m_readBufferSize]());
	if (!m_readBuffer)
	{
		Error::SetStringView(error, "Unable to allocate the CSO read buffer.");
		return false;
	}

	m_index.assign(static_cast<size_t>(entries), 0);
	// Read from the current position, so the stream must still stand right behind the header.
	std::vector<u8> raw(static_cast<size_t>(entries) * 4);
	if (std::fread(raw.data(), raw.size(), 1, m_src) != 1)
	{
		Error::SetStringView(error, "Unable to read index data from CSO.");
		return false;
	}
	for (size_t i = 0; i < m_index.size(); i++)
		m_index[i] = LE32(raw.data() + i * 4);

	if (!m_uselz4)
	{
		m_z = {};
		// Negative window bits select raw deflate, with no zlib header or checksum, and a 32 KiB
		// window.
		if (inflateInit2(&m_z, -15) != Z_OK)
		{
			Error::SetStringView(error, "Unable to initialize zlib for CSO decompression.");
			return false;
		}
		m_z_initialized = true;
	}
	return true;
}

ThreadedFileReader::Chunk CsoFileReader::ChunkForOffset(u64 offset)
{
	// A closed reader has a total size of 0, so every offset is refused with chunk -1.
	if (offset >= m_totalSize || m_frameSize == 0)
		return {-1, 0, 0};
	const u64 id = offset >> m_frameShift;
	// With frames of 2048, offset 5000 lies in chunk 2, which starts at 4096. The length given is
	// a full frame, also for the last chunk.
	return {static_cast<s64>(id), id << m_frameShift, m_frameSize};
}

int CsoFileReader::DecompressFrame(void* dst, const u8* src, u32 size)
{
	bool ok;
	if (m_uselz4)
	{
		// The partial decoder stops once a full frame has been produced, so alignment padding
		// behind the packed data does no harm.
		const int result = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(src), static_cast<char*>(dst),
			static_cast<int>(size), static_cast<int>(m_frameSize), static_cast<int>(m_frameSize));
		ok = result > 0;
	}
	else
	{
		m_z.next_in = const_cast<Bytef*>(src);
		m_z.avail_in = size;
		m_z.next_out = static_cast<Bytef*>(dst);
		m_z.avail_out = m_frameSize;
		const int status = inflate(&m_z, Z_FINISH);
		// Only a frame that gives exactly its size counts.
		ok = status == Z_STREAM_END && m_z.total_out == m_frameSize;
		// Needed after failures too: the next frame starts a new deflate stream on the same state.
		inflateReset(&m_z);
	}
	if (!ok)
	{
		Console.Error("Unable to decompress CSO frame using %s", m_uselz4 ? "lz4" : "zlib");
		return 0;
	}
	return static_cast<int>(m_frameSize);
}

const u8* CsoFileReader::ReadFromFile(u64 pos, u32 length, u32* got)
{
	const u64 buffered_end = m_bufferStart + m_bufferLength;
	// The whole range must be buffered. The second test comes before the subtraction, which would
	// otherwise wrap for a position past the end.
	if (pos >= m_bufferStart && pos <= buffered_end && length <= buffered_end - pos)
	{
		*got = length;
		return m_readBuffer.get() + (pos - m_bufferStart);
	}
	// Frames follow one another in the file: a read that continues the buffer fills all of it, so
	// that the frames after it cost no system call. A read elsewhere takes only what it needs.
	const bool sequential = m_bufferLength != 0 && pos >= m_bufferStart && pos <= buffered_end + (1u << m_indexShift);
	// Emptied before the seek, so that a failure leaves no range that a later call could take for
	// valid.
	m_bufferLength = 0;
	if (FileSystem::FSeek64(m_src, static_cast<s64>(pos), SEEK_SET) != 0)
		return nullptr;
	const size_t n = std::fread(m_readBuffer.get(), 1, sequential ? m_readBufferSize : length, m_src);
	m_bufferStart = pos;
	m_bufferLength = static_cast<u32>(n);
	*got = std::min<u32>(length, static_cast<u32>(n));
	return m_readBuffer.get();
}

int CsoFileReader::ReadChunk(void* dst, s64 chunkID)
{
	// The last entry only marks the end of the last frame and is not a chunk itself.
	if (chunkID < 0 || static_cast<u64>(chunkID) + 1 >= m_index.size())
		return -1;

	const u32 entry = m_index[static_cast<size_t>(chunkID)];
	// With a shift of 2, entry 0x80000010 is a plain frame at 0x10 << 2 = 64; if the next entry is
	// 0x210, the frame ends at 2112 and holds 2048 bytes. The shift is done in 64 bits, as
	// positions can pass 4 GiB.
	const u64 pos = static_cast<u64>(entry & 0x7FFFFFFFu) << m_indexShift;
	const u64 next = static_cast<u64>(m_index[static_cast<size_t>(chunkID) + 1] & 0x7FFFFFFFu) << m_indexShift;
	// A frame that ends before it begins is damage, not a frame.
	if (next < pos)
		return 0;
	const u64 stored = next - pos;

	if (entry & 0x80000000u)
	{
		// Stored as is: never more than a frame, which is all dst holds.
		if (m_file_data)
		{
			if (pos >= m_file_data_size)
				return 0;
			const size_t n = static_cast<size_t>(std::min<u64>({stored, m_file_data_size - pos, m_frameSize}));
			std::memcpy(dst, m_file_data.get() + pos, n);
			return static_cast<int>(n);
		}
		u32 got;
		const u8* src = ReadFromFile(pos, m_frameSize, &got);
		if (!src)
		{
			Console.Error("Unable to seek to uncompressed CSO data.");
			return 0;
		}
		std::memcpy(dst, src, got);
		return static_cast<int>(got);
	}

	const u8* src;
	u32 size;
	if (m_file_data)
	{
		if (pos >= m_file_data_size)
			return 0;
		src = m_file_data.get() + pos;
		// Clipped to the loaded data, so that an index entry pointing past the end cannot make the
		// decoder read beyond it.
		size = static_cast<u32>(std::min<u64>({stored, m_file_data_size - pos, 0xFFFFFFFFu}));
	}
	else
	{
		// The request may not exceed the read buffer, however long the index says the frame is.
		src = ReadFromFile(pos, static_cast<u32>(std::min<u64>(stored, m_readBufferSize)), &size);
		if (!src)
		{
			Console.Error("Unable to seek to compressed CSO data.");
			return 0;
		}
	}
	return DecompressFrame(dst, src, size);
}

bool CsoFileReader::Precache2(ProgressCallback* progress, Error* error)
{
	if (!m_src)
		return false;
	const s64 size = FileSystem::FSize64(m_src);
	if (size < 0 || !CheckAvailableMemoryForPrecaching(static_cast<u64>(size), error))
		return false;

	// Held locally until the whole file is in, so a failed or cancelled load leaves the reader
	// working from disk.
	std::unique_ptr<u8[]> data(new (std::nothrow) u8[static_cast<size_t>(size)]);
	if (!data)
	{
		Error::SetStringView(error, "Failed to allocate memory for precaching.");
		return false;
	}
	if (FileSystem::FSeek64(m_src, 0, SEEK_SET) != 0 ||
		FileSystem::ReadFileWithProgress(m_src, data.get(), static_cast<size_t>(size), progress, error, kPrecachePiece) !=
			static_cast<size_t>(size))
		return false;

	m_file_data = std::move(data);
	m_file_data_size = static_cast<u64>(size);
	// The read buffer served the file alone. The index and the inflate state stay, since frames in
	// memory are still packed.
	m_readBuffer.reset();
	m_readBufferSize = 0;
	m_bufferLength = 0;
	std::fclose(m_src);
	m_src = nullptr;
	return true;
}

void CsoFileReader::Close2()
{
	m_filename.clear();
	if (m_src)
	{
		std::fclose(m_src);
		m_src = nullptr;
	}
	m_file_data.reset();
	m_file_data_size = 0;
	// inflateEnd may run only on a stream that was set up, which is not so for LZ4 images or an
	// opening that failed early.
	if (m_z_initialized)
	{
		inflateEnd(&m_z);
		m_z_initialized = false;
	}
	m_readBuffer.reset();
	m_readBufferSize = 0;
	m_bufferStart = 0;
	m_bufferLength = 0;
	m_index.clear();
	m_totalSize = 0;
	m_frameSize = 0;
}

u32 CsoFileReader::GetBlockCount() const
{
	// The first test avoids a division by zero, the second a wrapped subtraction. A partial block
	// at the end is not counted.
	if (m_blocksize == 0 || m_totalSize <= m_dataoffset)
		return 0;
	return static_cast<u32>(std::min<u64>((m_totalSize - m_dataoffset) / m_blocksize, 0xFFFFFFFFu));
}
