// Save states by slot and by path over doubles of the machine's side of the archive (a gathered state
// is one entry of 16 equal bytes, a new byte each time) and the real archive writer: the refusals and
// their texts, the progress message and its replacement, the backup, saves to one slot in order on
// joined threads, and a slot that survives a saving process killed at any moment.
#include "tests/wexlo/vm/VMTestFolders.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
	using ::testing::Contains;
	using ::testing::Not;
	namespace fs = std::filesystem;

	constexpr const char* kSerial = "ABCD-00001";
	constexpr u32 kCRC = 0xA1B2C3D4u;

	// The byte a whole archive's state is made of; none for a file that is no whole archive.
	std::optional<u8> StateIn(const std::string& path)
	{
		int code = 0;
		zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
		if (!archive)
			return std::nullopt;
		std::optional<u8> state;
		if (zip_file_t* file = zip_fopen(archive, "PAD.bin", 0))
		{
			u8 bytes[17];
			const zip_int64_t n = zip_fread(file, bytes, sizeof(bytes));
			if (n == 16 && std::all_of(bytes, bytes + 16, [&](u8 b) { return b == bytes[0]; }))
				state = bytes[0];
			zip_fclose(file);
		}
		zip_discard(archive);
		return state;
	}

	// The on-screen message of a key, if one is shown (a removal reads as a message without text).
	std::optional<Host::OSDMessage> Message(const std::string& key)
	{
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
		{
			if (m.key == key && !m.text.empty())
				return m;
		}
		return std::nullopt;
	}

	class VMSaveStateTest : public vm_test::VMIdentityFixture
	{
	protected:
		void SetUp() override
		{
			VMIdentityFixture::SetUp();
			m_saved_folder = EmuFolders::Savestates;
			EmuFolders::Savestates = Path::Combine(m_root, "sstates");
			fs::create_directories(EmuFolders::Savestates);
			VMManager::Internal::DiscIdentity identity;
			identity.serial = kSerial;
			identity.crc = kCRC;
			VMManager::Internal::SetDiscIdentityForTest(identity);
			VMManager::Internal::StoreState(VMState::Paused);
			EmuConfig.BackupSavestate = false;
		}
		void TearDown() override
		{
			VMManager::WaitForSaveStateFlush();
			VMManager::Internal::ResetRecordForTest();
			EmuFolders::Savestates = m_saved_folder;
			VMIdentityFixture::TearDown();
		}

		static std::string Slot(s32 slot, bool backup = false)
		{
			return VMManager::GetSaveStateFileName(kSerial, kCRC, slot, backup);
		}

		// Saves the slot and waits for its thread; the callback's texts.
		std::vector<std::string> SaveSlot(s32 slot, bool zip_on_thread = true)
		{
			std::vector<std::string> errors;
			VMManager::SaveStateToSlot(slot, zip_on_thread, [&errors](const std::string& e) { errors.push_back(e); });
			VMManager::WaitForSaveStateFlush();
			return errors;
		}

	private:
		std::string m_saved_folder;
	};

	TEST_F(VMSaveStateTest, TheRefusalsAndTheirTexts)
	{
		ASSERT_TRUE(SaveSlot(1, false).empty());
		const std::string path = Slot(1);
		struct Case
		{
			const char* name;
			void (*script)();
			const char* load_error; // by slot and by path
			const char* save_error;
		} cases[] = {
			{"hardcore", [] { vm_test::g_units.hardcore = true; },
				"Cannot load state while RetroAchievements Hardcore Mode is active.", nullptr},
			{"busy card", [] { vm_test::g_units.memcard_busy = true; },
				"The memory card is busy, so the state load operation has been cancelled to prevent data loss.",
				"The memory card is busy, so the state save operation has been cancelled to prevent data loss."},
			{"dump replay", [] { vm_test::g_units.replaying_dump = true; }, "Cannot load state while replaying a GS dump.",
				"Cannot save state while replaying a GS dump."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			vm_test::ResetUnits();
			c.script();
			vm_test::g_log.Take();
			Host::ClearOSDMessages();
			Error error;
			EXPECT_FALSE(VMManager::LoadStateFromSlot(1, false, &error));
			EXPECT_EQ(error.GetDescription(), c.load_error);
			Error by_path;
			EXPECT_FALSE(VMManager::LoadState(path.c_str(), &by_path));
			EXPECT_EQ(by_path.GetDescription(), c.load_error);
			const std::vector<std::string> calls = vm_test::g_log.Take();
			EXPECT_THAT(calls, Not(Contains(testing::StartsWith("SaveState_UnzipFromDisk"))));
			EXPECT_THAT(calls, Not(Contains("cpuReset"))) << "a refused load keeps the running game";
			if (c.save_error)
			{
				EXPECT_EQ(SaveSlot(1), std::vector<std::string>{c.save_error});
				EXPECT_FALSE(Message("SaveStateSlot1").has_value()) << "no progress stays behind";
			}
		}
		vm_test::ResetUnits();

		Error error;
		EXPECT_FALSE(VMManager::LoadStateFromSlot(2, false, &error));
		EXPECT_EQ(error.GetDescription(), "The save slot is empty.");
		EXPECT_FALSE(VMManager::LoadStateFromSlot(1, true, &error));
		EXPECT_EQ(error.GetDescription(), "The save slot is empty.") << "a slot without a backup";

		VMManager::Internal::SetDiscIdentityForTest(VMManager::Internal::DiscIdentity());
		EXPECT_EQ(SaveSlot(1), std::vector<std::string>{"Cannot generate filename for save state."});
	}

	// The archive resets the machine itself when a load failed after it began changing it; a failure
	// before that (here: the file is gone) leaves the running game as it was, by slot and by path.
	TEST_F(VMSaveStateTest, AFailedLoadLeavesTheResetToTheArchive)
	{
		ASSERT_TRUE(SaveSlot(1, false).empty());
		vm_test::g_units.failing.insert("SaveState_UnzipFromDisk");
		vm_test::g_log.Take();
		Error error;
		EXPECT_FALSE(VMManager::LoadStateFromSlot(1, false, &error));
		EXPECT_EQ(error.GetDescription(), "Savestate file does not exist.");
		EXPECT_THAT(vm_test::g_log.Take(), Not(Contains("cpuReset")));

		Error by_path;
		EXPECT_FALSE(VMManager::LoadState(Slot(1).c_str(), &by_path));
		EXPECT_EQ(by_path.GetDescription(), "Savestate file does not exist.");
		EXPECT_THAT(vm_test::g_log.Take(), Not(Contains("cpuReset")));
	}

	TEST_F(VMSaveStateTest, ASlotSavedOnAThreadReplacesItsProgressAndKeepsABackup)
	{
		EmuConfig.BackupSavestate = true;
		const std::vector<std::string> errors = SaveSlot(3);
		ASSERT_TRUE(errors.empty()) << errors[0];
		const std::optional<Host::OSDMessage> saved = Message("SaveStateSlot3");
		ASSERT_TRUE(saved.has_value());
		EXPECT_EQ(saved->text, "Saved state to slot 3.");
		EXPECT_EQ(saved->icon, "\xef\x83\x87");
		EXPECT_EQ(saved->duration, 2.5f);
		const std::optional<u8> first = StateIn(Slot(3));
		ASSERT_TRUE(first.has_value());
		EXPECT_FALSE(fs::exists(Slot(3, true))) << "nothing to back up the first time";

		// While the thread writes, the progress message stands.
		VMManager::SaveStateToSlot(3, true, nullptr);
		const std::optional<Host::OSDMessage> progress = Message("SaveStateSlot3");
		ASSERT_TRUE(progress.has_value());
		EXPECT_THAT(progress->text, testing::AnyOf("Saving state to slot 3...", "Saved state to slot 3."));
		VMManager::WaitForSaveStateFlush();
		EXPECT_EQ(StateIn(Slot(3, true)), first);
		const std::optional<u8> second = StateIn(Slot(3));
		ASSERT_TRUE(second.has_value());
		EXPECT_NE(second, first);

		vm_test::g_log.Take();
		Error error;
		ASSERT_TRUE(VMManager::LoadStateFromSlot(3, true, &error)) << error.GetDescription();
		EXPECT_THAT(vm_test::g_log.Take(), Contains("SaveState_UnzipFromDisk(" + Slot(3, true) + ")"));
		const std::optional<Host::OSDMessage> loaded = Message("LoadStateFromSlot");
		ASSERT_TRUE(loaded.has_value());
		EXPECT_EQ(loaded->text, "Loaded state from backup slot 3.");
		EXPECT_EQ(loaded->icon, "\xef\x81\xbc");
		EXPECT_TRUE(VMManager::HasSaveStateInSlot(kSerial, kCRC, 3));
		EXPECT_FALSE(VMManager::HasSaveStateInSlot(kSerial, kCRC, 4));
	}

	TEST_F(VMSaveStateTest, ABackupThatCannotBeMadeSavesNothing)
	{
		EmuConfig.BackupSavestate = true;
		ASSERT_TRUE(SaveSlot(3).empty());
		const std::optional<u8> before = StateIn(Slot(3));
		// A folder with something in it holds the backup's name: the rename fails.
		fs::create_directories(Slot(3, true) + "/keep");
		Host::ClearOSDMessages();
		EXPECT_EQ(SaveSlot(3), std::vector<std::string>{"Cannot back up old save state 'ABCD-00001 (A1B2C3D4).03.p2s'."});
		EXPECT_EQ(StateIn(Slot(3)), before);
		EXPECT_FALSE(fs::exists(Slot(3) + ".partial"));
		EXPECT_FALSE(Message("SaveStateSlot3").has_value());
	}

	// The later save renames last: the slot holds the second state whole, and both threads are gone.
	TEST_F(VMSaveStateTest, TwoQuickSavesToOneSlotKeepTheNewest)
	{
		for (int round = 0; round < 5; round++)
		{
			SCOPED_TRACE(round);
			const u8 second = static_cast<u8>(vm_test::g_units.next_state + 1);
			VMManager::SaveStateToSlot(5, true, nullptr);
			VMManager::SaveStateToSlot(5, true, nullptr);
			const auto start = std::chrono::steady_clock::now();
			VMManager::WaitForSaveStateFlush();
			EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
			EXPECT_EQ(StateIn(Slot(5)), second);
		}
		EXPECT_FALSE(fs::exists(Slot(5) + ".partial"));
	}

	// A save whose writing thread cannot start (here the address space has no room for its stack)
	// reports that, and the next save to the slot is not left waiting for its turn: once with no
	// other save going on, once behind a save whose write is held (its partial file is a pipe that
	// the test reads only later). In a child process, whose alarm bounds a wait that would never end.
	TEST_F(VMSaveStateTest, AThreadThatCannotStartReportsAndLeavesTheOrderGoing)
	{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
		GTEST_SKIP() << "a sanitizer's shadow memory leaves no room to make the address space tight";
#endif
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			alarm(20);
			int failures = 0;
			const auto check = [&failures](bool ok, const char* what)
			{
				if (!ok)
				{
					std::fprintf(stderr, "CHECK FAILED: %s\n", what);
					failures++;
				}
			};
			// Threads get a stack of 1 TiB by default, and the address space has room for a gigabyte
			// more than the process holds: the save's own buffers fit, its thread's stack does not.
			const auto save_without_thread = [&check]
			{
				pthread_attr_t normal_attr, huge_attr;
				pthread_getattr_default_np(&normal_attr);
				pthread_attr_init(&huge_attr);
				pthread_attr_setstacksize(&huge_attr, size_t{1} << 40);
				pthread_setattr_default_np(&huge_attr);
				rlimit normal{};
				getrlimit(RLIMIT_AS, &normal);
				long pages = 0;
				if (FILE* statm = std::fopen("/proc/self/statm", "r"))
				{
					if (std::fscanf(statm, "%ld", &pages) != 1)
						pages = 0;
					std::fclose(statm);
				}
				rlimit tight = normal;
				tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
				setrlimit(RLIMIT_AS, &tight);
				std::vector<std::string> errors;
				bool escaped = false;
				try
				{
					VMManager::SaveStateToSlot(2, true, [&errors](const std::string& e) { errors.push_back(e); });
				}
				catch (const std::exception& e)
				{
					std::fprintf(stderr, "escaped: %s\n", e.what());
					escaped = true;
				}
				setrlimit(RLIMIT_AS, &normal);
				pthread_setattr_default_np(&normal_attr);
				check(!escaped, "no exception leaves the save");
				check(errors.size() == 1 && errors[0].rfind("Failed to start writing the save state: ", 0) == 0,
					"the failure is reported");
			};

			save_without_thread();
			check(SaveSlot(2).empty() && StateIn(Slot(2)).has_value(), "the next save is written");

			const std::string partial = Slot(2) + ".partial";
			check(mkfifo(partial.c_str(), 0600) == 0, "the pipe is made");
			VMManager::SaveStateToSlot(2, true, nullptr);
			save_without_thread();
			// The held write goes on once its pipe is read to the end (and then fails, a pipe being
			// no file).
			const int fd = open(partial.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			size_t bytes = 0;
			char buffer[4096];
			for (;;)
			{
				const ssize_t n = read(fd, buffer, sizeof(buffer));
				if (n > 0)
					bytes += static_cast<size_t>(n);
				else if (n == 0 && bytes > 0)
					break;
				else
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			close(fd);
			VMManager::WaitForSaveStateFlush();
			fs::remove(partial);
			check(
				SaveSlot(2).empty() && StateIn(Slot(2)).has_value(), "the save after the held one and the failed one is written");
			std::fflush(stderr);
			std::_Exit(failures == 0 ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< (WIFSIGNALED(status) ? "the child was ended by signal " + std::to_string(WTERMSIG(status))
									: "the child's checks failed");
	}

	// A process saving one slot over and over, with backups, is killed at random moments: each time
	// the slot or its backup is a whole state, and the slot is whole whenever it exists.
	TEST_F(VMSaveStateTest, AKilledSaverLeavesAWholeSlotOrBackup)
	{
		EmuConfig.BackupSavestate = true;
		ASSERT_TRUE(SaveSlot(7).empty());
		std::mt19937 random(99);
		std::uniform_int_distribution<int> delay(0, 120);
		for (int round = 0; round < 20; round++)
		{
			const pid_t child = fork();
			ASSERT_GE(child, 0);
			if (child == 0)
			{
				for (;;)
					VMManager::Internal::DoSaveState(Slot(7), 7, true, true, nullptr);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
			kill(child, SIGKILL);
			int status = 0;
			ASSERT_EQ(waitpid(child, &status, 0), child);
			const bool slot_exists = fs::exists(Slot(7));
			const std::optional<u8> slot = StateIn(Slot(7));
			EXPECT_TRUE(slot || StateIn(Slot(7, true))) << "round " << round << ": neither the slot nor its backup is whole";
			if (slot_exists)
			{
				EXPECT_TRUE(slot.has_value()) << "round " << round << ": the slot is there but not whole";
			}
		}
		// The next save replaces whatever partial file a kill left.
		ASSERT_TRUE(SaveSlot(7).empty());
		EXPECT_FALSE(fs::exists(Slot(7) + ".partial"));
		EXPECT_TRUE(StateIn(Slot(7)).has_value());
	}
} // namespace
