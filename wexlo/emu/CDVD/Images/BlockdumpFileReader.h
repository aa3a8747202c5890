// Block dumps ("BDV2"): records of one sector each with its LSN, in the order they were first read,
// indexed by LSN when the file is opened. The first record of an LSN is the one served.
#pragma once

#include "wexlo/emu/CDVD/Images/ThreadedFileReader.h"

#include <cstdio>
#include <vector>

class BlockdumpFileReader final : public ThreadedFileReader
{
public:
	// The largest block a dump may hold: a raw sector with its subchannel data.
	static constexpr u32 MAX_BLOCK_SIZE = 2448;

	BlockdumpFileReader();
	~BlockdumpFileReader() override;

	Chunk ChunkForOffset(u64 offset) override;
	int ReadChunk(void* dst, s64 chunkID) override;
	bool Open2(std::string filename, Error* error) override;
	void Close2() override;
	u32 GetBlockCount() const override;

private:
	std::FILE* m_file = nullptr;
	u32 m_dblocksize = 0;
	u32 m_blocks = 0;
	s32 m_blockofs = 0;
	// The LSN of record i at position i.
	std::vector<u32> m_dtable;
	int m_dtablesize = 0;
};
