#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "wexlo/emu/CDVD/Images/BlockdumpFileReader.h"
#include "wexlo/emu/CDVD/Images/ChdFileReader.h"
#include "wexlo/emu/CDVD/Images/CsoFileReader.h"
#include "wexlo/emu/CDVD/Images/FlatFileReader.h"
#include "wexlo/emu/CDVD/Images/GzippedFileReader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace
{
	// 150 blocks of 2048 bytes: the lead-in some images keep in front of the first block.
	constexpr u32 kLeadIn = 307200;

	struct Layout
	{
		u32 size;
		u32 offset;
		u32 blockofs;
	};

	// Tried in this order; the first whose block 16 holds the volume descriptor wins.
	constexpr Layout kLayouts[] = {
		{2048, 0, 24},
		{2336, 0, 16},
		{2352, 0, 0},
		{2448, 0, 0},
		{2048, kLeadIn, 24},
		{2352, kLeadIn, 0},
		{2448, kLeadIn, 0},
	};

	u8 ToBCD(u32 value)
	{
		return static_cast<u8>(((value / 10) << 4) | (value % 10));
	}
} // namespace

InputIsoFile::InputIsoFile() = default;

InputIsoFile::~InputIsoFile()
{
	Close();
}

const char* InputIsoFile::TypeName(u32 type)
{
	static constexpr const char* names[] = {"Illegal media", "CD", "DVD", "Audio CD", "DVD9 (dual-layer)"};
	return type < std::size(names) ? names[type] : "Unknown or corrupt";
}

void InputIsoFile::Reset()
{
	m_current_lsn = static_cast<u32>(-1);
	m_type = ISOTYPE_ILLEGAL;
	m_offset = 0;
	m_blockofs = 0;
	m_blocksize = 0;
	m_blocks = 0;
	m_read_inprogress = false;
	m_read_lsn = static_cast<u32>(-1);
}

void InputIsoFile::Close()
{
	if (m_reader)
	{
		m_reader->Close();
		m_reader.reset();
	}
	Reset();
}

bool InputIsoFile::Open(std::string srcfile, Error* error)
{
	Close();
	m_filename = std::move(srcfile);

	// Only the last extension counts; the contents play no part in the choice.
	const std::string_view extension = Path::GetExtension(m_filename);
	if (StringUtil::compareNoCase(extension, "chd"))
		m_reader = std::make_unique<ChdFileReader>();
	else if (StringUtil::compareNoCase(extension, "cso") || StringUtil::compareNoCase(extension, "zso"))
		m_reader = std::make_unique<CsoFileReader>();
	else if (StringUtil::compareNoCase(extension, "gz"))
		m_reader = std::make_unique<GzippedFileReader>();
	else if (StringUtil::compareNoCase(extension, "dump"))
		m_reader = std::make_unique<BlockdumpFileReader>();
	else
		m_reader = std::make_unique<FlatFileReader>();

	if (!m_reader->Open(m_filename, error))
	{
		m_reader.reset();
		return false;
	}

	if (!Detect())
	{
		Error::SetStringFmt(error, "Unable to identify the ISO image type for '{}'", Path::GetFileName(m_filename));
		Close();
		return false;
	}

	m_blocks = m_reader->GetBlockCount();
	Console.WriteLn(Color_StrongBlue, "isoFile open ok: %s", m_filename.c_str());
	Console.WriteLn("  Image type  = %s", TypeName(m_type));
	DevCon.WriteLn("  blocks      = %u", m_blocks);
	DevCon.WriteLn("  offset      = %d", m_offset);
	DevCon.WriteLn("  blocksize   = %u", m_blocksize);
	DevCon.WriteLn("  blockoffset = %d", m_blockofs);
	return true;
}

bool InputIsoFile::Precache(ProgressCallback* progress, Error* error)
{
	if (!m_reader)
		return false;
	return m_reader->Precache(progress, error);
}

