// Save states by slot and by path: naming the files, loading, and saving with the archive written on
// a background thread so that the machine resumes at once. Saves to one file are written in the
// order they were made, each through the archive's partial file, so that the newest state wins and
// the slot (or its backup) always holds a whole archive; the threads are joined, never left to run
// past the library.
#include "wexlo/VMManager.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Timer.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/SaveState.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/gamelist/GameList.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace
{
	constexpr const char* kIconFloppy = "\xef\x83\x87";     // U+F0C7
	constexpr const char* kIconFolderOpen = "\xef\x81\xbc"; // U+F07C

	std::string Translate(const char* text)
	{
		return Host::TranslateToString("VMManager", text);
	}

	using ErrorCallback = std::function<void(const std::string&)>;

	// A compression thread and whether it has finished its work (it is then joined without waiting).
	struct SaveStateThread
	{
		std::thread thread;
		std::shared_ptr<std::atomic<bool>> finished;
	};

	std::mutex s_save_state_threads_mutex;
	std::deque<SaveStateThread> s_save_state_threads;

	// The writes to one file take their turns in the order the saves were made. A turn whose write
	// never started is passed over when it comes up.
	struct WriteTurns
	{
		u64 next = 0;
		u64 serving = 0;
		std::set<u64> abandoned;
	};
	std::mutex s_write_turns_mutex;
	std::condition_variable s_write_turns_cv;
	std::map<std::string, WriteTurns> s_write_turns;

	u64 TakeWriteTurn(const std::string& path)
	{
		std::lock_guard lock(s_write_turns_mutex);
		return s_write_turns[path].next++;
	}

	void WaitForWriteTurn(const std::string& path, u64 turn)
	{
		std::unique_lock lock(s_write_turns_mutex);
		s_write_turns_cv.wait(lock, [&]() { return s_write_turns[path].serving == turn; });
	}

	// Under the lock: the turn being served is done; the next one that will write is served.
	void ServeNextWriteTurn(const std::string& path, WriteTurns& turns)
	{
		++turns.serving;
		while (turns.abandoned.erase(turns.serving))
			++turns.serving;
		if (turns.serving == turns.next)
			s_write_turns.erase(path);
	}

	void EndWriteTurn(const std::string& path)
	{
		{
			std::lock_guard lock(s_write_turns_mutex);
			ServeNextWriteTurn(path, s_write_turns[path]);
		}
		s_write_turns_cv.notify_all();
	}

	// For a save that will not write: the saves after it go on in their order.
	void AbandonWriteTurn(const std::string& path, u64 turn)
	{
		{
			std::lock_guard lock(s_write_turns_mutex);
			WriteTurns& turns = s_write_turns[path];
			if (turns.serving == turn)
				ServeNextWriteTurn(path, turns);
			else
				turns.abandoned.insert(turn);
		}
		s_write_turns_cv.notify_all();
	}

	void JoinFinishedSaveStateThreads()
	{
		std::lock_guard lock(s_save_state_threads_mutex);
		for (auto it = s_save_state_threads.begin(); it != s_save_state_threads.end();)
		{
			if (it->finished->load(std::memory_order_acquire))
			{
				it->thread.join();
				it = s_save_state_threads.erase(it);
			}
			else
			{
				++it;
			}
		}
	}

	void ZipSaveState(std::unique_ptr<ArchiveEntryList> entries, std::unique_ptr<SaveStateScreenshotData> screenshot,
		const std::string& path, s32 slot, bool backup_existing, const ErrorCallback& error_callback)
	{
		Common::Timer timer;
		Error error;
		const std::string backup = path + ".backup";
		if (!SaveState_ZipToDisk(
				std::move(entries), std::move(screenshot), path.c_str(), &error, backup_existing ? backup.c_str() : nullptr))
		{
			if (error_callback)
				error_callback(error.GetDescription());
			return;
		}
		if (slot >= 0 && VMManager::HasValidVM())
		{
			Host::AddIconOSDMessage(fmt::format("SaveStateSlot{}", slot), kIconFloppy,
				fmt::format(fmt::runtime(Translate("Saved state to slot {}.")), slot), 2.5f);
		}
		DevCon.WriteLn("Zipping save state to '%s' took %.2f ms", path.c_str(), timer.GetTimeMilliseconds());
	}

	void ZipSaveStateOnThread(std::unique_ptr<ArchiveEntryList> entries, std::unique_ptr<SaveStateScreenshotData> screenshot,
		std::string path, s32 slot, bool backup_existing, ErrorCallback error_callback, u64 turn,
		std::shared_ptr<std::atomic<bool>> finished)
	{
		WaitForWriteTurn(path, turn);
		ZipSaveState(std::move(entries), std::move(screenshot), path, slot, backup_existing, error_callback);
		EndWriteTurn(path);
		finished->store(true, std::memory_order_release);
	}

	// The VM's shutdown waits for the saves it made; any thread still writing when the library goes
	// (a save made outside a VM's life) is waited for here: the process must not end with a state
	// half written, nor with a thread object that still runs.
	struct SaveStateThreadsOwner
	{
		~SaveStateThreadsOwner() { VMManager::WaitForSaveStateFlush(); }
	};
	SaveStateThreadsOwner s_save_state_threads_owner;

	// The executable section of a restored state reaches the identity through these.
	const VMManager::Internal::StateELFHandlers kStateELFHandlers = {VMManager::UpdateELFInfo, VMManager::HandleELFChange};
	[[maybe_unused]] const bool s_state_elf_handlers_installed = []
	{
		VMManager::Internal::SetStateELFHandlers(&kStateELFHandlers);
		return true;
	}();
} // namespace

