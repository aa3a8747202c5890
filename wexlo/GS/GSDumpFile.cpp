/*
 * Opens a GS dump, undoes its compression and splits it into packets. OpenGSDump picks a reader by
 * file extension; each reader offers the plain bytes through Read and IsEof, so the parsing in
 * ReadFile is the same for every kind. ReadFile consumes the stream front to back: header, state,
 * registers, then packets. The packets it lists point into m_packet_data, so that buffer must stay
 * unchanged for as long as they are used.
 */
#include "GSDumpFile.h"

#include "common/AlignedMalloc.h"
#include "common/Console.h"
#include "common/Error.h"
#include "wexlo/config/Host.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
	constexpr size_t kPacketChunk = 8 * 1024 * 1024;
	// Upper limit for one growth step in ReadSized, so that a wrong size in a damaged file does
	// not cause one huge allocation.
	constexpr size_t kSizedChunk = 4 * 1024 * 1024;
	constexpr size_t kXzBufferStep = 128 * 1024;

	template <typename... T>
	void LogError(fmt::format_string<T...> fmt, T&&... args)
	{
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongRed, fmt, fmt::make_format_args(args...));
	}

	void SetError(Error* error, const char* context, const char* msg)
	{
		Error::SetString(error, Host::TranslateToString(context, msg));
	}

	// Only the name is lowered, so the suffix has to be given in lower case.
	bool EndsWithIgnoreCase(std::string_view name, std::string_view suffix)
	{
		if (name.size() < suffix.size())
			return false;
		const std::string_view end = name.substr(name.size() - suffix.size());
		for (size_t i = 0; i < suffix.size(); i++)
		{
			// The cast matters because tolower is undefined for negative char values, which
			// non-ASCII file names can contain.
			if (std::tolower(static_cast<unsigned char>(end[i])) != suffix[i])
				return false;
		}
		return true;
	}

	// A growable 64-byte-aligned block.
	class AlignedBuffer
	{
	public:
		~AlignedBuffer() { _aligned_free(m_data); }
		u8* data() { return m_data; }
		size_t capacity() const { return m_capacity; }
		// Grows (contents kept) to at least `size`, rounded up to `step`; false when memory fails.
		bool Reserve(size_t size, size_t step)
		{
			if (size <= m_capacity)
				return true;
			// Rounds up to whole steps: 200000 bytes with a step of 131072 gives 262144. Growth
			// may move the block, so pointers taken from data() earlier are no longer valid.
			const size_t rounded = (size + step - 1) / step * step;
			void* grown = wexlo_aligned_realloc(m_data, rounded, 64, m_capacity);
			if (!grown)
				return false;
			m_data = static_cast<u8*>(grown);
			m_capacity = rounded;
			return true;
		}

	private:
		u8* m_data = nullptr;
		size_t m_capacity = 0;
	};

	class GSDumpRaw final : public GSDumpFile
	{
	protected:
		bool Open(FileSystem::ManagedCFilePtr fp, Error*) override
		{
			m_fp = std::move(fp);
			return true;
		}
		// The flag is set only after a read has tried to go past the end. ReadFile keeps reading
		// until it gets a short count, so it is set by the time this is asked.
		bool IsEof() override { return std::feof(m_fp.get()) != 0; }
		size_t Read(void* buf, size_t size) override
		{
			const size_t got = std::fread(buf, 1, size, m_fp.get());
			if (got < size && std::ferror(m_fp.get()))
				std::fprintf(stderr, "GSDumpRaw:: Read error (%zu/%zu)\n", got, size);
			return got;
		}
	};

	// Reads xz files block by block. Open builds a table of blocks from the index at the end of
	// each stream, and Read then decodes the blocks in order, holding one decoded block at a time.
	class GSDumpLzma final : public GSDumpFile
	{
	public:
		~GSDumpLzma() override = default;

	protected:
		struct Block
		{
			// Where the block header starts, counted from the start of the file and not of its
			// stream.
			u64 file_offset;
			u64 uncompressed_offset;
			u64 stored_size;
			u64 uncompressed_size;
			// Size of header, compressed data and check without the padding; LoadBlock derives the
			// exact compressed size from it.
			u64 unpadded_size;
			u16 check;
		};

		bool Open(FileSystem::ManagedCFilePtr fp, Error* error) override
		{
			m_fp = std::move(fp);
			lzma_index* index = nullptr;
			const lzma_ret ret = ReadIndexBackward(&index);
			if (ret != LZMA_OK)
			{
				// A failure in an earlier stream can leave the index of the later ones behind, and
				// it is this method's to free.
				if (index)
					lzma_index_end(index, nullptr);
				Error::SetString(error,
					fmt::format(fmt::runtime(Host::TranslateToString("GSDumpLzma", "Xzs_ReadBackward() failed: {}.")),
						static_cast<int>(ret)));
				return false;
			}
			if (lzma_index_block_count(index) == 0)
			{
				lzma_index_end(index, nullptr);
				SetError(error, "GSDumpLzma", "Stream has no blocks.");
				return false;
			}
			lzma_index_iter iter;
			lzma_index_iter_init(&iter, index);
			// liblzma returns false when it has found a block and true when there are no more,
			// hence the negation.
			while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK))
			{
				Block b;
				b.file_offset = iter.block.compressed_file_offset;
				b.uncompressed_offset = iter.block.uncompressed_file_offset;
				// Blocks are aligned to four bytes in the file: 1001 rounds to 1004, while 1004
				// stays.
				const u64 padded = (iter.block.total_size + 3) & ~u64{3};
				// Clipped to what the file holds. A block that starts past the end gets 0, which
				// LoadBlock refuses.
				b.stored_size = std::min<u64>(padded, m_file_size > b.file_offset ? m_file_size - b.file_offset : 0);
				b.uncompressed_size = iter.block.uncompressed_size;
				b.unpadded_size = iter.block.unpadded_size;
				b.check = static_cast<u16>(iter.stream.flags->check);
				m_blocks.push_back(b);
			}
			m_total_size = lzma_index_uncompressed_size(index);
			lzma_index_end(index, nullptr);
			Log::WriteFmtArgs(LOGLEVEL_DEV, Color_Default, "XZ stream is {} bytes across {} blocks",
				fmt::make_format_args(m_total_size, m_blocks.size()));
			return true;
		}

		// After a failed LoadBlock, m_next_block has not moved, so this stays false and ReadFile
		// can tell damage from a regular end.
		bool IsEof() override { return m_block_pos == m_block_size && m_next_block == m_blocks.size(); }

		size_t Read(void* buf, size_t size) override
		{
			u8* out = static_cast<u8*>(buf);
			size_t done = 0;
			while (done < size)
			{
				if (m_block_pos == m_block_size)
				{
					if (m_next_block == m_blocks.size() || !LoadBlock(m_blocks[m_next_block]))
						return done;
					m_next_block++;
					// Going round again instead of copying at once lets a block that decodes to
					// nothing be skipped.
					continue;
				}
				const size_t n = std::min(size - done, m_block_size - m_block_pos);
				std::memcpy(out + done, m_decoded.data() + m_block_pos, n);
				m_block_pos += n;
				done += n;
			}
			return done;
		}

	private:
		bool ReadAt(u64 offset, void* buf, size_t size)
		{
			if (FileSystem::FSeek64(m_fp.get(), static_cast<s64>(offset), SEEK_SET) != 0)
				return false;
			return std::fread(buf, 1, size, m_fp.get()) == size;
		}

		// The index of every stream, read from the end of the file towards its start.
		lzma_ret ReadIndexBackward(lzma_index** combined)
		{
			const s64 size = FileSystem::FSize64(m_fp.get());
			if (size < 0)
				return LZMA_DATA_ERROR;
			m_file_size = static_cast<u64>(size);
			u64 pos = m_file_size;
			u64 padding = 0;
			while (pos > 0)
			{
				// Each round handles one stream. In a file of 1000 bytes the footer starts at 988;
				// with an index of 20 bytes that index starts at 968, and 956 bytes of blocks plus
				// the 12-byte header put the stream start at 0.
				u8 footer[LZMA_STREAM_HEADER_SIZE];
				if (pos < 2 * LZMA_STREAM_HEADER_SIZE || !ReadAt(pos - LZMA_STREAM_HEADER_SIZE, footer, sizeof(footer)))
					return LZMA_DATA_ERROR;
				// Stream padding: zero words between streams and at the end.
				if (footer[8] == 0 && footer[9] == 0 && footer[10] == 0 && footer[11] == 0)
				{
					// The padding is counted here and credited to the stream that precedes it,
					// which is the next one this loop decodes.
					pos -= 4;
					padding += 4;
					continue;
				}
				lzma_stream_flags footer_flags;
				lzma_ret ret = lzma_stream_footer_decode(&footer_flags, footer);
				if (ret != LZMA_OK)
					return ret;
				const u64 index_end = pos - LZMA_STREAM_HEADER_SIZE;
				// Leaves room for the stream header and keeps the subtraction below from wrapping.
				// The subtraction in the test itself cannot wrap, since pos is at least 24.
				if (footer_flags.backward_size > index_end - LZMA_STREAM_HEADER_SIZE)
					return LZMA_DATA_ERROR;
				const u64 index_pos = index_end - footer_flags.backward_size;
				std::vector<u8> index_bytes(static_cast<size_t>(footer_flags.backward_size));
				if (!ReadAt(index_pos, index_bytes.data(), index_bytes.size()))
					return LZMA_DATA_ERROR;
				lzma_index* index = nullptr;
				// A record takes at least two bytes of the index: a count beyond what these bytes
				// hold is refused before liblzma sizes its record table from it.
				u64 memlimit = lzma_index_memusage(1, index_bytes.size() / 2);
				size_t in_pos = 0;
				ret = lzma_index_buffer_decode(&index, &memlimit, nullptr, index_bytes.data(), &in_pos, index_bytes.size());
				if (ret != LZMA_OK)
					return ret;
				const u64 blocks = lzma_index_total_size(index);
				// Checked before the unsigned subtraction that follows, which would otherwise wrap
				// to an offset far beyond the file.
				if (blocks + LZMA_STREAM_HEADER_SIZE > index_pos)
				{
					lzma_index_end(index, nullptr);
					return LZMA_DATA_ERROR;
				}
				const u64 stream_start = index_pos - blocks - LZMA_STREAM_HEADER_SIZE;
				u8 header[LZMA_STREAM_HEADER_SIZE];
				lzma_stream_flags header_flags;
				// Header and footer of one stream must agree; a mismatch means the computed start
				// is not that of this stream.
				if (!ReadAt(stream_start, header, sizeof(header)) ||
					lzma_stream_header_decode(&header_flags, header) != LZMA_OK ||
					lzma_stream_flags_compare(&header_flags, &footer_flags) != LZMA_OK)
				{
					lzma_index_end(index, nullptr);
					return LZMA_DATA_ERROR;
				}
				// Storing the flags in the index is what lets Open read the check type of each
				// block through the iterator.
				ret = lzma_index_stream_flags(index, &footer_flags);
				if (ret == LZMA_OK)
					ret = lzma_index_stream_padding(index, padding);
				if (ret != LZMA_OK)
				{
					lzma_index_end(index, nullptr);
					return ret;
				}
				padding = 0;
				if (*combined)
				{
					// The walk goes backwards, so this stream comes before those already combined
					// and has to be the destination. On success liblzma takes over the second
					// index; on failure it stays in *combined for Open to free.
					ret = lzma_index_cat(index, *combined, nullptr);
					if (ret != LZMA_OK)
					{
						lzma_index_end(index, nullptr);
						return ret;
					}
				}
				*combined = index;
				pos = stream_start;
			}
			// An empty file never enters the loop and ends up as a data error here.
			return *combined ? LZMA_OK : LZMA_DATA_ERROR;
		}

		// Reads one block into m_stored and decodes it into m_decoded. The read position is reset
		// only on success, so a failure leaves the reader at the end of the previous block.
		bool LoadBlock(const Block& b)
		{
			if (!m_stored.Reserve(static_cast<size_t>(b.stored_size), kXzBufferStep) || b.stored_size == 0 ||
				!ReadAt(b.file_offset, m_stored.data(), static_cast<size_t>(b.stored_size)))
			{
				LogError("Failed to read {} bytes from offset {}", b.stored_size, b.file_offset);
				return false;
			}

			lzma_filter filters[LZMA_FILTERS_MAX + 1];
			// The unknown id marks the end of the filter list, so the loops below stop correctly
			// even if no header gets decoded.
			for (lzma_filter& f : filters)
				f = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
			lzma_block block = {};
			block.version = 1;
			// The block header does not record the check type, so it has to come from the stream
			// flags, and before the header is decoded.
			block.check = static_cast<lzma_check>(b.check);
			block.filters = filters;
			// The first byte encodes the header size as (byte + 1) * 4, so 2 means 12 bytes. The
			// comparison below keeps the decoder within the bytes that were read.
			block.header_size = lzma_block_header_size_decode(m_stored.data()[0]);
			lzma_ret ret =
				block.header_size <= b.stored_size ? lzma_block_header_decode(&block, nullptr, m_stored.data()) : LZMA_DATA_ERROR;
			if (ret == LZMA_OK)
				ret = lzma_block_compressed_size(&block, b.unpadded_size);
			// The decoder allocates the dictionary the header declares, up to 4 GiB, before it reads a
			// byte. A match never reaches back past the block's own data, so a larger one is cut down.
			// The index's size for that data comes from the file as well. For LZMA2 the block's
			// compressed bytes bound it too: a chunk yields at most 2 MiB and takes at least 6 of them.
			for (size_t i = 0; ret == LZMA_OK && i < LZMA_FILTERS_MAX && filters[i].id != LZMA_VLI_UNKNOWN; i++)
			{
				// Other filters, such as the branch converters, have no dictionary to limit.
				if (filters[i].id != LZMA_FILTER_LZMA1 && filters[i].id != LZMA_FILTER_LZMA2)
					continue;
				u64 data_bound = b.uncompressed_size;
				if (filters[i].id == LZMA_FILTER_LZMA2)
				{
					const u64 compressed = std::min<u64>(block.compressed_size, b.stored_size - block.header_size);
					// With 600 compressed bytes this allows 600 / 6 + 1 = 101 chunks of 2 MiB, or
					// 202 MiB.
					data_bound = std::min<u64>(data_bound, (compressed / 6 + 1) << 21);
				}
				lzma_options_lzma* lzma = static_cast<lzma_options_lzma*>(filters[i].options);
				// The result never drops below the smallest dictionary liblzma accepts: 1000 bytes
				// of data with a declared 8 MiB get 4096.
				if (lzma->dict_size > data_bound)
					lzma->dict_size = static_cast<uint32_t>(std::max<u64>(data_bound, LZMA_DICT_SIZE_MIN));
			}

			size_t consumed = 0;
			size_t produced = 0;
			bool finished = false;
			if (ret == LZMA_OK)
			{
				lzma_stream strm = LZMA_STREAM_INIT;
				ret = lzma_block_decoder(&strm, &block);
				strm.next_in = m_stored.data() + block.header_size;
				strm.avail_in = static_cast<size_t>(b.stored_size) - block.header_size;
				// The decoded area grows as bytes arrive, never straight to the size the index claims.
				size_t want = static_cast<size_t>(std::min<u64>(b.uncompressed_size, kXzBufferStep));
				while (ret == LZMA_OK)
				{
					// Grows only when the area is full: 128 KiB at first, then double each time.
					// The capacity is kept between blocks, so later ones often need no growth.
					if (produced == m_decoded.capacity() &&
						!m_decoded.Reserve(std::max(produced * 2, std::max<size_t>(want, kXzBufferStep)), kXzBufferStep))
					{
						ret = LZMA_MEM_ERROR;
						break;
					}
					// Set anew on each pass because Reserve may have moved the area.
					strm.next_out = m_decoded.data() + produced;
					strm.avail_out = m_decoded.capacity() - produced;
					const size_t before = strm.avail_out;
					ret = lzma_code(&strm, LZMA_FINISH);
					produced += before - strm.avail_out;
					if (ret == LZMA_STREAM_END)
					{
						finished = true;
						ret = LZMA_OK;
						break;
					}
					// No input left, free output space and still no end means the block is cut
					// short; without this the loop could go on without progress.
					if (ret == LZMA_OK && strm.avail_in == 0 && strm.avail_out != 0)
						ret = LZMA_BUF_ERROR;
				}
				// Measured against stored_size, so the count includes the header that was skipped
				// above.
				consumed = static_cast<size_t>(b.stored_size) - strm.avail_in;
				lzma_end(&strm);
			}
			// The header decoder was given no allocator and so took the options from malloc;
			// releasing them is up to the caller.
			for (size_t i = 0; i < LZMA_FILTERS_MAX && filters[i].id != LZMA_VLI_UNKNOWN; i++)
				free(filters[i].options);

			if (ret != LZMA_OK || !finished)
			{
				LogError("XzUnpacker_Code() failed: {} (status {})", static_cast<int>(ret), finished ? 1 : 0);
				return false;
			}
			// Not fatal: the decoder did reach the end of the block, so only a warning is logged
			// and the size actually produced is used.
			if (consumed != b.stored_size || produced != b.uncompressed_size)
			{
				Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongOrange, "Decompress size mismatch: {}/{} vs {}/{}",
					fmt::make_format_args(consumed, produced, b.stored_size, b.uncompressed_size));
			}
			m_block_size = produced;
			m_block_pos = 0;
			return true;
		}

		std::vector<Block> m_blocks;
		u64 m_file_size = 0;
		u64 m_total_size = 0;
		size_t m_next_block = 0;
		AlignedBuffer m_stored;
		AlignedBuffer m_decoded;
		size_t m_block_size = 0;
		size_t m_block_pos = 0;
	};

	// Reads zstd files as a stream through two fixed areas: m_in holds file bytes up to m_in_size,
	// and m_out holds decoded bytes, of which m_waiting from m_out_pos on are still to be handed
	// out.
	class GSDumpDecompressZst final : public GSDumpFile
	{
	public:
		~GSDumpDecompressZst() override
		{
			if (m_strm)
				ZSTD_freeDStream(m_strm);
			_aligned_free(m_in);
			_aligned_free(m_out);
		}

	protected:
		static constexpr size_t kInputSize = 524288;
		static constexpr size_t kOutputSize = 2097152;

		bool Open(FileSystem::ManagedCFilePtr fp, Error*) override
		{
			m_fp = std::move(fp);
			m_strm = ZSTD_createDStream();
			m_in = static_cast<u8*>(_aligned_malloc(kInputSize, 32));
			m_out = static_cast<u8*>(_aligned_malloc(kOutputSize, 32));
			return m_strm && m_in && m_out;
		}

		// All three conditions are needed: the file can be used up while compressed or decoded
		// bytes are still held here.
		bool IsEof() override { return std::feof(m_fp.get()) && m_waiting == 0 && m_in_pos == m_in_size; }

		size_t Read(void* buf, size_t size) override
		{
			u8* out = static_cast<u8*>(buf);
			size_t done = 0;
			while (done < size)
			{
				// Decoded bytes are handed out first. Decode starts again at the beginning of
				// m_out, so it must not run while some are waiting.
				if (m_waiting != 0)
				{
					const size_t n = std::min(size - done, m_waiting);
					std::memcpy(out + done, m_out + m_out_pos, n);
					m_out_pos += n;
					m_waiting -= n;
					done += n;
					continue;
				}
				if (std::feof(m_fp.get()) && m_in_pos == m_in_size)
					return done;
				if (!Decode())
					return done;
			}
			return done;
		}

	private:
		// Decodes into the whole output area until it produced a byte; false at the end of the input.
		bool Decode()
		{
			ZSTD_outBuffer outb = {m_out, kOutputSize, 0};
			for (;;)
			{
				// The file is read only when the input area is used up, as the refill overwrites
				// it from the start.
				if (m_in_pos == m_in_size)
				{
					if (std::feof(m_fp.get()))
						return false;
					m_in_size = std::fread(m_in, 1, kInputSize, m_fp.get());
					m_in_pos = 0;
					if (std::ferror(m_fp.get()))
					{
						Console.Error("Zst read error: %s", std::strerror(errno));
						return false;
					}
				}
				ZSTD_inBuffer inb = {m_in, m_in_size, m_in_pos};
				const size_t res = ZSTD_decompressStream(m_strm, &outb, &inb);
				m_in_pos = inb.pos;
				if (ZSTD_isError(res))
				{
					Console.Error("Decoder error: (error code %s)", ZSTD_getErrorName(res));
					return false;
				}
				// zstd may take input, such as a frame header, without producing anything; the
				// loop goes on until there is at least one byte.
				if (outb.pos != 0)
					break;
				if (m_in_pos == m_in_size && std::feof(m_fp.get()))
					return false;
			}
			m_waiting = outb.pos;
			m_out_pos = 0;
			return true;
		}

		ZSTD_DStream* m_strm = nullptr;
		u8* m_in = nullptr;
		size_t m_in_size = 0;
		size_t m_in_pos = 0;
		u8* m_out = nullptr;
		size_t m_waiting = 0;
		size_t m_out_pos = 0;
	};

	u32 ReadU32(const u8* p)
	{
		u32 v;
		// Copying avoids an unaligned access, as packet fields can start at any address. The bytes
		// are taken in the host's order.
		std::memcpy(&v, p, 4);
		return v;
	}
} // namespace

