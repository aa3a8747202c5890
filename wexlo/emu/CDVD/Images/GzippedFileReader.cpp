/*
 * Gives random access to a gzip image, which can otherwise be unpacked only from its start, by
 * means of an index of restart points. Each point holds a position in the packed and unpacked data
 * and the 32 KiB of output before it. Opening loads the index from a side file or scans the whole
 * image to build and save it. ReadChunk then restarts inflate at the nearest earlier point and
 * discards output up to the chunk, or continues the stream it kept from the previous chunk. That
 * stream and the file position are shared state, so chunk reads must not overlap.
 */
#include "wexlo/emu/CDVD/Images/GzippedFileReader.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
	// Twenty characters; the terminating null is not stored in the file.
	constexpr char kMagic[] = "WEXLO.index.gzip.v1|";
	constexpr size_t kMagicSize = 20;
	constexpr size_t kHeaderSize = 48;
	constexpr size_t kInputPiece = 65536;
	constexpr s64 kProgressStep = 52428800;
	constexpr s32 kMaxSpan = 64 << 20;

	// Used for the index header alone. The points behind it are written just as Access lies in
	// memory, so a change to that struct changes the file format.
	void PutLE(u8* p, u64 v, int bytes)
	{
		for (int i = 0; i < bytes; i++)
			p[i] = static_cast<u8>(v >> (8 * i));
	}
	u64 GetLE(const u8* p, int bytes)
	{
		u64 v = 0;
		for (int i = 0; i < bytes; i++)
			v |= static_cast<u64>(p[i]) << (8 * i);
		return v;
	}
} // namespace

GzippedFileReader::GzippedFileReader() = default;

GzippedFileReader::~GzippedFileReader()
{
	Close();
}

std::string GzippedFileReader::IndexPathFor(const std::string& image, Error* error)
{
	const std::string setting = Host::GetBaseStringSettingValue("EmuCore", "GzipIsoIndexTemplate", "$(f).pindex.tmp");
	const std::string tmpl(StringUtil::StripWhitespace(setting));
	const size_t first = tmpl.find("$(f)");
	// The template needs the token exactly once with something after it. A bare "$(f)" would name
	// the image itself, and saving the index would then overwrite it.
	if (first == std::string::npos || tmpl.find("$(f)", first + 1) != std::string::npos || tmpl.size() == first + 4)
	{
		Error::SetStringFmt(error,
			"Invalid {} template '{}'.\nTemplate must contain exactly one '%s' and must not end with it. Aborting.", "gzip index",
			tmpl);
		return {};
	}
	std::string path = tmpl;
	// A leading token takes the full image path, so "$(f).pindex.tmp" puts the index beside the
	// image. Anywhere else it takes the file name alone: "cache/$(f).idx" for /a/b.gz becomes
	// cache/b.gz.idx under the data folder.
	path.replace(first, 4, first == 0 ? image : std::string(Path::GetFileName(image)));
	if (!Path::IsAbsolute(path))
		path = Path::Combine(EmuFolders::DataRoot, path);
	return path;
}