std::string VMManager::GetSaveStateFileName(const char* filename, s32 slot, bool backup)
{
	pxAssertRel(!HasValidVM(), "Should not have a VM when calling the non-gamelist GetSaveStateFileName()");
	std::string serial;
	u32 crc = 0;
	if (!GameList::GetSerialAndCRCForFilename(filename, &serial, &crc))
		return std::string();
	return GetSaveStateFileName(serial, crc, slot, backup);
}

bool VMManager::HasSaveStateInSlot(const char* game_serial, u32 game_crc, s32 slot)
{
	const std::string path = GetSaveStateFileName(game_serial, game_crc, slot, false);
	return !path.empty() && FileSystem::FileExists(path.c_str());
}

namespace
{
	// Loads are refused in hardcore mode and while a memory card is being written.
	bool LoadAllowed(Error* error)
	{
		if (Achievements::IsHardcoreModeActive())
		{
			Error::SetString(error, Translate("Cannot load state while RetroAchievements Hardcore Mode is active."));
			return false;
		}
		if (MemcardBusy::IsBusy())
		{
			Error::SetString(error,
				Translate("The memory card is busy, so the state load operation has been cancelled to prevent data loss."));
			return false;
		}
		return true;
	}
} // namespace

bool VMManager::LoadState(const char* filename, Error* error)
{
	if (!LoadAllowed(error))
		return false;
	// The archive resets the machine itself when it fails after it began restoring it; a load refused
	// before that keeps the running game.
	return Internal::DoLoadState(filename, error);
}

bool VMManager::LoadStateFromSlot(s32 slot, bool backup, Error* error)
{
	std::string filename;
	{
		auto lock = Internal::GetDiscInfoLock();
		filename = GetSaveStateFileName(GetDiscSerial(), GetDiscCRC(), slot, backup);
	}
	if (filename.empty() || !FileSystem::FileExists(filename.c_str()))
	{
		Error::SetString(error, Translate("The save slot is empty."));
		return false;
	}
	if (!LoadAllowed(error))
		return false;
	if (!Internal::DoLoadState(filename, error))
		return false;

	Host::AddIconOSDMessage("LoadStateFromSlot", kIconFolderOpen,
		fmt::format(
			fmt::runtime(backup ? Translate("Loaded state from backup slot {}.") : Translate("Loaded state from slot {}.")),
			slot),
		2.5f);
	return true;
}

