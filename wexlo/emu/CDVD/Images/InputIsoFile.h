// The disc-image front end: opens an image with the reader its extension names, detects how the image
// stores its sectors and whether the disc is a CD, a DVD or an audio CD, and serves one-block reads in
// raw sector coordinates (a stored block sits where it would in a raw 2352-byte CD sector).
#pragma once

#include "common/Types.h"

#include <memory>
#include <string>

class Error;
class ProgressCallback;
class ThreadedFileReader;

enum isoType : u32
{
	ISOTYPE_ILLEGAL = 0,
	ISOTYPE_CD = 1,
	ISOTYPE_DVD = 2,
	ISOTYPE_AUDIO = 3,
	ISOTYPE_DVDDL = 4,
};

class InputIsoFile final
{
public:
	// The largest stored block: a raw sector with 96 bytes of subchannel data.
	static constexpr u32 MAX_BLOCK_SIZE = 2448;

	InputIsoFile();
	~InputIsoFile();

	InputIsoFile(const InputIsoFile&) = delete;
	InputIsoFile& operator=(const InputIsoFile&) = delete;

	bool IsOpened() const { return m_reader != nullptr; }
	const std::string& GetFilename() const { return m_filename; }
	isoType GetType() const { return m_type; }
	u32 GetBlockCount() const { return m_blocks; }
	s32 GetBlockOffset() const { return m_blockofs; }
	s32 GetDataOffset() const { return m_offset; }
	u32 GetBlockSize() const { return m_blocksize; }

	bool Open(std::string srcfile, Error* error);
	void Close();
	bool Detect(bool readType = true);
	bool Precache(ProgressCallback* progress, Error* error);

	// dst holds at least block offset + block size bytes; the block lands at the block offset. The bytes
	// delivered, or -1 for a block past the end.
	int ReadSync(u8* dst, u32 lsn);
	void BeginRead2(u32 lsn);
	// dst holds at least 2352 bytes; mode 0 to 3 select 2352, 2340, 2328 or 2048 bytes from raw bytes
	// 0, 12, 24 and 24. 0 on success, -1 when the block could not be read.
	int FinishRead3(u8* dst, u32 mode);

	// The name of a disc type as the open log prints it.
	static const char* TypeName(u32 type);

protected:
	bool tryIsoType(u32 size, u32 offset, u32 blockofs);
	void FindParameters();

private:
	void Reset();

	std::string m_filename;
	std::unique_ptr<ThreadedFileReader> m_reader;
	u32 m_current_lsn = static_cast<u32>(-1);
	isoType m_type = ISOTYPE_ILLEGAL;
	s32 m_offset = 0;
	s32 m_blockofs = 0;
	u32 m_blocksize = 0;
	u32 m_blocks = 0;
	bool m_read_inprogress = false;
	u32 m_read_lsn = static_cast<u32>(-1);
	u8 m_readbuffer[MAX_BLOCK_SIZE] = {};
};
