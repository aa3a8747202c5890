/*
 * Moves pixels between linear byte streams and block-organised local memory, and reads texture
 * blocks out as 32-bit colours or palette indices. GSLocalMemoryPopulateFunctions puts the
 * routines into the static m_psm table, one entry per format number, and callers reach them from
 * there. An upload may arrive in several calls: tx and ty carry the position from one to the next,
 * vector paths take the whole blocks and columns, and WriteImageX takes whatever does not fit
 * them. Texture reads go the other way, from a rectangle to its 256-byte blocks to a block reader,
 * and the indexed colour formats look up mem.m_clutCache, whose palette has to be current before
 * the read.
 */
#include "GSLocalMemoryFunctions.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <smmintrin.h>

using namespace isa_native;

namespace
{

	// The choice is made at compile time, so the template writers carry no run-time branch on the
	// format. A number that is not listed, 0 included, ends at swizzle32, so a new format needs
	// its own line here before it is used as a template argument.
	template <int psm>
	constexpr const GSSwizzleInfo& Swizzle()
	{
		if constexpr (psm == 48 || psm == 49)
			return GSLocalMemory::swizzle32Z;
		else if constexpr (psm == 2)
			return GSLocalMemory::swizzle16;
		else if constexpr (psm == 10)
			return GSLocalMemory::swizzle16S;
		else if constexpr (psm == 50)
			return GSLocalMemory::swizzle16Z;
		else if constexpr (psm == 58)
			return GSLocalMemory::swizzle16SZ;
		else if constexpr (psm == 19)
			return GSLocalMemory::swizzle8;
		else if constexpr (psm == 20)
			return GSLocalMemory::swizzle4;
		else
			return GSLocalMemory::swizzle32;
	}

	// Copied with memcpy because stream pointers can have any alignment; the bytes are taken in
	// host order, lowest byte first on x86.
	u32 Load32(const u8* p)
	{
		u32 v;
		std::memcpy(&v, p, 4);
		return v;
	}
	u16 Load16(const u8* p)
	{
		u16 v;
		std::memcpy(&v, p, 2);
		return v;
	}
	// The earlier pixel of a byte is its low nibble: n = 4 reads byte 2 shifted by 0, n = 5 reads
	// byte 2 shifted by 4.
	u32 Nibble(const u8* p, int n)
	{
		return (p[n >> 1] >> ((n & 1) << 2)) & 0x0F;
	}
	// Read-modify-write of one half of a byte, so the byte must already hold valid data for the
	// other pixel. Bits of v above the low four are dropped.
	void SetNibble(u8* p, int n, u32 v)
	{
		const int shift = (n & 1) << 2;
		// The kept half is 0xF0 >> shift: an even n has shift 0 and keeps 0xF0, an odd n has shift
		// 4 and keeps 0x0F.
		p[n >> 1] = static_cast<u8>((p[n >> 1] & (0xF0 >> shift)) | ((v & 0x0F) << shift));
	}

	// Source pixel i of a row of the template formats' stream.
	template <int trbpp>
	u32 SourcePixel(const u8* row, int i)
	{
		if constexpr (trbpp == 32)
			return Load32(row + i * 4);
		else if constexpr (trbpp == 16)
			return Load16(row + i * 2);
		else if constexpr (trbpp == 8)
			return row[i];
		else
			return Nibble(row, i);
	}

	// One pixel of a template format at its pixel address.
	template <int psm>
	void StorePixel(GSLocalMemory& mem, int x, int y, u32 c, u32 bp, u32 bw)
	{
		// The address is computed anew for every pixel, which is why WriteImage uses this only for
		// the narrow edges beside the whole blocks.
		const u32 a = Swizzle<psm>().pa(x, y, bp, bw);
		if constexpr (psm == 2 || psm == 10 || psm == 50 || psm == 58)
			mem.WritePixel16(a, c);
		else if constexpr (psm == 19)
			mem.WritePixel8(a, c);
		else if constexpr (psm == 20)
			mem.WritePixel4(a, c);
		else
			mem.WritePixel32(a, c);
	}

	// A byte of a 4-bit block holds two pixels two rows apart in one column; for every byte of a
	// block, where its low and high nibbles come from (row in the block, byte and shift in the row).
	struct NibblePair
	{
		u8 rowLo, byteLo, shiftLo, rowHi, byteHi, shiftHi;
	};

	// The inverse of blockOffset4: that table goes from pixel to nibble, this one from stored byte
	// to its two source pixels. It is built once, on the first call, and Column4Shuffles derives
	// its shuffles from it.
	const std::array<NibblePair, 256>& NibblePairs()
	{
		static const std::array<NibblePair, 256> pairs = []
		{
			std::array<NibblePair, 256> t{};
			for (int y = 0; y < 16; y++)
				for (int x = 0; x < 32; x++)
				{
					// n is a nibble index within the 256-byte block, so it has to be below 512,
					// and each value has to occur once in the table for every entry of t to get
					// both halves. For example n = 9 is the high half of byte 4.
					const int n = GSTables::blockOffset4[y][x];
					NibblePair& p = t[n >> 1];
					if (n & 1)
						p.rowHi = static_cast<u8>(y), p.byteHi = static_cast<u8>(x >> 1),
						p.shiftHi = static_cast<u8>((x & 1) * 4);
					else
						p.rowLo = static_cast<u8>(y), p.byteLo = static_cast<u8>(x >> 1),
						p.shiftLo = static_cast<u8>((x & 1) * 4);
				}
			return t;
		}();
		return pairs;
	}

	// Gathers 16 bytes of a 256-byte block into one vector: byte i comes from block byte `from[i]`.
	// Only the block's 16-byte pieces that supply something are shuffled.
	struct BlockGather
	{
		// mask[j] belongs to piece[j]; only the first count entries of both arrays are set by
		// Build, and Apply reads no further.
		__m128i mask[16];
		int piece[16];
		int count;

		void Build(const int (&from)[16])
		{
			alignas(16) u8 m[16][16];
			bool used[16] = {};
			// A shuffle index with its top bit set produces a zero byte. Every output byte that a
			// piece does not supply therefore stays zero, and Apply can merge the pieces with a
			// plain OR.
			std::memset(m, 0x80, sizeof(m));
			for (int i = 0; i < 16; i++)
			{
				// Block byte 37 is byte 5 of piece 2: 37 >> 4 selects the mask and 37 & 15 is the
				// index inside it.
				m[from[i] >> 4][i] = static_cast<u8>(from[i] & 15);
				used[from[i] >> 4] = true;
			}
			count = 0;
			for (int v = 0; v < 16; v++)
				if (used[v])
				{
					mask[count] = _mm_load_si128(reinterpret_cast<const __m128i*>(m[v]));
					piece[count++] = v;
				}
		}

