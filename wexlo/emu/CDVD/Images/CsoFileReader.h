// Frame-compressed disc images: CSO (raw deflate frames) and ZSO (LZ4 frames). An index of file
// positions gives each frame's place and stored length; bit 31 of an entry marks a frame stored as is.
// Chunks are frames; the whole file can be loaded into memory.
#pragma once

#include "wexlo/emu/CDVD/Images/ThreadedFileReader.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <zlib.h>

struct CsoHeader
{
	u8 magic[4];
	u32 unused;
	u64 total_bytes;
	u32 frame_size;
	u8 ver;
	u8 align;
	u8 reserved[2];
};
static_assert(sizeof(CsoHeader) == 24);

class CsoFileReader final : public ThreadedFileReader
{
public:
	// Frames larger than this are refused: no image needs them, and the read buffer is sized from it.
	static constexpr u32 MAX_FRAME_SIZE = 1048576;

	CsoFileReader();
	~CsoFileReader() override;

	static bool ValidateHeader(const CsoHeader& hdr, Error* error);

	Chunk ChunkForOffset(u64 offset) override;
	int ReadChunk(void* dst, s64 chunkID) override;
	bool Open2(std::string filename, Error* error) override;
	bool Precache2(ProgressCallback* progress, Error* error) override;
	void Close2() override;
	u32 GetBlockCount() const override;

	// Whether the file is still open (a precached reader has closed it).
	bool HasOpenFile() const { return m_src != nullptr; }

private:
	bool ReadFileHeader(Error* error);
	bool InitializeBuffers(Error* error);
	int DecompressFrame(void* dst, const u8* src, u32 size);
	// Up to `length` file bytes at `pos` from the read buffer, refilled when it does not hold them;
	// null when the file cannot be positioned. `got` receives the bytes available.
	const u8* ReadFromFile(u64 pos, u32 length, u32* got);

	u32 m_frameSize = 0;
	u8 m_frameShift = 0;
	u8 m_indexShift = 0;
	bool m_uselz4 = false;
	std::unique_ptr<u8[]> m_readBuffer;
	u32 m_readBufferSize = 0;
	// The file bytes the read buffer holds: [m_bufferStart, m_bufferStart + m_bufferLength).
	u64 m_bufferStart = 0;
	u32 m_bufferLength = 0;
	std::vector<u32> m_index;
	u64 m_totalSize = 0;
	std::FILE* m_src = nullptr;
	std::unique_ptr<u8[]> m_file_data;
	u64 m_file_data_size = 0;
	z_stream m_z = {};
	bool m_z_initialized = false;
};
