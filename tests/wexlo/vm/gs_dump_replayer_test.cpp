// The GS dump replayer playing hand-made dumps through the multi-threaded GS onto recording doubles.
#include "tests/wexlo/mtgs/GSDoubles.h"
#include "tests/wexlo/GS/GifStream.h"
#include "common/Error.h"
#include "wexlo/config/Config.h"
#include "wexlo/Host.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace mtgs_test;
namespace fs = std::filesystem;

// The replayer asks the host to shut the machine down once its last pass ends. The product's host
// stops a running machine; the tests' stand-in host does nothing, so this program answers as the
// product does and the tests see the request in the machine's state.
void Host::RequestVMShutdown(bool, bool, bool)
{
	// With no valid machine there is no state to stop, so the request leaves the state alone.
	if (VMManager::HasValidVM())
		VMManager::SetState(VMState::Stopping);
}

namespace
{
	using Bytes = std::vector<u8>;

	// Appends the value's four bytes as they lie in memory, so the dump takes the host's byte
	// order.
	void Put32(Bytes& b, u32 v)
	{
		const u8* p = reinterpret_cast<const u8*>(&v);
		b.insert(b.end(), p, p + 4);
	}

	// Each element of the aligned buffer is one 16-byte quadword, hence the factor of 16.
	Bytes GifBytes(const GifStream& s)
	{
		const auto q = Aligned(s);
		const u8* p = reinterpret_cast<const u8*>(q.data());
		return Bytes(p, p + q.size() * 16);
	}

	// `quadwords` empty GIF tags: each is consumed without effect.
	Bytes EmptyTags(size_t quadwords)
	{
		// A tag with a loop count of zero has no data after it, so the next quadword is read as a
		// tag again.
		return GifBytes(GifStream(quadwords, Tag({.nloop = 0})));
	}

	// Builds a dump in memory: the constructor writes the header, and each later call appends one
	// packet that starts with its type byte (0 transfer, 1 field end, 2 FIFO read, 3 registers).
	// Packets play in the order of the calls.
	struct DumpBuilder
	{
		Bytes bytes;

		explicit DumpBuilder(const Bytes& state, const Bytes& regs = Bytes(8192, 0))
		{
			Put32(bytes, 0xFFFFFFFFu);
			Put32(bytes, 36);
			// Nine 32-bit fields make the 36 bytes announced just before. The second must be the
			// exact state size, since the state and then the 8192 register bytes follow without a
			// separator. The fifth is the CRC that GetDumpCRC() reports.
			const u32 fields[9] = {9, static_cast<u32>(state.size()), 36, 0, 0x600DF00D, 0, 0, 36, 0};
			for (u32 f : fields)
				Put32(bytes, f);
			bytes.insert(bytes.end(), state.begin(), state.end());
			bytes.insert(bytes.end(), regs.begin(), regs.end());
		}
		DumpBuilder& Transfer(u8 path, const Bytes& data)
		{
			bytes.push_back(0);
			bytes.push_back(path);
			// The length counts the data alone: one quadword is stored as 16 after the type and
			// path bytes, 22 bytes in all.
			Put32(bytes, static_cast<u32>(data.size()));
			bytes.insert(bytes.end(), data.begin(), data.end());
			return *this;
		}
		DumpBuilder& FieldEnd(u8 field)
		{
			bytes.push_back(1);
			bytes.push_back(field);
			return *this;
		}
		DumpBuilder& FIFO(u32 count)
		{
			bytes.push_back(2);
			Put32(bytes, count);
			return *this;
		}
		DumpBuilder& Registers(const Bytes& regs)
		{
			// No length is stored for this packet, so `regs` has to be a full 8192-byte image, or
			// the bytes after it would be taken for registers.
			bytes.push_back(3);
			bytes.insert(bytes.end(), regs.begin(), regs.end());
			return *this;
		}
		std::string Write(const fs::path& p) const
		{
			// The stream is flushed and closed when it leaves scope, so the file is complete
			// before the caller opens it.
			std::ofstream f(p, std::ios::binary | std::ios::trunc);
			f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
			return p.string();
		}
	};

