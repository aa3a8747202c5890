#include "HddCreate.h"

#include "common/Console.h"
#include "common/FileSystem.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
	constexpr u64 STEP_BYTES = 1024 * 1024;
	constexpr u64 BLOCK_BYTES = 4096;
	// Progress at most about ten times a second, and once after the last step.
	constexpr std::chrono::nanoseconds REPORT_INTERVAL{99'999'999};

	HddCreate::StepHook s_step_hook;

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

void HddCreate::Start()
{
	Init();
	WriteImage(filePath, neededSize);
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

void HddCreate::WriteImage(const std::string& path, u64 size)
{
	const auto fail = [this]() {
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
	struct stat own{};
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
	const auto discard = [&]() {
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
	if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || FileSystem::FSeek64(fp.get(), 0, SEEK_SET) != 0)
	{
		Console.Error("DEV9: HddCreate: Failed to set size");
		discard();
		return;
	}

	const std::vector<u8> zeros(BLOCK_BYTES, 0);
	lastUpdate = std::chrono::steady_clock::now();
	u64 position = 0;
	while (position < size)
	{
		const u64 step = std::min(STEP_BYTES, size - position);
		for (u64 done = 0; done < step;)
		{
			const size_t piece = static_cast<size_t>(std::min(BLOCK_BYTES, step - done));
			if (std::fwrite(zeros.data(), 1, piece, fp.get()) != piece)
			{
				discard();
				return;
			}
			done += piece;
		}
		position += step;

		const auto now = std::chrono::steady_clock::now();
		if (now - lastUpdate > REPORT_INTERVAL || position == size)
		{
			lastUpdate = now;
			SetFileProgress(static_cast<u64>(FileSystem::FTell64(fp.get())));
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
