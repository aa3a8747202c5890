/*
 * Copies sectors to a file opened by Create, either appended as numbered records or placed by
 * sector number. WriteHeader sets the geometry that WriteSector uses to cut the stored bytes out
 * of a raw sector, so it comes before the first sector. A failed seek or write closes the file,
 * after which further writes do nothing.
 */
#include "wexlo/emu/CDVD/Images/OutputIsoFile.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "wexlo/Host.h"

#include <fmt/format.h>

#include <cerrno>

OutputIsoFile::OutputIsoFile() = default;

OutputIsoFile::~OutputIsoFile()
{
	Close();
}

void OutputIsoFile::Reset()
{
	m_version = 0;
	m_offset = 0;
	m_blockofs = 0;
	m_blocksize = 0;
	m_blocks = 0;
}

// Safe to repeat; the file name survives, so GetFilename still names the last file.
void OutputIsoFile::Close()
{
	m_dtable.clear();
	if (m_outstream)
	{
		std::fclose(m_outstream);
		m_outstream = nullptr;
	}
	Reset();
}

bool OutputIsoFile::Create(std::string filename, int version)
{
	Close();
	m_filename = std::move(filename);
	m_version = version;
	m_offset = 0;
	// Until WriteHeader replaces them, these select the 2048 bytes from raw byte 24.
	m_blockofs = 24;
	m_blocksize = 2048;

	m_outstream = FileSystem::OpenCFile(m_filename.c_str(), "wb");
	if (!m_outstream)
	{
		const int err = errno;
		Console.Error("(OutputIsoFile::Create) Unable to open the file '%s' for writing: %d", m_filename.c_str(), err);
		Reset();
		return false;
	}

	Console.WriteLn("isoFile create ok: %s ", m_filename.c_str());
	return true;
}

void OutputIsoFile::WriteHeader(int blockofs, u32 blocksize, u32 blocks)
{
	m_blocksize = blocksize;
	m_blocks = blocks;
	m_blockofs = blockofs;

	Console.WriteLn("blockoffset = %d", m_blockofs);
	Console.WriteLn("blocksize   = %u", m_blocksize);
	Console.WriteLn("blocks\t     = %u", m_blocks);

	if (m_version == 2)
	{
		// Stored low byte first whatever the host's order: a block size of 2048 becomes 00 08 00
		// 00 at header bytes 4 to 7.
		const u32 fields[3] = {blocksize, blocks, static_cast<u32>(blockofs)};
		u8 header[16] = {'B', 'D', 'V', '2'};
		for (int i = 0; i < 3; i++)
		{
			for (int b = 0; b < 4; b++)
				header[4 + i * 4 + b] = static_cast<u8>(fields[i] >> (8 * b));
		}
		WriteBuffer(header, sizeof(header));
	}
}

void OutputIsoFile::WriteSector(const u8* src, u32 lsn)
{
	if (!m_outstream)
		return;

	if (m_version == 2)
	{
		// Each sector is stored once, where it was first read.
		if (!m_dtable.insert(lsn).second)
			return;
		const u8 le[4] = {
			static_cast<u8>(lsn), static_cast<u8>(lsn >> 8), static_cast<u8>(lsn >> 16), static_cast<u8>(lsn >> 24)};
		WriteBuffer(le, sizeof(le));
		WriteBuffer(src + m_blockofs, m_blocksize);
		return;
	}

	// Widened before multiplying: sector 2097152 of 2048 bytes lies at 4294967296, which would
	// wrap to 0 in 32 bits.
	const s64 position = static_cast<s64>(static_cast<u64>(lsn) * m_blocksize + static_cast<u64>(m_offset));
	if (FileSystem::FSeek64(m_outstream, position, SEEK_SET) != 0)
	{
		// Writing on at the old position would put the sector in another's place.
		const int err = errno;
		Host::ReportErrorAsync("Write Error",
			fmt::format("errno {} when trying to seek to sector {} of the output file.\n\nClosing file.", err, lsn));
		Close();
		return;
	}
	WriteBuffer(src + m_blockofs, m_blocksize);
}

void OutputIsoFile::WriteBuffer(const void* src, size_t size)
{
	if (!m_outstream)
		return;
	if (std::fwrite(src, 1, size, m_outstream) == size)
		return;

	const int err = errno;
	Host::ReportErrorAsync(
		"Write Error", fmt::format("errno {} when trying to write {} bytes to block dump file.\n\nClosing file.", err, size));
	// Clears the stream and the geometry, so a sector write that failed on its number skips its
	// data too.
	Close();
}
