// Image transfers into and out of GS local memory and texture read-out, checked pixel for pixel
// against the plain memory model.

#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/GSLocalMemoryFunctions.h"
#include "LocalMemoryOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

	const int kFormats[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};

	std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::vector<std::uint8_t> v(n);
		for (auto& b : v)
			b = static_cast<std::uint8_t>(rng());
		return v;
	}

	const std::vector<std::uint8_t>& background()
	{
		static const std::vector<std::uint8_t> bg = randomBytes(oracle::kMemSize, 1234);
		return bg;
	}

	struct Transfer
	{
		std::uint32_t bp, bw;
		int dsax, dsay, rrw, rrh;
	};

	GIFRegBITBLTBUF bitbltbuf(std::uint32_t bp, std::uint32_t bw, int psm)
	{
		GIFRegBITBLTBUF r = {};
		r.DBP = bp;
		r.DBW = bw;
		r.DPSM = static_cast<std::uint32_t>(psm);
		r.SBP = bp;
		r.SBW = bw;
		r.SPSM = static_cast<std::uint32_t>(psm);
		return r;
	}

	GIFRegTRXPOS trxpos(int x, int y)
	{
		GIFRegTRXPOS r = {};
		r.DSAX = static_cast<std::uint32_t>(x);
		r.DSAY = static_cast<std::uint32_t>(y);
		r.SSAX = static_cast<std::uint32_t>(x);
		r.SSAY = static_cast<std::uint32_t>(y);
		return r;
	}

	GIFRegTRXREG trxreg(int w, int h)
	{
		GIFRegTRXREG r = {};
		r.RRW = static_cast<std::uint32_t>(w);
		r.RRH = static_cast<std::uint32_t>(h);
		return r;
	}

	// Delivers the stream in calls of `chunk` bytes (0: one call), each from a buffer of exactly that
	// size so that a read past the end of a call is caught by the address sanitiser.
	void upload(GSLocalMemory& mem, int psm, const Transfer& t, const std::vector<std::uint8_t>& stream, std::size_t chunk,
		int& x, int& y)
	{
		const auto B = bitbltbuf(t.bp, t.bw, psm);
		const auto P = trxpos(t.dsax, t.dsay);
		const auto R = trxreg(t.rrw, t.rrh);
		x = t.dsax;
		y = t.dsay;
		if (chunk == 0)
			chunk = stream.size();
		for (std::size_t off = 0; off < stream.size(); off += chunk)
		{
			const std::size_t n = std::min(chunk, stream.size() - off);
			std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[n]);
			std::memcpy(piece.get(), stream.data() + off, n);
			GSLocalMemory::m_psm[psm].writeImage(mem, x, y, piece.get(), static_cast<int>(n), B, P, R);
		}
	}

	void expectSameMemory(const GSLocalMemory& mem, const oracle::Memory& model, const std::string& what)
	{
		if (std::memcmp(mem.vm8(), model.bytes.data(), oracle::kMemSize) == 0)
			return;
		std::size_t i = 0;
		while (mem.vm8()[i] == model.bytes[i])
			i++;
		ADD_FAILURE() << what << ": first difference at byte 0x" << std::hex << i << " (got 0x" << int(mem.vm8()[i])
					  << ", expected 0x" << int(model.bytes[i]) << ")";
	}

	class SwizzleTest : public ::testing::Test
	{
	protected:
		void SetUp() override { std::memcpy(mem.vm8(), background().data(), oracle::kMemSize); }
		GSLocalMemory mem;
	};

	// Every format, through every writer path, lands byte for byte where the model puts it, and reads
	// back as it was written.
	TEST_F(SwizzleTest, WritersMatchThePerPixelModelAndReadBack)
	{
		const Transfer transfers[] = {
			{0, 4, 0, 0, 256, 64},      // whole blocks and columns only
			{37, 3, 5, 3, 150, 45},     // ragged edges, rows that start mid-block
			{100, 2, 3, 1, 37, 19},     // odd width
			{900, 1, 2, 6, 5, 9},       // narrower than one block
			{64, 10, 2000, 7, 2200, 3}, // columns past 4096
			{16370, 8, 0, 30, 128, 40}, // runs past the last block into the start of memory
			{511, 5, 7, 17, 70, 36},    // odd left edge with whole blocks inside
		};
		const std::size_t chunks[] = {0, 48, 336, 4848};

		for (const int psm : kFormats)
		{
			const oracle::Format& f = *oracle::findFormat(psm);
			for (const Transfer& t : transfers)
			{
				const std::size_t pixels = static_cast<std::size_t>(t.rrw) * t.rrh;
				const auto stream = randomBytes(oracle::streamBytes(f, pixels), psm * 131 + t.rrw);

				oracle::Memory model;
				std::memcpy(model.bytes.data(), background().data(), oracle::kMemSize);
				std::size_t k = 0;
				for (int yy = t.dsay; yy < t.dsay + t.rrh; yy++)
					for (int xx = t.dsax; xx < t.dsax + t.rrw; xx++)
						model.store(f, xx, yy, oracle::streamPixel(f, stream, k++), t.bp, t.bw);

				for (const std::size_t chunk : chunks)
				{
					std::memcpy(mem.vm8(), background().data(), oracle::kMemSize);
					int x, y;
					upload(mem, psm, t, stream, chunk, x, y);
					const std::string what = "psm 0x" + std::to_string(psm) + " bp " + std::to_string(t.bp) + " " +
						std::to_string(t.rrw) + "x" + std::to_string(t.rrh) + " at (" + std::to_string(t.dsax) + "," +
						std::to_string(t.dsay) + ") chunk " + std::to_string(chunk);
					expectSameMemory(mem, model, what);

					// Columns 2048 apart share memory, so a wider transfer overwrote its own start.
					if (t.rrw > 2048)
						continue;
					// Read back in pieces that end mid-row, each into a buffer of exactly its size; the
					// position carries across calls.
					std::vector<std::uint8_t> back(stream.size(), 0);
					int rx = t.dsax, ry = t.dsay;
					const auto B = bitbltbuf(t.bp, t.bw, psm);
					const auto P = trxpos(t.dsax, t.dsay);
					const auto R = trxreg(t.rrw, t.rrh);
					const std::size_t step = chunk ? chunk : stream.size();
					for (std::size_t off = 0; off < stream.size(); off += step)
					{
						const std::size_t n = std::min(step, stream.size() - off);
						std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[n]());
						GSLocalMemory::m_psm[psm].readImage(mem, rx, ry, piece.get(), static_cast<int>(n), B, P, R);
						std::memcpy(back.data() + off, piece.get(), n);
					}
					if (f.trbpp == 4 && pixels % 2)
					{
						// The last byte of an odd nibble count holds one pixel.
						back.back() &= 0x0F;
						auto expected = stream;
						expected.back() &= 0x0F;
						EXPECT_EQ(back, expected) << what;
					}
					else
					{
						EXPECT_EQ(back, stream) << what;
					}
					if (HasFailure())
						return;
				}
			}
		}
	}

	TEST_F(SwizzleTest, ChunkedTransferLeavesThePositionAfterTheLastPixel)
	{
		const Transfer t{0, 2, 4, 2, 100, 10};
		const auto stream = randomBytes(100 * 10 * 4, 5);
		int x, y;
		std::vector<std::uint8_t> part(stream.begin(), stream.begin() + 1616); // 4 rows and 4 pixels
		upload(mem, 0x00, t, part, 48, x, y);
		EXPECT_EQ(x, 8);
		EXPECT_EQ(y, 6);
	}

	TEST_F(SwizzleTest, ZeroWidthOrEmptyCallWritesNothingAndKeepsThePosition)
	{
		const std::vector<std::uint8_t> data(256, 0xAB);
		struct Case
		{
			int dsax, dsay, w, len;
		};
		const Case cases[] = {
			{3, 4, 0, 64},
			{3, 4, 64, 0},
			{3, 4, 64, -16},
			// Block-aligned, and -192 is a whole number of rows for every 8-pixel-wide format: -8 rows of
			// 24-bit pixels, -24 rows of bytes, -48 rows of nibbles.
			{0, 16, 8, -192},
		};
		for (const int psm : kFormats)
		{
			for (const Case& c : cases)
			{
				int x = c.dsax, y = c.dsay;
				GSLocalMemory::m_psm[psm].writeImage(
					mem, x, y, data.data(), c.len, bitbltbuf(0, 1, psm), trxpos(c.dsax, c.dsay), trxreg(c.w, 8));
				EXPECT_EQ(x, c.dsax) << "psm " << psm << " len " << c.len;
				EXPECT_EQ(y, c.dsay) << "psm " << psm << " len " << c.len;
			}
		}
		EXPECT_EQ(std::memcmp(mem.vm8(), background().data(), oracle::kMemSize), 0);
	}

	// The 4-bit formats store every nibble a call carries, as the other formats store every pixel, past
	// the rectangle's last row included. Only the padding nibble that completes the last byte of a
	// transfer with an odd pixel count stays out of memory.
	TEST_F(SwizzleTest, FourBitGeneralWriterStoresAllNibblesButTheTransfersPadding)
	{
		struct Case
		{
			int rrh, len;
			int pixels; // stored from (0, 0) on
			int endX, endY;
		};
		const Case cases[] = {
			{0, 4, 8, 3, 1},  // a height of 0 does not limit the call
			{1, 4, 8, 3, 1},  // three pixels beyond the last row
			{1, 3, 5, 0, 1},  // 5 pixels: the sixth nibble is padding
			{3, 8, 15, 0, 3}, // 15 pixels: the last byte holds one
			{2, 5, 10, 0, 2}, // an even count has no padding
		};
		const std::vector<std::uint8_t> data = randomBytes(8, 21);
		for (const int psm : {0x14, 0x24, 0x2C})
		{
			const oracle::Format& f = *oracle::findFormat(psm);
			for (const Case& c : cases)
			{
				std::memcpy(mem.vm8(), background().data(), oracle::kMemSize);
				oracle::Memory model;
				std::memcpy(model.bytes.data(), background().data(), oracle::kMemSize);
				for (int k = 0; k < c.pixels; k++)
					model.store(f, k % 5, k / 5, oracle::streamPixel(f, data, k), 60, 2);

				const std::vector<std::uint8_t> call(data.begin(), data.begin() + c.len);
				int x = 0, y = 0;
				isa_native::GSLocalMemoryFunctions::WriteImageX(
					mem, x, y, call.data(), c.len, bitbltbuf(60, 2, psm), trxpos(0, 0), trxreg(5, c.rrh));
				const std::string what =
					"psm " + std::to_string(psm) + " rrh " + std::to_string(c.rrh) + " len " + std::to_string(c.len);
				EXPECT_EQ(x, c.endX) << what;
				EXPECT_EQ(y, c.endY) << what;
				expectSameMemory(mem, model, what);
			}
		}
	}

	// A 24-bit chunk whose length is not a multiple of three uses only its whole pixels.
	TEST_F(SwizzleTest, PartialPixelAtTheEndOfACallIsNotUsed)
	{
		const oracle::Format& f = *oracle::findFormat(0x01);
		const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
		int x = 0, y = 0;
		GSLocalMemory::m_psm[0x01].writeImage(mem, x, y, data.data(), 8, bitbltbuf(0, 1, 0x01), trxpos(0, 0), trxreg(64, 1));
		EXPECT_EQ(x, 2);
		oracle::Memory model;
		std::memcpy(model.bytes.data(), background().data(), oracle::kMemSize);
		model.store(f, 0, 0, 0x030201, 0, 1);
		model.store(f, 1, 0, 0x060504, 0, 1);
		expectSameMemory(mem, model, "C_24 partial pixel");
	}

	// A format without a writer of its own stores whole blocks as 32-bit pixels and drops what only
	// the general writer would take.
	TEST_F(SwizzleTest, FormatWithoutWriterUsesTheWordWriterForWholeBlocks)
	{
		const auto stream = randomBytes(64 * 8 * 4, 9);
		int x = 0, y = 0;
		GSLocalMemory::m_psm[0x12].writeImage(
			mem, x, y, stream.data(), static_cast<int>(stream.size()), bitbltbuf(40, 1, 0x12), trxpos(0, 0), trxreg(64, 8));
		oracle::Memory model;
		std::memcpy(model.bytes.data(), background().data(), oracle::kMemSize);
		const oracle::Format& c32 = *oracle::findFormat(0x00);
		for (int k = 0; k < 64 * 8; k++)
			model.store(c32, k % 64, k / 64, oracle::streamPixel(c32, stream, k), 40, 1);
		expectSameMemory(mem, model, "PS24 whole blocks");

		std::memcpy(mem.vm8(), background().data(), oracle::kMemSize);
		x = 1, y = 0;
		GSLocalMemory::m_psm[0x12].writeImage(mem, x, y, stream.data(), 12, bitbltbuf(40, 1, 0x12), trxpos(1, 0), trxreg(5, 1));
		EXPECT_EQ(x, 1);
		EXPECT_EQ(std::memcmp(mem.vm8(), background().data(), oracle::kMemSize), 0);
	}

	// An odd-width 4-bit transfer is one continuous nibble stream; one call or many give the same result.
	TEST_F(SwizzleTest, OddWidth4BitStreamIsContinuousWhetherWholeOrChunked)
	{
		const Transfer t{200, 2, 1, 3, 33, 21};
		const oracle::Format& f = *oracle::findFormat(0x14);
		const auto stream = randomBytes(oracle::streamBytes(f, 33 * 21), 77);
		oracle::Memory model;
		std::memcpy(model.bytes.data(), background().data(), oracle::kMemSize);
		for (int k = 0; k < 33 * 21; k++)
			model.store(f, 1 + k % 33, 3 + k / 33, oracle::streamPixel(f, stream, k), 200, 2);

		for (const std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(16), std::size_t(17)})
		{
			std::memcpy(mem.vm8(), background().data(), oracle::kMemSize);
			int x, y;
			upload(mem, 0x14, t, stream, chunk, x, y);
			expectSameMemory(mem, model, "P_4 odd width chunk " + std::to_string(chunk));
		}
	}

	// ---------------------------------------------------------------------------------------------------
	// Texture read-out

	GIFRegTEXA texa(std::uint32_t ta0, bool aem, std::uint32_t ta1)
	{
		GIFRegTEXA r = {};
		r.TA0 = ta0;
		r.AEM = aem ? 1 : 0;
		r.TA1 = ta1;
		return r;
	}

	struct ReadOutTest : SwizzleTest
	{
		void SetUp() override
		{
			SwizzleTest::SetUp();
			std::mt19937 rng(99);
			for (int i = 0; i < 256; i++)
				mem.m_clutCache.m_palette32[i] = rng();
			model.bytes = background();
		}
		oracle::Memory model;
	};

	TEST_F(ReadOutTest, BlockAlignedReadOutMatchesPerTexelModel)
	{
		const int texFormats[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};
		for (const bool aem : {false, true})
		{
			const GIFRegTEXA TEXA = texa(0x55, aem, 0xAA);
			for (const int psm : texFormats)
			{
				const oracle::Format& f = *oracle::findFormat(psm);
				const GSVector2i bs = GSLocalMemory::m_psm[psm].blockSize;
				const std::uint32_t bp = 16352, bw = 4; // reaches past the last block
				const GSOffset off = mem.GetOffset(bp, bw, psm);
				const GSVector4i r(bs.x * 3, bs.y * 2, bs.x * 13, bs.y * 9);
				const int w = r.z - r.x, h = r.w - r.y;

				std::vector<std::uint32_t> out(w * h, 0xDEADBEEF);
				GSLocalMemory::m_psm[psm].readTexture(mem, off, r, reinterpret_cast<std::uint8_t*>(out.data()), w * 4, TEXA);
				const bool indexed = f.layout >= 3 || f.shift != 0;
				std::vector<std::uint8_t> idx(w * h, 0xEE);
				if (indexed)
					GSLocalMemory::m_psm[psm].readTextureP(mem, off, r, idx.data(), w, TEXA);

				for (int y = 0; y < h; y++)
					for (int x = 0; x < w; x++)
					{
						const std::uint32_t want =
							oracle::texel(model, f, r.x + x, r.y + y, bp, bw, 0x55, aem, 0xAA, mem.m_clutCache.m_palette32);
						ASSERT_EQ(out[y * w + x], want) << "psm " << psm << " texel " << x << "," << y;
						if (indexed)
						{
							ASSERT_EQ(idx[y * w + x], model.load(f, r.x + x, r.y + y, bp, bw)) << "psm " << psm;
						}
					}
				if (!indexed)
				{
					// Formats without indices answer the index slot with colours.
					EXPECT_EQ(GSLocalMemory::m_psm[psm].readTextureP, GSLocalMemory::m_psm[psm].readTexture);
				}

				// The single-block reader of the block at the rectangle's corner.
				std::vector<std::uint32_t> blk(bs.x * bs.y, 0);
				GSLocalMemory::m_psm[psm].readTextureBlock(
					mem, off.bn(r.x, r.y), reinterpret_cast<std::uint8_t*>(blk.data()), bs.x * 4, TEXA);
				for (int y = 0; y < bs.y; y++)
					for (int x = 0; x < bs.x; x++)
						ASSERT_EQ(blk[y * bs.x + x], out[y * w + x]) << "block psm " << psm;
			}
		}
	}

	TEST_F(ReadOutTest, RectangleReadOutHandlesRaggedEdges)
	{
		const GIFRegTEXA TEXA = texa(0x80, true, 0x40);
		for (const int psm : {0x00, 0x02, 0x13, 0x14, 0x24, 0x31})
		{
			const oracle::Format& f = *oracle::findFormat(psm);
			const std::uint32_t bp = 300, bw = 3;
			const GSOffset off = mem.GetOffset(bp, bw, psm);
			for (const GSVector4i r : {GSVector4i(3, 5, 61, 70), GSVector4i(1, 1, 4, 3), GSVector4i(0, 0, 64, 64)})
			{
				const int w = r.z - r.x, h = r.w - r.y;
				const int pitch = ((w * 4 + 15) & ~15) + 16;
				// The interior starts 16-byte aligned, as the fast read-out needs.
				const int bx = GSLocalMemory::m_psm[psm].blockSize.x;
				const int lead = ((((r.x + bx - 1) & ~(bx - 1)) - r.x) * 4) & 15;
				std::vector<std::uint8_t> buf(pitch * h + 64);
				std::uint8_t* base = buf.data() + ((16 - (reinterpret_cast<std::uintptr_t>(buf.data()) & 15)) & 15);
				std::uint8_t* dst = base + ((16 - lead) & 15);
				mem.ReadTexture(off, r, dst, pitch, TEXA);
				for (int y = 0; y < h; y++)
					for (int x = 0; x < w; x++)
					{
						std::uint32_t got;
						std::memcpy(&got, dst + y * pitch + x * 4, 4);
						ASSERT_EQ(
							got, oracle::texel(model, f, r.x + x, r.y + y, bp, bw, 0x80, true, 0x40, mem.m_clutCache.m_palette32))
							<< "psm " << psm << " rect " << r.x << "," << r.y << " texel " << x << "," << y;
					}
			}
		}
	}

	// When the interior's first texel would not be 16-byte aligned in the destination, the whole
	// rectangle is read texel by texel after one line on standard output.
	TEST_F(ReadOutTest, RectangleReadOutWithUnalignedInteriorFallsBackToTexels)
	{
		const GIFRegTEXA TEXA = texa(0x80, true, 0x40);
		for (const int psm : {0x00, 0x02, 0x13, 0x14, 0x31})
		{
			const oracle::Format& f = *oracle::findFormat(psm);
			const std::uint32_t bp = 300, bw = 3;
			const GSOffset off = mem.GetOffset(bp, bw, psm);
			const GSVector4i r(3, 5, 61, 70);
			const int w = r.z - r.x, h = r.w - r.y;
			const int bx = GSLocalMemory::m_psm[psm].blockSize.x;
			const int lead = (((r.x + bx - 1) & ~(bx - 1)) - r.x) * 4;
			const int pitch = w * 4 + 16;
			std::vector<std::uint8_t> buf(pitch * h + 32);
			std::uint8_t* base = buf.data() + ((16 - (reinterpret_cast<std::uintptr_t>(buf.data()) & 15)) & 15);
			std::uint8_t* dst = base + ((20 - lead) & 15); // the interior lands 4 bytes past a multiple of 16

			testing::internal::CaptureStdout();
			mem.ReadTexture(off, r, dst, pitch, TEXA);
			EXPECT_EQ(testing::internal::GetCapturedStdout(), "unaligned memory pointer passed to ReadTexture\n")
				<< "psm " << psm;
			for (int y = 0; y < h; y++)
				for (int x = 0; x < w; x++)
				{
					std::uint32_t got;
					std::memcpy(&got, dst + y * pitch + x * 4, 4);
					ASSERT_EQ(
						got, oracle::texel(model, f, r.x + x, r.y + y, bp, bw, 0x80, true, 0x40, mem.m_clutCache.m_palette32))
						<< "psm " << psm << " texel " << x << "," << y;
				}
		}
	}

	int s_blockReads = 0;
	void countingReadTexture(GSLocalMemory&, const GSOffset&, const GSVector4i&, std::uint8_t*, int, const GIFRegTEXA&)
	{
		s_blockReads++;
	}

	TEST_F(ReadOutTest, RectangleReadOutUsesBlockReaderOnlyForWholeBlocks)
	{
		auto& e = GSLocalMemory::m_psm[0x00];
		const auto saved = e.readTexture;
		e.readTexture = countingReadTexture;
		alignas(16) std::uint32_t out[64 * 64];
		const GSOffset off = mem.GetOffset(0, 1, 0x00);
		s_blockReads = 0;
		testing::internal::CaptureStdout(); // the interior is empty, but its start is unaligned
		mem.ReadTexture(off, GSVector4i(1, 1, 7, 7), reinterpret_cast<std::uint8_t*>(out), 64 * 4, texa(0, false, 0));
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(s_blockReads, 0);
		mem.ReadTexture(off, GSVector4i(0, 0, 16, 8), reinterpret_cast<std::uint8_t*>(out), 64 * 4, texa(0, false, 0));
		EXPECT_EQ(s_blockReads, 1);
		// Interior columns 8-15 start 7 texels into the destination: aligned from out + 1, not from out.
		mem.ReadTexture(off, GSVector4i(1, 0, 17, 8), reinterpret_cast<std::uint8_t*>(out + 1), 64 * 4, texa(0, false, 0));
		EXPECT_EQ(s_blockReads, 2);
		testing::internal::CaptureStdout();
		mem.ReadTexture(off, GSVector4i(1, 0, 17, 8), reinterpret_cast<std::uint8_t*>(out), 64 * 4, texa(0, false, 0));
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(s_blockReads, 2);
		e.readTexture = saved;
	}

	TEST(TexelExpansion, AlphaFromTexa)
	{
		const GIFRegTEXA on = texa(0x11, true, 0x22), off = texa(0x11, false, 0x22);
		struct Case
		{
			std::uint32_t value;
			bool sixteen;
			const GIFRegTEXA* t;
			std::uint32_t want;
		};
		const Case cases[] = {
			{0x8000, true, &on, 0x22000000}, // bit 15 always selects TA1, even for black
			{0x0000, true, &on, 0x00000000}, // transparent black only with AEM
			{0x0000, true, &off, 0x11000000},
			{0x0001, true, &on, 0x11000008},      // red 8
			{0xFF000000, false, &on, 0x00000000}, // the stored top byte is ignored
			{0xFF000000, false, &off, 0x11000000},
			{0x00123456, false, &on, 0x11123456},
			{0x7FFF, true, &on, 0x11F8F8F8},
			{0xFFFF, true, &off, 0x22F8F8F8},
			{0x7C00, true, &off, 0x11F80000},
		};
		GSLocalMemory mem;
		for (const Case& c : cases)
		{
			const std::uint32_t got = c.sixteen ? GSLocalMemory::Expand16(c.value, *c.t) : GSLocalMemory::Expand24(c.value, *c.t);
			EXPECT_EQ(got, c.want) << std::hex << c.value;

			// The block read-out expands the same way, whichever lane a texel falls in.
			const int psm = c.sixteen ? 0x02 : 0x01;
			const GSVector2i bs = GSLocalMemory::m_psm[psm].blockSize;
			for (int y = 0; y < bs.y; y++)
				for (int x = 0; x < bs.x; x++)
					(mem.*GSLocalMemory::m_psm[psm].writePixel)(x, y, c.value, 0, 1);
			if (!c.sixteen)
				for (int y = 0; y < bs.y; y++)
					for (int x = 0; x < bs.x; x++)
						mem.WritePixel8H(x, y, c.value >> 24, 0, 1);
			std::uint32_t out[16 * 8];
			GSLocalMemory::m_psm[psm].readTextureBlock(mem, 0, reinterpret_cast<std::uint8_t*>(out), bs.x * 4, *c.t);
			for (int i = 0; i < bs.x * bs.y; i++)
				ASSERT_EQ(out[i], c.want) << std::hex << c.value << " texel " << std::dec << i;
		}
	}

	TEST_F(ReadOutTest, SubWordIndicesComeFromTheirOwnBits)
	{
		// Bits 28-31 hold 10 and bits 24-27 hold 5.
		mem.WritePixel32(0, 0, 0xA5123456, 0, 1);
		EXPECT_EQ(mem.ReadTexel4HH(0, 0, GIFRegTEX0{}, texa(0, false, 0)), mem.m_clutCache.m_palette32[10]);
		EXPECT_EQ(mem.ReadTexel4HL(0, 0, GIFRegTEX0{}, texa(0, false, 0)), mem.m_clutCache.m_palette32[5]);
		std::uint8_t hh[64], hl[64];
		isa_native::GSLocalMemoryFunctions::ReadTextureBlock4HHP(mem, 0, hh, 8, texa(0, false, 0));
		isa_native::GSLocalMemoryFunctions::ReadTextureBlock4HLP(mem, 0, hl, 8, texa(0, false, 0));
		EXPECT_EQ(hh[0], 10);
		EXPECT_EQ(hl[0], 5);
	}

	// The packed 24-bit display read-out widens each row of the 16-bit data in place.
	TEST_F(ReadOutTest, GPU24ReadOutWidensRowsOfThe16BitData)
	{
		const GSOffset off = mem.GetOffset(0, 1, 0x12);
		const int w = 16, h = 8, pitch = w * 4;
		std::vector<std::uint8_t> out(pitch * h, 0x5A);
		GSLocalMemory::m_psm[0x12].readTexture(mem, off, GSVector4i(0, 0, w, h), out.data(), pitch, texa(0, false, 0));

		const oracle::Format& c16 = *oracle::findFormat(0x02);
		for (int y = 0; y < h; y++)
		{
			std::vector<std::uint8_t> row(pitch, 0x5A);
			for (int x = 0; x < w; x++)
			{
				const std::uint32_t v = model.load(c16, x, y, 0, 1);
				row[x * 2] = static_cast<std::uint8_t>(v);
				row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
			}
			for (int x = 0; x < w; x++)
			{
				const std::uint32_t c = row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16);
				std::uint32_t got;
				std::memcpy(&got, &out[y * pitch + x * 4], 4);
				ASSERT_EQ(got, c) << x << "," << y;
			}
		}
	}

} // namespace