		// The block pointer has to be 16-byte aligned because the pieces are fetched with aligned
		// loads. The cost is one shuffle per contributing piece, at most sixteen.
		__m128i Apply(const u8* block) const
		{
			__m128i r = _mm_setzero_si128();
			for (int j = 0; j < count; j++)
				r = _mm_or_si128(
					r, _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + piece[j] * 16)), mask[j]));
			return r;
		}
	};

	// Row y of an 8-bit block.
	const std::array<BlockGather, 16>& Rows8()
	{
		static const std::array<BlockGather, 16> rows = []
		{
			std::array<BlockGather, 16> t{};
			for (int y = 0; y < 16; y++)
			{
				int from[16];
				// For 8-bit pixels the table value is already the byte offset in the block, so it
				// goes to Build without any shifting.
				for (int x = 0; x < 16; x++)
					from[x] = GSTables::blockOffset8[y][x];
				t[y].Build(from);
			}
			return t;
		}();
		return rows;
	}

	// Half h of row y of a 4-bit block: the bytes that hold pixels 16h .. 16h + 15, and which of them
	// sit in the high nibble.
	struct HalfRow4
	{
		BlockGather bytes;
		// 0xFF for pixels in the high nibble, 0x00 for the others. The byte blend that uses it
		// looks at the top bit of each byte, so both values select cleanly.
		__m128i high;
	};

	const std::array<std::array<HalfRow4, 2>, 16>& Rows4()
	{
		static const std::array<std::array<HalfRow4, 2>, 16> rows = []
		{
			std::array<std::array<HalfRow4, 2>, 16> t{};
			for (int y = 0; y < 16; y++)
				for (int h = 0; h < 2; h++)
				{
					int from[16];
					alignas(16) u8 high[16];
					for (int x = 0; x < 16; x++)
					{
						// The nibble index splits into the byte to gather and the half to take
						// from it. Two pixels can name the same byte; Build accepts repeated
						// sources, since each output position has its own mask entry.
						const int n = GSTables::blockOffset4[y][h * 16 + x];
						from[x] = n >> 1;
						high[x] = (n & 1) ? 0xFF : 0x00;
					}
					t[y][h].bytes.Build(from);
					t[y][h].high = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
				}
			return t;
		}();
		return rows;
	}

	// Byte shuffles that build one 4-bit column from its four rows. Each row of 32 pixels is first
	// widened to two vectors of one pixel per byte (source s = row x 2 + half); every 16 output bytes of
	// the column then take their low and their high nibbles from a few of these eight vectors.
	struct Column4Shuffle
	{
		// One shuffle of one widened source vector; source is the index into the eight pix vectors
		// that StoreColumn4 prepares, and it has to follow the same row x 2 + half numbering.
		struct Part
		{
			__m128i mask;
			int source;
		};
		Part lo[8], hi[8];
		int loCount, hiCount;
	};

	// Indexed by column within the block, then by 16-byte piece within the column. NibblePairs is
	// finished before the loop starts, as it is fetched by a call inside this initialiser.
	const std::array<std::array<Column4Shuffle, 4>, 4>& Column4Shuffles()
	{
		static const std::array<std::array<Column4Shuffle, 4>, 4> shuffles = []
		{
			// The value initialisation matters: loCount and hiCount are incremented below and must
			// start at zero.
			std::array<std::array<Column4Shuffle, 4>, 4> t{};
			const auto& pairs = NibblePairs();
			for (int c = 0; c < 4; c++)
				for (int k = 0; k < 4; k++)
				{
					alignas(16) u8 lo[8][16], hi[8][16];
					bool usedLo[8] = {}, usedHi[8] = {};
					std::memset(lo, 0x80, sizeof(lo));
					std::memset(hi, 0x80, sizeof(hi));
					for (int i = 0; i < 16; i++)
					{
						// Byte position in the block: column 2, piece 1, byte 3 is 2 * 64 + 1 * 16
						// + 3 = 147.
						const NibblePair& p = pairs[c * 64 + k * 16 + i];
						// Turns byte and shift back into a pixel column from 0 to 31: byte 9 with
						// shift 4 is pixel 19.
						const int xl = p.byteLo * 2 + p.shiftLo / 4, xh = p.byteHi * 2 + p.shiftHi / 4;
						// Picks the widened vector. In column 2, a pixel at row 10, column 19
						// gives (10 - 8) * 2 + 19 / 16 = 5, and the shuffle index stored below is
						// 19 & 15 = 3. This relies on the 64 bytes of column c holding only pixels
						// of rows c * 4 to c * 4 + 3; another row would index outside lo and hi.
						const int sl = (p.rowLo - c * 4) * 2 + xl / 16, sh = (p.rowHi - c * 4) * 2 + xh / 16;
						lo[sl][i] = static_cast<u8>(xl & 15);
						hi[sh][i] = static_cast<u8>(xh & 15);
						usedLo[sl] = usedHi[sh] = true;
					}
					Column4Shuffle& e = t[c][k];
					for (int src = 0; src < 8; src++)
					{
						// Sources that supply nothing are left out, so the loops in StoreColumn4
						// run only over vectors that contribute to this piece.
						if (usedLo[src])
							e.lo[e.loCount++] = {_mm_load_si128(reinterpret_cast<const __m128i*>(lo[src])), src};
						if (usedHi[src])
							e.hi[e.hiCount++] = {_mm_load_si128(reinterpret_cast<const __m128i*>(hi[src])), src};
					}
				}
			return t;
		}();
		return shuffles;
	}

	// Packs four rows of 32 pixels (16 bytes each, `pitch` apart) into 4-bit column `column` at `dst`,
	// the column's 64 bytes (16-byte aligned).
	void StoreColumn4(int column, const u8* rows, int pitch, u8* dst)
	{
		// column has to be 0 to 3; callers derive it as (row >> 2) & 3. The whole 64 bytes are
		// overwritten, so all four source rows must be present and readable for 16 bytes each.
		const auto& sh = Column4Shuffles()[column];
		const __m128i low = _mm_set1_epi8(0x0F);
		__m128i pix[8];
		for (int rr = 0; rr < 4; rr++)
		{
			const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + static_cast<std::ptrdiff_t>(rr) * pitch));
			const __m128i even = _mm_and_si128(v, low);
			// There is no byte-wise shift, so the 16-bit shift drags bits of the upper byte into
			// the lower one; the mask removes them.
			const __m128i odd = _mm_and_si128(_mm_srli_epi16(v, 4), low);
			// Interleaving the low and high nibbles restores pixel order: bytes 0x21 0x43 become
			// 1, 2, 3, 4. The low half of the result set holds pixels 0 to 15 and the high half
			// pixels 16 to 31.
			pix[rr * 2] = _mm_unpacklo_epi8(even, odd);
			pix[rr * 2 + 1] = _mm_unpackhi_epi8(even, odd);
		}
		for (int k = 0; k < 4; k++)
		{
			const Column4Shuffle& e = sh[k];
			__m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
			for (int j = 0; j < e.loCount; j++)
				lo = _mm_or_si128(lo, _mm_shuffle_epi8(pix[e.lo[j].source], e.lo[j].mask));
			for (int j = 0; j < e.hiCount; j++)
				hi = _mm_or_si128(hi, _mm_shuffle_epi8(pix[e.hi[j].source], e.hi[j].mask));
			// Each byte of hi is at most 0x0F, so shifting it left by four as 16-bit lanes cannot
			// carry into the neighbouring byte.
			_mm_store_si128(reinterpret_cast<__m128i*>(dst + k * 16), _mm_or_si128(lo, _mm_slli_epi16(hi, 4)));
		}
	}

	// Whole 4-bit columns (four rows) are assembled in vector registers and stored 16 bytes at a time.
	void WriteColumns4(GSLocalMemory& mem, const GSOffset& off, int l, int r, int y, int h, const u8* src, int srcpitch)
	{
		// y and h have to be multiples of 4 and r - l a multiple of 32; WriteBlockRows checks the
		// rows before calling, and its callers pass block-aligned columns.
		for (int yy = y; yy < y + h; yy += 4)
		{
			// Row 24 gives 24 >> 2 = 6 and 6 & 3 = 2, the third column of its block.
			const int column = (yy >> 2) & 3;
			const u8* rows = src + static_cast<std::ptrdiff_t>(yy - y) * srcpitch;
			// Two pixels share a byte, so the source advances 16 bytes for each block of 32
			// pixels.
			for (int x = l; x < r; x += 32)
				StoreColumn4(column, rows + (x - l) / 2, srcpitch, mem.vm8() + off.bn(x & 2047, yy) * 256 + column * 64);
		}
	}

	// Writes rows y .. y + h - 1, columns l .. r - 1 (whole blocks wide) into their blocks, each row of a
	// block through the block's own pixel arrangement, without per-pixel address arithmetic.
	template <int psm, int bsx, int bsy>
	void WriteBlockRows(
		GSLocalMemory& mem, int l, int r, int y, int h, const u8* src, int srcpitch, const GIFRegBITBLTBUF& BITBLTBUF)
	{
		// Built once per call from the destination base and width, then asked for a block once per
		// block and row group instead of once per pixel.
		const GSOffset off(Swizzle<psm>(), static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW), psm);
		if constexpr (bsx == 32)
		{
			// Only complete columns can be assembled in registers. If the first row or the row
			// count breaks the four-row grid, the nibble loop at the end of the method handles the
			// entire call.
			if ((y & 3) == 0 && (h & 3) == 0)
			{
				WriteColumns4(mem, off, l, r, y, h, src, srcpitch);
				return;
			}
		}
		if constexpr (bsx == 8)
		{
			// Two rows of a block form one 64-byte column: the rows' pixel pairs interleave.
			int yy = y;
			while (yy < y + h)
			{
				// A pair needs an even first row and a second row inside the call. With y = 3 and
				// h = 4, row 3 goes alone, rows 4 and 5 go as a pair and row 6 goes alone.
				if ((yy & 1) == 0 && yy + 1 < y + h)
				{
					const u8* row0 = src + static_cast<std::ptrdiff_t>(yy - y) * srcpitch;
					const u8* row1 = row0 + srcpitch;
					const int column = (yy & 7) >> 1;
					for (int x = l; x < r; x += 8)
					{
						u8* dst = mem.vm8() + off.bn(x & 2047, yy) * 256 + column * 64;
						// Eight pixels are 32 bytes, hence two unaligned loads per row.
						const int c = (x - l) * 4;
						const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + c));
						const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + c + 16));
						const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + c));
						const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + c + 16));
						// The first 16 bytes receive pixels 0 and 1 of the upper row followed by
						// pixels 0 and 1 of the lower row; the next three stores continue with
						// pairs 2-3, 4-5 and 6-7. The stores are aligned because a column starts
						// at a multiple of 64 bytes in the block. ReadTextureBlock32 undoes
						// exactly this order.
						_mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(a0, b0));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi64(a0, b0));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpacklo_epi64(a1, b1));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_unpackhi_epi64(a1, b1));
					}
					yy += 2;
					continue;
				}
				const u8* row = src + static_cast<std::ptrdiff_t>(yy - y) * srcpitch;
				const int by = yy & 7;
				for (int x = l; x < r; x += 8)
				{
					// blockOffset32 counts words, so the block is addressed as u32 here, not as
					// bytes.
					u32* b = reinterpret_cast<u32*>(mem.vm8() + off.bn(x & 2047, yy) * 256);
					for (int i = 0; i < 8; i++)
						b[GSTables::blockOffset32[by][i]] = Load32(row + (x - l + i) * 4);
				}
				yy++;
			}
			return;
		}
		if constexpr (bsx == 16 && bsy == 8)
		{
			// Two rows of a block form one 64-byte column: each row's halves interleave by halfword,
			// then the two rows interleave in pairs of pixel pairs.
			if ((y & 1) == 0 && (h & 1) == 0)
			{
				for (int yy = y; yy < y + h; yy += 2)
				{
					const u8* row0 = src + static_cast<std::ptrdiff_t>(yy - y) * srcpitch;
					const u8* row1 = row0 + srcpitch;
					const int column = (yy & 7) >> 1;
					for (int x = l; x < r; x += 16)
					{
						u8* dst = mem.vm8() + off.bn(x & 2047, yy) * 256 + column * 64;
						const int c = (x - l) * 2;
						const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + c));
						const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + c + 16));
						const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + c));
						const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + c + 16));
						// After this step p0 holds pixels 0, 8, 1, 9, 2, 10, 3, 11 of the upper
						// row and p1 holds 4, 12, 5, 13, 6, 14, 7, 15; q0 and q1 are the same for
						// the lower row.
						const __m128i p0 = _mm_unpacklo_epi16(a0, a1), p1 = _mm_unpackhi_epi16(a0, a1);
						const __m128i q0 = _mm_unpacklo_epi16(b0, b1), q1 = _mm_unpackhi_epi16(b0, b1);
						// Stored bytes 0 to 15 are pixels 0, 8, 1, 9 of the upper row and then the
						// same four of the lower row. The split mask in ReadTextureBlock16
						// reverses this.
						_mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(p0, q0));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi64(p0, q0));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpacklo_epi64(p1, q1));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_unpackhi_epi64(p1, q1));
					}
				}
				return;
			}
		}
		if constexpr (bsx == 16 && bsy == 16)
		{
			// Four rows form one 64-byte column. Each row is first grouped by pixel pair (the swapped
			// rows of the column also trade their halves of each eight), then rows 0/2 and 1/3
			// interleave byte by byte.
			if ((y & 3) == 0 && (h & 3) == 0)
			{
				const __m128i plain = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
				const __m128i swapped = _mm_setr_epi8(4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11);
				for (int yy = y; yy < y + h; yy += 4)
				{
					const int column = (yy >> 2) & 3;
					// The swap alternates between columns: in even columns rows 2 and 3 use the
					// swapped mask, in odd ones rows 0 and 1 do. Rows 4 to 7 are column 1, so rows
					// 4 and 5 are swapped and rows 6 and 7 are plain.
					const __m128i m01 = (column & 1) ? swapped : plain;
					const __m128i m23 = (column & 1) ? plain : swapped;
					const u8* row0 = src + static_cast<std::ptrdiff_t>(yy - y) * srcpitch;
					for (int x = l; x < r; x += 16)
					{
						u8* dst = mem.vm8() + off.bn(x & 2047, yy) * 256 + column * 64;
						const u8* p = row0 + (x - l);
						const __m128i r0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), m01);
						const __m128i r1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + srcpitch)), m01);
						const __m128i r2 =
							_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * srcpitch)), m23);
						const __m128i r3 =
							_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * srcpitch)), m23);
						const __m128i l02 = _mm_unpacklo_epi8(r0, r2), h02 = _mm_unpackhi_epi8(r0, r2);
						const __m128i l13 = _mm_unpacklo_epi8(r1, r3), h13 = _mm_unpackhi_epi8(r1, r3);
						// In an even column the first eight bytes are pixel 0 of row 0, pixel 4 of
						// row 2, pixel 8 of row 0, pixel 12 of row 2, then 1, 5, 9, 13 in the same
						// way; the next eight repeat the pattern with rows 1 and 3.
						_mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(l02, l13));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi64(l02, l13));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpacklo_epi64(h02, h13));
						_mm_store_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_unpackhi_epi64(h02, h13));
					}
				}
				return;
			}
		}
		// The fallback for rows that do not form whole columns, one row at a time, so any y and h
		// are accepted. Instances with 8-pixel-wide blocks have returned before this point.
		for (int yy = y; yy < y + h; yy++)
		{
			const u8* row = src + static_cast<std::ptrdiff_t>(yy - y) * srcpitch;
			// bsy is a power of two, so the mask gives the row within the block: row 21 of a
			// 16-row block is 21 & 15 = 5.
			const int by = yy & (bsy - 1);
			for (int x = l; x < r; x += bsx)
			{
				// Columns wrap at 2048 as the per-pixel addresses do.
				u8* block = mem.vm8() + off.bn(x & 2047, yy) * 256;
				const int c = x - l;
				if constexpr (bsx == 16 && bsy == 8)
				{
					u16* b = reinterpret_cast<u16*>(block);
					for (int i = 0; i < 16; i++)
						b[GSTables::blockOffset16[by][i]] = Load16(row + (c + i) * 2);
				}
				else if constexpr (bsx == 16)
				{
					for (int i = 0; i < 16; i++)
						block[GSTables::blockOffset8[by][i]] = row[c + i];
				}
				else
				{
					// Nibbles are merged one by one, because the other half of each stored byte
					// belongs to a different row that this call may not cover.
					for (int i = 0; i < 32; i++)
						SetNibble(block, GSTables::blockOffset4[by][i], Nibble(row, c + i));
				}
			}
		}
	}

	// Returns 0 for a format number it does not know, which ReadImageX uses as its support test.
	// The 4-bit case rounds down, so that test has to ask for two pixels; asking for one would
	// reject the 4-bit formats as well.
	int BytesForPixels(int psm, int n)
	{
		switch (psm)
		{
			case 0:
			case 48: return n * 4;
			case 1:
			case 49: return n * 3;
			case 2:
			case 10:
			case 50:
			case 58: return n * 2;
			case 19:
			case 27: return n;
			case 20:
			case 36:
			case 44: return n / 2;
			default: return 0;
		}
	}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Column helpers of the 4-bit layout