GSDumpFile::~GSDumpFile() = default;

std::unique_ptr<GSDumpFile> GSDumpFile::OpenGSDump(const char* filename, Error* error)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(filename, "rb", error);
	if (!fp)
		return nullptr;
	std::unique_ptr<GSDumpFile> file;
	// The comparison ignores case, so a name ending in .GS.XZ gets the xz reader too. Any other
	// ending is read as an uncompressed dump.
	if (EndsWithIgnoreCase(filename, ".xz"))
		file = std::make_unique<GSDumpLzma>();
	else if (EndsWithIgnoreCase(filename, ".zst"))
		file = std::make_unique<GSDumpDecompressZst>();
	else
		file = std::make_unique<GSDumpRaw>();
	if (!file->Open(std::move(fp), error))
		return nullptr;
	return file;
}

bool GSDumpFile::ReadSized(std::vector<u8>& out, u64 size)
{
	out.clear();
	while (out.size() < size)
	{
		const size_t old = out.size();
		// A size of 10 MiB is read as 4, 4 and 2 MiB. If the data ends early, at most one step too
		// much was allocated, and out keeps the bytes that did arrive.
		const size_t chunk = static_cast<size_t>(std::min<u64>(size - old, kSizedChunk));
		out.resize(old + chunk);
		const size_t got = Read(out.data() + old, chunk);
		if (got != chunk)
		{
			out.resize(old + got);
			return false;
		}
	}
	return true;
}

