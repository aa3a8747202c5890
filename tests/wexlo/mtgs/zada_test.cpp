// The multi-threaded GS ring on recording doubles of the GS front end: command order, the field end's
// registers across the ring's end, the producer's waits, the hardware reset's drop, open and close.
#include "GSDoubles.h"
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace mtgs_test;
using namespace std::chrono_literals;

namespace
{
	u32 FreeSlots()
	{
		const u32 read = ZADA::Internal::GetReadPosition();
		const u32 write = ZADA::Internal::GetWritePosition();
		return read > write ? read - write : read - write + ZADA::RingBufferSize;
	}

	// The calls the GS made since the last clear, after the ring drained.
	std::vector<std::string> Drain()
	{
		ZADA::WaitGS(false, false, false);
		return g_trace.Calls();
	}

	std::vector<u8> PacketBytes()
	{
		const GifStream s = {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe}), .eop = true}), AD(0x3f, 0x12345)};
		const auto q = Aligned(s);
		const u8* p = reinterpret_cast<const u8*>(q.data());
		return std::vector<u8>(p, p + q.size() * 16);
	}

	class ZADATest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			GSSetFactories(MakeDevice, MakeRenderer);
			g_fail_open = false;
			EmuConfig.GS.VsyncQueueSize = 2;
			ZADA::SetRunIdle(false);
			ASSERT_TRUE(ZADA::WaitForOpen());
			Drain();
			gifUnit.Reset(false);
			g_trace.Clear();
		}
		void TearDown() override
		{
			m_gate.Open();
			ZADA::StopThread();
		}
		void Hold()
		{
			m_gate.HoldGSThread([](std::function<void()> f) { ZADA::RunOnGSThread(std::move(f)); });
		}
		Gate m_gate;
	};
} // namespace

TEST(ZADAProduct, NeverOpenWithoutTheEmulator)
{
	// The library's load builds the ring's state; nothing starts the thread.
	EXPECT_FALSE(ZADA::IsOpen());
	EXPECT_FALSE(ZADA::GetThreadHandle());
	EXPECT_EQ(ZADA::GetCurrentVsyncQueueSize(), 0);
}

TEST_F(ZADATest, CommandsRunInQueueOrder)
{
	const std::vector<u8> packet = PacketBytes();
	Gif_Path& path3 = gifUnit.gifPath[GIF_PATH_3];
	path3.CopyGSPacketData(packet.data(), static_cast<u32>(packet.size()));
	GS_Packet gs;
	gs.offset = static_cast<u32>(path3.cursor);
	gs.size = static_cast<u32>(packet.size());
	path3.cursor += static_cast<s32>(gs.size);
	path3.pkt.start = path3.cursor;
	Gif_AddCompletedGSPacket(gs, GIF_PATH_3);
	ZADA::SendSimpleGSPacket(ZADA::Command::GIFSoftReset, 7, 0, GIF_PATH_3);
	ZADA::ResetGS(false);
	ZADA::RunOnGSThread([] { g_trace.Add("function"); });
	std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
	const u64 display1 = 0x1234;
	std::memcpy(g_RealGSMem + offsetof(GSPrivRegSet, DISPLAY1), &display1, 8);
	ZADA::PostVsyncStart(true);

	EXPECT_EQ(Drain(), (std::vector<std::string>{"transfer 32", "reset soft", "function", "vsync 1 written display1 4660"}))
		<< "the soft GIF reset reaches the renderer without a call of its own";
	ASSERT_EQ(g_trace.transfers.size(), 1u);
	EXPECT_EQ(g_trace.transfers[0], packet);
	EXPECT_EQ(path3.outstanding.load(), 0);
	EXPECT_EQ(ZADA::GetCurrentVsyncQueueSize(), 0);
}

