// The base of every disc-image reader: a subclass describes its image as a sequence of chunks and reads
// one on request; this turns block requests into byte ranges, serves them from two chunk buffers, and
// reads on a worker thread ("ISO Decompress") with read-ahead after every request.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class Error;
class ProgressCallback;

class ThreadedFileReader
{
public:
	// The least capacity of each of the two chunk buffers. Read-ahead appends chunks to a buffer while
	// they fit, so a buffer of many flat chunks (or CSO frames, CHD hunks) lets the worker run that far
	// ahead of a sequential reader and hand over once per buffer rather than once per chunk.
	static constexpr u32 MIN_BUFFER_SIZE = 1048576;

	struct Chunk
	{
		// The subclass's number of the chunk that holds the offset; -1 beyond the image.
		s64 chunkID;
		// Where that chunk begins in the image stream.
		u64 offset;
		u32 length;
	};

	virtual ~ThreadedFileReader();

	ThreadedFileReader(const ThreadedFileReader&) = delete;
	ThreadedFileReader& operator=(const ThreadedFileReader&) = delete;

	virtual Chunk ChunkForOffset(u64 offset) = 0;
	// Reads the whole chunk into dst (room for its length); the bytes read, or 0 or less on failure.
	virtual int ReadChunk(void* dst, s64 chunkID) = 0;
	// For images whose stream is stored as it is: reads [offset, offset + size) straight into dst and
	// returns the bytes read (fewer past the end of the image, less than 0 on failure). The base answers
	// kNoDirectRead, and every range then goes through the chunks.
	static constexpr s64 kNoDirectRead = -2;
	virtual s64 ReadDirect(void* dst, u64 offset, u32 size);
	virtual bool Open2(std::string filename, Error* error) = 0;
	virtual bool Precache2(ProgressCallback* progress, Error* error);
	virtual void Close2() = 0;
	// Blocks in the image at the current block size.
	virtual u32 GetBlockCount() const = 0;

	bool Open(std::string filename, Error* error);
	void Close();
	bool Precache(ProgressCallback* progress, Error* error);

	// Both return the bytes delivered to dst.
	int ReadSync(void* dst, u32 lsn, u32 count);
	void BeginRead(void* dst, u32 lsn, u32 count);
	int FinishRead();

	const std::string& GetFilename() const { return m_filename; }
	u32 GetBlockSize() const { return m_blocksize; }
	void SetBlockSize(u32 bytes) { m_blocksize = bytes; }
	void SetDataOffset(u32 bytes) { m_dataoffset = bytes; }

protected:
	ThreadedFileReader();

	// Leaves room for the host: the memory available less 2 GiB must cover `required`.
	bool CheckAvailableMemoryForPrecaching(u64 required, Error* error);

	std::string m_filename;
	// Bytes in front of block 0 in the stream.
	u32 m_dataoffset = 0;
	// Bytes delivered to the caller per block.
	u32 m_blocksize = 2048;
	// When not 0, the stride of one block in the stream, of which only the first block-size bytes are
	// delivered.
	u32 m_internalBlockSize = 0;

private:
	struct Buffer
	{
		u8* ptr = nullptr;
		u64 offset = 0;
		// Published with a sequentially consistent store after the data; loaded with acquire.
		std::atomic<u32> size{0};
		u32 cap = 0;
	};

	// Copies `size` stream bytes from src to dst under the stride rule; returns the destination bytes.
	u32 CopyBlocks(void* dst, const void* src, u32 size, u64 offset) const;
	// The caller holds the mutex. True when the request was served completely from the buffers and
	// the data that follows it is already cached.
	bool TryCachedRead(void*& buffer, u64& offset, u32& size, const std::unique_lock<std::mutex>& lock);
	// Gets the chunk into one of the buffers; null when it cannot be read. On the consumer's thread the
	// caller holds the mutex; on the worker it is taken here for the resize only.
	Buffer* GetBlockPtr(const Chunk& block, bool on_worker);
	// Serves [offset, offset + size) into dst on the consumer's thread, which holds the mutex.
	bool Decompress(void* dst, u64 offset, u32 size);
	// Serves the range chunk by chunk; the destination bytes written, or -1 on failure or cancellation.
	s64 ServeRange(u8* dst, u64 offset, u32 size, bool on_worker);
	// Reads ahead from the chunk holding `start`: up to two buffers.
	void ReadAhead(u64 start);
	void Loop();
	void Quiesce();
	void PostRequest(void* dst, u64 offset, u32 size);
	void WaitForPendingRequest(std::unique_lock<std::mutex>& lock);

	// Destination bytes produced for the current request.
	u32 m_amtRead = 0;
	// Where the worker must write the current request; null when it owes nobody data. The hand-over:
	// posted under the mutex, cleared by the worker with a compare-and-swap.
	std::atomic<void*> m_requestPtr{nullptr};
	u64 m_requestOffset = 0;
	// 0 means no request.
	u32 m_requestSize = 0;
	// Counts posted requests, so that the worker knows whether the one it served is still current.
	u64 m_requestId = 0;
	std::atomic<bool> m_requestCancelled{false};
	Buffer m_buffer[2];
	u32 m_nextBuffer = 0;
	std::thread m_readThread;
	std::mutex m_mtx;
	std::condition_variable m_condition;
	bool m_quit = false;
	bool m_busy = false;
};