	class GSDumpReplayerTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The factories have to be in place before WaitForOpen() below, because opening the GS
			// creates the device and renderer from them.
			GSSetFactories(MakeDevice, MakeRenderer);
			g_fail_open = false;
			EmuConfig.GS.VsyncQueueSize = 2;
			VMManager::SetState(VMState::Running);
			VMManager::Internal::SetTargetSpeed(0.0f);
			ASSERT_TRUE(ZADA::WaitForOpen());
			// A state the GS takes back.
			freezeData fd = {0, nullptr};
			// Saving takes two calls: Size fills in fd.size while the data pointer is still null,
			// then Save writes into the buffer allocated from that size. m_state must not be
			// resized in between, as fd.data points into it.
			ZADA::FreezeData size = {&fd, 0};
			ZADA::Freeze(FreezeAction::Size, size);
			m_state.resize(static_cast<size_t>(fd.size));
			fd.data = m_state.data();
			ZADA::FreezeData save = {&fd, 0};
			ZADA::Freeze(FreezeAction::Save, save);
			// Waits for the GS thread before clearing the trace, so that no call from this
			// preparation shows up in a test's expected list.
			ZADA::WaitGS(false, false, false);
			g_trace.Clear();
			gifUnit.Reset(false); // the machine reset the VM manager runs before the replay
			// The process id keeps test programs running at the same time out of each other's
			// folder.
			m_dir = fs::temp_directory_path() / ("replayer-" + std::to_string(::getpid()));
			fs::create_directories(m_dir);
		}
		void TearDown() override
		{
			GSDumpReplayer::Shutdown();
			VMManager::SetState(VMState::Shutdown);
			VMManager::Internal::SetTargetSpeed(1.0f);
			ZADA::StopThread();
			fs::remove_all(m_dir);
		}

		// Loads the dump and runs the VM's processor until the replayer stops.
		void Play(const DumpBuilder& dump, s32 loops)
		{
			Error error;
			ASSERT_TRUE(GSDumpReplayer::Initialize(dump.Write(m_dir / "dump.gs").c_str(), &error)) << error.GetDescription();
			// Initialize() leaves the loop count at -1, so the test's own count can only be set
			// after it.
			EXPECT_EQ(GSDumpReplayer::GetLoopCount(), -1);
			GSDumpReplayer::SetLoopCount(loops);
			ASSERT_EQ(Cpu, &GSDumpReplayerCpu);
			Cpu->Reset();
			Cpu->Execute();
			// Execute() returns once the packets are queued; the trace is complete only after the
			// GS thread has worked through them.
			ZADA::WaitGS(false, false, false);
		}

		Bytes m_state;
		fs::path m_dir;
	};
} // namespace

TEST(GSDumpReplayerIdle, NothingLoadedAnswersItsStartValues)
{
	EXPECT_FALSE(GSDumpReplayer::IsReplayingDump());
	EXPECT_FALSE(GSDumpReplayer::IsRunner());
	EXPECT_EQ(GSDumpReplayer::GetLoopCount(), 0);
	EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 0u);
	EXPECT_EQ(Cpu, nullptr);
}

TEST_F(GSDumpReplayerTest, PlaysPacketsInOrderAndStopsAfterTheLastPass)
{
	// One tag plus one address-and-data write make two quadwords, which the trace shows as 32
	// bytes.
	const Bytes packet = GifBytes({Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe}), .eop = true}), AD(0x3f, 0x777)});
	DumpBuilder dump(m_state);
	dump.Transfer(3, packet).FIFO(4).FieldEnd(0).Transfer(2, packet).FieldEnd(1);
	Play(dump, 1);

	const std::vector<std::string> pass = {"transfer 32", "fifo 4", "vsync 1 display1 0", "transfer 32", "vsync 1 display1 0"};
	// The dump's state is loaded first (a load resets the GS), then two passes for a loop count of 1.
	std::vector<std::string> both = {"reset hard"};
	both.insert(both.end(), pass.begin(), pass.end());
	both.insert(both.end(), pass.begin(), pass.end());
	EXPECT_EQ(g_trace.Calls(), both) << "the field comes from CSR";
	// The first wrap finds 1, lowers it to 0 and plays on; the second finds 0 and ends the run.
	EXPECT_EQ(GSDumpReplayer::GetLoopCount(), 0);
	EXPECT_EQ(VMManager::GetState(), VMState::Stopping) << "the wrap at loop count 0 asks for the VM's shutdown";
	EXPECT_EQ(GSDumpReplayer::GetPacketNumber(), 0u);
	EXPECT_EQ(GSDumpReplayer::GetReplayFrameNumberOnGSThread(), 1u) << "the host pump copies the counters to the GS thread";
	EXPECT_EQ(GSDumpReplayer::GetReplayLoopCountOnGSThread(), 0);
	EXPECT_EQ(GSDumpReplayer::GetDumpCRC(), 0x600DF00Du);
	EXPECT_EQ(GSDumpReplayer::GetDumpSerial(), "");
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_3].outstanding.load(), 0);
}

TEST_F(GSDumpReplayerTest, TheWrapResetsTheFrameNumber)
{
	DumpBuilder dump(m_state);
	dump.FieldEnd(0).FieldEnd(1).FieldEnd(0);
	Play(dump, 0);
	// Frames 1 and 2, then the last field end is taken at the wrap: the number restarts first.
	EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 1u);
	EXPECT_EQ(g_trace.Calls().size(), 4u) << "the state load and three field ends";
}

