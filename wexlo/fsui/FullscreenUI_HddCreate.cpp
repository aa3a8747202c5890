#include "FullscreenUI_HddCreate.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace
{
	constexpr const char* ICON_HDD = "\uF0A0";
	constexpr const char* ICON_WARNING = "\uF071";
	constexpr const char* ICON_SUCCESS = "\uF058";

	constexpr int LBA28_MIN_GB = 40;
	constexpr int LBA28_MAX_GB = 120;
	constexpr int LBA48_MIN_GB = 100;
	constexpr int LBA48_MAX_GB = 2000;

	u64 s_gigabyte = u64(1) << 30;

	// Threads of jobs that have not ended yet, for the tests' wait.
	std::mutex s_threads_mutex;
	std::condition_variable s_threads_done;
	u32 s_running_threads = 0;
	// Set when the process exits: jobs still running are cancelled and post no toast.
	std::atomic<bool> s_exiting{false};
	// The longest the exit waits for a cancelled job, which stops after its current 1 MiB step.
	constexpr auto EXIT_JOB_TIMEOUT = std::chrono::seconds(10);

	s32 MiBRoundedUp(u64 bytes)
	{
		return static_cast<s32>((bytes + 0xFFFFF) >> 20);
	}

	std::string ProgressMessage(s32 written, s32 total)
	{
		return fmt::format("{} Creating HDD Image\n{} / {} MiB", ICON_HDD, written, total);
	}

	// Registered when the first job starts, so it runs before any static object of the process is
	// destroyed: a detached job still writing would otherwise go on using the lists, mutexes and the
	// GS queue after their destruction, and leave its image half written.
	void CancelJobsAtExit()
	{
		s_exiting.store(true, std::memory_order_release);
		FullscreenUI::HddCreateInProgress::CancelAll();
		std::unique_lock lock(s_threads_mutex);
		if (!s_threads_done.wait_for(lock, EXIT_JOB_TIMEOUT, []() { return s_running_threads == 0; }))
			Console.Error("HDD image creation did not stop before the exit.");
	}
} // namespace

std::vector<std::shared_ptr<FullscreenUI::HddCreateInProgress>> FullscreenUI::HddCreateInProgress::s_activeOperations;
std::mutex FullscreenUI::HddCreateInProgress::s_operationsMutex;
std::atomic<s32> FullscreenUI::HddCreateInProgress::s_nextOperationId{0};

FullscreenUI::HddCreateInProgress::HddCreateInProgress(std::string dialog_id)
	: m_dialogId(std::move(dialog_id))
	, m_gigabyte(s_gigabyte)
{
}

FullscreenUI::HddCreateInProgress::~HddCreateInProgress() = default;

bool FullscreenUI::HddCreateInProgress::IsListed() const
{
	return std::any_of(s_activeOperations.begin(), s_activeOperations.end(),
		[this](const std::shared_ptr<HddCreateInProgress>& op) { return op.get() == this; });
}

// The interface's shutdown unlists the jobs before the kit drops every progress dialog, so a job
// touches its dialog only while it is still listed, deciding that under the list's mutex.
void FullscreenUI::HddCreateInProgress::Init()
{
	m_requiredMiB = MiBRoundedUp(neededSize);
	std::lock_guard lock(s_operationsMutex);
	if (IsListed())
		ImGuiFullscreen::OpenProgressDialog(m_dialogId.c_str(), ProgressMessage(0, m_requiredMiB), 0, m_requiredMiB, 0);
}

void FullscreenUI::HddCreateInProgress::SetFileProgress(u64 bytes)
{
	const s32 written = MiBRoundedUp(bytes);
	std::lock_guard lock(s_operationsMutex);
	if (IsListed())
		ImGuiFullscreen::UpdateProgressDialog(m_dialogId.c_str(), ProgressMessage(written, m_requiredMiB), 0, m_requiredMiB, written);
}

void FullscreenUI::HddCreateInProgress::Cleanup()
{
	std::lock_guard lock(s_operationsMutex);
	if (IsListed())
		ImGuiFullscreen::CloseProgressDialog(m_dialogId.c_str());
}