TEST_F(ZADATest, FieldEndAcrossTheRingEndKeepsItsRegisters)
{
	// Bring the write position to 524,280 with empty blank packets.
	while (ZADA::Internal::GetWritePosition() != ZADA::RingBufferSize - 8)
		Gif_AddBlankGSPacket(0, GIF_PATH_3);
	Drain();
	g_trace.Clear();

	for (size_t i = 0; i < sizeof(g_RealGSMem); i++)
		g_RealGSMem[i] = static_cast<u8>(i * 7 + 3);
	u64 csr = 1u << 13; // odd field flag set: field 0
	std::memcpy(g_RealGSMem + 0x1000, &csr, 8);
	u64 display1;
	std::memcpy(&display1, g_RealGSMem + offsetof(GSPrivRegSet, DISPLAY1), 8);
	ZADA::PostVsyncStart(false);
	EXPECT_EQ(ZADA::Internal::GetWritePosition(), 10u);

	EXPECT_EQ(Drain(), (std::vector<std::string>{"vsync 0 display1 " + std::to_string(display1)}));
	const GSPrivRegSet* copy = ZADA::GetRegisterCopy();
	EXPECT_EQ(std::memcmp(copy, g_RealGSMem, 240), 0);
	u32 imr;
	u64 siglblid;
	std::memcpy(&imr, g_RealGSMem + 0x1010, 4);
	std::memcpy(&siglblid, g_RealGSMem + 0x1080, 8);
	EXPECT_EQ(copy->CSR, csr);
	EXPECT_EQ(copy->IMR, imr);
	EXPECT_EQ(copy->SIGLBLID, siglblid);
}

TEST_F(ZADATest, ThirdFieldEndWaitsWithQueueSizeTwo)
{
	Hold();
	ZADA::PostVsyncStart(false);
	ZADA::PostVsyncStart(false);
	EXPECT_EQ(ZADA::GetCurrentVsyncQueueSize(), 2);
	std::atomic<bool> returned{false};
	auto third = std::async(std::launch::async,
		[&]
		{
			ZADA::PostVsyncStart(false);
			returned = true;
		});
	EXPECT_EQ(third.wait_for(200ms), std::future_status::timeout);
	EXPECT_FALSE(returned);
	m_gate.Open();
	ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
	EXPECT_TRUE(returned);
	Drain();
	EXPECT_EQ(ZADA::GetCurrentVsyncQueueSize(), 0);
	EXPECT_EQ(g_trace.Calls().size(), 3u);
}

TEST_F(ZADATest, FullRingWaitsForAQuarterToBeConsumed)
{
	Hold();
	Gif_Path& path2 = gifUnit.gifPath[GIF_PATH_2];
	ASSERT_EQ(path2.outstanding.load(), 0);
	while (FreeSlots() > 1)
		Gif_AddBlankGSPacket(16, GIF_PATH_2);
	const s32 queued = path2.outstanding.load() / 16;
	EXPECT_GT(queued, static_cast<s32>(ZADA::RingBufferSize) - 4);

	std::atomic<s32> left_at_resume{-1};
	auto producer = std::async(std::launch::async,
		[&]
		{
			ZADA::RunOnGSThread([] {});
			left_at_resume = path2.outstanding.load() / 16;
		});
	EXPECT_EQ(producer.wait_for(200ms), std::future_status::timeout) << "one free slot is not enough for one slot";
	m_gate.Open();
	ASSERT_EQ(producer.wait_for(20s), std::future_status::ready);
	EXPECT_LE(left_at_resume.load(), queued - queued / 4) << "released only after a quarter of the queued slots ran";
	Drain();
	EXPECT_EQ(path2.outstanding.load(), 0);
}