TEST_F(GSDumpReplayerTest, LoopCountZeroStillPlaysTheWrappingPacket)
{
	DumpBuilder dump(m_state);
	// The only packet is also the one at which the replay wraps, so the stop is requested there
	// and the transfer must still reach the GS.
	dump.Transfer(3, EmptyTags(1));
	Play(dump, 0);
	EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"reset hard", "transfer 16"}));
	EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
}

TEST_F(GSDumpReplayerTest, OldPathOneTransfersAreLimitedTo16KiB)
{
	DumpBuilder dump(m_state);
	// 1024 quadwords are 16384 bytes, exactly the limit; one byte more makes the smallest transfer
	// that is refused.
	Bytes too_long = EmptyTags(1024);
	too_long.push_back(0);
	dump.Transfer(0, EmptyTags(1024)).Transfer(0, too_long).Transfer(7, EmptyTags(1));
	Play(dump, 0);
	EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"reset hard", "transfer 16384"}))
		<< "16385 bytes and path byte 7 play nothing";
	EXPECT_EQ(gifUnit.gifPath[GIF_PATH_1].outstanding.load(), 0);
}

TEST_F(GSDumpReplayerTest, RegistersPacketsReachTheEEImage)
{
	Bytes regs(8192);
	for (size_t i = 0; i < regs.size(); i++)
		regs[i] = static_cast<u8>(i * 13);
	// The vsync takes its field from CSR, so CSR is zeroed to get the same field 1 as with
	// all-zero registers.
	u64 csr = 0;
	std::memcpy(regs.data() + 0x1000, &csr, 8);
	DumpBuilder dump(m_state);
	dump.Registers(regs).FieldEnd(0);
	Play(dump, 0);
	EXPECT_EQ(std::memcmp(g_RealGSMem, regs.data(), 8192), 0);
	u64 display1;
	// The expected DISPLAY1 comes from the packet's own bytes, so the zeros of the dump's header
	// would not match.
	std::memcpy(&display1, regs.data() + offsetof(GSPrivRegSet, DISPLAY1), 8);
	EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"reset hard", "vsync 1 display1 " + std::to_string(display1)}));
}

TEST_F(GSDumpReplayerTest, FIFOCountsBeyondLocalMemoryAreRefused)
{
	DumpBuilder dump(m_state);
	// 262144 quadwords of 16 bytes are the 4 MiB of GS local memory: the largest count that is
	// still played.
	dump.FIFO(0xFFFFFFFFu).FIFO(262144);
	Play(dump, 0);
	EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"reset hard", "fifo 262144"}));
}

TEST_F(GSDumpReplayerTest, PacingFollowsTheTargetSpeed)
{
	DumpBuilder dump(m_state);
	for (int i = 0; i < 12; i++)
		dump.FieldEnd(static_cast<u8>(i & 1));
	VMManager::Internal::SetTargetSpeed(1.0f);
	const auto start = std::chrono::steady_clock::now();
	Play(dump, 0);
	const double paced = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	// Twelve field ends have eleven intervals between them, so at least 11/60 s, about 0.183 s,
	// less 5 ms of tolerance.
	EXPECT_GE(paced, 11.0 / 60.0 - 0.005) << "12 field ends at 60 per second";
	EXPECT_EQ(g_trace.Calls().size(), 13u);
	GSDumpReplayer::Shutdown();
	g_trace.Clear();
	// The first run ended in Stopping, so the state is set back to Running before the second one.
	VMManager::SetState(VMState::Running);

	// Speed 0 is unlimited: 120 field ends, two seconds at 60 per second, pass without waiting.
	DumpBuilder fast(m_state);
	for (int i = 0; i < 120; i++)
		fast.FieldEnd(static_cast<u8>(i & 1));
	VMManager::Internal::SetTargetSpeed(0.0f);
	const auto fast_start = std::chrono::steady_clock::now();
	Play(fast, 0);
	EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - fast_start).count(), 1.5);
	EXPECT_EQ(g_trace.Calls().size(), 121u);
}

TEST_F(GSDumpReplayerTest, ADumpWithoutPacketsEndsTheRun)
{
	// Even with a loop count of -1 the run has to return, as there is no packet to advance to.
	Play(DumpBuilder(m_state), -1);
	EXPECT_EQ(g_trace.Calls(), (std::vector<std::string>{"reset hard"})) << "the state is loaded; nothing else plays";
	EXPECT_TRUE(GSDumpReplayer::IsReplayingDump());
}

TEST_F(GSDumpReplayerTest, AnUnreadableDumpInstallsNothing)
{
	Error error;
	EXPECT_FALSE(GSDumpReplayer::Initialize((m_dir / "absent.gs").c_str(), &error));
	// rfind() from position 0 tests for a prefix; the rest of the message is the system's own
	// error text.
	EXPECT_EQ(error.GetDescription().rfind("Failed to open or read 'absent.gs': ", 0), 0u) << error.GetDescription();
	EXPECT_FALSE(GSDumpReplayer::IsReplayingDump());
	EXPECT_EQ(Cpu, nullptr);
}
