// The hard disk's image writer: a single-producer single-consumer queue of DMA writes from the IOP
// thread to the IO thread, which writes them to the image and keeps it sparse, turning every file
// system block that becomes all zero into a hole.
#include "wexlo/emu/DEV9/ATA.h"

#include "common/Console.h"
#include "wexlo/Host.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	ATA::IoWriteHook s_ioWriteHook;

	bool AllZero(const u8* data, u64 length)
	{
		return std::all_of(data, data + length, [](u8 b) { return b == 0; });
	}

	bool PunchHole(int fd, u64 offset, u64 length)
	{
		return ::fallocate(
				   fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0;
	}

	bool WriteAll(int fd, const u8* data, u64 length, u64 offset)
	{
		u64 done = 0;
		while (done < length)
		{
			const ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
			if (n <= 0)
				return false;
			done += static_cast<u64>(n);
		}
		return true;
	}
} // namespace

void ATA::SetIoWriteHookForTest(IoWriteHook hook)
{
	s_ioWriteHook = std::move(hook);
}

bool ATA::QueueEmpty() const
{
	return writeQueuePending.load(std::memory_order_acquire) == 0;
}

// The producer fills the old tail and publishes it last, so the consumer never sees a node half made.
void ATA::EnqueueWrite(std::unique_ptr<u8[]> data, u32 length, s64 lba)
{
	WriteNode* const fresh = new WriteNode();
	WriteNode* const node = writeQueueTail.exchange(fresh, std::memory_order_acq_rel);
	node->data = std::move(data);
	node->length = length;
	node->lba = lba;
	node->next = fresh;
	writeQueuePending.fetch_add(1, std::memory_order_acq_rel);
	node->ready.store(true, std::memory_order_release);
}

void ATA::FreeQueue()
{
	while (writeQueueHead != writeQueueTail.load(std::memory_order_acquire))
	{
		WriteNode* const node = writeQueueHead;
		writeQueueHead = node->next;
		delete node;
		writeQueuePending.fetch_sub(1, std::memory_order_acq_rel);
	}
}

void ATA::IO_Thread()
{
	for (;;)
	{
		{
			std::unique_lock lock(ioMutex);
			ioThreadIdle = true;
			ioReadyCondition.notify_all();
			ioWakeCondition.wait(lock, [this] { return ioWrite; });
			ioThreadIdle = false;
		}
		if (!IO_Write() && ioClose.load(std::memory_order_acquire))
		{
			ioClose.store(false, std::memory_order_relaxed);
			std::lock_guard lock(ioMutex);
			ioThreadIdle = true;
			ioReadyCondition.notify_all();
			return;
		}
	}
}

bool ATA::IO_Write()
{
	WriteNode* const node = writeQueueHead;
	if (!node->ready.load(std::memory_order_acquire))
	{
		std::lock_guard lock(ioMutex);
		// Checked again under the lock: a write queued since then keeps the writer going, because
		// the IOP thread saw it working and did not wake it.
		if (!node->ready.load(std::memory_order_acquire))
		{
			ioWrite = false;
			return false;
		}
	}
	writeQueueHead = node->next;
	std::unique_ptr<u8[]> data = std::move(node->data);
	const u32 length = node->length;
	const s64 lba = node->lba;
	delete node;

	bool written = !s_ioWriteHook || s_ioWriteHook(lba, length);
	if (written)
		written = IO_WriteRange(static_cast<u64>(lba) * 512, data.get(), length);
	if (!written)
	{
		ioWriteFailed.store(true, std::memory_order_release);
		ReportIoFailure("DEV9: ATA: File write error");
	}
	writeQueuePending.fetch_sub(1, std::memory_order_acq_rel);
	return true;
}