// Handles two layouts. The first word is either the CRC, with the second giving the state size, or
// the marker 0xFFFFFFFF, with the second giving the size of an extended header that precedes the
// state.
bool GSDumpFile::ReadFile(Error* error)
{
	u32 ss;
	if (Read(&m_crc, sizeof(m_crc)) != sizeof(m_crc) || Read(&ss, sizeof(ss)) != sizeof(ss))
	{
		SetError(error, "GSDumpFile", "Failed to read header.");
		return false;
	}

	// With the marker present this is the extended header and not yet the state; m_state_data only
	// holds it for the moment.
	if (!ReadSized(m_state_data, ss))
	{
		SetError(error, "GSDumpFile", "Failed to read state data.");
		return false;
	}

	if (m_crc == 0xFFFFFFFFu)
	{
		// The nine fixed words take 36 bytes, and the reads below rely on them being there.
		if (ss < 36)
		{
			SetError(error, "GSDumpFile", "GSDump header is corrupted.");
			return false;
		}
		const u8* header = m_state_data.data();
		const u32 state_size = ReadU32(header + 4);
		const u32 serial_offset = ReadU32(header + 8);
		const u32 serial_size = ReadU32(header + 12);
		// Replaces the marker with the real CRC.
		m_crc = ReadU32(header + 16);
		if (serial_size != 0)
		{
			// In 64 bits: a large size must not wrap past the check.
			if (serial_offset > ss || static_cast<u64>(serial_offset) + serial_size > m_state_data.size())
			{
				SetError(error, "GSDumpFile", "GSDump header is corrupted.");
				return false;
			}
			// The offset counts from the start of the fixed words: 10 characters at offset 36 need
			// a header of 46 bytes. The serial must be copied before the next read, which reuses
			// m_state_data and leaves header dangling.
			m_serial.assign(reinterpret_cast<const char*>(header + serial_offset), serial_size);
		}
		if (!ReadSized(m_state_data, state_size))
		{
			SetError(error, "GSDumpFile", "Failed to read real state data");
			return false;
		}
	}

	if (!ReadSized(m_regs_data, 8192))
	{
		SetError(error, "GSDumpFile", "Failed to read regs data.");
		return false;
	}

	size_t used = 0;
	for (;;)
	{
		// The buffer doubles from 8 to 16 to 32 MiB, and each pass asks for just the new part. At
		// the top of a pass used equals the buffer's size.
		const size_t want = std::max(m_packet_data.size() * 2, kPacketChunk);
		m_packet_data.resize(want);
		const size_t ask = want - used;
		const size_t got = Read(m_packet_data.data() + used, ask);
		used += got;
		if (got != ask)
			break;
	}
	// A short read can also come from damaged data; only a reader that is at its end makes it a
	// regular finish.
	if (!IsEof())
	{
		SetError(error, "GSDumpFile", "Failed to read packet.");
		return false;
	}
	m_packet_data.resize(used);
	// Shrinking may move the bytes, so it has to come before any packet pointer is taken.
	m_packet_data.shrink_to_fit();

	const u8* data = m_packet_data.data();
	size_t remaining = used;
	while (remaining > 0)
	{
		GSData packet = {data[0], nullptr, 0, 4};
		data++;
		remaining--;
		switch (packet.id)
		{
			// A transfer carries a path byte and a four-byte length before its data. Being cut off
			// inside these five bytes fails the whole file, unlike missing data further down.
			case 0:
				if (remaining < 1)
				{
					SetError(error, "GSDumpFile", "Failed to read byte.");
					return false;
				}
				packet.path = data[0];
				if (remaining < 5)
				{
					SetError(error, "GSDumpFile", "Failed to read word.");
					return false;
				}
				packet.length = ReadU32(data + 1);
				data += 5;
				remaining -= 5;
				break;
			// The remaining types have fixed sizes, matching what GSDumpBase writes: the field
			// byte, the FIFO count and the register block.
			case 1: packet.length = 1; break;
			case 2: packet.length = 4; break;
			case 3: packet.length = 8192; break;
			// The length of an unknown type cannot be known, so there is no way to find the next
			// packet.
			default:
				if (error)
					Error::SetString(error,
						fmt::format(fmt::runtime(Host::TranslateToString("GSDumpFile", "Unknown packet type {}")),
							static_cast<u32>(packet.id)));
				return false;
		}
		// A transfer of length 0 is still listed, with a null data pointer.
		if (packet.length != 0)
		{
			if (remaining < packet.length)
			{
				Console.WriteLn(Color_StrongRed, "(GSDump) Dropping last packet of %u bytes (we only have %u bytes)",
					static_cast<u32>(packet.length), static_cast<u32>(remaining));
				// This leaves the packet loop and the method still succeeds, so a recording that
				// was cut short keeps all its whole packets.
				break;
			}
			packet.data = data;
			data += packet.length;
			remaining -= static_cast<size_t>(packet.length);
		}
		m_dump_packets.push_back(packet);
	}
	return true;
}