void GSBlock::ReadColumn4(int y, const u8* block, u8* dst, int dstpitch)
{
	// y may be any of the column's four rows, and block is the start of the whole block, not of
	// the column. Four packed rows of 16 bytes go to dst, in the layout that WriteColumn4 accepts.
	const int c = (y >> 2) & 3;
	const auto& rows = Rows4();
	const __m128i low = _mm_set1_epi8(0x0F);
	// Even pixels to the low half of each vector, odd ones to the high half.
	const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
	for (int rr = 0; rr < 4; rr++)
	{
		__m128i n[2];
		for (int h = 0; h < 2; h++)
		{
			// The gather masks are stored per block row, so the row within the column is added to
			// the column's first row.
			const HalfRow4& e = rows[c * 4 + rr][h];
			const __m128i v = e.bytes.Apply(block);
			// Both nibbles of every gathered byte are isolated and the high mask picks one per
			// pixel. The split then sorts the sixteen results into even pixels followed by odd
			// ones.
			n[h] =
				_mm_shuffle_epi8(_mm_blendv_epi8(_mm_and_si128(v, low), _mm_and_si128(_mm_srli_epi16(v, 4), low), e.high), split);
		}
		const __m128i even = _mm_unpacklo_epi64(n[0], n[1]), odd = _mm_unpackhi_epi64(n[0], n[1]);
		// Byte j of the output is pixel 2j in the low half and pixel 2j + 1 in the high half, the
		// same packing as the upload stream.
		_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<std::ptrdiff_t>(rr) * dstpitch),
			_mm_or_si128(even, _mm_slli_epi16(odd, 4)));
	}
}

// Replaces all four rows of the column that contains row y. To change only some of them, read the
// column with ReadColumn4 first and patch the copy, as WriteImageTopBottom does.
template <int alignment>
void GSBlock::WriteColumn4(int y, u8* block, const u8* src, int srcpitch)
{
	const int c = (y >> 2) & 3;
	StoreColumn4(c, src, srcpitch, block + c * 64);
}
// The template body is defined in a source file, so other translation units can link only against
// instances created here; another alignment value needs its own line.
template void GSBlock::WriteColumn4<32>(int y, u8* block, const u8* src, int srcpitch);

// ---------------------------------------------------------------------------------------------------
// Block, column and partial-row writers

template <int psm, int bsx, int bsy, int alignment>
void GSLocalMemoryFunctions::WriteImageBlock(
	GSLocalMemory& mem, int l, int r, int y, int h, const u8* src, int srcpitch, const GIFRegBITBLTBUF& BITBLTBUF)
{
	// Rounds down to whole blocks: with bsy = 8, h = 13 writes 8 rows and leaves the other 5 to
	// the caller. y is not rounded. A negative h stays negative and ends at the check below.
	h &= ~(bsy - 1);
	if (h <= 0 || l >= r)
		return;
	WriteBlockRows<psm, bsx, bsy>(mem, l, r, y, h, src, srcpitch, BITBLTBUF);
}

template <int psm, int bsx, int bsy, int alignment>
void GSLocalMemoryFunctions::WriteImageColumn(
	GSLocalMemory& mem, int l, int r, int y, int h, const u8* src, int srcpitch, const GIFRegBITBLTBUF& BITBLTBUF)
{
	// A column is four rows in the 16-row block formats and two rows in the 8-row ones; leftover
	// rows below that size are not written.
	constexpr int ch = (bsy == 16) ? 4 : 2;
	h &= ~(ch - 1);
	if (h <= 0 || l >= r)
		return;
	WriteBlockRows<psm, bsx, bsy>(mem, l, r, y, h, src, srcpitch, BITBLTBUF);
}