TEST_F(ZADATest, FunctionsPostedFromSeveralThreadsAllRunInEachThreadsOrder)
{
	// Worker threads post functions while this thread, as the CPU thread does, queues packets and
	// field ends: every command arrives intact, and each poster's functions run in its order.
	EmuConfig.GS.VsyncQueueSize = 8;
	constexpr int Posters = 4;
	constexpr int PerPoster = 4000;
	std::vector<std::vector<int>> seen(Posters); // written on the GS thread only
	std::atomic<bool> go{false};
	std::vector<std::future<void>> posters;
	for (int t = 0; t < Posters; t++)
	{
		posters.push_back(std::async(std::launch::async,
			[&, t]
			{
				while (!go.load())
					std::this_thread::yield();
				for (int i = 0; i < PerPoster; i++)
					ZADA::RunOnGSThread([&seen, t, i] { seen[t].push_back(i); });
			}));
	}
	Gif_Path& path2 = gifUnit.gifPath[GIF_PATH_2];
	go = true;
	for (int i = 0; i < 20000; i++)
	{
		Gif_AddBlankGSPacket(16, GIF_PATH_2);
		if (i % 2000 == 0)
			ZADA::PostVsyncStart(false);
	}
	for (auto& poster : posters)
		ASSERT_EQ(poster.wait_for(60s), std::future_status::ready);
	Drain();

	for (int t = 0; t < Posters; t++)
	{
		ASSERT_EQ(seen[t].size(), static_cast<size_t>(PerPoster)) << "poster " << t;
		for (int i = 0; i < PerPoster; i++)
			ASSERT_EQ(seen[t][i], i) << "poster " << t;
	}
	EXPECT_EQ(path2.outstanding.load(), 0) << "every packet was consumed once";
	EXPECT_EQ(ZADA::GetCurrentVsyncQueueSize(), 0);
	EXPECT_EQ(g_trace.Calls().size(), 10u) << "the ten field ends";
}

TEST_F(ZADATest, TwoProducersWaitingOnAFullRingBothResume)
{
	Hold();
	while (FreeSlots() > 1)
		Gif_AddBlankGSPacket(16, GIF_PATH_2);
	std::atomic<int> ran{0};
	auto first = std::async(std::launch::async, [&] { ZADA::RunOnGSThread([&] { ran++; }); });
	auto second = std::async(std::launch::async, [&] { ZADA::RunOnGSThread([&] { ran++; }); });
	EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
	EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
	m_gate.Open();
	ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
	ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
	Drain();
	EXPECT_EQ(ran.load(), 2);
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].outstanding.load(), 0);
}

TEST_F(ZADATest, TheGSThreadPostingToAFullRingGoesOn)
{
	// A function running on the GS thread posts another while producers have filled the ring: only
	// the GS thread makes room, so it must not wait for it.
	std::promise<void> filled;
	std::shared_future<void> ring_full = filled.get_future().share();
	std::atomic<bool> posted{false};
	std::atomic<bool> second_ran{false};
	std::atomic<bool> entered{false};
	ZADA::RunOnGSThread(
		[&, ring_full]
		{
			entered = true;
			if (ring_full.wait_for(20s) != std::future_status::ready)
				return;
			ZADA::RunOnGSThread([&] { second_ran = true; });
			posted = true;
		});
	const auto until = std::chrono::steady_clock::now() + 20s;
	while (!entered && std::chrono::steady_clock::now() < until)
		std::this_thread::yield();
	ASSERT_TRUE(entered);
	while (FreeSlots() > 1)
		Gif_AddBlankGSPacket(16, GIF_PATH_2);
	filled.set_value();

	while (!posted && std::chrono::steady_clock::now() < until + 10s)
		std::this_thread::sleep_for(1ms);
	if (!posted)
	{
		// The GS thread waits for itself and cannot be stopped: end here rather than hang.
		ADD_FAILURE() << "the GS thread waited for ring space only it can make";
		std::fflush(stdout);
		std::_Exit(1);
	}
	Drain();
	EXPECT_TRUE(second_ran);
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].outstanding.load(), 0);
}

TEST_F(ZADATest, BlankPacketIsCountedAndReturnedWithoutATransfer)
{
	Hold();
	Gif_AddBlankGSPacket(64, GIF_PATH_2);
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].outstanding.load(), 64);
	m_gate.Open();
	EXPECT_TRUE(Drain().empty());
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].outstanding.load(), 0);
}

TEST_F(ZADATest, HardwareResetDropsEverythingQueuedBeforeIt)
{
	EmuConfig.GS.VsyncQueueSize = 8;
	Hold();
	ZADA::PostVsyncStart(false);
	ZADA::PostVsyncStart(false);
	ZADA::RunOnGSThread([] { g_trace.Add("dropped function"); });
	Gif_AddBlankGSPacket(48, GIF_PATH_3);
	ZADA::ResetGS(true);
	m_gate.Open();
	EXPECT_EQ(Drain(), (std::vector<std::string>{"reset hard"}));
	EXPECT_EQ(ZADA::GetCurrentVsyncQueueSize(), 0);
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_3].outstanding.load(), 0) << "a dropped packet leaves the outstanding count";
}

