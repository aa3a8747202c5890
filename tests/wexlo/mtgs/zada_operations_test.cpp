// The GS thread's operations for the CPU side: what each does with the thread closed, the read-back
// modes, the renderer switch's message, the freeze's order, the registered GIF unit's registers and
// the invariants that stop the program.
#include "GSDoubles.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

using namespace mtgs_test;

namespace
{
	class ZADAOperationsTest : public testing::Test
	{
	protected:
		// Each test starts with the thread closed and an empty trace, and calls Open() itself if
		// it needs the thread. The settings are saved before the first change so that TearDown()
		// can put them back.
		void SetUp() override
		{
			GSSetFactories(MakeDevice, MakeRenderer);
			// The renderer double stands for the software renderer too: only the kind differs.
			GSSetSoftwareRendererFactory(MakeRenderer);
			g_fail_open = false;
			m_saved_gs = EmuConfig.GS;
			EmuConfig.GS.VsyncQueueSize = 2;
			ZADA::SetRunIdle(false);
			Host::ClearOSDMessages();
			g_trace.Clear();
		}
		void TearDown() override
		{
			// The thread stops before the settings and the register memory change, so it cannot
			// read either while they are being rewritten.
			ZADA::StopThread();
			EmuConfig.GS = m_saved_gs;
			std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
		}
		// The renderer has to be chosen before the thread opens. The wait and the clear drop the
		// calls made while opening, so a test's trace holds only what it caused itself. A failed
		// assertion here leaves this helper, not the calling test.
		void Open(GSRendererType renderer)
		{
			EmuConfig.GS.Renderer = renderer;
			ASSERT_TRUE(ZADA::WaitForOpen());
			ZADA::WaitGS(false, false, false);
			g_trace.Clear();
		}
		// Tests fill the EE side with a pattern first, so equality means that a copy took place
		// since then.
		static bool RegisterCopyIsTheEESide()
		{
			return std::memcmp(ZADA::GetRegisterCopy(), g_RealGSMem, sizeof(g_RealGSMem)) == 0;
		}

	private:
		WexloConfig::GSOptions m_saved_gs;
	};