template <int psm, int bsx, int bsy, int trbpp>
void GSLocalMemoryFunctions::WriteImageTopBottom(
	GSLocalMemory& mem, int l, int r, int y, int h, const u8* src, int srcpitch, const GIFRegBITBLTBUF& BITBLTBUF)
{
	// Takes any first row and any row count, so it serves for the rows above the first block
	// boundary and below the last one. l and r still have to be block-aligned.
	if (h <= 0 || l >= r)
		return;
	if constexpr (psm == 20)
	{
		// Partial 4-bit columns are patched in a four-row copy of the column and written back whole.
		const GSOffset off(Swizzle<psm>(), static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW), psm);
		alignas(32) u8 column[4][16];
		int yy = y;
		const int end = y + h;
		while (yy < end)
		{
			// Splits the range at column boundaries. For y = 6 and h = 7 the steps are rows 6-7,
			// rows 8-11 and row 12, with c0 equal to 4, 8 and 12.
			const int c0 = yy & ~3;
			const int n = std::min(end, c0 + 4) - yy;
			for (int x = l; x < r; x += 32)
			{
				u8* block = mem.vm8() + off.bn(x & 2047, yy) * 256;
				// Loads all four rows even when only one changes; without it the write-back would
				// put stale scratch data into the untouched rows.
				GSBlock::ReadColumn4(yy, block, &column[0][0], 16);
				for (int k = 0; k < n; k++)
				{
					// x - l is a multiple of 32, so the block's pixels are whole bytes of the row.
					const u8* row = src + static_cast<std::ptrdiff_t>(yy - y + k) * srcpitch;
					std::memcpy(column[yy - c0 + k], row + (x - l) / 2, 16);
				}
				GSBlock::WriteColumn4<32>(yy, block, &column[0][0], 16);
			}
			yy += n;
		}
	}
	else
	{
		// The other formats need no scratch copy, since WriteBlockRows falls back to storing
		// single pixels where a row group is incomplete.
		WriteBlockRows<psm, bsx, bsy>(mem, l, r, y, h, src, srcpitch, BITBLTBUF);
	}
}

// ---------------------------------------------------------------------------------------------------
// Template writer

template <int psm, int bsx, int bsy, int trbpp>
void GSLocalMemoryFunctions::WriteImage(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len,
	const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	// A zero width has to leave here, before the row count is computed by dividing by the row's
	// byte length.
	const int rrw = static_cast<int>(TRXREG.RRW);
	if (rrw == 0 || len <= 0)
		return;

	const int l = static_cast<int>(TRXPOS.DSAX);
	const int r = l + rrw;

	// An earlier call stopped inside a row. That row is finished pixel by pixel first, so the code
	// below can assume that the stream is at the left edge.
	if (tx != l)
	{
		// Bytes up to the end of the row, or fewer if the call is shorter: with 10 pixels missing
		// at 16 bits this is 20 bytes. If the data runs out here, len reaches 0 and the steps
		// below do nothing.
		const int n = std::min(len, psm == 20 ? (r - tx) / 2 : (r - tx) * trbpp / 8);
		WriteImageX(mem, tx, ty, src, n, BITBLTBUF, TRXPOS, TRXREG);
		src += n;
		len -= n;
	}

	if constexpr (psm == 20)
	{
		if (rrw & 1)
		{
			// Rows of odd width do not start on byte boundaries. A call that carries the whole
			// transfer from its start is written in one pass over the nibble stream; any other call
			// continues from the position with exactly the bytes it carries.
			const int rrh = static_cast<int>(TRXREG.RRH);
			const int dsay = static_cast<int>(TRXPOS.DSAY);
			// Computed in 64 bits, as is the doubled length it is compared with, so neither can
			// overflow an int.
			const s64 nibbles = static_cast<s64>(rrw) * rrh;
			if (tx == l && ty == dsay && static_cast<s64>(len) * 2 >= nibbles)
			{
				const u32 bp = static_cast<u32>(BITBLTBUF.DBP), bw = static_cast<u32>(BITBLTBUF.DBW);
				// k runs on across row ends without realigning. With a width of 5, the second row
				// starts at nibble 5, the high half of byte 2.
				int k = 0;
				for (int y = dsay; y < dsay + rrh; y++)
					for (int x = l; x < r; x++, k++)
						mem.WritePixel4(x, y, Nibble(src, k), bp, bw);
			}
			else
			{
				WriteImageX(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
			}
			return;
		}
	}

	// The left edge is rounded up and the right edge down to block columns. With l = 5, r = 40 and
	// 16-pixel blocks, al = 16 and ar = 32, leaving columns 5 to 15 and 32 to 39 to the edge
	// writer.
	const int al = (l + bsx - 1) & ~(bsx - 1);
	const int ar = r & ~(bsx - 1);
	const int pitch = (psm == 20) ? (rrw * 4 + 7) / 8 : rrw * trbpp / 8;
	// Complete rows carried by this call; a partial last row stays in len and reaches WriteImageX
	// at the end.
	int n = len / pitch;

	// Columns 2048 apart are one pixel, so a wider row overwrites its own start: only the pixel order
	// of the stream gives the defined result, and the general writer keeps it.
	if (ar - al >= bsx && n >= 1 && rrw <= 2048)
	{
		const u32 bp = static_cast<u32>(BITBLTBUF.DBP), bw = static_cast<u32>(BITBLTBUF.DBW);
		// n is counted down below, so the original row count is kept for the edge writer and for
		// advancing the stream.
		const int rows = n;
		const u8* data = src;

		// With an odd left edge the aligned 4-bit columns start half a byte into each row; those rows
		// are shifted by one nibble first so that every path reads whole bytes.
		std::vector<u8> shifted;
		int shift = 0;
		// al is a multiple of 32, so an odd l makes al - l odd. For l = 5 the first aligned pixel
		// is stream nibble 27; after the shift it is nibble 28, the start of byte 14.
		if (psm == 20 && (l & 1))
		{
			shift = 1;
			const int spitch = pitch + 1;
			// Each shifted row is one byte longer to take the nibble that moves past the old end.
			// The vector is declared outside this branch because base keeps pointing into it until
			// the last block is written.
			shifted.assign(static_cast<size_t>(spitch) * rows, 0);
			for (int i = 0; i < rows; i++)
				for (int k = 0; k < rrw; k++)
					SetNibble(&shifted[static_cast<size_t>(i) * spitch], k + 1,
						Nibble(src + static_cast<std::ptrdiff_t>(i) * pitch, k));
		}
		const int dpitch = shift ? pitch + 1 : pitch;
		const u8* base = shift ? shifted.data() : data;
		// Byte of column x (x >= al) in row i of the call.
		const auto at = [&](int i, int x)
		{
			const int c = x - l + shift;
			return base + static_cast<std::ptrdiff_t>(i) * dpitch + (psm == 20 ? c / 2 : c * trbpp / 8);
		};

		// Reads the original stream with its own pitch, never the shifted copy, because
		// SourcePixel can address single nibbles.
		const auto edge = [&](int x0, int x1)
		{
			for (int i = 0; i < rows; i++)
			{
				const u8* row = src + static_cast<std::ptrdiff_t>(i) * pitch;
				for (int x = x0; x < x1; x++)
					StorePixel<psm>(mem, x, ty + i, SourcePixel<trbpp>(row, x - l), bp, bw);
			}
		};
		// Both edges use ty as the first row of the call, so they have to be written before the
		// block steps below advance it.
		if (l < al)
			edge(l, al);
		if (ar < r)
			edge(ar, r);

		int i = 0;
		// Rows up to the next block boundary. With ty = 10, n = 20 and 8-row blocks, k is 6, then
		// 8 rows go as a whole block and the last 6 go through the partial writer. A call with
		// fewer rows than a block also lands in the partial branch.
		int k = std::min(n, bsy - (ty & (bsy - 1)));
		if (k < bsy)
		{
			WriteImageTopBottom<psm, bsx, bsy, trbpp>(mem, al, ar, ty, k, at(i, al), dpitch, BITBLTBUF);
			ty += k;
			n -= k;
			i += k;
		}
		k = n & ~(bsy - 1);
		if (k > 0)
		{
			// Chooses only the template argument: both instances end in the same WriteBlockRows
			// call, whose stream loads accept any address.
			const bool aligned16 = (dpitch & 15) == 0 && (reinterpret_cast<std::uintptr_t>(at(i, al)) & 15) == 0;
			if (trbpp >= 16 && aligned16)
				WriteImageBlock<psm, bsx, bsy, 16>(mem, al, ar, ty, k, at(i, al), dpitch, BITBLTBUF);
			else if constexpr (trbpp >= 16)
				WriteImageBlock<psm, bsx, bsy, 0>(mem, al, ar, ty, k, at(i, al), dpitch, BITBLTBUF);
			else
				WriteImageBlock<psm, bsx, bsy, 16>(mem, al, ar, ty, k, at(i, al), dpitch, BITBLTBUF);
			ty += k;
			n -= k;
			i += k;
		}
		if (n > 0)
		{
			WriteImageTopBottom<psm, bsx, bsy, trbpp>(mem, al, ar, ty, n, at(i, al), dpitch, BITBLTBUF);
			ty += n;
		}

		// Advances by the stream's pitch, not dpitch, since src is always the unshifted data. tx
		// stays at l because only complete rows were consumed.
		src += static_cast<std::ptrdiff_t>(rows) * pitch;
		len -= rows * pitch;
	}

	// Handles the tail of the last row, and also the entire remaining call when the rectangle
	// holds no whole block column, carries no full row or is wider than 2048.
	if (len > 0)
		WriteImageX(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

// ---------------------------------------------------------------------------------------------------
// Whole-block writers of the formats that share words with others

namespace
{
	// Writes 8 x 8 blocks of the 32-bit layout from whole rows, replacing only the bits in `mask`.
	// `load(row, i, lo, hi)` puts pixels i .. i + 3 and i + 4 .. i + 7 of a stream row into the bits of
	// their words; two rows of a block form one 64-byte column, their pixel pairs interleaved.
	template <class LoadRow>
	void WriteBlocks32Masked(GSLocalMemory& mem, const GSSwizzleInfo& sw, int l, int r, int y, int n,
		const GIFRegBITBLTBUF& BITBLTBUF, u32 mask, LoadRow load)
	{
		const GSOffset off(sw, static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW), 0);
		const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
		// Bits outside the mask are read back and kept. This is what lets a 24-bit image and an
		// 8-bit image in the top byte share the same words: writing one with its mask leaves the
		// other intact.
		const auto merge = [&](u8* p, __m128i v)
		{
			const __m128i old = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
			_mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_andnot_si128(m, old), _mm_and_si128(m, v)));
		};
		// l, r, y and n have to be multiples of 8, as WholeBlockCall guarantees; nothing here
		// handles part of a block.
		for (int by = 0; by < n; by += 8)
			for (int x = l; x < r; x += 8)
			{
				u8* b = mem.vm8() + off.bn(x & 2047, y + by) * 256;
				for (int c = 0; c < 4; c++)
				{
					__m128i a0, a1, b0, b1;
					// The loader receives the row relative to the start of the call and the column
					// relative to l, matching the stream and not memory.
					load(by + c * 2, x - l, a0, a1);
					load(by + c * 2 + 1, x - l, b0, b1);
					u8* col = b + c * 64;
					merge(col, _mm_unpacklo_epi64(a0, b0));
					merge(col + 16, _mm_unpackhi_epi64(a0, b0));
					merge(col + 32, _mm_unpacklo_epi64(a1, b1));
					merge(col + 48, _mm_unpackhi_epi64(a1, b1));
				}
			}
	}

	// Eight nibbles from four bytes, one per byte, the earlier pixel from the low nibble.
	__m128i Nibbles8(const u8* p)
	{
		// Reads exactly four bytes, so the last group of a row does not reach past the data. Bytes
		// 0x21 0x43 give 1, 2, 3, 4.
		const __m128i v = _mm_cvtsi32_si128(static_cast<int>(Load32(p)));
		const __m128i low = _mm_set1_epi8(0x0F);
		return _mm_unpacklo_epi8(_mm_and_si128(v, low), _mm_and_si128(_mm_srli_epi16(v, 4), low));
	}

	// Decides whether a call can use the masked block writer: it must start at the left edge,
	// carry whole rows only and cover whole 8 x 8 blocks. n is the row count and is meaningful
	// only when the result is true.
	bool WholeBlockCall(int tx, int ty, int len, int rowBytes, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG, int& n)
	{
		const int l = static_cast<int>(TRXPOS.DSAX);
		const int r = l + static_cast<int>(TRXREG.RRW);
		// rowBytes can be 0 because the 4-bit writers halve the width: a width of 1 gives 0.
		// Testing it before the remainder avoids a division by zero.
		if (tx != l || (l & 7) != 0 || rowBytes <= 0 || len % rowBytes != 0)
			return false;
		n = len / rowBytes;
		// The test on r also rejects odd widths, for which rrw / 2 would have lost half a byte per
		// row. For wider rows than 2048 the order of the pixels matters, so they are left to
		// WriteImageX.
		return TRXREG.RRW <= 2048 && (n & 7) == 0 && (ty & 7) == 0 && (r & 7) == 0;
	}
} // namespace

