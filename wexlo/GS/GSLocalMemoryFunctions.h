// Swizzled image transfers between host streams and GS local memory, and texture read-out into
// linear images, for every pixel format; reached through the slots of GSLocalMemory::m_psm.
#pragma once

#include "GSLocalMemory.h"

namespace isa_native
{
	void GSLocalMemoryPopulateFunctions(GSLocalMemory& mem);

	namespace GSBlock
	{
		// Unpacks the 4-bit column of a 256-byte block that holds row y into four rows of 16 bytes
		// (32 pixels, the even pixel in the low nibble).
		void ReadColumn4(int y, const u8* block, u8* dst, int dstpitch);
		// Packs four such rows back into that column.
		template <int alignment>
		void WriteColumn4(int y, u8* block, const u8* src, int srcpitch);
	} // namespace GSBlock

	class GSLocalMemoryFunctions
	{
	public:
		static void PopulateFunctions(GSLocalMemory& mem);

		// Writers of whole blocks, whole columns and partial rows. `src` points at column AL of row y;
		// the rows are `srcpitch` bytes apart. The alignment variants give the same memory contents.
		template <int psm, int bsx, int bsy, int alignment>
		static void WriteImageColumn(
			GSLocalMemory& mem, int l, int r, int y, int h, const u8* src, int srcpitch, const GIFRegBITBLTBUF& BITBLTBUF);
		template <int psm, int bsx, int bsy, int alignment>
		static void WriteImageBlock(
			GSLocalMemory& mem, int l, int r, int y, int h, const u8* src, int srcpitch, const GIFRegBITBLTBUF& BITBLTBUF);
		template <int psm, int bsx, int bsy, int trbpp>
		static void WriteImageTopBottom(
			GSLocalMemory& mem, int l, int r, int y, int h, const u8* src, int srcpitch, const GIFRegBITBLTBUF& BITBLTBUF);

		template <int psm, int bsx, int bsy, int trbpp>
		static void WriteImage(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);

		static void WriteImage24(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
		static void WriteImage24Z(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
		static void WriteImage8H(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
		static void WriteImage4HL(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
		static void WriteImage4HH(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);

		static void WriteImageX(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);
		static void ReadImageX(const GSLocalMemory& mem, int& tx, int& ty, u8* dst, int len, const GIFRegBITBLTBUF& BITBLTBUF,
			const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);

#define GS_READ_TEXTURE(name)                                                                                                    \
	static void ReadTexture##name(                                                                                               \
		GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA& TEXA);            \
	static void ReadTextureBlock##name(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA& TEXA);
		GS_READ_TEXTURE(32)
		GS_READ_TEXTURE(24)
		GS_READ_TEXTURE(16)
		GS_READ_TEXTURE(8)
		GS_READ_TEXTURE(4)
		GS_READ_TEXTURE(8H)
		GS_READ_TEXTURE(4HL)
		GS_READ_TEXTURE(4HH)
		GS_READ_TEXTURE(8P)
		GS_READ_TEXTURE(4P)
		GS_READ_TEXTURE(8HP)
		GS_READ_TEXTURE(4HLP)
		GS_READ_TEXTURE(4HHP)
#undef GS_READ_TEXTURE

		static void ReadTextureGPU24(
			GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA& TEXA);
	};
} // namespace isa_native
