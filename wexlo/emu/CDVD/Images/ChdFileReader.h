// Compressed hunk images (CD images of 2448-byte units, DVD images of 2048-byte units), possibly deltas
// of a parent image found in the same folder, up to 32 parents deep. Chunks are hunks; the unit size is
// the stride of one block, so that every image comes out as plain blocks. The image and all its
// parents can be loaded into memory.
#pragma once

#include "wexlo/emu/CDVD/Images/ThreadedFileReader.h"

#include "platform/chd/chd.h"

#include <cstdio>
#include <memory>

// One file of an open chain, given to the CHD reader as its file-access record and served from the C
// file or, once precached, from memory. The reader releases it through FClose, which closes the file
// only once the reader has accepted it (SetFileOwned).
class ChdCoreFileWrapper
{
public:
	ChdCoreFileWrapper(std::FILE* file, ChdCoreFileWrapper* parent);

	quorel::chd::CoreFile* Core() { return &m_core; }
	static ChdCoreFileWrapper* From(quorel::chd::CoreFile* core) { return static_cast<ChdCoreFileWrapper*>(core->argp); }

	void SetFileOwned() { m_file_owned = true; }
	ChdCoreFileWrapper* Parent() const { return m_parent; }
	bool HasFile() const { return m_file != nullptr; }
	// The bytes this file holds on disk or in memory.
	s64 Size() const;

	// Loads this file and its parents into memory, reporting progress from done / total onwards.
	bool PrecacheInternal(ProgressCallback* progress, Error* error, s64 done, s64 total);

	static std::uint64_t FSize(quorel::chd::CoreFile* core);
	static size_t FRead(void* buffer, size_t size, size_t count, quorel::chd::CoreFile* core);
	static int FClose(quorel::chd::CoreFile* core);
	static int FSeek(quorel::chd::CoreFile* core, std::int64_t offset, int whence);

private:
	quorel::chd::CoreFile m_core;
	std::FILE* m_file;
	bool m_file_owned = false;
	ChdCoreFileWrapper* m_parent;
	std::unique_ptr<u8[]> m_precache_data;
	s64 m_precache_length = 0;
	s64 m_precache_pos = 0;
};

class ChdFileReader final : public ThreadedFileReader
{
public:
	// The longest chain of parents followed; one more fails the opening.
	static constexpr u32 MAX_PARENTS = 32;

	ChdFileReader();
	~ChdFileReader() override;

	Chunk ChunkForOffset(u64 offset) override;
	int ReadChunk(void* dst, s64 chunkID) override;
	bool Open2(std::string filename, Error* error) override;
	bool Precache2(ProgressCallback* progress, Error* error) override;
	void Close2() override;
	u32 GetBlockCount() const override;

	// Whether any file of the chain is still read from disk (precaching moves all into memory).
	bool HasOpenFile() const;

	// Whether `candidate` is the parent `child` names.
	static bool IsHeaderParentCHD(const quorel::chd::Header& child, const quorel::chd::Header& candidate);

private:
	bool ParseTOC(u64* frames);

	std::unique_ptr<quorel::chd::File> m_chd;
	u64 m_file_size = 0;
	u32 m_hunk_size = 0;
};