// A negative length divides into whole rows as well, so it is refused before the fast path, which
// would otherwise move the position back.
#define WHOLE_BLOCK_WRITER(name, swz, rowBytesOf, mask, loader)                                                                  \
	void GSLocalMemoryFunctions::name(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len,                              \
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)                                \
	{                                                                                                                            \
		const int rrw = static_cast<int>(TRXREG.RRW);                                                                            \
		if (rrw == 0 || len <= 0)                                                                                                \
			return;                                                                                                              \
		const int rowBytes = rowBytesOf;                                                                                         \
		int n = 0;                                                                                                               \
		if (WholeBlockCall(tx, ty, len, rowBytes, TRXPOS, TRXREG, n))                                                            \
		{                                                                                                                        \
			const int l = static_cast<int>(TRXPOS.DSAX);                                                                         \
			WriteBlocks32Masked(mem, swz, l, l + rrw, ty, n, BITBLTBUF, mask,                                                    \
				[&](int row, int i, __m128i& lo, __m128i& hi)                                                                    \
				{                                                                                                                \
					const u8* p = src + static_cast<std::ptrdiff_t>(row) * rowBytes;                                             \
					loader;                                                                                                      \
				});                                                                                                              \
			ty += n;                                                                                                             \
			return;                                                                                                              \
		}                                                                                                                        \
		WriteImageX(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);                                                           \
	}

// 24-bit pixels: bytes 0-11 and 12-23 of the eight pixels' data, each three bytes to a word (the
// second load starts at byte 8 so that it stays inside the row).
#define LOAD24                                                                                                                   \
	const __m128i s0 = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);                                      \
	const __m128i s1 = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);                                  \
	lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 3)), s0);                                     \
	hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 3 + 8)), s1)
// Eight stream bytes become the top bytes of eight words, four per vector. The load takes only 8
// bytes and so stays inside the row.
#define LOAD8H                                                                                                                   \
	const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));                                                  \
	lo = _mm_slli_epi32(_mm_cvtepu8_epi32(v), 24);                                                                               \
	hi = _mm_slli_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), 24)
// i is a multiple of 8, so i / 2 is a whole byte: pixel 8 starts at byte 4. Shift 24 fills bits
// 24-27 and shift 28 fills bits 28-31, which has to agree with the mask given to the writer.
#define LOAD4(shift)                                                                                                             \
	const __m128i v = Nibbles8(p + i / 2);                                                                                       \
	lo = _mm_slli_epi32(_mm_cvtepu8_epi32(v), shift);                                                                            \
	hi = _mm_slli_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), shift)

// Mask and loader belong together: bits that a loader sets outside its mask are discarded, and
// mask bits that it leaves clear are written as zero. The top-byte mask 0xFF000000 is the sum of
// the two 4-bit masks.
WHOLE_BLOCK_WRITER(WriteImage24, GSLocalMemory::swizzle32, rrw * 3, 0x00FFFFFFu, LOAD24)
WHOLE_BLOCK_WRITER(WriteImage24Z, GSLocalMemory::swizzle32Z, rrw * 3, 0x00FFFFFFu, LOAD24)
WHOLE_BLOCK_WRITER(WriteImage8H, GSLocalMemory::swizzle32, rrw, 0xFF000000u, LOAD8H)
WHOLE_BLOCK_WRITER(WriteImage4HL, GSLocalMemory::swizzle32, rrw / 2, 0x0F000000u, LOAD4(24))
WHOLE_BLOCK_WRITER(WriteImage4HH, GSLocalMemory::swizzle32, rrw / 2, 0xF0000000u, LOAD4(28))
#undef LOAD24
#undef LOAD8H
#undef LOAD4
#undef WHOLE_BLOCK_WRITER

// ---------------------------------------------------------------------------------------------------
// General writer and reader

namespace
{
	// Visits `count` pixels from (tx, ty) row by row within columns l .. r - 1, leaving the position
	// after the last one.
	template <class F>
	void WalkPixels(int& tx, int& ty, int l, int r, int count, F f)
	{
		// Works on copies and stores them once at the end, so tx and ty do not change while f runs
		// and stay as they were for a count of zero. Callers have to make sure that l is below r.
		int x = tx, y = ty;
		for (int i = 0; i < count; i++)
		{
			f(i, x, y);
			// The wrap comes directly after the pixel, so a finished row leaves the position at
			// (l, y + 1) and not at (r, y). WriteImage depends on this when it compares tx with l
			// to detect an unfinished row.
			if (++x >= r)
			{
				x = l;
				y++;
			}
		}
		tx = x;
		ty = y;
	}
} // namespace