// The ring counts off the packets a hardware reset drops only when it passes them: the GIF unit's
// reset behind it must not zero the count before then, or the count ends below zero and later waits
// for the GS thread's reads end too early.
TEST_F(ZADATest, TheGifUnitsHardwareResetLeavesNoCountOfDroppedPacketsBehind)
{
	Hold();
	Gif_AddBlankGSPacket(48, GIF_PATH_3);
	Gif_AddBlankGSPacket(32, GIF_PATH_2);
	ZADA::ResetGS(true);
	std::thread release(
		[this]
		{
			std::this_thread::sleep_for(100ms);
			m_gate.Open();
		});
	gifUnit.Reset(false);
	release.join();
	EXPECT_EQ(Drain(), (std::vector<std::string>{"reset hard"}));
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_3].outstanding.load(), 0);
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].outstanding.load(), 0);
}

namespace
{
	Gate* s_announce_gate = nullptr;
	std::atomic<bool> s_before_reset_ran{false};

	// Between the reset's announcement and its publication: releases the GS thread, and gives it time
	// to run what lies before the reset, which it must not do.
	void ReleaseGSThreadBeforePublishing()
	{
		s_announce_gate->Open();
		const auto until = std::chrono::steady_clock::now() + 500ms;
		while (!s_before_reset_ran && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(1ms);
	}
} // namespace

TEST_F(ZADATest, HardwareResetDropsWhatTheGSThreadReachesBeforeItIsPublished)
{
	Hold();
	s_before_reset_ran = false;
	ZADA::RunOnGSThread([] { s_before_reset_ran = true; });
	Gif_AddBlankGSPacket(48, GIF_PATH_3);
	s_announce_gate = &m_gate;
	ZADA::Internal::SetResetAnnouncedHook(ReleaseGSThreadBeforePublishing);
	ZADA::ResetGS(true);
	ZADA::Internal::SetResetAnnouncedHook(nullptr);
	EXPECT_EQ(Drain(), (std::vector<std::string>{"reset hard"}));
	EXPECT_FALSE(s_before_reset_ran) << "a function queued before the reset ran";
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_3].outstanding.load(), 0);
}

TEST_F(ZADATest, ProducerWaitingForSpaceAtACloseResumesAndKeepsItsCommand)
{
	Drain();
	// The GS thread wakes as the ring fills but cannot take the ring mutex to execute anything.
	std::unique_lock<std::mutex> busy(ZADA::s_mtx_RingBufferBusy2);
	while (FreeSlots() > 1)
		Gif_AddBlankGSPacket(16, GIF_PATH_2);
	std::atomic<bool> ran{false};
	auto producer = std::async(std::launch::async, [&] { ZADA::RunOnGSThread([&] { ran = true; }); });
	EXPECT_EQ(producer.wait_for(100ms), std::future_status::timeout);
	auto close = std::async(std::launch::async, [] { ZADA::WaitForClose(); });
	const auto until = std::chrono::steady_clock::now() + 10s;
	while (ZADA::IsOpen() && std::chrono::steady_clock::now() < until)
		std::this_thread::yield();
	ASSERT_FALSE(ZADA::IsOpen());
	busy.unlock();
	ASSERT_EQ(close.wait_for(10s), std::future_status::ready);

	const bool resumed = producer.wait_for(10s) == std::future_status::ready;
	if (!resumed)
	{
		// Only an open answers it now; open so that the producer can end.
		ZADA::WaitForOpen();
		producer.wait_for(10s);
		FAIL() << "the producer stayed blocked after the close dropped every queued command";
	}
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].outstanding.load(), 0) << "the queued packets were dropped";
	EXPECT_EQ(ZADA::Internal::GetWritePosition(), (ZADA::Internal::GetReadPosition() + 1) & ZADA::RingBufferMask)
		<< "its function is queued";
	EXPECT_FALSE(ran);
	ASSERT_TRUE(ZADA::WaitForOpen());
	Drain();
	EXPECT_TRUE(ran) << "and runs at the next open";
}

