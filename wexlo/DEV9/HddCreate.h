// Writes a blank hard-disk image of a given size. The owner runs Start on a thread of its own and may
// cancel from another; a derived class reports progress and failure through the hooks, which the base
// only logs.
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
	// Takes effect after the step being written; from any thread.
	void SetCanceled();

	// Called after each 1 MiB step and its progress report with the bytes written so far; answering
	// false fails that step as a failed write would. For tests, which set it while no image is written.
	using StepHook = std::function<bool(u64 position)>;
	static void SetStepHookForTest(StepHook hook);

protected:
	virtual void Init() {}
	virtual void Cleanup() {}
	virtual void SetFileProgress(u64 currentSize);
	virtual void SetError();

private:
	void WriteImage(const std::string& path, u64 size);

	std::chrono::steady_clock::time_point lastUpdate{};
};
