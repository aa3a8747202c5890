#include "HddCreate.h"

#include "common/Console.h"
#include "common/FileSystem.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
	constexpr u64 CHUNK_BYTES = 1024 * 1024;
	constexpr u64 BLOCK_BYTES = 4096;
	// Progress at most about ten times a second, and once after the last chunk.
	constexpr std::chrono::nanoseconds REPORT_INTERVAL{99'999'999};

	HddCreate::StepHook s_step_hook;
	HddCreate::Clock s_clock;

	std::chrono::steady_clock::time_point Now()
	{
		return s_clock ? s_clock() : std::chrono::steady_clock::now();
	}

	// Removes the file at the path only while it is still the one the writer made: another creation
	// of the same name may have replaced it meanwhile.
	void RemoveOwnFile(const std::string& path, const struct stat& own)
	{
		struct stat st;
		if (::lstat(path.c_str(), &st) == 0 && st.st_dev == own.st_dev && st.st_ino == own.st_ino)
			FileSystem::DeleteFilePath(path.c_str());
	}
} // namespace

void HddCreate::SetStepHookForTest(StepHook hook)
{
	s_step_hook = std::move(hook);
}

void HddCreate::SetClockForTest(Clock clock)
{
	s_clock = std::move(clock);
}

void HddCreate::Start()
{
	Init();
	WriteImage(filePath, neededSize, 1024);
	Cleanup();
}

void HddCreate::SetCanceled()
{
	canceled.store(true, std::memory_order_release);
}

void HddCreate::SetFileProgress(u64 currentSize)
{
	Console.WriteLn("DEV9: HddCreate: %" PRIu64 " / %" PRIu64 " Bytes", currentSize, neededSize);
}

void HddCreate::SetError()
{
	Console.Error("DEV9: HddCreate: Failed to create HDD file");
}

void HddCreate::WriteImage(const std::string& path, u64 imageBytes, u64 tailBytes)
{
	const auto fail = [this]()
	{
		errored.store(true, std::memory_order_release);
		SetError();
	};

	// An image is never written over a file: the owner removes it first when it means to replace it.
	if (FileSystem::FileExists(path.c_str()))
	{
		fail();
		return;
	}

	// Made exclusively: a file or a link that appeared at the name since is neither truncated nor
	// followed.
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "wbx");
	struct stat own
	{
	};
	if (!fp || ::fstat(::fileno(fp.get()), &own) != 0)
	{
		if (fp)
		{
			fp.reset();
			FileSystem::DeleteFilePath(path.c_str());
		}
		fail();
		return;
	}

	// Flushes, empties, closes and removes the partial image.
	const auto discard = [&]()
	{
		std::fflush(fp.get());
		if (::ftruncate(::fileno(fp.get()), 0) != 0)
			Console.Error("DEV9: HddCreate: Failed to truncate the partial image");
		fp.reset();
		RemoveOwnFile(path, own);
		fail();
	};

	const int fd = ::fileno(fp.get());
	if (fd < 0)
	{
		Console.Error("DEV9: HddCreate: failed to get handle");
		discard();
		return;
	}
	if (::ftruncate(fd, static_cast<off_t>(imageBytes)) != 0 || FileSystem::FSeek64(fp.get(), 0, SEEK_SET) != 0)
	{
		Console.Error("DEV9: HddCreate: Failed to set size");
		discard();
		return;
	}
	struct stat st;
	if (::fstat(fd, &st) != 0)
	{
		Console.Error("DEV9: HddCreate: Failed to check sparse");
		discard();
		return;
	}

	lastUpdate = Now();
	const u64 total = (imageBytes + CHUNK_BYTES - 1) / CHUNK_BYTES;
	// A file system that allocated every sector at once keeps no holes: all of it is written.
	const bool allocated = static_cast<u64>(st.st_blocks) >= imageBytes / 512;
	const u64 tailChunks = std::min(total, (tailBytes + CHUNK_BYTES - 1) / CHUNK_BYTES);
	const u64 first = (allocated || s_step_hook) ? 0 : total - tailChunks;

	// The chunks go one after another from the start of the file: on a sparse file the tail's zeros
	// land at its start, which changes nothing of an image that is zero throughout.
	const std::vector<u8> zeros(BLOCK_BYTES, 0);
	for (u64 i = first; i < total; i++)
	{
		const u64 kibLeft = imageBytes / 1024 - 1024 * i;
		const u64 kib = std::min<u64>(kibLeft, 1024);
		const u64 blocks = kibLeft >= 4 ? std::max<u64>(kib / 4, 1) : 0;
		bool ok = true;
		for (u64 b = 0; b < blocks && ok; b++)
			ok = std::fwrite(zeros.data(), 1, BLOCK_BYTES, fp.get()) == BLOCK_BYTES;
		if (ok && (kib / 4) * 4 != 1024)
		{
			const u64 piece = imageBytes - i * CHUNK_BYTES - BLOCK_BYTES * (kib / 4);
			if (piece > 0)
				ok = std::fwrite(zeros.data(), 1, static_cast<size_t>(piece), fp.get()) == piece;
		}
		if (!ok)
		{
			discard();
			return;
		}

		const u64 position = static_cast<u64>(FileSystem::FTell64(fp.get()));
		const auto now = Now();
		if (now - lastUpdate > REPORT_INTERVAL || i + 1 == total)
		{
			lastUpdate = now;
			SetFileProgress(position);
		}
		if (s_step_hook && !s_step_hook(position))
		{
			discard();
			return;
		}
		if (canceled.load(std::memory_order_acquire))
		{
			discard();
			return;
		}
	}

	// The last blocks reach the file only when it is closed: a failure there is a failed write.
	if (std::fflush(fp.get()) != 0)
	{
		discard();
		return;
	}
	if (std::fclose(fp.release()) != 0)
	{
		RemoveOwnFile(path, own);
		fail();
	}
}