// A producer that raises its waiter flag only after the GS thread has closed (and so after the
// close's last look at the flag) is answered by the closed thread, not left waiting for the next open:
// a producer waiting for ring space, and one waiting for a field end.
namespace
{
	std::promise<void>* g_at_flag = nullptr;
	std::shared_future<void> g_flag_go;

	void HoldAtFlag()
	{
		if (g_at_flag)
		{
			g_at_flag->set_value();
			g_at_flag = nullptr;
			g_flag_go.wait_for(20s);
		}
	}
} // namespace

TEST_F(ZADATest, AWaiterFlagRaisedAfterTheCloseIsAnswered)
{
	for (const bool space : {true, false})
	{
		SCOPED_TRACE(space ? "ring space" : "field end");
		if (!ZADA::IsOpen())
		{
			ASSERT_TRUE(ZADA::WaitForOpen());
		}
		Drain();
		std::promise<void> at_flag, go;
		std::future<void> reached = at_flag.get_future();
		g_flag_go = go.get_future().share();
		g_at_flag = &at_flag;
		ZADA::Internal::SetWaiterFlagHook(&HoldAtFlag);
		std::future<void> producer;
		if (space)
		{
			// The GS thread wakes as the ring fills but cannot take the ring mutex to execute anything.
			std::unique_lock<std::mutex> busy(ZADA::s_mtx_RingBufferBusy2);
			while (FreeSlots() > 1)
				Gif_AddBlankGSPacket(16, GIF_PATH_2);
			producer = std::async(std::launch::async, [] { ZADA::RunOnGSThread([] {}); });
			ASSERT_EQ(reached.wait_for(10s), std::future_status::ready);
			auto close = std::async(std::launch::async, [] { ZADA::WaitForClose(); });
			const auto until = std::chrono::steady_clock::now() + 10s;
			while (ZADA::IsOpen() && std::chrono::steady_clock::now() < until)
				std::this_thread::yield();
			busy.unlock();
			ASSERT_EQ(close.wait_for(10s), std::future_status::ready);
		}
		else
		{
			Hold();
			ZADA::PostVsyncStart(false);
			ZADA::PostVsyncStart(false);
			producer = std::async(std::launch::async, [] { ZADA::PostVsyncStart(false); });
			ASSERT_EQ(reached.wait_for(10s), std::future_status::ready);
			m_gate.Open();
			Drain();
			ZADA::WaitForClose();
		}
		ASSERT_FALSE(ZADA::IsOpen());
		// The producer raises its flag only now.
		go.set_value();
		const bool resumed = producer.wait_for(10s) == std::future_status::ready;
		ZADA::Internal::SetWaiterFlagHook(nullptr);
		if (!resumed)
		{
			// Only an open GS thread that is woken answers it now; so that the producer can end.
			ZADA::WaitForOpen();
			ZADA::RunOnGSThread([] {});
			producer.wait_for(10s);
			FAIL() << "the producer stayed blocked on a closed GS thread";
		}
	}
}

// Producers that fill the ring while the GS thread is closed: the one that finds no room waits for the
// next open without the closed thread answering it over and over (each answer sends it round its wait
// again, both threads spinning), and its command runs at that open after everything queued before it.
namespace
{
	std::atomic<int> g_flag_raised{0};
	void CountFlag()
	{
		g_flag_raised++;
	}
} // namespace

