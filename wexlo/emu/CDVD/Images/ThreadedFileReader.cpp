#include "wexlo/emu/CDVD/Images/ThreadedFileReader.h"

#include "common/Error.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/Threading.h"
#include "wexlo/config/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
	// Left to the host when an image is loaded into memory.
	constexpr u64 kPrecacheReserve = 2147483648ull;
} // namespace

ThreadedFileReader::ThreadedFileReader()
{
	m_readThread = std::thread([this] { Loop(); });
}

ThreadedFileReader::~ThreadedFileReader()
{
	{
		// Set under the mutex, so that a worker between its check and its wait cannot miss it.
		std::lock_guard lock(m_mtx);
		m_quit = true;
	}
	m_condition.notify_all();
	m_readThread.join();
	for (Buffer& buffer : m_buffer)
		std::free(buffer.ptr);
}

bool ThreadedFileReader::Precache2(ProgressCallback*, Error* error)
{
	Error::SetStringView(error, Host::TranslateToStringView("CDVD", "Precaching is not supported for this file format."));
	return false;
}

s64 ThreadedFileReader::ReadDirect(void*, u64, u32)
{
	return kNoDirectRead;
}

bool ThreadedFileReader::CheckAvailableMemoryForPrecaching(u64 required, Error* error)
{
	const u64 available = GetAvailablePhysicalMemory();
	const u64 usable = available > kPrecacheReserve ? available - kPrecacheReserve : 0;
	if (usable >= required)
		return true;

	Error::SetString(error,
		fmt::format(
			fmt::runtime(Host::TranslateToStringView("CDVD", "Not enough memory available for precaching ({:.2f} GB required).")),
			static_cast<double>(required + kPrecacheReserve) / static_cast<double>(1ull << 30)));
	return false;
}

u32 ThreadedFileReader::CopyBlocks(void* dst, const void* src, u32 size, u64 offset) const
{
	if (m_internalBlockSize == 0)
	{
		std::memcpy(dst, src, size);
		return size;
	}

	// Only the first block-size bytes of every stride-sized unit are delivered. A range may begin inside
	// a unit (when it continues from another buffer), so the position in the unit comes from the stream
	// offset.
	const u32 stride = m_internalBlockSize;
	const u32 keep = std::min(m_blocksize, stride);
	u8* out = static_cast<u8*>(dst);
	const u8* in = static_cast<const u8*>(src);
	u32 pos = static_cast<u32>((offset - m_dataoffset) % stride);
	u32 copied = 0;
	while (size > 0)
	{
		const u32 in_unit = std::min(size, stride - pos);
		if (pos < keep)
		{
			const u32 n = std::min(in_unit, keep - pos);
			std::memcpy(out + copied, in, n);
			copied += n;
		}
		in += in_unit;
		size -= in_unit;
		pos = 0;
	}
	return copied;
}

bool ThreadedFileReader::TryCachedRead(void*& buffer, u64& offset, u32& size, const std::unique_lock<std::mutex>&)
{
	m_amtRead = 0;
	u64 end = 0;
	bool all_done = false;
	for (int pass = 0; pass < 4; pass++)
	{
		Buffer& buf = m_buffer[pass & 1];
		const u32 bufsize = buf.size.load(std::memory_order_acquire);
		if (bufsize != 0 && buf.offset <= offset && offset < buf.offset + bufsize)
		{
			const u32 off = static_cast<u32>(offset - buf.offset);
			const u32 cpysize = std::min(size, bufsize - off);
			const u32 copied = CopyBlocks(buffer, buf.ptr + off, cpysize, offset);
			m_amtRead += copied;
			buffer = static_cast<u8*>(buffer) + copied;
			offset += cpysize;
			size -= cpysize;
			if (size == 0)
				end = buf.offset + bufsize;
		}
		// Served, and the data that follows is already in the other buffer: nothing to read ahead.
		if (pass > 0 && end != 0 && bufsize != 0 && end == buf.offset)
			all_done = true;
	}
	return all_done;
}

ThreadedFileReader::Buffer* ThreadedFileReader::GetBlockPtr(const Chunk& block, bool on_worker)
{
	for (u32 i = 0; i < 2; i++)
	{
		Buffer& buf = m_buffer[i];
		const u32 size = buf.size.load(std::memory_order_acquire);
		if (size != 0 && buf.offset <= block.offset && block.offset + block.length <= buf.offset + size)
		{
			m_nextBuffer = i ^ 1;
			return &buf;
		}
	}

	Buffer& buf = m_buffer[m_nextBuffer];
	{
		// The consumer's thread already holds the mutex; the worker takes it for the resize only.
		std::unique_lock lock(m_mtx, std::defer_lock);
		if (on_worker)
			lock.lock();
		const u32 need = std::max(block.length, MIN_BUFFER_SIZE);
		if (buf.cap < need)
		{
			void* grown = std::realloc(buf.ptr, need);
			if (!grown)
				return nullptr;
			buf.ptr = static_cast<u8*>(grown);
			buf.cap = need;
		}
		buf.size.store(0, std::memory_order_seq_cst);
	}

	const int amt = ReadChunk(buf.ptr, block.chunkID);
	if (amt <= 0)
		return nullptr;
	buf.offset = block.offset;
	buf.size.store(static_cast<u32>(std::min<u32>(static_cast<u32>(amt), buf.cap)), std::memory_order_seq_cst);
	m_nextBuffer ^= 1;
	return &buf;
}