	TEST_F(ZADAOperationsTest, AClosedThreadServesNothingAndKeepsNoRequestForLater)
	{
		ASSERT_FALSE(ZADA::IsOpen());
		std::memset(g_RealGSMem, 0x5A, sizeof(g_RealGSMem));
		ZADA::WaitGS(true, false, false);
		EXPECT_FALSE(RegisterCopyIsTheEESide()) << "a closed thread's wait copied the registers";

		u32 width = 7, height = 7;
		std::vector<u32> pixels;
		EXPECT_FALSE(ZADA::SaveMemorySnapshot(640, 480, true, false, &width, &height, &pixels));
		EXPECT_EQ(width, 7u);
		EXPECT_TRUE(pixels.empty());

		// Every read-back mode: the destination stays as it was and nothing is queued. The buffer is
		// gone before the next open, which must not write into it.
		for (const u8 mode : {0, 3, 4})
		{
			EmuConfig.GS.HWDownloadMode = mode;
			const u32 write = ZADA::Internal::GetWritePosition();
			// Four quadwords of 16 bytes, 64 bytes in all, filled with a pattern that neither a
			// served read nor a zero fill would leave by chance.
			auto dest = std::make_unique<std::vector<u8>>(4 * 16, 0xCC);
			ZADA::InitAndReadFIFO(dest->data(), 4);
			EXPECT_EQ(*dest, std::vector<u8>(4 * 16, 0xCC)) << int(mode);
			EXPECT_EQ(ZADA::Internal::GetWritePosition(), write) << int(mode);
		}
		EmuConfig.GS.HWDownloadMode = 0;
		Open(GSRendererType::Metal);
		// The marker shows that the ring still serves new work after the calls made while it was
		// closed.
		ZADA::RunOnGSThread([] { g_trace.Add("after open"); });
		ZADA::WaitGS(false, false, false);
		EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"after open"}));
	}

	TEST_F(ZADAOperationsTest, ReadBackModesOnEachRenderer)
	{
		struct Row
		{
			GSRendererType renderer;
			u8 mode;
			bool queued;
		};
		// Mode 4 depends on the renderer: with the hardware kind the call fills the buffer with
		// zeros and leaves the ring alone, while the software kind still queues the read.
		const Row rows[] = {
			{GSRendererType::Metal, 0, true},
			{GSRendererType::Metal, 2, true},
			{GSRendererType::Metal, 4, false}, // zeros, on the calling thread
			{GSRendererType::SW, 3, true},
			{GSRendererType::SW, 4, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << static_cast<int>(row.renderer) << " mode " << int(row.mode));
			Open(row.renderer);
			EmuConfig.GS.HWDownloadMode = row.mode;
			std::vector<u8> dest(4 * 16, 0xCC);
			const u32 write = ZADA::Internal::GetWritePosition();
			// Asks for 3 of the 4 quadwords, so bytes 0 to 47 may change and the last 16 guard
			// against writing too far.
			ZADA::InitAndReadFIFO(dest.data(), 3);
			if (row.queued)
			{
				// There is no WaitGS() before this check, so a queued read has to be finished by
				// the time the call returns.
				EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"fifo 3"}));
				EXPECT_NE(ZADA::Internal::GetWritePosition(), write);
			}
			else
			{
				EXPECT_TRUE(g_trace.Calls().empty());
				EXPECT_EQ(ZADA::Internal::GetWritePosition(), write);
				EXPECT_EQ(std::vector<u8>(dest.begin(), dest.begin() + 48), std::vector<u8>(48, 0));
				EXPECT_EQ(std::vector<u8>(dest.begin() + 48, dest.end()), std::vector<u8>(16, 0xCC)) << "beyond 3 quadwords";
			}
			// The next row needs a fresh open to get its own renderer.
			ZADA::StopThread();
			g_trace.Clear();
		}
	}

	TEST_F(ZADAOperationsTest, ToggleSwitchesToTheOtherRendererWithItsMessage)
	{
		// Gives a blank message when none was shown, so a missing message fails the text checks
		// instead of reading the end of an empty vector.
		auto last_message = []
		{
			const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
			return messages.empty() ? Host::OSDMessage{} : messages.back();
		};
		Open(GSRendererType::SW);
		ASSERT_FALSE(GSIsHardwareRenderer());
		// Starting from software, the first toggle goes to hardware and the second one back, so
		// both texts are covered.
		ZADA::ToggleSoftwareRendering();
		ZADA::WaitGS(false, false, false);
		EXPECT_TRUE(GSIsHardwareRenderer());
		Host::OSDMessage shown = last_message();
		EXPECT_EQ(shown.key, "SwitchRenderer");
		EXPECT_EQ(shown.icon, "\xee\x8b\x8a");
		EXPECT_EQ(shown.text, "Switching to Hardware Renderer...");
		EXPECT_EQ(shown.duration, 2.5f);

		ZADA::ToggleSoftwareRendering();
		ZADA::WaitGS(false, false, false);
		EXPECT_FALSE(GSIsHardwareRenderer());
		shown = last_message();
		EXPECT_EQ(shown.key, "SwitchRenderer");
		EXPECT_EQ(shown.text, "Switching to Software Renderer...");
	}

	TEST_F(ZADAOperationsTest, OnlyALoadingFreezeSyncsTheRegistersFirst)
	{
		Open(GSRendererType::Metal);
		std::memset(g_RealGSMem, 0x33, sizeof(g_RealGSMem));
		ASSERT_FALSE(RegisterCopyIsTheEESide());

		// The sizing call needs no buffer. It fills in the size that the save block below is
		// allocated with, so sizing, saving and loading have to run in this order. The -5 is a
		// value that success would not leave, so a 0 proves that the result was written.
		freezeData size = {0, nullptr};
		ZADA::FreezeData sizing = {&size, -5};
		ZADA::Freeze(FreezeAction::Size, sizing);
		EXPECT_EQ(sizing.retval, 0);
		EXPECT_FALSE(RegisterCopyIsTheEESide()) << "sizing synced the registers";

		std::vector<u8> block(static_cast<size_t>(size.size));
		freezeData save = {size.size, block.data()};
		ZADA::FreezeData saving = {&save, -5};
		ZADA::Freeze(FreezeAction::Save, saving);
		ASSERT_EQ(saving.retval, 0);
		EXPECT_FALSE(RegisterCopyIsTheEESide());

		// Loads the block just saved. Only this action brings the EE registers into the thread's
		// copy, which still differed from them after the save.
		freezeData load = {size.size, block.data()};
		ZADA::FreezeData loading = {&load, -5};
		ZADA::Freeze(FreezeAction::Load, loading);
		EXPECT_EQ(loading.retval, 0);
		EXPECT_TRUE(RegisterCopyIsTheEESide());
	}

	TEST_F(ZADAOperationsTest, TheThreadCopiesTheRegistersOfTheRegisteredGifUnitAndZerosWithoutOne)
	{
		// The machine's unit goes back whatever the checks find.
		struct MachineUnitBack
		{
			// A destructor does this so that an early return restores the unit too. The table is
			// static because its address is handed over and has to outlive the test.
			~MachineUnitBack()
			{
				static constexpr GifUnitTable machine = {gifUnit.gifPath, g_RealGSMem, &vu1Thread.semaXGkick};
				ZADA::SetGifUnit(&machine);
			}
		} back;
		Open(GSRendererType::Metal);
		std::memset(g_RealGSMem, 0x5A, sizeof(g_RealGSMem));

		alignas(16) static u8 registers[8192];
		// The pattern differs from the 0x5A in the machine's registers, so a match shows that the
		// copy came from the registered unit.
		std::memset(registers, 0x3C, sizeof(registers));
		Gif_Path paths[3];
		Threading::UserspaceSemaphore packets;
		const GifUnitTable own = {paths, registers, &packets};
		ZADA::SetGifUnit(&own);
		ZADA::WaitGS(true, false, false);
		EXPECT_EQ(std::memcmp(ZADA::GetRegisterCopy(), registers, sizeof(registers)), 0);

		// The copy still holds 0x3C from the previous wait, so zeros afterwards mean that it was
		// cleared and not just left alone.
		ZADA::SetGifUnit(nullptr);
		ZADA::WaitGS(true, false, false);
		const u8* const copy = reinterpret_cast<const u8*>(ZADA::GetRegisterCopy());
		EXPECT_TRUE(std::all_of(copy, copy + sizeof(registers), [](u8 b) { return b == 0; }));
		// Without a unit a weak VU1 wait has no queue to watch: it waits for the ring instead.
		Gif_ZADA_Wait(true);
	}

	TEST_F(ZADAOperationsTest, AWeakVU1WaitWithNothingQueuedReturnsAtOnce)
	{
		Open(GSRendererType::Metal);
		Gate gate;
		gate.HoldGSThread([](std::function<void()> f) { ZADA::RunOnGSThread(std::move(f)); });
		// The GS thread is held inside a command, so its ring lock is taken: only a wait that looks at
		// the empty VU1 queue first returns before the hold ends.
		const auto start = std::chrono::steady_clock::now();
		Gif_ZADA_Wait(true);
		const auto waited = std::chrono::steady_clock::now() - start;
		gate.Open();
		// A wait on the ring would last until the gate's own timeout of 20 seconds, since the gate
		// is opened only after the call. The limit of 5 seconds separates the two cases with room
		// for a slow machine.
		EXPECT_LT(waited, std::chrono::seconds(5));
		// The held function uses the gate on this stack, so it has to finish before the test
		// returns.
		ZADA::WaitGS(false, false, false);
	}

	using ZADAOperationsDeathTest = ZADAOperationsTest;

	TEST_F(ZADAOperationsDeathTest, OperationsThatNeedTheThreadStopWithoutIt)
	{
		// The fixture leaves the thread closed, which is the condition each call below refuses.
		// Each one runs in a child process, so one stop does not keep the next from being checked.
		ASSERT_FALSE(ZADA::IsOpen());
		freezeData fd = {0, nullptr};
		ZADA::FreezeData data = {&fd, 0};
		EXPECT_DEATH(ZADA::Freeze(FreezeAction::Size, data), "GS thread is open");
		EXPECT_DEATH(ZADA::ApplySettings(), "ZADA is running");
		EXPECT_DEATH(ZADA::SetSoftwareRendering(true, 0, true), "ZADA is running");
	}
} // namespace