TEST_F(ZADATest, AProducerWaitingOnARingFilledWhileClosedSleepsUntilTheOpen)
{
	Drain();
	ZADA::WaitForClose();
	ASSERT_FALSE(ZADA::IsOpen());
	Gif_Path& path2 = gifUnit.gifPath[GIF_PATH_2];
	while (FreeSlots() > 1)
		Gif_AddBlankGSPacket(16, GIF_PATH_2);
	g_flag_raised = 0;
	ZADA::Internal::SetWaiterFlagHook(&CountFlag);
	std::atomic<bool> ran{false};
	auto producer = std::async(std::launch::async, [&] { ZADA::RunOnGSThread([&] { ran = path2.outstanding.load() == 0; }); });
	const bool waited = producer.wait_for(300ms) == std::future_status::timeout;
	const int raised = g_flag_raised.load();
	ZADA::Internal::SetWaiterFlagHook(nullptr);
	EXPECT_TRUE(waited) << "a closed thread makes no room";
	EXPECT_GE(raised, 1);
	EXPECT_LE(raised, 2) << "the producer went round its wait " << raised << " times while the thread was closed";

	ASSERT_TRUE(ZADA::WaitForOpen());
	ASSERT_EQ(producer.wait_for(20s), std::future_status::ready);
	Drain();
	EXPECT_TRUE(ran) << "its function runs at the open, after the packets queued before it";
	EXPECT_EQ(path2.outstanding.load(), 0);
}

TEST_F(ZADATest, VU1PacketsComeFromPathOnesQueue)
{
	const std::vector<u8> packet = PacketBytes();
	Gif_Path& path1 = gifUnit.gifPath[GIF_PATH_1];
	path1.CopyGSPacketData(packet.data(), static_cast<u32>(packet.size()));
	const u32 offset = static_cast<u32>(path1.cursor);
	path1.cursor += static_cast<s32>(packet.size());
	path1.pkt.start = path1.cursor;
	GS_Packet unused;
	Gif_AddGSPacketMTVU(unused, GIF_PATH_1);
	// The VU1 thread finishes the packet after the command was queued: the GS thread waits for it.
	std::this_thread::sleep_for(20ms);
	vu1Thread.QueueGSPacket(offset, static_cast<u32>(packet.size()), 16);
	EXPECT_EQ(Drain(), (std::vector<std::string>{"transfer 32"}));
	EXPECT_EQ(path1.outstanding.load(), 0) << "size and the extra count both leave";
	EXPECT_TRUE(path1.mtvu->Empty());
}

TEST_F(ZADATest, IdlePresentQueuesNothing)
{
	ZADA::SetRunIdle(true);
	const u32 before = ZADA::Internal::GetWritePosition();
	ZADA::PresentCurrentFrame();
	EXPECT_EQ(ZADA::Internal::GetWritePosition(), before);
	ZADA::SetRunIdle(false);
	ZADA::PresentCurrentFrame();
	EXPECT_EQ(ZADA::Internal::GetWritePosition(), (before + 1) & ZADA::RingBufferMask);
	const auto calls = Drain();
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ(calls.back(), "present");
}

TEST_F(ZADATest, FreezeAndFIFOReadWaitForTheGSThread)
{
	freezeData fd = {0, nullptr};
	ZADA::FreezeData size = {&fd, -5};
	ZADA::Freeze(FreezeAction::Size, size);
	EXPECT_EQ(size.retval, 0);
	EXPECT_GT(fd.size, 0x400000);

	std::vector<u8> out(4 * 16 + 16, 0xCC);
	ZADA::InitAndReadFIFO(out.data(), 4);
	EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"fifo 4"})) << "done when the call returns";
}

TEST_F(ZADATest, FailedOpenThenReopenOnTheSameThread)
{
	ZADA::WaitForClose();
	EXPECT_FALSE(ZADA::IsOpen());
	const Threading::ThreadHandle thread = ZADA::GetThreadHandle();
	ASSERT_TRUE(thread);
	g_fail_open = true;
	EXPECT_FALSE(ZADA::WaitForOpen());
	EXPECT_FALSE(ZADA::IsOpen());
	g_fail_open = false;
	EXPECT_TRUE(ZADA::WaitForOpen());
	EXPECT_TRUE(ZADA::GetThreadHandle() == thread);
}

TEST_F(ZADATest, StopJoinsTheThreadAndAnOpenStartsAnother)
{
	ZADA::StopThread();
	EXPECT_FALSE(ZADA::IsOpen());
	EXPECT_FALSE(ZADA::GetThreadHandle());
	EXPECT_TRUE(ZADA::WaitForOpen());
	EXPECT_TRUE(ZADA::GetThreadHandle());
	ZADA::RunOnGSThread([] { g_trace.Add("after restart"); });
	EXPECT_EQ(Drain(), (std::vector<std::string>{"after restart"}));
	ZADA::StopThread();
}