s64 ThreadedFileReader::ServeRange(u8* dst, u64 offset, u32 size, bool on_worker)
{
	s64 written = 0;
	if (m_internalBlockSize == 0 && size > 0)
	{
		// The range is read once, into the destination; the chunk buffers are left to the read-ahead.
		const s64 got = ReadDirect(dst, offset, size);
		if (got != kNoDirectRead)
			return got == static_cast<s64>(size) ? got : -1;
	}
	while (size > 0)
	{
		if (m_requestCancelled.load(std::memory_order_relaxed))
			return -1;
		const Chunk chunk = ChunkForOffset(offset);
		if (chunk.chunkID < 0 || chunk.length == 0)
			return -1;

		if (m_internalBlockSize == 0 && chunk.offset == offset && size >= chunk.length)
		{
			// Whole chunks go straight into the destination.
			if (ReadChunk(dst, chunk.chunkID) < static_cast<int>(chunk.length))
				return -1;
			dst += chunk.length;
			written += chunk.length;
			offset += chunk.length;
			size -= chunk.length;
			continue;
		}

		Buffer* buf = GetBlockPtr(chunk, on_worker);
		if (!buf)
			return -1;
		const u32 bufsize = buf->size.load(std::memory_order_acquire);
		if (offset < buf->offset || offset >= buf->offset + bufsize)
			return -1;
		const u32 off = static_cast<u32>(offset - buf->offset);
		const u32 cpysize = std::min(size, bufsize - off);
		const u32 copied = CopyBlocks(dst, buf->ptr + off, cpysize, offset);
		dst += copied;
		written += copied;
		offset += cpysize;
		size -= cpysize;
	}
	return written;
}

bool ThreadedFileReader::Decompress(void* dst, u64 offset, u32 size)
{
	const s64 written = ServeRange(static_cast<u8*>(dst), offset, size, false);
	if (written < 0)
		return false;
	m_amtRead += static_cast<u32>(written);
	return true;
}

void ThreadedFileReader::PostRequest(void* dst, u64 offset, u32 size)
{
	m_requestOffset = offset;
	m_requestSize = size;
	m_requestCancelled.store(false, std::memory_order_relaxed);
	m_requestId++;
	m_requestPtr.store(dst, std::memory_order_seq_cst);
}

void ThreadedFileReader::ReadAhead(u64 start)
{
	const Chunk first = ChunkForOffset(start);
	if (first.chunkID < 0)
		return;
	Buffer* buf = GetBlockPtr(first, true);
	bool switched = false;
	while (buf)
	{
		// A reader is waiting for new data: serve it first.
		if (m_requestPtr.load(std::memory_order_acquire))
			return;
		const u32 bufsize = buf->size.load(std::memory_order_acquire);
		const u64 bufend = buf->offset + bufsize;
		const Chunk next = ChunkForOffset(bufend);
		if (next.chunkID < 0 || next.length == 0)
			return;
		if (next.offset == bufend && static_cast<u64>(bufsize) + next.length <= buf->cap)
		{
			const int amt = ReadChunk(buf->ptr + bufsize, next.chunkID);
			if (amt <= 0)
				return;
			buf->size.store(bufsize + std::min<u32>(static_cast<u32>(amt), next.length), std::memory_order_seq_cst);
		}
		else
		{
			if (switched)
				return;
			switched = true;
			buf = GetBlockPtr(next, true);
		}
	}
}

void ThreadedFileReader::Loop()
{
	Threading::SetNameOfCurrentThread("ISO Decompress");
	std::unique_lock lock(m_mtx);
	for (;;)
	{
		m_condition.wait(lock, [this] { return m_quit || m_requestSize != 0; });
		if (m_quit)
			return;

		m_busy = true;
		void* ptr = m_requestPtr.load(std::memory_order_acquire);
		u64 request_offset;
		u32 request_size;
		bool read_ahead;
		for (;;)
		{
			const u64 id = m_requestId;
			request_offset = m_requestOffset;
			request_size = m_requestSize;
			lock.unlock();
			const s64 written = ptr ? ServeRange(static_cast<u8*>(ptr), request_offset, request_size, true) : 0;
			lock.lock();

			// The hand-over happens under the mutex: the bytes are added to the request they were
			// written for, never to one the consumer posted meanwhile (with the same destination or
			// another), which is served next instead. They are added before the destination is
			// cleared, since a FinishRead that sees it cleared returns the count without the mutex.
			// Every change of the destination is made under the mutex, so the swap cannot fail here.
			if (m_requestId == id && m_requestPtr.load(std::memory_order_relaxed) == ptr)
			{
				if (written > 0)
					m_amtRead += static_cast<u32>(written);
				void* expected = ptr;
				m_requestPtr.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
				read_ahead = written >= 0;
				break;
			}
			ptr = m_requestPtr.load(std::memory_order_acquire);
		}
		const u64 served_id = m_requestId;
		m_condition.notify_all();

		if (read_ahead)
		{
			lock.unlock();
			ReadAhead(request_offset + request_size);
			lock.lock();
		}

		if (m_requestId == served_id && !m_requestPtr.load(std::memory_order_acquire))
			m_requestSize = 0;
		m_busy = false;
		m_condition.notify_all();
	}
}

