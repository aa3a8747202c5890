// The settings screens' hard-disk image jobs: each writes one image on a detached thread of its own,
// shows its progress in a progress dialog of the kit and ends in a toast on the GS thread; the
// interface's shutdown cancels every job still listed.
#pragma once

#include "common/Types.h"
#include "wexlo/DEV9/HddCreate.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FullscreenUI
{
	class HddCreateInProgress final : public HddCreate
	{
	public:
		explicit HddCreateInProgress(std::string dialog_id);
		~HddCreateInProgress() override;

		// Starts a job writing `size_gb` gigabytes to `path`, replacing a file there once the new image
		// is complete (it is written beside it first); true when its thread runs. The addressing mode
		// only decides the limits of the caller.
		static bool StartCreation(const std::string& path, int size_gb, bool lba48);
		// Cancels every listed job and empties the list; their threads end on their own.
		static void CancelAll();

		// For tests: the bytes of one gigabyte (2^30; a test makes it a MiB so that a "40 GB" image
		// is 40 MiB), the id the next job takes, and a wait (bounded) until every job thread has ended.
		static void SetGigabyteForTest(u64 bytes);
		static s32 GetNextOperationIdForTest();
		static bool WaitForJobsForTest(std::chrono::milliseconds timeout);

	protected:
		void Init() override;
		void Cleanup() override;
		void SetFileProgress(u64 bytes) override;

	private:
		static void RunJob(std::shared_ptr<HddCreateInProgress> job);
		// The caller holds s_operationsMutex.
		bool IsListed() const;

		std::string m_dialogId;
		// Where the image goes once it is whole; `filePath` names the file it is written to beside it.
		std::string m_imagePath;
		s32 m_requiredMiB = 0;
		u64 m_gigabyte = u64(1) << 30;

		static std::vector<std::shared_ptr<HddCreateInProgress>> s_activeOperations;
		static std::mutex s_operationsMutex;
		static std::atomic<s32> s_nextOperationId;
	};
} // namespace FullscreenUI