void VMManager::SaveStateToSlot(s32 slot, bool zip_on_thread, std::function<void(const std::string&)> error_callback)
{
	std::string filename;
	{
		auto lock = Internal::GetDiscInfoLock();
		filename = GetSaveStateFileName(GetDiscSerial(), GetDiscCRC(), slot, false);
	}
	if (filename.empty())
	{
		if (error_callback)
			error_callback(Translate("Cannot generate filename for save state."));
		return;
	}
	if (MemcardBusy::IsBusy())
	{
		if (error_callback)
			error_callback(
				Translate("The memory card is busy, so the state save operation has been cancelled to prevent data loss."));
		return;
	}

	const std::string key = fmt::format("SaveStateSlot{}", slot);
	Host::AddIconOSDMessage(key, kIconFloppy, fmt::format(fmt::runtime(Translate("Saving state to slot {}...")), slot), 60.0f);
	Internal::DoSaveState(filename, slot, zip_on_thread, EmuConfig.BackupSavestate,
		[key, error_callback = std::move(error_callback)](const std::string& message)
		{
			Host::RemoveKeyedOSDMessage(key);
			if (error_callback)
				error_callback(message);
		});
}

bool VMManager::Internal::DoLoadState(const std::string& filename, Error* error)
{
	if (GSDumpReplayer::IsReplayingDump())
	{
		Error::SetString(error, Translate("Cannot load state while replaying a GS dump."));
		return false;
	}

	Host::OnSaveStateLoading(filename);
	if (!SaveState_UnzipFromDisk(filename, error))
		return false;
	Host::OnSaveStateLoaded(filename, true);

	if (g_InputRecording.isActive())
	{
		g_InputRecording.handleLoadingSavestate();
		ZADA::PresentCurrentFrame();
	}
	MemcardBusy::CheckSaveStateDependency();
	return true;
}

void VMManager::Internal::DoSaveState(const std::string& filename, s32 slot, bool zip_on_thread, bool backup_old_state,
	std::function<void(const std::string&)> error_callback)
{
	if (GSDumpReplayer::IsReplayingDump())
	{
		if (error_callback)
			error_callback(Translate("Cannot save state while replaying a GS dump."));
		return;
	}

	Error error;
	std::unique_ptr<ArchiveEntryList> entries = SaveState_DownloadState(&error);
	if (!entries)
	{
		if (error_callback)
			error_callback(error.GetDescription());
		return;
	}
	std::unique_ptr<SaveStateScreenshotData> screenshot = SaveState_SaveScreenshot();

	JoinFinishedSaveStateThreads();
	const u64 turn = TakeWriteTurn(filename);
	if (zip_on_thread)
	{
		auto finished = std::make_shared<std::atomic<bool>>(false);
		std::lock_guard lock(s_save_state_threads_mutex);
		try
		{
			std::thread thread(ZipSaveStateOnThread, std::move(entries), std::move(screenshot), filename, slot, backup_old_state,
				error_callback, turn, finished);
			s_save_state_threads.push_back({std::move(thread), finished});
		}
		catch (const std::exception& e)
		{
			// Nothing is written: the state goes with the thread that did not start.
			AbandonWriteTurn(filename, turn);
			Console.Error("Failed to start the thread that writes the save state '%s': %s", filename.c_str(), e.what());
			if (error_callback)
				error_callback(fmt::format(fmt::runtime(Translate("Failed to start writing the save state: {}")), e.what()));
			return;
		}
	}
	else
	{
		WaitForWriteTurn(filename, turn);
		ZipSaveState(std::move(entries), std::move(screenshot), filename, slot, backup_old_state, error_callback);
		EndWriteTurn(filename);
	}

	Host::OnSaveStateSaved(filename);
	MemcardBusy::CheckSaveStateDependency();
}

void VMManager::WaitForSaveStateFlush()
{
	std::deque<SaveStateThread> threads;
	{
		std::lock_guard lock(s_save_state_threads_mutex);
		threads.swap(s_save_state_threads);
	}
	for (SaveStateThread& t : threads)
		t.thread.join();
}