bool ATA::IO_WriteRange(u64 offset, const u8* data, u64 length)
{
	if (!sparseEnabled)
		return WriteAll(hddImage, data, length, offset);

	// In pieces that end on the file system's block boundaries.
	u64 done = 0;
	while (done < length)
	{
		const u64 at = offset + done;
		const u64 block = at - at % sparseBlockSize;
		const u64 piece = std::min(length - done, block + sparseBlockSize - at);
		if (block != sparseCacheOffset)
		{
			sparseCacheLoaded = false;
			sparseCacheOffset = block;
		}
		const u8* const bytes = data + done;
		bool ok;
		if (AllZero(bytes, piece))
		{
			ok = IO_SparseZero(at, piece);
			if (!ok && sparseEnabled)
			{
				Console.Error("DEV9: ATA: File sparse write error");
				DisableSparse();
				ok = WriteAll(hddImage, bytes, piece, at);
			}
		}
		else
		{
			if (sparseCacheLoaded)
				std::memcpy(sparseCache.data() + (at - block), bytes, piece);
			ok = WriteAll(hddImage, bytes, piece, at);
		}
		if (!ok)
			return false;
		done += piece;
		if (!sparseEnabled)
			return WriteAll(hddImage, data + done, length - done, offset + done);
	}
	return true;
}

bool ATA::IO_SparseZero(u64 offset, u64 length)
{
	if (!sparseCacheLoaded && !IO_SparseCacheLoad())
		return false;
	std::memset(sparseCache.data() + (offset - sparseCacheOffset), 0, length);
	if (AllZero(sparseCache.data(), sparseBlockSize))
		return PunchHole(imageFd, sparseCacheOffset, sparseBlockSize);
	return WriteAll(hddImage, sparseCache.data() + (offset - sparseCacheOffset), length, offset);
}

// The block at sparseCacheOffset into the cache; a block inside a hole needs no read.
bool ATA::IO_SparseCacheLoad()
{
	const u64 block = sparseCacheOffset;
	std::fill(sparseCache.begin(), sparseCache.end(), u8{0});
	const u64 inImage = block < hddImageSize ? std::min(sparseBlockSize, hddImageSize - block) : 0;
	const off_t hole = ::lseek(imageFd, static_cast<off_t>(block), SEEK_HOLE);
	if (hole == static_cast<off_t>(block))
	{
		const off_t next = ::lseek(imageFd, static_cast<off_t>(block), SEEK_DATA);
		// No data after the block at all reads as ENXIO.
		if (next < 0 || static_cast<u64>(next) >= block + sparseBlockSize)
		{
			sparseCacheLoaded = true;
			return true;
		}
	}
	u64 done = 0;
	while (done < inImage)
	{
		const ssize_t n = ::pread(imageFd, sparseCache.data() + done, inImage - done, static_cast<off_t>(block + done));
		if (n <= 0)
		{
			ReportIoFailure("DEV9: ATA: File read error");
			return false;
		}
		done += static_cast<u64>(n);
	}
	sparseCacheLoaded = true;
	return true;
}

void ATA::InitSparseSupport()
{
	imageFd = hddImage;
	if (imageFd < 0)
	{
		Console.Error("DEV9: ATA: Failed to open file for sparse");
		sparseEnabled = false;
		return;
	}
	sparseEnabled = true;
	sparseBlockSize = 4096;
	struct stat st;
	if (::fstat(imageFd, &st) != 0)
		Console.Error("DEV9: ATA: Failed to get sparse block size (fstat returned != 0)");
	else if (st.st_blksize > 0)
		sparseBlockSize = static_cast<u64>(st.st_blksize);
	sparseCache.assign(sparseBlockSize, 0);
	sparseCacheLoaded = false;
	sparseCacheOffset = 0;
}

void ATA::DisableSparse()
{
	sparseEnabled = false;
	imageFd = -1;
	sparseCache.clear();
	sparseCache.shrink_to_fit();
	sparseCacheLoaded = false;
}

void ATA::ReportIoFailure(const char* message)
{
	Console.Error("%s", message);
	if (ioFailureReported.exchange(true, std::memory_order_acq_rel))
		return;
	Host::ReportErrorAsync("DEV9", "The hard disk image could not be read or written; the virtual machine stops.");
	Host::RequestVMShutdown(false, false, false);
}