// The GS thread's own work throwing (a lost device, an allocation that fails) ends that open of the GS,
// not the process: the error is logged, a thread waiting for the ring or for the open is answered, and
// the next open works. Run in a child of its own, whose log is read.
TEST(ZADAFailure, AnExceptionOnTheGSThreadClosesTheGSAndTheNextOpenWorks)
{
	ASSERT_FALSE(ZADA::GetThreadHandle()) << "the child must not inherit a GS thread";
	const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
		[]
		{
			GSSetFactories(MakeDevice, MakeRenderer);
			EmuConfig.GS.VsyncQueueSize = 2;
			ZADA::SetRunIdle(false);
			if (!ZADA::WaitForOpen())
				return 1;
			// The drain waits while the queued function throws: it returns instead of ending the process.
			ZADA::RunOnGSThread(
				[]
				{
					std::this_thread::sleep_for(50ms);
					throw std::runtime_error("the renderer failed");
				});
			ZADA::WaitGS(false, false, false);
			for (int i = 0; i < 2000 && ZADA::IsOpen(); i++)
				std::this_thread::sleep_for(1ms);
			if (ZADA::IsOpen())
				return 2;
			ZADA::WaitForClose();

			// An open that throws answers its opener with a failure.
			g_throw_open = true;
			if (ZADA::WaitForOpen())
				return 3;
			g_throw_open = false;

			if (!ZADA::WaitForOpen())
				return 4;
			g_trace.Clear();
			ZADA::RunOnGSThread([] { g_trace.Add("after the errors"); });
			if (Drain() != std::vector<std::string>{"after the errors"})
				return 5;
			ZADA::StopThread();
			return 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_NE(child.output.find("GS thread: the renderer failed; the GS is closed."), std::string::npos) << child.output;
	EXPECT_NE(child.output.find("GS thread: the device is lost; the GS is closed."), std::string::npos) << child.output;
}

TEST_F(ZADATest, APathBufferCompactsWhileTheGSThreadConsumesIt)
{
	// Packets of 512 KiB arrive in halves, so that every compaction past the mark moves an
	// unfinished half to the buffer's start while the GS thread still reads the packets before it.
	constexpr u32 kData = 0x7FFF;
	constexpr int kPackets = 40;
	Gif_Path& path2 = gifUnit.gifPath[GIF_PATH_2];
	for (int i = 0; i < kPackets; i++)
	{
		GifStream s = {Tag({.nloop = kData, .flg = 0, .nreg = 1, .regs = RegList({0xF}), .eop = true})};
		s.resize(1 + kData, Quad{static_cast<u64>(i), 0});
		const u8* bytes = reinterpret_cast<const u8*>(s.data());
		const u32 size = static_cast<u32>(s.size() * 16);
		path2.CopyGSPacketData(bytes, size / 2);
		gifUnit.Execute(false, false);
		path2.CopyGSPacketData(bytes + size / 2, size - size / 2);
		gifUnit.Execute(false, false);
	}
	Drain();
	ASSERT_EQ(g_trace.transfers.size(), static_cast<size_t>(kPackets));
	for (int i = 0; i < kPackets; i++)
	{
		const std::vector<u8>& t = g_trace.transfers[i];
		ASSERT_EQ(t.size(), (1 + kData) * 16u);
		u64 first = 0, last = 0;
		std::memcpy(&first, t.data() + 16, 8);
		std::memcpy(&last, t.data() + t.size() - 16, 8);
		EXPECT_EQ(first, static_cast<u64>(i)) << "packet " << i;
		EXPECT_EQ(last, static_cast<u64>(i)) << "packet " << i << " arrived whole";
	}
	EXPECT_EQ(path2.outstanding.load(), 0) << "the blank packets over the holes were consumed as well";
	EXPECT_LT(path2.fill, Gif_Path::Capacity);
}