bool FullscreenUI::HddCreateInProgress::StartCreation(const std::string& path, int size_gb, bool)
{
	if (size_gb <= 0 || path.empty())
		return false;

	const s32 id = s_nextOperationId.fetch_add(1, std::memory_order_relaxed);
	auto job = std::make_shared<HddCreateInProgress>(fmt::format("hdd_create_{}", id));

	// The old image stays until the new one is complete: a failed or cancelled write leaves it as it
	// was. A folder that will not take the new file cannot have its image replaced.
	const std::string folder(Path::GetDirectory(path));
	if (FileSystem::FileExists(path.c_str()) && ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
	{
		ImGuiFullscreen::ShowToast(fmt::format("{} HDD Creation Failed", ICON_WARNING),
			fmt::format("Failed to delete existing HDD image file '{}'. Please check file permissions and try again.",
				Path::GetFileName(path)),
			5.0f);
		return false;
	}

	job->m_imagePath = path;
	job->filePath = fmt::format("{}.{}-{}.part", path, static_cast<long>(::getpid()), id);
	job->neededSize = static_cast<u64>(size_gb) * job->m_gigabyte;

	{
		std::lock_guard lock(s_operationsMutex);
		s_activeOperations.push_back(job);
	}
	{
		static const bool s_exit_hook_registered = (std::atexit(&CancelJobsAtExit), true);
		(void)s_exit_hook_registered;
		std::lock_guard lock(s_threads_mutex);
		s_running_threads++;
	}
	try
	{
		std::thread(&HddCreateInProgress::RunJob, job).detach();
	}
	catch (const std::system_error&)
	{
		{
			std::lock_guard lock(s_threads_mutex);
			s_running_threads--;
		}
		std::lock_guard lock(s_operationsMutex);
		std::erase(s_activeOperations, job);
		return false;
	}
	return true;
}

void FullscreenUI::HddCreateInProgress::RunJob(std::shared_ptr<HddCreateInProgress> job)
{
	job->Start();
	if (!job->errored.load(std::memory_order_acquire) && !FileSystem::RenamePath(job->filePath.c_str(), job->m_imagePath.c_str()))
	{
		FileSystem::DeleteFilePath(job->filePath.c_str());
		job->errored.store(true, std::memory_order_release);
	}

	if (s_exiting.load(std::memory_order_acquire))
	{
		// The process is ending: nobody will see a toast.
	}
	else if (job->errored.load(std::memory_order_acquire))
	{
		ZADA::RunOnGSThread([]() { ImGuiFullscreen::ShowToast(ICON_WARNING, "Failed to create HDD image.", 3.0f); });
	}
	else
	{
		const u64 size_gb = job->neededSize / job->m_gigabyte;
		ZADA::RunOnGSThread([size_gb]() {
			ImGuiFullscreen::ShowToast(ICON_SUCCESS, fmt::format("HDD image ({} GB) created successfully.", size_gb), 3.0f);
		});
	}

	{
		std::lock_guard lock(s_operationsMutex);
		const auto it = std::find(s_activeOperations.begin(), s_activeOperations.end(), job);
		if (it != s_activeOperations.end())
			s_activeOperations.erase(it);
	}
	job.reset();

	std::lock_guard lock(s_threads_mutex);
	s_running_threads--;
	s_threads_done.notify_all();
}

void FullscreenUI::HddCreateInProgress::CancelAll()
{
	std::lock_guard lock(s_operationsMutex);
	for (const std::shared_ptr<HddCreateInProgress>& op : s_activeOperations)
		op->SetCanceled();
	s_activeOperations.clear();
}

void FullscreenUI::HddCreateInProgress::SetGigabyteForTest(u64 bytes)
{
	s_gigabyte = bytes;
}

s32 FullscreenUI::HddCreateInProgress::GetNextOperationIdForTest()
{
	return s_nextOperationId.load(std::memory_order_relaxed);
}

bool FullscreenUI::HddCreateInProgress::WaitForJobsForTest(std::chrono::milliseconds timeout)
{
	std::unique_lock lock(s_threads_mutex);
	return s_threads_done.wait_for(lock, timeout, []() { return s_running_threads == 0; });
}

bool FullscreenUI::CreateHardDriveWithProgress(const std::string& path, int size_gb, bool lba48)
{
	const int min_gb = lba48 ? LBA48_MIN_GB : LBA28_MIN_GB;
	const int max_gb = lba48 ? LBA48_MAX_GB : LBA28_MAX_GB;
	if (size_gb < min_gb || size_gb > max_gb)
	{
		ImGuiFullscreen::ShowToast(ICON_WARNING, fmt::format("Invalid HDD size. Size must be between {} and {} GB.", min_gb, max_gb), 10.0f);
		return false;
	}
	return HddCreateInProgress::StartCreation(path, size_gb, lba48);
}

void FullscreenUI::CancelAllHddOperations()
{
	HddCreateInProgress::CancelAll();
}