void GSLocalMemoryFunctions::WriteImageX(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len,
	const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	const int psm = static_cast<int>(BITBLTBUF.DPSM);
	// Bounds the format number before it indexes m_psm below. Numbers up to 58 without a case fall
	// to the default and leave memory and position unchanged.
	if (len <= 0 || psm > 58)
		return;

	const u32 bp = static_cast<u32>(BITBLTBUF.DBP), bw = static_cast<u32>(BITBLTBUF.DBW);
	const int l = static_cast<int>(TRXPOS.DSAX);
	const int r = l + static_cast<int>(TRXREG.RRW);
	if (r <= l)
		return;

	// Two 4-bit pixels come from each byte. When the transfer has an odd number of pixels, the second
	// nibble of its last byte is padding: a call that ends on that byte leaves it out of memory.
	// Everything else is stored as for the other formats, whatever the rectangle's height.
	int nibbles = len * 2;
	const s64 total = static_cast<s64>(TRXREG.RRW) * static_cast<s64>(TRXREG.RRH);
	if (total & 1)
	{
		// Index of this call's first pixel within the transfer. For a 5 x 3 rectangle total is 15;
		// a call with all 8 bytes starts at 0 with 16 nibbles, which equals total + 1, so the
		// count drops to 15.
		const s64 first = (static_cast<s64>(ty) - static_cast<s64>(TRXPOS.DSAY)) * (r - l) + (tx - l);
		if (first + nibbles == total + 1)
			nibbles--;
	}

	switch (psm)
	{
		case 0:
		case 48:
		{
			// Only 0 and 48 reach this case, so a non-zero number means 48.
			const GSSwizzleInfo& sw = psm ? GSLocalMemory::swizzle32Z : GSLocalMemory::swizzle32;
			// The division drops a tail shorter than one pixel; neither memory nor the position
			// sees those bytes.
			WalkPixels(
				tx, ty, l, r, len / 4, [&](int i, int x, int y) { mem.WritePixel32(sw.pa(x, y, bp, bw), Load32(src + i * 4)); });
			break;
		}
		case 1:
		case 49:
		{
			const GSSwizzleInfo& sw = psm == 49 ? GSLocalMemory::swizzle32Z : GSLocalMemory::swizzle32;
			WalkPixels(tx, ty, l, r, len / 3,
				[&](int i, int x, int y)
				{
					const u8* p = src + i * 3;
					// The stream has the lowest byte first, so bytes 0x11, 0x22, 0x33 form the
					// value 0x332211.
					mem.WritePixel24(sw.pa(x, y, bp, bw), p[0] | (p[1] << 8) | (p[2] << 16));
				});
			break;
		}
		case 2:
		case 10:
		case 50:
		case 58:
		{
			// These four formats differ only in their swizzle, which is taken from m_psm.
			// PopulateFunctions does not set that member, so it has to be in place before the
			// first 16-bit transfer.
			const GSSwizzleInfo& sw = GSLocalMemory::m_psm[psm].swizzle;
			WalkPixels(
				tx, ty, l, r, len / 2, [&](int i, int x, int y) { mem.WritePixel16(sw.pa(x, y, bp, bw), Load16(src + i * 2)); });
			break;
		}
		case 19: WalkPixels(tx, ty, l, r, len, [&](int i, int x, int y) { mem.WritePixel8(x, y, src[i], bp, bw); }); break;
		case 20:
			// Uses the nibble count worked out above, not len * 2, so the padding half-byte of an
			// odd transfer is not stored.
			WalkPixels(tx, ty, l, r, nibbles, [&](int i, int x, int y) { mem.WritePixel4(x, y, Nibble(src, i), bp, bw); });
			break;
		case 27: WalkPixels(tx, ty, l, r, len, [&](int i, int x, int y) { mem.WritePixel8H(x, y, src[i], bp, bw); }); break;
		case 36:
			WalkPixels(tx, ty, l, r, nibbles, [&](int i, int x, int y) { mem.WritePixel4HL(x, y, Nibble(src, i), bp, bw); });
			break;
		case 44:
			WalkPixels(tx, ty, l, r, nibbles, [&](int i, int x, int y) { mem.WritePixel4HH(x, y, Nibble(src, i), bp, bw); });
			break;
		default: break;
	}
}

// The download counterpart of WriteImageX: it takes the source fields of the registers, advances
// tx and ty in the same way and so can be continued over several calls.
void GSLocalMemoryFunctions::ReadImageX(const GSLocalMemory& mem, int& tx, int& ty, u8* dst, int len,
	const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	const int psm = static_cast<int>(BITBLTBUF.SPSM);
	// An unsupported format leaves dst and the position untouched.
	if (len <= 0 || psm > 58 || BytesForPixels(psm, 2) == 0)
		return;

	const u32 bp = static_cast<u32>(BITBLTBUF.SBP), bw = static_cast<u32>(BITBLTBUF.SBW);
	const int l = static_cast<int>(TRXPOS.SSAX);
	const int r = l + static_cast<int>(TRXREG.RRW);
	if (r <= l)
		return;

	switch (psm)
	{
		case 0:
		case 48:
		{
			const GSSwizzleInfo& sw = psm ? GSLocalMemory::swizzle32Z : GSLocalMemory::swizzle32;
			const int count = len / 4;
			int x = tx, y = ty, i = 0;
			while (i < count)
			{
				// Eight pixels of one block row lie in four pairs of words, 16 bytes apart.
				if ((x & 7) == 0 && r - x >= 8 && count - i >= 8)
				{
					// One address lookup serves eight pixels. With k = 1, pixels 2 and 3 come from
					// words 4 and 5 after p and go to bytes 8 to 15 of the output group; the words
					// between belong to the neighbouring row of the column.
					const u32* p = mem.vm32() + sw.pa(x, y, bp, bw);
					for (int k = 0; k < 4; k++)
						std::memcpy(dst + (i + k * 2) * 4, p + k * 4, 8);
					i += 8;
					x += 8;
				}
				else
				{
					const u32 v = mem.ReadPixel32(sw.pa(x, y, bp, bw));
					std::memcpy(dst + i * 4, &v, 4);
					i++;
					x++;
				}
				// Shared by both branches. The group of eight is taken only when at least eight
				// pixels remain in the row, so x reaches r exactly and never passes it.
				if (x >= r)
				{
					x = l;
					y++;
				}
			}
			tx = x;
			ty = y;
			break;
		}
		case 1:
		case 49:
		{
			const GSSwizzleInfo& sw = psm == 49 ? GSLocalMemory::swizzle32Z : GSLocalMemory::swizzle32;
			WalkPixels(tx, ty, l, r, len / 3,
				[&](int i, int x, int y)
				{
					// The entire word is read and its top byte dropped, so data stored there by
					// another format does not appear in the output.
					const u32 v = mem.ReadPixel32(sw.pa(x, y, bp, bw));
					dst[i * 3] = static_cast<u8>(v);
					dst[i * 3 + 1] = static_cast<u8>(v >> 8);
					dst[i * 3 + 2] = static_cast<u8>(v >> 16);
				});
			break;
		}
		case 2:
		case 10:
		case 50:
		case 58:
		{
			const GSSwizzleInfo& sw = GSLocalMemory::m_psm[psm].swizzle;
			WalkPixels(tx, ty, l, r, len / 2,
				[&](int i, int x, int y)
				{
					const u16 v = static_cast<u16>(mem.ReadPixel16(sw.pa(x, y, bp, bw)));
					std::memcpy(dst + i * 2, &v, 2);
				});
			break;
		}
		case 19:
			WalkPixels(tx, ty, l, r, len, [&](int i, int x, int y) { dst[i] = static_cast<u8>(mem.ReadPixel8(x, y, bp, bw)); });
			break;
		case 20:
			// SetNibble keeps the other half of the byte, but as two pixels are written for each
			// of the len bytes, no earlier contents of dst survive.
			WalkPixels(tx, ty, l, r, len * 2, [&](int i, int x, int y) { SetNibble(dst, i, mem.ReadPixel4(x, y, bp, bw)); });
			break;
		case 27:
			WalkPixels(tx, ty, l, r, len, [&](int i, int x, int y) { dst[i] = static_cast<u8>(mem.ReadPixel8H(x, y, bp, bw)); });
			break;
		case 36:
			WalkPixels(tx, ty, l, r, len * 2, [&](int i, int x, int y) { SetNibble(dst, i, mem.ReadPixel4HL(x, y, bp, bw)); });
			break;
		case 44:
			WalkPixels(tx, ty, l, r, len * 2, [&](int i, int x, int y) { SetNibble(dst, i, mem.ReadPixel4HH(x, y, bp, bw)); });
			break;
		default: break;
	}
}

// ---------------------------------------------------------------------------------------------------
// Texture read-out

namespace
{
	// memcpy allows rows of any alignment and avoids writing through a pointer of another type.
	template <class T>
	void Store(u8* row, int i, T v)
	{
		std::memcpy(row + i * sizeof(T), &v, sizeof(T));
	}

