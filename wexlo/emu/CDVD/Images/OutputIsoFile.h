// Writes a copy of the sectors the drive reads: a block dump ("BDV2": each LSN once with its sector,
// in the order first read) or a plain image with each sector at its position.
#pragma once

#include "common/Types.h"

#include <cstdio>
#include <string>
#include <unordered_set>

class OutputIsoFile final
{
public:
	OutputIsoFile();
	~OutputIsoFile();

	OutputIsoFile(const OutputIsoFile&) = delete;
	OutputIsoFile& operator=(const OutputIsoFile&) = delete;

	bool IsOpened() const { return m_outstream != nullptr; }
	u32 GetBlockSize() const { return m_blocksize; }
	const std::string& GetFilename() const { return m_filename; }

	// Version 2 writes a block dump, any other a plain image.
	bool Create(std::string filename, int version);
	void Close();
	void WriteHeader(int blockofs, u32 blocksize, u32 blocks);
	// src is a sector in raw coordinates: the stored bytes begin at the block offset.
	void WriteSector(const u8* src, u32 lsn);
	void WriteBuffer(const void* src, size_t size);

private:
	void Reset();

	std::string m_filename;
	s32 m_version = 0;
	s32 m_offset = 0;
	s32 m_blockofs = 0;
	u32 m_blocksize = 0;
	u32 m_blocks = 0;
	// The LSNs already in a block dump; each is stored once.
	std::unordered_set<u32> m_dtable;
	std::FILE* m_outstream = nullptr;
};