// Unpacks the whole stream once, noting a restart point at the first block and then at block ends
// more than span bytes after the last point. Returns 0 or a zlib error code, with the list emptied
// on error.
int GzippedFileReader::BuildIndex(std::FILE* in, s32 span, AccessIndex* index)
{
	z_stream strm = {};
	// 47 is 32 + 15: a gzip or zlib header is detected by itself, with a 32 KiB window.
	if (inflateInit2(&strm, 47) != Z_OK)
		return Z_MEM_ERROR;

	std::vector<u8> input(kInputPiece);
	std::vector<u8> window(WINDOW_SIZE);
	s64 totin = 0;
	s64 totout = 0;
	s64 last = 0;
	s64 printed = 0;
	int ret = Z_OK;
	index->list.clear();
	index->list.reserve(8);
	// No output room yet, which makes the first pass below set up the window.
	strm.avail_out = 0;
	do
	{
		strm.avail_in = static_cast<uInt>(std::fread(input.data(), 1, input.size(), in));
		if (std::ferror(in))
		{
			ret = Z_ERRNO;
			break;
		}
		if (strm.avail_in == 0)
		{
			// Input that runs out before the stream's end means a truncated file.
			ret = Z_DATA_ERROR;
			break;
		}
		strm.next_in = input.data();
		do
		{
			// The window is used as a ring: once full, it is written from its start again, so it
			// holds the latest 32 KiB of output.
			if (strm.avail_out == 0)
			{
				strm.avail_out = WINDOW_SIZE;
				strm.next_out = window.data();
			}
			// Adding what is available before the call and subtracting what remains after it
			// leaves exactly the bytes consumed and produced.
			totin += strm.avail_in;
			totout += strm.avail_out;
			// Z_BLOCK makes inflate return at block boundaries, where decoding can be restarted.
			ret = inflate(&strm, Z_BLOCK);
			totin -= strm.avail_in;
			totout -= strm.avail_out;
			if (ret == Z_NEED_DICT)
				ret = Z_DATA_ERROR;
			if (ret == Z_MEM_ERROR || ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR)
				break;
			if (ret == Z_STREAM_END)
				break;
			// At the end of a block that is not the stream's last.
			if ((strm.data_type & 128) && !(strm.data_type & 64) && (totout == 0 || totout - last > span))
			{
				Access point;
				point.out = totout;
				point.in = totin;
				// The low three bits count the unused bits in the last byte taken; the block that
				// follows begins inside that byte.
				point.bits = strm.data_type & 7;
				// Unrolls the ring, oldest bytes first. With 10000 bytes left to fill, the last
				// 10000 of the buffer are the oldest and go to the front; the 22768 written since
				// the wrap follow.
				const u32 left = strm.avail_out;
				if (left)
					std::memcpy(point.window, window.data() + WINDOW_SIZE - left, left);
				if (left < WINDOW_SIZE)
					std::memcpy(point.window + left, window.data(), WINDOW_SIZE - left);
				try
				{
					index->list.push_back(point);
				}
				catch (const std::bad_alloc&)
				{
					ret = Z_MEM_ERROR;
					break;
				}
				last = totout;
			}
		} while (strm.avail_in != 0);
		// The breaks above leave just the inner loop; this one ends the scan.
		if (ret == Z_MEM_ERROR || ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR)
			break;
		if (totin / kProgressStep > printed)
		{
			printed = totin / kProgressStep;
			std::printf("%dMB ", static_cast<int>(totin / 1048576));
			std::fflush(stdout);
		}
	} while (ret != Z_STREAM_END);
	std::printf("\n");
	inflateEnd(&strm);

	if (ret != Z_STREAM_END)
	{
		index->list.clear();
		return ret;
	}
	index->list.shrink_to_fit();
	index->span = span;
	index->uncompressed_size = totout;
	return 0;
}

bool GzippedFileReader::LoadIndexFile(const std::string& path, s64 image_size)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb");
	if (!fp)
		return false;
	// Any false returned from here on makes the caller build the index anew, so a bad index file
	// does not stop the image from opening.
	const s64 size = FileSystem::FSize64(fp.get());
	if (size <= 0)
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, fmt::format("Invalid gzip index size: {}", size));
		return false;
	}
	u8 header[kHeaderSize];
	if (std::fread(header, kMagicSize, 1, fp.get()) != 1 || std::memcmp(header, kMagic, 4) != 0)
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, fmt::format("Incompatible gzip index: '{}'", path));
		return false;
	}
	// The point count must account for the file size exactly. Checked before the list is resized,
	// this keeps a damaged count from causing a huge allocation.
	if (std::fread(header + kMagicSize, kHeaderSize - kMagicSize, 1, fp.get()) != 1 ||
		static_cast<u64>(size) != kHeaderSize + static_cast<u64>(static_cast<s32>(GetLE(header + 20, 4))) * sizeof(Access) ||
		static_cast<s32>(GetLE(header + 20, 4)) < 0)
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, fmt::format("Unexpected size of gzip index: '{}'.", path));
		return false;
	}

	auto index = std::make_unique<AccessIndex>();
	const s32 points = static_cast<s32>(GetLE(header + 20, 4));
	index->span = static_cast<s32>(GetLE(header + 36, 4));
	index->uncompressed_size = static_cast<s64>(GetLE(header + 40, 8));
	index->list.resize(static_cast<size_t>(points));
	if (points > 0 &&
		std::fread(index->list.data(), sizeof(Access), static_cast<size_t>(points), fp.get()) != static_cast<size_t>(points))
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, fmt::format("Failed read of gzip index: '{}'.", path));
		return false;
	}

	// Reads need a span, a first point and points in order inside the image; an index without them
	// was not built for this file and is built again.
	// The span sizes the chunk buffers: one far beyond what a scan makes is not taken either.
	bool usable =
		index->span > 0 && index->span <= kMaxSpan && points > 0 && index->uncompressed_size >= 0 && index->list[0].out == 0;
	// Rising output positions are what the binary search in ReadChunk depends on. A point with
	// leftover bits must have a byte before it, because reading starts one byte earlier.
	for (s32 i = 0; usable && i < points; i++)
	{
		const Access& a = index->list[static_cast<size_t>(i)];
		usable = a.bits >= 0 && a.bits <= 7 && a.in >= (a.bits ? 1 : 0) && a.in <= image_size && a.out >= 0 &&
			a.out <= index->uncompressed_size &&
			(i == 0 ||
				(a.out > index->list[static_cast<size_t>(i) - 1].out && a.in > index->list[static_cast<size_t>(i) - 1].in));
	}
	if (!usable)
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, fmt::format("Incompatible gzip index: '{}'", path));
		return false;
	}

	m_index = std::move(index);
	Log::Write(LOGLEVEL_INFO, Color_White, fmt::format("Gzip quick access index read from disk: '{}'", path));
	return true;
}

