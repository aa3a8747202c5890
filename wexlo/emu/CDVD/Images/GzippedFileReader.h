// Disc images compressed as one gzip (or zlib) stream. A quick access index records an access point
// every 4 MiB of uncompressed data (the compressed position of a deflate block boundary, the pending
// bits of its byte and the 32 KiB window before it), built once by scanning the file and kept in an
// index file; a read starts at the nearest point before it, and a stream left open after a chunk
// serves the next one without a restart. Chunks are the 4 MiB spans between access points.
#pragma once

#include "wexlo/emu/CDVD/Images/ThreadedFileReader.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

class GzippedFileReader final : public ThreadedFileReader
{
public:
	static constexpr s32 GZFILE_SPAN_DEFAULT = 4194304;
	static constexpr u32 WINDOW_SIZE = 32768;

#pragma pack(push, 1)
	struct Access
	{
		s64 out;  // uncompressed offset
		s64 in;   // compressed offset: the file bytes consumed when the block boundary was reached
		s32 bits; // bits of the byte before `in` that belong to the next block
		u8 window[WINDOW_SIZE];
	};
#pragma pack(pop)
	static_assert(sizeof(Access) == 32788);

	struct AccessIndex
	{
		std::vector<Access> list;
		s32 span = GZFILE_SPAN_DEFAULT;
		s64 uncompressed_size = 0;
	};

	GzippedFileReader();
	~GzippedFileReader() override;

	Chunk ChunkForOffset(u64 offset) override;
	int ReadChunk(void* dst, s64 chunkID) override;
	bool Open2(std::string filename, Error* error) override;
	void Close2() override;
	u32 GetBlockCount() const override;

	// Where the index file of the image lies under the configured template; empty (with the reason)
	// when the template is invalid.
	static std::string IndexPathFor(const std::string& image, Error* error);
	// Scans the stream from the file's start: 0, or the zlib-style code of the failure.
	static int BuildIndex(std::FILE* in, s32 span, AccessIndex* index);

private:
	bool LoadOrCreateIndex(Error* error);
	bool LoadIndexFile(const std::string& path, s64 image_size);
	void EndHeldStream();

	std::unique_ptr<AccessIndex> m_index;
	std::FILE* m_src = nullptr;
	s64 m_held_out = 0;
	s64 m_held_in = 0;
	z_stream m_z = {};
	bool m_held = false;
};
