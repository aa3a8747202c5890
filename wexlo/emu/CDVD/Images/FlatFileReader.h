// Plain disc images (ISO, BIN and any file the front end does not recognise by its extension), read in
// 128 KiB chunks, or from memory once the whole file has been loaded.
#pragma once

#include "wexlo/emu/CDVD/Images/ThreadedFileReader.h"

#include <cstdio>
#include <memory>

class FlatFileReader final : public ThreadedFileReader
{
public:
	static constexpr u32 CHUNK_SIZE = 131072;

	FlatFileReader();
	~FlatFileReader() override;

	Chunk ChunkForOffset(u64 offset) override;
	int ReadChunk(void* dst, s64 chunkID) override;
	s64 ReadDirect(void* dst, u64 offset, u32 size) override;
	bool Open2(std::string filename, Error* error) override;
	bool Precache2(ProgressCallback* progress, Error* error) override;
	void Close2() override;
	u32 GetBlockCount() const override;

	// Whether the file is still open (a precached reader has closed it).
	bool HasOpenFile() const { return m_file != nullptr; }

private:
	// Reads length bytes at offset from memory or the file; the bytes read, less than 0 when none.
	s64 ReadBytes(void* dst, u64 offset, u32 length);

	std::FILE* m_file = nullptr;
	std::unique_ptr<u8[]> m_memory;
	u64 m_file_size = 0;
};