bool GzippedFileReader::LoadOrCreateIndex(Error* error)
{
	const std::string path = IndexPathFor(m_filename, error);
	if (path.empty())
		return false;

	const s64 image_size = FileSystem::FSize64(m_src);
	if (LoadIndexFile(path, image_size))
		return true;

	Console.Warning("This may take a while (but only once). Scanning compressed file to generate a quick access index...");
	// BuildIndex moves the position through the whole file, so it is put back afterwards, on
	// failure as well.
	const s64 position = FileSystem::FTell64(m_src);
	auto index = std::make_unique<AccessIndex>();
	const int ret = BuildIndex(m_src, GZFILE_SPAN_DEFAULT, index.get());
	FileSystem::FSeek64(m_src, position, SEEK_SET);
	if (ret != 0)
	{
		Error::SetStringFmt(error, "ERROR ({}): Index could not be generated for file '{}'", ret, m_filename);
		return false;
	}
	// The index is in use from here on. Failing to save it costs another scan at the next opening,
	// but not this one.
	m_index = std::move(index);

	FileSystem::ManagedCFilePtr out = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "wb");
	if (!out)
		return true;
	u8 header[kHeaderSize] = {};
	std::memcpy(header, kMagic, kMagicSize);
	// The count is stored twice, at 20 and 24; the span is at 36 and the unpacked size at 40. The
	// remaining bytes stay zero.
	PutLE(header + 20, static_cast<u32>(m_index->list.size()), 4);
	PutLE(header + 24, static_cast<u32>(m_index->list.size()), 4);
	PutLE(header + 36, static_cast<u32>(m_index->span), 4);
	PutLE(header + 40, static_cast<u64>(m_index->uncompressed_size), 8);
	const bool written = std::fwrite(header, sizeof(header), 1, out.get()) == 1 &&
		std::fwrite(m_index->list.data(), sizeof(Access), m_index->list.size(), out.get()) == m_index->list.size() &&
		std::fflush(out.get()) == 0;
	// A file cut short by a failed write does not pass the size check in LoadIndexFile, so it is
	// not taken for a good one later.
	if (written)
		Log::Write(LOGLEVEL_INFO, Color_White, fmt::format("Gzip quick access index file saved to disk: '{}'", path));
	else
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed, fmt::format("Warning: Can't write index file to disk: '{}'", path));
	return true;
}

bool GzippedFileReader::Open2(std::string filename, Error* error)
{
	Close2();
	m_filename = std::move(filename);
	m_src = FileSystem::OpenCFile(m_filename.c_str(), "rb", error);
	if (!m_src || !LoadOrCreateIndex(error))
	{
		Close2();
		return false;
	}
	return true;
}

// Frees the inflate state if one is held. Clearing the flag makes repeated calls harmless, and
// inflateEnd runs once per stream.
void GzippedFileReader::EndHeldStream()
{
	if (m_held)
	{
		inflateEnd(&m_z);
		m_held = false;
	}
}

void GzippedFileReader::Close2()
{
	// m_held_in and m_held_out need no reset, as they count only while m_held is set.
	EndHeldStream();
	if (m_src)
	{
		std::fclose(m_src);
		m_src = nullptr;
	}
	m_index.reset();
}

ThreadedFileReader::Chunk GzippedFileReader::ChunkForOffset(u64 offset)
{
	if (!m_index || offset >= static_cast<u64>(m_index->uncompressed_size))
		return {-1, 0, 0};
	const u64 span = static_cast<u64>(m_index->span);
	const u64 id = offset / span;
	// Chunks are equal spans of unpacked data, independent of where the restart points fall. The
	// last one is also given a full span, and ReadChunk shortens it.
	return {static_cast<s64>(id), id * span, static_cast<u32>(span)};
}

