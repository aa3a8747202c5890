// Writes a blank hard-disk image of a given size, sparse where the file system allows. The owner runs
// Start on a thread of its own and may cancel from another; a derived class reports progress and
// failure through the hooks, which the base only logs.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

class HddCreate
{
public:
	std::string filePath;
	u64 neededSize = 0;
	// Set (release) when the image was not made; nothing is left at the path then, unless a file
	// was there before.
	std::atomic_bool errored{false};
	std::atomic_bool canceled{false};

	HddCreate() = default;
	virtual ~HddCreate() = default;
	HddCreate(const HddCreate&) = delete;
	HddCreate& operator=(const HddCreate&) = delete;

	// Init, the image, Cleanup: on the caller's thread from start to end.
	void Start();
	// Takes effect after the chunk being written; from any thread.
	void SetCanceled();

	// The image of `imageBytes` in 1 MiB chunks of zeros; on a file system that made the file
	// sparse only the last chunks covering `tailBytes` are written.
	void WriteImage(const std::string& path, u64 imageBytes, u64 tailBytes);

	// Called after each chunk and its progress report with the file's position; answering false
	// fails that chunk as a failed write would. While one is installed every chunk of the image is
	// written, as on a file system without sparse files, so that a test sees each of them. For tests,
	// which set it while no image is written.
	using StepHook = std::function<bool(u64 position)>;
	static void SetStepHookForTest(StepHook hook);
	// The clock the progress reports are paced by; an empty one restores the steady clock.
	using Clock = std::function<std::chrono::steady_clock::time_point()>;
	static void SetClockForTest(Clock clock);

protected:
	virtual void Init() {}
	virtual void Cleanup() {}
	virtual void SetFileProgress(u64 currentSize);
	virtual void SetError();

private:
	std::chrono::steady_clock::time_point lastUpdate{};
};
