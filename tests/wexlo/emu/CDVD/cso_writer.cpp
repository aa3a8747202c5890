/*
 * Builds a CSO or ZSO image in memory from a plain disc image. MakeCso sets aside the header and
 * the index, then packs the image frame by frame, through Deflate or LZ4. It fills in an index
 * entry just before it appends that frame, when the length of the output is the frame's position.
 * A zlib failure aborts the process, so callers get no error to check.
 */
#include "tests/wexlo/emu/CDVD/cso_writer.h"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	void Put32(std::vector<u8>* out, size_t at, u32 v)
	{
		for (int i = 0; i < 4; i++)
			(*out)[at + i] = static_cast<u8>(v >> (8 * i));
	}
} // namespace

std::vector<u8> cdvd_test::Deflate(const u8* data, size_t size, int level)
{
	z_stream z = {};
	// Negative window bits ask zlib for a bare stream without header or checksum. With the output
	// sized by deflateBound, a single Z_FINISH call can complete it.
	if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		std::abort();
	std::vector<u8> out(deflateBound(&z, static_cast<uLong>(size)));
	z.next_in = const_cast<Bytef*>(data);
	z.avail_in = static_cast<uInt>(size);
	z.next_out = out.data();
	z.avail_out = static_cast<uInt>(out.size());
	if (deflate(&z, Z_FINISH) != Z_STREAM_END)
		std::abort();
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

std::vector<u8> cdvd_test::MakeCso(const std::vector<u8>& image, const CsoOptions& o)
{
	const u32 frames = static_cast<u32>((image.size() + o.frame_size - 1) / o.frame_size);
	std::vector<u8> out(24 + 4 * (static_cast<size_t>(frames) + 1), 0);
	std::memcpy(out.data(), o.lz4 ? "ZISO" : "CISO", 4);
	Put32(&out, 8, static_cast<u32>(image.size()));
	Put32(&out, 12, static_cast<u32>(static_cast<u64>(image.size()) >> 32));
	Put32(&out, 16, o.frame_size);
	out[20] = 1;
	out[21] = o.index_shift;
	const u32 align = 1u << o.index_shift;
	std::vector<u8> plain(o.frame_size);
	std::vector<u8> packed;
	// The pass at f == frames packs nothing and writes the closing entry, which gives the last
	// frame its end.
	for (u32 f = 0; f <= frames; f++)
	{
		// Rounds the position up, for example from 4101 to 4104 with a shift of 2, so that the
		// shift in the index entry drops only zero bits.
		out.resize((out.size() + align - 1) / align * align, 0);
		bool raw = false;
		packed.clear();
		if (f < frames)
		{
			// Clears the previous frame's bytes, so a last frame that the image only partly fills
			// is padded with zeros.
			std::fill(plain.begin(), plain.end(), 0);
			const size_t at = static_cast<size_t>(f) * o.frame_size;
			std::memcpy(plain.data(), image.data() + at, std::min<size_t>(o.frame_size, image.size() - at));
			if (o.lz4)
			{
				packed.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
				packed.resize(static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
					reinterpret_cast<char*>(packed.data()), static_cast<int>(plain.size()), static_cast<int>(packed.size()))));
			}
			else
			{
				packed = Deflate(plain.data(), plain.size(), o.zlib_level);
			}
			raw = o.stored(f) || packed.size() >= plain.size();
			if (raw)
				packed = plain;
		}
		// Bit 31 is the stored mark, so the shifted position has to stay below 2^31.
		Put32(&out, 24 + 4 * static_cast<size_t>(f), static_cast<u32>(out.size() >> o.index_shift) | (raw ? 0x80000000u : 0));
		out.insert(out.end(), packed.begin(), packed.end());
	}
	return out;
}