// Returns the bytes produced, or a negative code: -1 for a bad request or file error, -3
// (Z_DATA_ERROR) for input that ends early, else what zlib reported.
int GzippedFileReader::ReadChunk(void* dst, s64 chunkID)
{
	if (chunkID < 0 || !m_index || m_index->list.empty() || !m_src)
		return -1;
	const s64 start = chunkID * m_index->span;
	const s64 length = std::min<s64>(m_index->uncompressed_size - start, m_index->span);
	if (length < 0)
		return 0;

	s64 skip = 0;
	if (m_held && m_held_out == start)
	{
		// The held stream continues exactly here.
		m_held = false;
		// With the flag already cleared, every early exit below must end the stream itself, and no
		// later call will end it twice.
		if (FileSystem::FSeek64(m_src, m_held_in, SEEK_SET) != 0)
		{
			inflateEnd(&m_z);
			return -1;
		}
	}
	else
	{
		EndHeldStream();
		m_held_out = start;
		const auto& list = m_index->list;
		// Finds the last point at or before start. With a span of 4000 and points at 0, 5000 and
		// 11000, chunk 2 starts at 8000: the search stops at 11000, the point before it is 5000,
		// and skip becomes 3000.
		const auto after = std::upper_bound(list.begin(), list.end(), start, [](s64 v, const Access& a) { return v < a.out; });
		const Access& point = after == list.begin() ? list.front() : *(after - 1);
		m_z = {};
		// Raw deflate, unlike in BuildIndex: a restart point lies past the gzip header.
		const int init = inflateInit2(&m_z, -15);
		if (init != Z_OK)
			return init;
		if (FileSystem::FSeek64(m_src, point.in - (point.bits ? 1 : 0), SEEK_SET) != 0)
		{
			inflateEnd(&m_z);
			return -1;
		}
		m_held_in = point.in - (point.bits ? 1 : 0);
		if (point.bits)
		{
			const int c = std::fgetc(m_src);
			if (c == EOF)
			{
				const int code = std::ferror(m_src) ? -1 : -3;
				inflateEnd(&m_z);
				return code;
			}
			m_held_in++;
			// Feeds in the unused high bits of the shared byte. With 3 bits and a byte of 0xB6,
			// the shift by 5 gives 5, binary 101.
			inflatePrime(&m_z, point.bits, c >> (8 - point.bits));
		}
		// Blocks after the point may refer back to output from before it, so the saved window has
		// to be in place before the first inflate call.
		inflateSetDictionary(&m_z, point.window, WINDOW_SIZE);
		skip = start - point.out;
	}

	// Discard `skip` bytes, then produce `length` into dst; m_held_in always names the next unread byte.
	std::vector<u8> input(kInputPiece);
	// Skipped output goes here, at most 32 KiB a round, so dst receives nothing from before the
	// chunk.
	std::vector<u8> scratch(WINDOW_SIZE);
	u8* out = static_cast<u8*>(dst);
	s64 produced = 0;
	int ret = Z_OK;
	// Input left over from an earlier call lay in that call's buffer, which is gone, so the loop
	// must begin with a fresh read.
	m_z.avail_in = 0;
	while (produced < length)
	{
		if (m_z.avail_in == 0)
		{
			const size_t got = std::fread(input.data(), 1, input.size(), m_src);
			if (got == 0)
			{
				const int code = std::ferror(m_src) ? -1 : -3;
				inflateEnd(&m_z);
				return code;
			}
			m_z.next_in = input.data();
			m_z.avail_in = static_cast<uInt>(got);
		}
		const bool skipping = skip > 0;
		if (skipping)
		{
			m_z.next_out = scratch.data();
			m_z.avail_out = static_cast<uInt>(std::min<s64>(skip, WINDOW_SIZE));
		}
		else
		{
			m_z.next_out = out + produced;
			m_z.avail_out = static_cast<uInt>(length - produced);
		}
		const uInt in_before = m_z.avail_in;
		const uInt out_before = m_z.avail_out;
		ret = inflate(&m_z, Z_NO_FLUSH);
		// Counts consumed input, not what fread took, because the file position runs ahead by up
		// to a whole piece.
		m_held_in += in_before - m_z.avail_in;
		const s64 made = out_before - m_z.avail_out;
		if (skipping)
			skip -= made;
		else
			produced += made;
		if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
		{
			inflateEnd(&m_z);
			return ret == Z_NEED_DICT ? Z_DATA_ERROR : ret;
		}
		if (ret == Z_STREAM_END)
			break;
	}

	if (ret == Z_STREAM_END)
	{
		inflateEnd(&m_z);
		// The stream ended before the chunk's start was reached, so there is nothing to return.
		if (skip > 0)
			return 0;
		return static_cast<int>(produced);
	}
	// Held for the next chunk: the unconsumed input is read again from m_held_in.
	m_held_out += length;
	// Reading chunks in order thus needs neither a restart nor skipping: the next call finds
	// m_held_out equal to its start.
	m_held = true;
	return static_cast<int>(length);
}

u32 GzippedFileReader::GetBlockCount() const
{
	if (!m_index || m_blocksize == 0)
		return 0;
	// Rounded up, so a partial block at the end counts: 5000 bytes in blocks of 2048 make 3.
	return static_cast<u32>(
		std::min<u64>((static_cast<u64>(m_index->uncompressed_size) + m_blocksize - 1) / m_blocksize, 0xFFFFFFFFu));
}