void ThreadedFileReader::Quiesce()
{
	m_requestCancelled.store(true, std::memory_order_relaxed);
	std::unique_lock lock(m_mtx);
	m_requestSize = 0;
	m_condition.wait(lock, [this] { return !m_busy; });
	// A request the worker had not taken up is dropped, so that nobody waits for it; the cancellation
	// has done its work once the worker is idle.
	m_requestPtr.store(nullptr, std::memory_order_seq_cst);
	m_requestCancelled.store(false, std::memory_order_relaxed);
	lock.unlock();
	m_condition.notify_all();
}

void ThreadedFileReader::WaitForPendingRequest(std::unique_lock<std::mutex>& lock)
{
	// A request whose FinishRead never came may still be written by the worker, into a destination the
	// new request may share: it completes first, so that the cache cannot serve the new request while
	// the worker still writes the old one, nor its bytes count towards the new one.
	m_condition.wait(lock, [this] { return !m_requestPtr.load(std::memory_order_acquire); });
}

bool ThreadedFileReader::Open(std::string filename, Error* error)
{
	Quiesce();
	return Open2(std::move(filename), error);
}

void ThreadedFileReader::Close()
{
	Quiesce();
	for (Buffer& buffer : m_buffer)
		buffer.size.store(0, std::memory_order_seq_cst);
	Close2();
}

bool ThreadedFileReader::Precache(ProgressCallback* progress, Error* error)
{
	Quiesce();
	if (progress)
	{
		const std::string status =
			fmt::format(fmt::runtime(Host::TranslateToStringView("CDVD", "Precaching {}...")), Path::GetFileName(m_filename));
		progress->SetStatusText(status.c_str());
	}
	return Precache2(progress, error);
}

int ThreadedFileReader::ReadSync(void* dst, u32 lsn, u32 count)
{
	const u32 stride = m_internalBlockSize ? m_internalBlockSize : m_blocksize;
	const u64 request_size = static_cast<u64>(count) * stride;
	if (request_size > std::numeric_limits<u32>::max())
		return 0;
	u64 offset = static_cast<u64>(lsn) * stride + m_dataoffset;
	u32 size = static_cast<u32>(request_size);
	const u64 end = offset + size;

	std::unique_lock lock(m_mtx);
	WaitForPendingRequest(lock);
	if (TryCachedRead(dst, offset, size, lock))
		return static_cast<int>(m_amtRead);

	if (size > 0 && (m_busy || !Decompress(dst, offset, size)))
	{
		// The worker serves what remains as a whole; whatever the synchronous attempt wrote is
		// written again.
		PostRequest(dst, offset, size);
		lock.unlock();
		m_condition.notify_all();
		lock.lock();
		m_condition.wait(lock, [this] { return !m_requestPtr.load(std::memory_order_acquire); });
		return static_cast<int>(m_amtRead);
	}

	PostRequest(nullptr, end - 1, 1);
	const u32 delivered = m_amtRead;
	lock.unlock();
	m_condition.notify_all();
	return static_cast<int>(delivered);
}

void ThreadedFileReader::BeginRead(void* dst, u32 lsn, u32 count)
{
	const u32 stride = m_internalBlockSize ? m_internalBlockSize : m_blocksize;
	const u64 request_size = static_cast<u64>(count) * stride;
	u64 offset = static_cast<u64>(lsn) * stride + m_dataoffset;
	u32 size = static_cast<u32>(request_size);
	const u64 end = offset + size;

	std::unique_lock lock(m_mtx);
	WaitForPendingRequest(lock);
	if (request_size > std::numeric_limits<u32>::max())
	{
		// More than one request can describe: nothing is delivered.
		m_amtRead = 0;
		return;
	}
	if (TryCachedRead(dst, offset, size, lock))
		return;
	// A miss is served here while the worker is idle, as ReadSync does: waking the worker and waiting
	// for its hand-over would cost more than the read.
	if (size > 0 && !m_busy && Decompress(dst, offset, size))
		size = 0;
	if (size > 0)
		PostRequest(dst, offset, size);
	else
		PostRequest(nullptr, end - 1, 1);
	lock.unlock();
	m_condition.notify_all();
}

int ThreadedFileReader::FinishRead()
{
	if (!m_requestPtr.load(std::memory_order_acquire))
		return static_cast<int>(m_amtRead);
	std::unique_lock lock(m_mtx);
	m_condition.wait(lock, [this] { return !m_requestPtr.load(std::memory_order_acquire); });
	return static_cast<int>(m_amtRead);
}