	// The indices of a 4-bit block, one per byte, 32 to a row.
	void ReadIndices4(const u8* b, u8* dst, int dstpitch)
	{
		const auto& rows = Rows4();
		const __m128i low = _mm_set1_epi8(0x0F);
		for (int y = 0; y < 16; y++)
			for (int h = 0; h < 2; h++)
			{
				const HalfRow4& e = rows[y][h];
				const __m128i v = e.bytes.Apply(b);
				// Same nibble selection as in ReadColumn4, but the result stays at one index per
				// byte in pixel order, so no repacking follows.
				const __m128i n = _mm_blendv_epi8(_mm_and_si128(v, low), _mm_and_si128(_mm_srli_epi16(v, 4), low), e.high);
				_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<std::ptrdiff_t>(y) * dstpitch + h * 16), n);
			}
	}

	void ReadIndices8(const u8* b, u8* dst, int dstpitch)
	{
		// Each row is gathered straight into 16 output bytes; the block has to be 16-byte aligned
		// for the gather, while dst may have any alignment.
		const auto& rows = Rows8();
		for (int y = 0; y < 16; y++)
			_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<std::ptrdiff_t>(y) * dstpitch), rows[y].Apply(b));
	}

	// Indices from the top bits of the words of a 32-bit block: word >> shift, masked.
	void ReadIndices32(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, int shift, u32 mask)
	{
		alignas(16) u32 words[8][8];
		// Puts the words into row order first, using a stride of 32 bytes for eight words. The
		// 32-bit block reader ignores its TEXA argument, so a default one is enough.
		GSLocalMemoryFunctions::ReadTextureBlock32(mem, bp, reinterpret_cast<u8*>(words), 32, GIFRegTEXA{});
		const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
		const __m128i n = _mm_cvtsi32_si128(shift);
		for (int y = 0; y < 8; y++)
		{
			// For a word 0xA7000000, shift 24 with mask 0xFF gives 0xA7, shift 24 with mask 0x0F
			// gives 7 and shift 28 gives 0xA.
			const __m128i a = _mm_and_si128(_mm_srl_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(words[y])), n), m);
			const __m128i c = _mm_and_si128(_mm_srl_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(words[y] + 4)), n), m);
			// Both packs saturate, so the mask must not exceed 0xFF; within that range the values
			// pass unchanged. Only 8 bytes are stored per row, which keeps the write inside an
			// 8-pixel-wide destination.
			const __m128i p = _mm_packus_epi16(_mm_packus_epi32(a, c), _mm_setzero_si128());
			_mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<std::ptrdiff_t>(y) * dstpitch), p);
		}
	}

	// Colours of an indexed block: its indices, then the palette.
	template <int w, int h>
	void LookUp(const u8 (&idx)[h][w], const u32* pal, u8* dst, int dstpitch)
	{
		// The palette is indexed directly, so it has to cover the largest index: entry 255 for
		// 8-bit data, entry 15 for 4-bit data.
		for (int y = 0; y < h; y++)
		{
			u8* row = dst + static_cast<std::ptrdiff_t>(y) * dstpitch;
			for (int x = 0; x < w; x++)
				Store<u32>(row, x, pal[idx[y][x]]);
		}
	}

	// Reads one block of the 32-bit layout, handing each stored word to `conv`.
	template <class Out, class Conv>
	void ReadBlock32(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, Conv conv)
	{
		// The mask wraps the block number at 16384 blocks of 256 bytes, 4 MB in total: 0x4001
		// reads block 1. The factor is 64 because the pointer counts words.
		const u32* b = mem.vm32() + (bp & 0x3FFF) * 64;
		for (int y = 0; y < 8; y++)
		{
			u8* row = dst + static_cast<std::ptrdiff_t>(y) * dstpitch;
			for (int x = 0; x < 8; x++)
				Store<Out>(row, x, conv(b[GSTables::blockOffset32[y][x]]));
		}
	}

	template <int bsx, int bsy, int outBytes, class BlockFn>
	void ReadRect(const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, BlockFn block)
	{
		// Division rounds down, so a partial block at the right or bottom is not read: right = 20
		// with 8-pixel blocks stops at 16. The left and top edges have to lie on block boundaries,
		// since output positions are measured from them.
		const int bx0 = r.left / bsx, bx1 = r.right / bsx;
		const int by0 = r.top / bsy, by1 = r.bottom / bsy;
		if (bx0 >= bx1 || by0 >= by1)
			return;
		for (int by = by0; by < by1; by++)
		{
			u8* row = dst + static_cast<std::ptrdiff_t>(by * bsy - r.top) * dstpitch;
			// outBytes is the size of one output pixel, 4 for colours and 1 for indices, and has
			// to match what the block function writes.
			for (int bx = bx0; bx < bx1; bx++)
				block(off.bn(bx * bsx, by * bsy), row + (bx * bsx - r.left) * outBytes);
		}
	}
} // namespace

void GSLocalMemoryFunctions::ReadTextureBlock32(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	// Each 64-byte column holds two rows with their pixel pairs interleaved.
	const u8* b = mem.vm8() + (bp & 0x3FFF) * 256;
	for (int c = 0; c < 4; c++)
	{
		const __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + c * 64));
		const __m128i v1 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + c * 64 + 16));
		const __m128i v2 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + c * 64 + 32));
		const __m128i v3 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + c * 64 + 48));
		u8* row0 = dst + static_cast<std::ptrdiff_t>(c * 2) * dstpitch;
		u8* row1 = row0 + dstpitch;
		// v0 and v1 start with pixels 0-1 and 2-3 of the upper row and end with those of the lower
		// row, so joining their low halves yields pixels 0 to 3 of the upper row and their high
		// halves the same pixels of the lower one.
		_mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm_unpacklo_epi64(v0, v1));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + 16), _mm_unpacklo_epi64(v2, v3));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(v0, v1));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + 16), _mm_unpackhi_epi64(v2, v3));
	}
}
// Each word goes through Expand24 together with TEXA, so unlike the 32-bit reader the result
// depends on that register.
void GSLocalMemoryFunctions::ReadTextureBlock24(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA& TEXA)
{
	ReadBlock32<u32>(mem, bp, dst, dstpitch, [&](u32 c) { return GSLocalMemory::Expand24(c, TEXA); });
}
void GSLocalMemoryFunctions::ReadTextureBlock8H(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	alignas(16) u8 idx[8][8];
	// The top byte of each word is the index; the lower 24 bits can hold an unrelated image and
	// are ignored.
	ReadIndices32(mem, bp, &idx[0][0], 8, 24, 0xFF);
	LookUp(idx, mem.m_clutCache.m_palette32, dst, dstpitch);
}
void GSLocalMemoryFunctions::ReadTextureBlock4HL(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	alignas(16) u8 idx[8][8];
	ReadIndices32(mem, bp, &idx[0][0], 8, 24, 0x0F);
	LookUp(idx, mem.m_clutCache.m_palette32, dst, dstpitch);
}
void GSLocalMemoryFunctions::ReadTextureBlock4HH(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	alignas(16) u8 idx[8][8];
	ReadIndices32(mem, bp, &idx[0][0], 8, 28, 0x0F);
	LookUp(idx, mem.m_clutCache.m_palette32, dst, dstpitch);
}
// Writes the raw indices, one byte per pixel, and leaves the palette untouched; dstpitch therefore
// counts bytes of an 8-pixel-wide index image.
void GSLocalMemoryFunctions::ReadTextureBlock8HP(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	ReadIndices32(mem, bp, dst, dstpitch, 24, 0xFF);
}
void GSLocalMemoryFunctions::ReadTextureBlock4HLP(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	ReadIndices32(mem, bp, dst, dstpitch, 24, 0x0F);
}
void GSLocalMemoryFunctions::ReadTextureBlock4HHP(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	ReadIndices32(mem, bp, dst, dstpitch, 28, 0x0F);
}

namespace
{
	// Four halfwords to four colours: 5-bit channels into the top of each byte, alpha from TEXA.
	__m128i Expand16x4(__m128i h, __m128i ta0, __m128i ta1, __m128i aem)
	{
		// The halfwords must arrive zero-extended to 32 bits. Red moves from bits 0-4 to 3-7,
		// green from 5-9 to 11-15 and blue from 10-14 to 19-23, so a full channel of 31 becomes
		// 248 and the low three bits stay zero.
		const __m128i r = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x001F)), 3);
		const __m128i g = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x03E0)), 6);
		const __m128i b = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7C00)), 9);
		const __m128i top = _mm_cmpeq_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), _mm_set1_epi32(0x8000));
		// With AEM set, only a halfword that is zero in all 16 bits becomes transparent. 0x8000 is
		// black as well, but its top bit is set, so it takes TA1.
		const __m128i clear = _mm_and_si128(aem, _mm_cmpeq_epi32(h, _mm_setzero_si128()));
		__m128i a = _mm_blendv_epi8(ta0, ta1, top);
		a = _mm_andnot_si128(clear, a);
		return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a));
	}
} // namespace

void GSLocalMemoryFunctions::ReadTextureBlock16(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA& TEXA)
{
	// Both alpha values are moved to the top byte once, ready to be combined with the shifted
	// colour channels.
	const __m128i ta0 = _mm_set1_epi32(static_cast<int>(static_cast<u32>(TEXA.TA0) << 24));
	const __m128i ta1 = _mm_set1_epi32(static_cast<int>(static_cast<u32>(TEXA.TA1) << 24));
	const __m128i aem = _mm_set1_epi32(TEXA.AEM ? -1 : 0);
	// A joined row arrives as pixels 0, 8, 1, 9, 2, 10, 3, 11; this order collects 0 to 3 in the
	// low half and 8 to 11 in the high half.
	const __m128i split = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
	const u8* b = mem.vm8() + (bp & 0x3FFF) * 256;
	for (int c = 0; c < 4; c++)
	{
		const __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + c * 64));
		const __m128i v1 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + c * 64 + 16));
		const __m128i v2 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + c * 64 + 32));
		const __m128i v3 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + c * 64 + 48));
		const __m128i rows[2][2] = {
			{_mm_shuffle_epi8(_mm_unpacklo_epi64(v0, v1), split), _mm_shuffle_epi8(_mm_unpacklo_epi64(v2, v3), split)},
			{_mm_shuffle_epi8(_mm_unpackhi_epi64(v0, v1), split), _mm_shuffle_epi8(_mm_unpackhi_epi64(v2, v3), split)},
		};
		for (int k = 0; k < 2; k++)
		{
			// rows[k][0] holds pixels 0-3 and 8-11, rows[k][1] pixels 4-7 and 12-15.
			const __m128i lo = _mm_unpacklo_epi64(rows[k][0], rows[k][1]);
			const __m128i hi = _mm_unpackhi_epi64(rows[k][0], rows[k][1]);
			u8* out = dst + static_cast<std::ptrdiff_t>(c * 2 + k) * dstpitch;
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out), Expand16x4(_mm_cvtepu16_epi32(lo), ta0, ta1, aem));
			_mm_storeu_si128(
				reinterpret_cast<__m128i*>(out + 16), Expand16x4(_mm_cvtepu16_epi32(_mm_srli_si128(lo, 8)), ta0, ta1, aem));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), Expand16x4(_mm_cvtepu16_epi32(hi), ta0, ta1, aem));
			_mm_storeu_si128(
				reinterpret_cast<__m128i*>(out + 48), Expand16x4(_mm_cvtepu16_epi32(_mm_srli_si128(hi, 8)), ta0, ta1, aem));
		}
	}
}