bool InputIsoFile::tryIsoType(u32 size, u32 offset, u32 blockofs)
{
	m_blocksize = size;
	m_offset = static_cast<s32>(offset);
	m_blockofs = static_cast<s32>(blockofs);
	m_reader->SetDataOffset(offset);
	m_reader->SetBlockSize(size);

	// A failed read leaves zeros, which hold no identifier.
	u8 buf[MAX_BLOCK_SIZE + 24] = {};
	if (ReadSync(buf, 16) < 0)
		return false;
	// Raw byte 24 is the descriptor's type, which is not examined.
	if (std::memcmp(buf + 25, "CD001", 5) != 0)
		return false;

	// The low half of the root directory's data length: one sector on a CD.
	m_type = (buf[190] | (buf[191] << 8)) == 2048 ? ISOTYPE_CD : ISOTYPE_DVD;
	return true;
}

void InputIsoFile::FindParameters()
{
	for (const Layout& layout : kLayouts)
	{
		if (tryIsoType(layout.size, layout.offset, layout.blockofs))
			return;
	}

	// No data track: an audio CD with raw sectors and their subchannel data.
	m_blocksize = 2448;
	m_blockofs = 0;
	m_offset = 0;
	m_type = ISOTYPE_AUDIO;
	m_reader->SetDataOffset(0);
	m_reader->SetBlockSize(2448);
}

bool InputIsoFile::Detect(bool)
{
	m_type = ISOTYPE_ILLEGAL;
	if (m_reader->GetBlockCount() <= 16)
		return false;

	// Enough for block 16 to be in range while the layouts are tried.
	m_blocks = 17;
	FindParameters();
	return true;
}

int InputIsoFile::ReadSync(u8* dst, u32 lsn)
{
	if (lsn >= m_blocks)
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("isoFile error: Block index is past the end of file! ({} >= {}).", lsn, m_blocks));
		return -1;
	}
	return m_reader->ReadSync(dst + m_blockofs, lsn, 1);
}

void InputIsoFile::BeginRead2(u32 lsn)
{
	m_current_lsn = lsn;
	if (lsn >= m_blocks)
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("isoFile error: Block index is past the end of file! ({} >= {}).", lsn, m_blocks));
		return;
	}
	// The buffer already holds (or is receiving) this block.
	if (lsn == m_read_lsn)
		return;

	m_read_lsn = lsn;
	m_reader->BeginRead(m_readbuffer, lsn, 1);
	m_read_inprogress = true;
}

int InputIsoFile::FinishRead3(u8* dst, u32 mode)
{
	if (m_current_lsn >= m_blocks)
		return 0;

	if (m_read_inprogress)
	{
		const int ret = m_reader->FinishRead();
		m_read_inprogress = false;
		if (ret <= 0)
		{
			// Read again next time.
			m_read_lsn = static_cast<u32>(-1);
			return -1;
		}
	}

	// The output's start and length in raw coordinates.
	int start = 0;
	int length = 0;
	switch (mode)
	{
		case 0:
			start = 0;
			length = 2352;
			break;
		case 1:
			start = 12;
			length = 2340;
			break;
		case 2:
			start = 24;
			length = 2328;
			break;
		case 3:
			start = 24;
			length = 2048;
			break;
		default: break;
	}

	const int fill = m_blockofs - start;
	int dst_ofs = 0;
	int src_ofs = 0;
	if (fill > 0)
	{
		std::memset(dst, 0, static_cast<size_t>(fill));
		dst_ofs = fill;
	}
	else
	{
		src_ofs = -fill;
	}

	// Output bytes beyond the stored data are left as they were.
	const int copy = std::min(start + length, m_blockofs + static_cast<int>(m_blocksize)) - std::max(start, m_blockofs);
	if (copy > 0)
		std::memcpy(dst + dst_ofs, m_readbuffer + src_ofs, static_cast<size_t>(copy));

	if (m_type == ISOTYPE_CD && fill >= 12)
	{
		// The header a 2048- or 2336-byte image does not store: the sector's address and mode 2.
		u8* header = dst + 12 - start;
		const u32 n = m_current_lsn + 150;
		const u32 minutes = n / 4500;
		const u32 rest = n - minutes * 4500;
		header[0] = ToBCD(minutes);
		header[1] = ToBCD(rest / 75);
		header[2] = ToBCD(rest % 75);
		header[3] = 2;
	}
	return 0;
}
