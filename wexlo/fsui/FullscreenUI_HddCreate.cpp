#include "FullscreenUI_HddCreate.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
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

	// The files this process's jobs write now, under s_threads_mutex: a leftover that carries this
	// process's number (a number used again after a restart) is known by not being one of them.
	std::set<std::string> s_files_in_flight;

	// Whether `name` is "<image>.<pid>-<id>.part" for the image named `image`; its pid then.
	bool ParsePartName(std::string_view name, std::string_view image, long* pid)
	{
		constexpr std::string_view suffix = ".part";
		if (name.size() <= image.size() + 1 + suffix.size() || !name.starts_with(image) || name[image.size()] != '.' ||
			!name.ends_with(suffix))
			return false;
		const std::string_view middle = name.substr(image.size() + 1, name.size() - image.size() - 1 - suffix.size());
		const size_t dash = middle.find('-');
		if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size())
			return false;
		const auto digits = [](std::string_view text)
		{ return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }); };
		if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1)))
			return false;
		const auto [end, ec] = std::from_chars(middle.data(), middle.data() + dash, *pid);
		return ec == std::errc() && end == middle.data() + dash && *pid > 0;
	}

	// Removes the partial images of the image at `path` that a job of a process that has gone (killed
	// while it wrote, so it could not remove them) left beside it. Those of a running process stay, as
	// do those of this process's running jobs.
	void RemoveLeftoverParts(const std::string& path)
	{
		namespace fs = std::filesystem;
		const fs::path image(path);
		const std::string image_name = image.filename().string();
		const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");
		std::error_code ec;
		fs::directory_iterator it(folder, ec);
		if (ec)
			return;
		const long self = static_cast<long>(::getpid());
		for (; it != fs::directory_iterator(); it.increment(ec))
		{
			if (ec)
				return;
			const std::string name = it->path().filename().string();
			long pid = 0;
			if (!ParsePartName(name, image_name, &pid))
				continue;
			struct stat st;
			if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
				continue;
			bool gone;
			if (pid == self)
			{
				std::lock_guard lock(s_threads_mutex);
				gone = !s_files_in_flight.contains(it->path().string());
			}
			else
			{
				gone = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
			}
			if (gone && FileSystem::DeleteFilePath(it->path().c_str()))
				Console.WriteLn("HDD image creation: removed the partial image '%s' a stopped job left.", name.c_str());
		}
	}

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
		ImGuiFullscreen::UpdateProgressDialog(
			m_dialogId.c_str(), ProgressMessage(written, m_requiredMiB), 0, m_requiredMiB, written);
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
	RemoveLeftoverParts(path);

	{
		std::lock_guard lock(s_operationsMutex);
		s_activeOperations.push_back(job);
	}
	{
		static const bool s_exit_hook_registered = (std::atexit(&CancelJobsAtExit), true);
		(void)s_exit_hook_registered;
		std::lock_guard lock(s_threads_mutex);
		s_running_threads++;
		s_files_in_flight.insert(job->filePath);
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
			s_files_in_flight.erase(job->filePath);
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
		ZADA::RunOnGSThread([size_gb]()
			{ ImGuiFullscreen::ShowToast(ICON_SUCCESS, fmt::format("HDD image ({} GB) created successfully.", size_gb), 3.0f); });
	}

	{
		std::lock_guard lock(s_operationsMutex);
		const auto it = std::find(s_activeOperations.begin(), s_activeOperations.end(), job);
		if (it != s_activeOperations.end())
			s_activeOperations.erase(it);
	}
	{
		std::lock_guard lock(s_threads_mutex);
		s_files_in_flight.erase(job->filePath);
	}
	// A job of another process for this image may have been killed while this one ran.
	if (!s_exiting.load(std::memory_order_acquire))
		RemoveLeftoverParts(job->m_imagePath);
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
		ImGuiFullscreen::ShowToast(
			ICON_WARNING, fmt::format("Invalid HDD size. Size must be between {} and {} GB.", min_gb, max_gb), 10.0f);
		return false;
	}
	return HddCreateInProgress::StartCreation(path, size_gb, lba48);
}

void FullscreenUI::CancelAllHddOperations()
{
	HddCreateInProgress::CancelAll();
}