void GSLocalMemoryFunctions::ReadTextureBlock8(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	alignas(16) u8 idx[16][16];
	// The indices go to a scratch block first, since dst receives four bytes per pixel and LookUp
	// needs the index of each pixel in row order.
	ReadIndices8(mem.vm8() + (bp & 0x3FFF) * 256, &idx[0][0], 16);
	LookUp(idx, mem.m_clutCache.m_palette32, dst, dstpitch);
}

void GSLocalMemoryFunctions::ReadTextureBlock8P(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	ReadIndices8(mem.vm8() + (bp & 0x3FFF) * 256, dst, dstpitch);
}

void GSLocalMemoryFunctions::ReadTextureBlock4(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	// One byte per index, although the block packs two: 16 rows of 32 pixels take 512 bytes from a
	// 256-byte block.
	alignas(16) u8 idx[16][32];
	ReadIndices4(mem.vm8() + (bp & 0x3FFF) * 256, &idx[0][0], 32);
	LookUp(idx, mem.m_clutCache.m_palette32, dst, dstpitch);
}

void GSLocalMemoryFunctions::ReadTextureBlock4P(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	ReadIndices4(mem.vm8() + (bp & 0x3FFF) * 256, dst, dstpitch);
}

// Pastes the name into both the rectangle reader and the block reader it calls. The block size and
// output bytes given here have to match that block reader, or neighbouring blocks would overlap or
// leave gaps in dst.
#define RECT_READER(name, bsx, bsy, outBytes)                                                                                    \
	void GSLocalMemoryFunctions::ReadTexture##name(                                                                              \
		GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA& TEXA)             \
	{                                                                                                                            \
		ReadRect<bsx, bsy, outBytes>(                                                                                            \
			off, r, dst, dstpitch, [&](u32 bn, u8* p) { ReadTextureBlock##name(mem, bn, p, dstpitch, TEXA); });                  \
	}
RECT_READER(32, 8, 8, 4)
RECT_READER(24, 8, 8, 4)
RECT_READER(16, 16, 8, 4)
RECT_READER(8, 16, 16, 4)
RECT_READER(4, 32, 16, 4)
RECT_READER(8H, 8, 8, 4)
RECT_READER(4HL, 8, 8, 4)
RECT_READER(4HH, 8, 8, 4)
RECT_READER(8P, 16, 16, 1)
RECT_READER(4P, 32, 16, 1)
RECT_READER(8HP, 8, 8, 1)
RECT_READER(4HLP, 8, 8, 1)
RECT_READER(4HHP, 8, 8, 1)
#undef RECT_READER

void GSLocalMemoryFunctions::ReadTextureGPU24(
	GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA&)
{
	// The 16-bit data is copied as it is stored, then each row is widened from packed 24-bit colours.
	ReadRect<16, 8, 2>(off, r, dst, dstpitch,
		[&](u32 bn, u8* p)
		{
			// The factor is 128 because the pointer counts halfwords of a 256-byte block.
			const u16* b = mem.vm16() + (bn & 0x3FFF) * 128;
			for (int y = 0; y < 8; y++)
				for (int x = 0; x < 16; x++)
					Store<u16>(p + static_cast<std::ptrdiff_t>(y) * dstpitch, x, b[GSTables::blockOffset16[y][x]]);
		});

	// Rows are addressed from the rectangle's top-left, as the first step placed them.
	const int w = r.right - r.left;
	for (int y = 0; y < r.bottom - r.top; y++)
	{
		u8* row = dst + static_cast<std::ptrdiff_t>(y) * dstpitch;
		// The row is widened in place from three bytes to four, so it runs from right to left.
		// Going forwards, storing pixel 0 would cover bytes 0 to 3 and destroy byte 3, the first
		// byte of pixel 1, before it was read.
		for (int x = w - 1; x >= 0; x--)
		{
			// The colour is assembled completely before the store, because source and target bytes
			// overlap near the start of the row. The top byte of the result is 0.
			const u32 c = row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16);
			Store<u32>(row, x, c);
		}
	}
}

// ---------------------------------------------------------------------------------------------------
// Format table

void isa_native::GSLocalMemoryPopulateFunctions(GSLocalMemory& mem)
{
	GSLocalMemoryFunctions::PopulateFunctions(mem);
}

// Fills static tables, so the result applies to all GSLocalMemory objects and the argument is not
// read.
void GSLocalMemoryFunctions::PopulateFunctions(GSLocalMemory&)
{
	using F = GSLocalMemoryFunctions;
	GSLocalMemory::m_readImageX = &F::ReadImageX;

	// Every entry first gets the 32-bit routines, so no format number in the table is left with an
	// empty pointer. This loop has to come before the calls to set, which it would otherwise
	// overwrite.
	for (GSLocalMemory::GSPsmEntry& e : GSLocalMemory::m_psm)
	{
		e.writeImage = &F::WriteImage<0, 8, 8, 32>;
		e.readImage = &F::ReadImageX;
		e.readTexture = e.readTextureP = &F::ReadTexture32;
		e.readTextureBlock = e.readTextureBlockP = &F::ReadTextureBlock32;
	}

	// Leaves readImage alone, because ReadImageX picks the format itself at run time. Formats
	// without a palette pass the same reader for the plain and the P variant.
	const auto set = [](int psm, GSLocalMemory::writeImageFn w, GSLocalMemory::readTextureFn rt, GSLocalMemory::readTextureFn rtp,
						 GSLocalMemory::readTextureBlockFn rb, GSLocalMemory::readTextureBlockFn rbp)
	{
		GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
		e.writeImage = w;
		e.readTexture = rt;
		e.readTextureP = rtp;
		e.readTextureBlock = rb;
		e.readTextureBlockP = rbp;
	};

	set(1, &F::WriteImage24, &F::ReadTexture24, &F::ReadTexture24, &F::ReadTextureBlock24, &F::ReadTextureBlock24);
	set(2, &F::WriteImage<2, 16, 8, 16>, &F::ReadTexture16, &F::ReadTexture16, &F::ReadTextureBlock16, &F::ReadTextureBlock16);
	set(10, &F::WriteImage<10, 16, 8, 16>, &F::ReadTexture16, &F::ReadTexture16, &F::ReadTextureBlock16, &F::ReadTextureBlock16);
	// Only the rectangle reader differs here; the writer, the block readers and readTextureP of
	// this entry stay at the 32-bit defaults.
	GSLocalMemory::m_psm[18].readTexture = &F::ReadTextureGPU24;
	set(19, &F::WriteImage<19, 16, 16, 8>, &F::ReadTexture8, &F::ReadTexture8P, &F::ReadTextureBlock8, &F::ReadTextureBlock8P);
	set(20, &F::WriteImage<20, 32, 16, 4>, &F::ReadTexture4, &F::ReadTexture4P, &F::ReadTextureBlock4, &F::ReadTextureBlock4P);
	set(27, &F::WriteImage8H, &F::ReadTexture8H, &F::ReadTexture8HP, &F::ReadTextureBlock8H, &F::ReadTextureBlock8HP);
	set(36, &F::WriteImage4HL, &F::ReadTexture4HL, &F::ReadTexture4HLP, &F::ReadTextureBlock4HL, &F::ReadTextureBlock4HLP);
	set(44, &F::WriteImage4HH, &F::ReadTexture4HH, &F::ReadTexture4HHP, &F::ReadTextureBlock4HH, &F::ReadTextureBlock4HHP);
	// Reading needs no change from the defaults: the rectangle reader takes its block positions
	// from the offset it is given, and the arrangement inside a block is read as for format 0.
	GSLocalMemory::m_psm[48].writeImage = &F::WriteImage<48, 8, 8, 32>;
	set(49, &F::WriteImage24Z, &F::ReadTexture24, &F::ReadTexture24, &F::ReadTextureBlock24, &F::ReadTextureBlock24);
	set(50, &F::WriteImage<50, 16, 8, 16>, &F::ReadTexture16, &F::ReadTexture16, &F::ReadTextureBlock16, &F::ReadTextureBlock16);
	set(58, &F::WriteImage<58, 16, 8, 16>, &F::ReadTexture16, &F::ReadTexture16, &F::ReadTextureBlock16, &F::ReadTextureBlock16);
}
