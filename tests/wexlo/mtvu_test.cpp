// The VU1 thread's command ring with a consumer of the test's own: the wrap at the ring's end, the
// wait for a reader ahead, the commands a state load queues, and the reports of the change flags; and
// without a consumer, a reset that returns. Every wait is bounded.
#include "wexlo/emu/MTVU/MTVU.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/GIF/Gif_Unit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

	using testing::ElementsAre;

	// Payload words of each command a consumer takes from the ring.
	u32 PayloadWords(u32 command)
	{
		switch (command)
		{
			case VU_Thread::MTVU_VU_WRITE_MICRO:
			case VU_Thread::MTVU_VU_WRITE_DATA: return 2 + 0x4000 / 4;
			case VU_Thread::MTVU_VU_WRITE_VIREGS: return 2;
			case VU_Thread::MTVU_VU_WRITE_VFREGS: return 8;
			case VU_Thread::MTVU_VIF_WRITE_COL:
			case VU_Thread::MTVU_VIF_WRITE_ROW: return 4;
			default: return 0;
		}
	}

	struct Command
	{
		u32 number;
		std::vector<u32> payload;
	};

	// A consumer of the test's own: at every kick it drains the ring, recording each command, or with
	// `drain` false only counts the kick.
	class TestConsumer
	{
	public:
		explicit TestConsumer(VU_Thread& thread, bool drain = true)
			: m_thread(thread)
			, m_drain(drain)
		{
			thread.StartConsumer([this] { Loop(); });
		}
		~TestConsumer() { m_thread.StopConsumer(); }

		std::vector<Command> Taken()
		{
			std::lock_guard lock(m_mutex);
			return m_commands;
		}
		int Kicks()
		{
			std::lock_guard lock(m_mutex);
			return m_kicks;
		}

	private:
		void Loop()
		{
			for (;;)
			{
				m_thread.semaEvent.WaitForWork();
				if (m_thread.m_shutdown_flag.load(std::memory_order_acquire))
					break;
				std::lock_guard lock(m_mutex);
				m_kicks++;
				if (!m_drain)
					continue;
				u32 read = m_thread.m_ato_read_pos.load(std::memory_order_relaxed);
				const u32 write = m_thread.m_ato_write_pos.load(std::memory_order_acquire);
				while (read != write)
				{
					const u32 number = m_thread.buffer[read];
					if (number == VU_Thread::MTVU_NULL_PACKET)
					{
						read = 0;
						continue;
					}
					const u32 words = PayloadWords(number);
					if (words == 0 || read + 1 + words > VU_Thread::buffer_size)
					{
						ADD_FAILURE() << "command " << number << " at word " << read;
						break;
					}
					m_commands.push_back(
						{number, std::vector<u32>(&m_thread.buffer[read + 1], &m_thread.buffer[read + 1 + words])});
					read += 1 + words;
				}
				m_thread.m_ato_read_pos.store(read, std::memory_order_release);
			}
			m_thread.semaEvent.Kill();
		}

		VU_Thread& m_thread;
		const bool m_drain;
		std::mutex m_mutex;
		std::vector<Command> m_commands;
		int m_kicks = 0;
	};

	// Runs `f` on a thread of its own; false when it has not returned within the time.
	template <typename F>
	bool ReturnsWithin(F&& f, std::chrono::milliseconds time)
	{
		auto done = std::async(std::launch::async, std::forward<F>(f));
		return done.wait_for(time) == std::future_status::ready;
	}

	class MTVUTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			gifUnit.Reset(false);
			vu1Thread.Reset();
		}
		void TearDown() override
		{
			vu1Thread.StopConsumer();
			vu1Thread.Reset();
		}
	};

	TEST_F(MTVUTest, AReservationPastTheEndWritesTheWrapCommandAndGoesOnAtWordZero)
	{
		TestConsumer consumer(vu1Thread);
		vifStruct vif{};
		for (u32 i = 0; i < 4; i++)
		{
			vif.row[i] = 1 + i;
			vif.col[i] = 5 + i;
		}
		vu1Thread.m_write_pos = 0x3FFFFC;
		vu1Thread.m_ato_write_pos.store(0x3FFFFC);
		vu1Thread.m_ato_read_pos.store(0x3FFFFC);
		vu1Thread.WriteRow(vif);
		EXPECT_EQ(vu1Thread.buffer[0x3FFFFC], VU_Thread::MTVU_NULL_PACKET);
		EXPECT_EQ(vu1Thread.m_write_pos, 5u);
		vu1Thread.WaitVU();
		const std::vector<Command> taken = consumer.Taken();
		ASSERT_EQ(taken.size(), 1u);
		EXPECT_EQ(taken[0].number, VU_Thread::MTVU_VIF_WRITE_ROW);
		EXPECT_THAT(taken[0].payload, ElementsAre(1, 2, 3, 4));
		EXPECT_EQ(vu1Thread.m_ato_read_pos.load(), 5u);

		// Five words that end on the last word still fit.
		vu1Thread.m_write_pos = 0x3FFFFA;
		vu1Thread.m_ato_write_pos.store(0x3FFFFA);
		vu1Thread.m_ato_read_pos.store(0x3FFFFA);
		vu1Thread.WriteCol(vif);
		EXPECT_EQ(vu1Thread.m_write_pos, 0x3FFFFFu);
		vu1Thread.WaitVU();
		EXPECT_EQ(consumer.Taken().back().number, VU_Thread::MTVU_VIF_WRITE_COL);
		EXPECT_THAT(consumer.Taken().back().payload, ElementsAre(5, 6, 7, 8));
	}

	TEST_F(MTVUTest, AReservationWaitsWhileTheReaderAheadIsTooClose)
	{
		// The reader is only ever placed here: the consumer must not read past the writer.
		TestConsumer consumer(vu1Thread, false);
		constexpr u32 kWrite = 100, kWords = 5;
		vu1Thread.m_write_pos = kWrite;
		vu1Thread.m_ato_write_pos.store(kWrite);

		// Far enough ahead, or behind: no wait.
		for (const u32 read : {kWrite + kWords + 4097, kWrite, 0u})
		{
			SCOPED_TRACE(read);
			vu1Thread.m_ato_read_pos.store(read);
			EXPECT_TRUE(ReturnsWithin([] { vu1Thread.ReserveSpace(kWords); }, std::chrono::seconds(5)));
		}

		// Ahead by exactly the request and the headroom: the reservation waits, kicking the consumer,
		// until the reader has moved on.
		vu1Thread.m_ato_read_pos.store(kWrite + kWords + 4096);
		auto reserved = std::async(std::launch::async, [] { vu1Thread.ReserveSpace(kWords); });
		EXPECT_EQ(reserved.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
		EXPECT_GT(consumer.Kicks(), 0);
		vu1Thread.m_ato_read_pos.store(kWrite + kWords + 4097);
		EXPECT_EQ(reserved.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	}

	TEST_F(MTVUTest, AWrapWaitsWhileTheReaderHasNotLeftWordZero)
	{
		// A reader still at word 0 has the whole ring before it unread: wrapping now would publish 0, which
		// reads as an empty ring, and then write over the words it has yet to take.
		TestConsumer consumer(vu1Thread, false);
		vu1Thread.m_write_pos = 0x3FFFFC;
		vu1Thread.m_ato_write_pos.store(0x3FFFFC);
		vu1Thread.m_ato_read_pos.store(0);
		auto reserved = std::async(std::launch::async, [] { vu1Thread.ReserveSpace(5); });
		EXPECT_EQ(reserved.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
		EXPECT_EQ(vu1Thread.m_ato_write_pos.load(), 0x3FFFFCu) << "the wrap was published";
		vu1Thread.m_ato_read_pos.store(5 + 4097);
		ASSERT_EQ(reserved.wait_for(std::chrono::seconds(5)), std::future_status::ready);
		EXPECT_EQ(vu1Thread.buffer[0x3FFFFC], VU_Thread::MTVU_NULL_PACKET);
		EXPECT_EQ(vu1Thread.m_write_pos, 0u);
	}

	// Saves the "MTVU" section, sets the thread's state apart, and loads the section back.
	bool SaveAndLoad()
	{
		std::vector<u8> buffer;
		memSavingState saving(buffer);
		if (!saving.mtvuFreeze())
			return false;
		for (std::atomic<u32>& cycles : vu1Thread.vuCycles)
			cycles.store(77);
		vu1Thread.mtvuInterrupts.store(0);
		vu1Thread.gsSignal.store(0);
		vu1Thread.gsLabel.store(0);
		vu1Thread.vuCycleIdx = 0;
		memLoadingState loading(buffer);
		return loading.mtvuFreeze();
	}

	TEST_F(MTVUTest, AStateLoadHandsVU1OverInSixCommandsAndKeepsTheCountersAtZero)
	{
		for (u32 i = 0; i < 4; i++)
		{
			vif1.row[i] = 0x100 + i;
			vif1.col[i] = 0x200 + i;
		}
		for (u32 i = 0; i < 0x4000; i++)
		{
			vuRegs[1].microMem[i] = static_cast<u8>(i);
			vuRegs[1].dataMem[i] = static_cast<u8>(~i);
		}
		for (u8 i = 0; i < 8; i++)
			vuRegs[1].VIState[i] = static_cast<u8>(0x10 + i);
		for (u8 i = 0; i < 32; i++)
			vuRegs[1].VFState[i] = static_cast<u8>(0x40 + i);
		vu1Thread.mtvuInterrupts.store(VU_Thread::InterruptFlagLabel);
		vu1Thread.gsSignal.store(0x1111222233334444ull);
		vu1Thread.gsLabel.store(0x5555666677778888ull);
		vu1Thread.vuCycleIdx = 3;

		TestConsumer consumer(vu1Thread);
		ASSERT_TRUE(SaveAndLoad());
		vu1Thread.WaitVU();

		const std::vector<Command> taken = consumer.Taken();
		std::vector<u32> numbers;
		for (const Command& c : taken)
			numbers.push_back(c.number);
		EXPECT_THAT(numbers, ElementsAre(5, 6, 1, 2, 3, 4));
		ASSERT_EQ(taken.size(), 6u);
		EXPECT_THAT(taken[0].payload, ElementsAre(0x200, 0x201, 0x202, 0x203));
		EXPECT_THAT(taken[1].payload, ElementsAre(0x100, 0x101, 0x102, 0x103));
		for (int memory : {2, 3})
		{
			const Command& c = taken[memory];
			EXPECT_EQ(c.payload[0], 0u);
			EXPECT_EQ(c.payload[1], 0x4000u);
			EXPECT_EQ(std::memcmp(&c.payload[2], memory == 2 ? vuRegs[1].microMem : vuRegs[1].dataMem, 0x4000), 0);
		}
		EXPECT_EQ(std::memcmp(taken[4].payload.data(), vuRegs[1].VIState, 8), 0);
		EXPECT_EQ(std::memcmp(taken[5].payload.data(), vuRegs[1].VFState, 32), 0);

		for (const std::atomic<u32>& cycles : vu1Thread.vuCycles)
			EXPECT_EQ(cycles.load(), 0u);
		EXPECT_EQ(vu1Thread.mtvuInterrupts.load(), static_cast<u32>(VU_Thread::InterruptFlagLabel));
		EXPECT_EQ(vu1Thread.gsSignal.load(), 0x1111222233334444ull);
		EXPECT_EQ(vu1Thread.gsLabel.load(), 0x5555666677778888ull);
		EXPECT_EQ(vu1Thread.vuCycleIdx, 3u);
	}

	TEST_F(MTVUTest, WithoutAConsumerAResetAfterAStateLoadReturns)
	{
		// A load, then enough rows to go round the ring more than once with nobody reading.
		bool loaded = false;
		EXPECT_TRUE(ReturnsWithin(
			[&loaded]
			{
				loaded = SaveAndLoad();
				vifStruct vif{};
				for (u32 i = 0; i < VU_Thread::buffer_size / 2; i++)
					vu1Thread.WriteRow(vif);
				vu1Thread.WaitVU();
				vu1Thread.Reset();
			},
			std::chrono::seconds(20)));
		EXPECT_TRUE(loaded);
		EXPECT_EQ(vu1Thread.m_write_pos, 0u);
	}

	GSPrivRegSet& Regs()
	{
		return *reinterpret_cast<GSPrivRegSet*>(g_RealGSMem);
	}

	u32 IntcStat()
	{
		u32 stat;
		std::memcpy(&stat, &eeHw[INTC_STAT & 0xFFFF], 4);
		return stat;
	}

	class MTVUChangesTest : public MTVUTest
	{
	protected:
		void SetUp() override
		{
			MTVUTest::SetUp();
			std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
			std::memset(&eeHw[INTC_STAT & 0xFFFF], 0, 4);
			gifUnit.held_signal = {};
			gifUnit.finish = {};
			vpuStat[1] = 1;
			EmuConfig.Speedhacks.vu1Instant = false;
		}
	};

	TEST_F(MTVUChangesTest, ASignalMergesUnderItsMaskOrWaitsWhileTheLastIsUnacknowledged)
	{
		Regs().SIGLBLID = 0xAAAAAAAA12345678ull;
		vu1Thread.gsSignal.store(0x0000FFFF0000ABCDull); // the low halfword taken
		vu1Thread.mtvuInterrupts.store(VU_Thread::InterruptFlagSignal);
		vu1Thread.Get_MTVUChanges();
		EXPECT_EQ(Regs().SIGLBLID, 0xAAAAAAAA1234ABCDull);
		EXPECT_EQ(Regs().CSR & 1, 1u);
		EXPECT_EQ(IntcStat(), 1u << INTC_GS);
		EXPECT_FALSE(gifUnit.held_signal.held);
		EXPECT_EQ(vu1Thread.mtvuInterrupts.load(), 0u);

		// CSR's signal bit still set: the next signal waits in the GIF unit, SIGLBLID unchanged.
		std::memset(&eeHw[INTC_STAT & 0xFFFF], 0, 4);
		vu1Thread.gsSignal.store(0xFFFFFFFF00000000ull);
		vu1Thread.mtvuInterrupts.store(VU_Thread::InterruptFlagSignal);
		vu1Thread.Get_MTVUChanges();
		EXPECT_EQ(Regs().SIGLBLID, 0xAAAAAAAA1234ABCDull);
		EXPECT_TRUE(gifUnit.held_signal.held);
		EXPECT_EQ(gifUnit.held_signal.value_mask[0], 0u);
		EXPECT_EQ(gifUnit.held_signal.value_mask[1], 0xFFFFFFFFu);
		EXPECT_EQ(IntcStat(), 0u);

		// A signal that IMR masks sets CSR without an interrupt.
		Regs().CSR = 0;
		Regs().IMR = 1ull << 8;
		vu1Thread.gsSignal.store(0xFFFFFFFF00000001ull);
		vu1Thread.mtvuInterrupts.store(VU_Thread::InterruptFlagSignal);
		vu1Thread.Get_MTVUChanges();
		EXPECT_EQ(Regs().SIGLBLID, 0xAAAAAAAA00000001ull);
		EXPECT_EQ(Regs().CSR & 1, 1u);
		EXPECT_EQ(IntcStat(), 0u);
	}

	TEST_F(MTVUChangesTest, LabelFinishAndVU1Flags)
	{
		struct Case
		{
			const char* name;
			u32 flags;
			bool vu1_instant;
			u64 siglblid;
			u64 csr;
			u32 intc;
			u8 vpu1;
		};
		const std::vector<Case> cases = {
			{"nothing", 0, false, 0x1111111122222222ull, 0, 0, 1},
			// The label's low 32 bits are data, the high 32 its mask, into SIGLBLID's high word; the label is taken.
			{"label", VU_Thread::InterruptFlagLabel, false, 0x11FF111122222222ull, 0, 0, 1},
			{"finish", VU_Thread::InterruptFlagFinish, false, 0x1111111122222222ull, 2, 1u << INTC_GS, 1},
			{"busy cleared without the speed hack", VU_Thread::InterruptFlagVUEBit, false, 0x1111111122222222ull, 0, 0, 1},
			{"busy cleared with the speed hack", VU_Thread::InterruptFlagVUEBit, true, 0x1111111122222222ull, 0, 0, 0},
			{"VU1 interrupt", VU_Thread::InterruptFlagVUTBit, false, 0x1111111122222222ull, 0, 1u << INTC_VU1, 4},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetUp();
			EmuConfig.Speedhacks.vu1Instant = c.vu1_instant;
			Regs().SIGLBLID = 0x1111111122222222ull;
			vu1Thread.gsLabel.store(0x00FF000000FF0000ull);
			vu1Thread.mtvuInterrupts.store(c.flags);
			vu1Thread.Get_MTVUChanges();
			EXPECT_EQ(Regs().SIGLBLID, c.siglblid);
			EXPECT_EQ(Regs().CSR, c.csr);
			EXPECT_EQ(IntcStat(), c.intc);
			EXPECT_EQ(vpuStat[1], c.vpu1);
			EXPECT_EQ(vu1Thread.mtvuInterrupts.load(), 0u);
			EXPECT_EQ(vu1Thread.gsLabel.load(), c.flags == VU_Thread::InterruptFlagLabel ? 0u : 0x00FF000000FF0000ull);
		}
	}

	TEST_F(MTVUChangesTest, AFinishWaitsForIdlePathsAndIMRMasksItsInterrupt)
	{
		Gif_Path& path = gifUnit.gifPath[GIF_PATH_3];
		path.fill = 16; // data past the last packet: the path is busy
		vu1Thread.mtvuInterrupts.store(VU_Thread::InterruptFlagFinish);
		vu1Thread.Get_MTVUChanges();
		EXPECT_TRUE(gifUnit.finish.finish_pending);
		EXPECT_EQ(Regs().CSR, 0u);
		path.fill = 0;

		Regs().IMR = 1ull << 9;
		vu1Thread.mtvuInterrupts.store(VU_Thread::InterruptFlagFinish);
		vu1Thread.Get_MTVUChanges();
		EXPECT_FALSE(gifUnit.finish.finish_pending);
		EXPECT_EQ(Regs().CSR, 2u);
		EXPECT_EQ(IntcStat(), 0u);
	}

} // namespace
