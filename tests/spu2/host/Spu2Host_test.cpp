// The library's SPU2 host layer on null audio streams: open and the two resets with the stream's rate,
// the output stage's filter and chunks, volume per speed with mute, configuration changes, the
// failed stream's report, and the EE hardware's resets.
#include "spu2/audio/AudioStream.h"
#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/Spu2.h"
#include "spu2/host/Spu2Host.h"
#include "tests/common/log_capture.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSCaptureInternal.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRenderer.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

namespace
{
	// The stream is looked up on each call because a reset to a new rate, a device change or Close
	// replaces it, so a pointer kept across those would dangle.
	AudioStream* Stream()
	{
		return SPU2::Internal::GetOutputStream();
	}

	// Runs the SPU2 for `samples` output samples.
	void Mix(u32 samples)
	{
		// One output sample takes 768 cycles in both modes: 36864000 / 48000 and 33868800 / 44100
		// both give 768. Mix(64) thus moves the clock on by 49152 cycles, and SPU2async then
		// catches up with it.
		psxRegs.cycle += 768ull * samples;
		SPU2async();
	}

	class Spu2HostTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Defaults come first, so that nothing a former test configured carries over. With
			// SyncMode disabled the stream does not stretch, which is what lets the tests count
			// frames exactly.
			EmuConfig.SPU2 = WexloConfig::SPU2Options();
			EmuConfig.SPU2.Backend = AudioBackend::Null;
			EmuConfig.SPU2.SyncMode = SPU2SyncMode::Disabled;
			EmuConfig.SPU2.StandardVolume = 100;
			EmuConfig.SPU2.FastForwardVolume = 40;
			// The speed and the VM state are set before Open, as the new stream takes its volume
			// from the speed and its pause from the state.
			VMManager::Internal::SetTargetSpeed(1.0f);
			VMManager::Internal::SetTargetSpeedAdjustedToHost(false);
			VMManager::SetState(VMState::Running);
			// The PlayStation switch changes this clock, so it is put back for the 768 cycles per
			// sample that Mix relies on.
			PSXCLK = 36864000;
			// A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
			ASSERT_TRUE(SPU2::Open());
			ASSERT_NE(Stream(), nullptr);
		}

		void TearDown() override
		{
			SPU2::Close();
			// A capture test that stops early at an assertion would otherwise leave the hand-over
			// on for the next test.
			SPU2::SetAudioCaptureActive(false);
			VMManager::SetState(VMState::Shutdown);
			VMManager::Internal::SetTargetSpeed(1.0f);
			EmuConfig.SPU2 = WexloConfig::SPU2Options();
		}

		static void SetSpeed(float speed)
		{
			// The target is stored before the SPU2 is told, since the notification carries no
			// speed of its own.
			VMManager::Internal::SetTargetSpeed(speed);
			SPU2::OnTargetSpeedChanged();
		}
	};

	// Byte copies of the sound RAM and both cores, so two moments can be compared after the live
	// state has moved on.
	struct Snapshot
	{
		std::vector<u8> ram;
		std::vector<u8> cores;

		static Snapshot Take()
		{
			// The sizeof expressions below cover the whole memory only as long as _spu2mem and
			// Cores are declared as arrays; for a pointer they would give the pointer's size.
			const u8* ram = reinterpret_cast<const u8*>(_spu2mem);
			const u8* cores = reinterpret_cast<const u8*>(Cores);
			return {std::vector<u8>(ram, ram + sizeof(_spu2mem)), std::vector<u8>(cores, cores + sizeof(Cores))};
		}
		bool operator==(const Snapshot&) const = default;
	};

	// A voice of each core playing a looping sample, and a register of each core written.
	void PlaySomething()
	{
		// Eight blocks of eight words, each with its header in the first word. The other words are
		// nonzero, such as 0x1357 at 0x3001, so a cleared RAM can be told from a kept one.
		for (u32 w = 0; w < 64; w++)
			_spu2mem[0x3000 + w] = static_cast<u16>(w % 8 == 0 ? 0x0300 : 0x1357 * w);
		_spu2mem[0x3000 + 56] = 0x0304; // last block: loop end, repeat
		for (u32 c = 0; c < 2; c++)
		{
			const u32 base = 0x1F900000 + 0x400 * c;
			// The start address counts 16-bit words, just as the index into _spu2mem does, so
			// 0x3000 is the first block written above.
			SPU2write(base + 0x1C2, 0x3000); // voice 0 start
			SPU2write(base + 0x0, 0x3FFF);   // voice 0 volume
			SPU2write(base + 0x2, 0x3FFF);
			SPU2write(base + 0x4, 0x1000);   // pitch
			SPU2write(base + 0x6, 0x00FF);   // ADSR1: fastest attack
			// Key on comes last, once the voice has its address, volume, pitch and envelope.
			SPU2write(base + 0x1A0, 0x0001); // key on voice 0
		}
		SPU2write(0x1F900760, 0x3FFF);
		SPU2write(0x1F900762, 0x3FFF);
		// 200 samples make three whole chunks of 64 and leave 8 in the chunk being filled.
		Mix(200);
	}
} // namespace

TEST_F(Spu2HostTest, ResetsKeepOrClearTheSpu2AndRecreateTheStreamOnlyForANewRate)
{
	EXPECT_FALSE(SPU2::IsRunningPSXMode());
	EXPECT_EQ(Stream()->GetSampleRate(), 48000u);
	// Open leaves the two silent looping blocks voices rest on.
	for (u32 w = 0; w < 8; w++)
	{
		EXPECT_EQ(_spu2mem[0x2800 + w], 0x0707);
		EXPECT_EQ(_spu2mem[0xE870 + w], 0x0707);
	}

	PlaySomething();
	// With no voice playing, the comparison after the reset would prove little, as the state might
	// not differ from a fresh one.
	ASSERT_NE(Cores[0].Voices[0].ADSR.Phase, 0) << "the voice plays";
	const Snapshot before = Snapshot::Take();

	SPU2::Reset(true);
	EXPECT_TRUE(SPU2::IsRunningPSXMode());
	EXPECT_EQ(SPU2::GetConsoleSampleRate(), 44100u);
	EXPECT_TRUE(Snapshot::Take() == before) << "PlayStation mode keeps sound RAM and both cores";
	EXPECT_EQ(Stream()->GetSampleRate(), 44100u);

	// The stream keeps what it holds when the rate stays; the chunk being filled is dropped.
	Mix(64 + 10);
	ASSERT_EQ(Stream()->GetBufferedFrames(), 64u);
	SPU2::Reset(true);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 64u) << "the rate is the same: the stream stays";
	// The 74 samples before the reset left 10 in the partial chunk. Had they been kept, 63 more
	// would make 73 and push a second chunk here.
	Mix(63);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 64u);
	Mix(1);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 128u);

	SPU2::Reset(false);
	EXPECT_FALSE(SPU2::IsRunningPSXMode());
	EXPECT_EQ(Stream()->GetSampleRate(), 48000u);
	// PlaySomething left 0x1357 in this word.
	EXPECT_EQ(_spu2mem[0x3000 + 1], 0) << "sound RAM cleared";
	EXPECT_EQ(_spu2mem[0x2800], 0x0707);
	EXPECT_EQ(Cores[0].Voices[0].ADSR.Phase, 0);
	// After a clearing reset a voice points at the first silent looping block, not at the sample's
	// 0x3000.
	EXPECT_EQ(Cores[1].Voices[0].StartAddr, 0x2800u);
	// The assertion ends the test at the first stale entry instead of reporting each one.
	for (const PcmCacheEntry& e : pcm_cache_data)
		ASSERT_FALSE(e.Validated) << "no block decoded from the old RAM plays again";
}

TEST_F(Spu2HostTest, TheHardwareResetAndThePlayStationSwitchResetTheSpu2)
{
	hwWrite32<0x0F>(0x1000F240, 1u << 18); // another bit: nothing happens
	EXPECT_FALSE(SPU2::IsRunningPSXMode());
	EXPECT_EQ(PSXCLK, 36864000u);

	hwWrite32<0x0F>(0x1000F240, 1u << 19);
	EXPECT_TRUE(SPU2::IsRunningPSXMode());
	EXPECT_EQ(PSXCLK, 33868800u);
	EXPECT_EQ(Stream()->GetSampleRate(), 44100u);

	// A nonzero marker, so the zero read after hwReset shows that the RAM was cleared.
	_spu2mem[0x4000] = 0x1234;
	// The hardware reset also resets the USB controller, which the VM opens before it.
	ASSERT_TRUE(USBopen());
	hwReset();
	USBclose();
	EXPECT_FALSE(SPU2::IsRunningPSXMode());
	EXPECT_EQ(Stream()->GetSampleRate(), 48000u);
	EXPECT_EQ(_spu2mem[0x4000], 0);
}

TEST_F(Spu2HostTest, AChunkReachesTheStreamAfterExactly64Samples)
{
	Mix(63);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 0u);
	Mix(1);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 64u);
	// These 191 samples complete two more chunks, 192 frames in all, and leave 63 waiting in a
	// partial one.
	Mix(64 * 3 - 1);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 64u * 3);

	// A reset starts a new chunk: the partial one is dropped.
	Mix(10);
	// The 10 samples have completed the waiting 63 to a chunk and left 9 over. If the reset kept
	// those 9, the next 63 would make 72 and push a chunk too early.
	SPU2::Reset(false);
	// A reset at an unchanged rate keeps the stream and its frames, so they are dropped by hand to
	// count from zero.
	Stream()->EmptyBuffer();
	Mix(63);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 0u);
	Mix(1);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 64u);
}

TEST_F(Spu2HostTest, WhileAudioIsCapturedEveryChunkAlsoGoesToTheCapture)
{
	char pattern[] = "/tmp/spu2-capture-XXXXXX";
	// mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
	// array.
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string dir = pattern;
	g_gs_device = std::make_unique<GSDeviceCPU>();
	GSConfig.EnableVideoCapture = false;
	GSConfig.EnableAudioCapture = true;
	if (!GSCapture::BeginCapture(60.0f, GSVector2T<int>(16, 16), 1.0f, dir + "/sound.mp4"))
	{
		// GTEST_SKIP returns from the body, so the device and the directory are released before
		// it.
		g_gs_device.reset();
		std::filesystem::remove_all(dir);
		GTEST_SKIP() << "no capture could start here (the FFmpeg libraries are missing)";
	}

	// The capture switches the SPU2's hand-over on as it starts.
	Mix(63);
	EXPECT_EQ(GSCapture::Internal::GetBufferedAudioFrames(), 0u);
	Mix(1);
	EXPECT_EQ(GSCapture::Internal::GetBufferedAudioFrames(), 64u);
	// With the hand-over off, the next chunk goes to the stream alone: the stream grows to 128
	// frames while the capture stays at 64.
	SPU2::SetAudioCaptureActive(false);
	Mix(64);
	EXPECT_EQ(GSCapture::Internal::GetBufferedAudioFrames(), 64u);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 128u) << "the stream has every chunk";
	SPU2::SetAudioCaptureActive(true);
	Mix(64);
	EXPECT_EQ(GSCapture::Internal::GetBufferedAudioFrames(), 128u);

	// The capture is ended while the device it was started with still exists.
	GSCapture::EndCapture();
	g_gs_device.reset();
	GSConfig = WexloConfig::GSOptions();
	std::filesystem::remove_all(dir);
}

TEST_F(Spu2HostTest, ANewRateEndsTheCaptureOnTheGsThread)
{
	char pattern[] = "/tmp/spu2-capture-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string dir = pattern;
	// The factories are set before the GS thread opens, so that it comes up with the CPU device
	// and the null renderer.
	GSSetFactories(
		MakeGSDeviceCPU, [](GSRendererType) -> std::unique_ptr<GSRenderer> { return std::make_unique<GSRendererNull>(); });
	EmuConfig.GS.Renderer = GSRendererType::Null;
	EmuConfig.GS.EnableVideoCapture = false;
	EmuConfig.GS.EnableAudioCapture = true;
	ASSERT_TRUE(ZADA::WaitForOpen());
	// BeginCapture runs on the GS thread, and the promise brings its result back here. The 20
	// second limit turns a thread that never answers into a failure instead of a hang.
	std::promise<bool> began;
	ZADA::RunOnGSThread([&] { began.set_value(g_gs_renderer->BeginCapture(dir + "/sound.mp4", GSVector2i(16, 16))); });
	std::future<bool> result = began.get_future();
	ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	if (!result.get())
	{
		ZADA::StopThread();
		std::filesystem::remove_all(dir);
		GTEST_SKIP() << "no capture could start here (the FFmpeg libraries are missing)";
	}
	ASSERT_TRUE(GSCapture::IsCapturing());

	SPU2::Reset(false);
	EXPECT_TRUE(GSCapture::IsCapturing()) << "the rate stays: the capture goes on";
	// This goes from 48000 to 44100 Hz. The check that follows does not wait, so Reset itself has
	// to wait for the GS thread to end the capture.
	SPU2::Reset(true);
	EXPECT_FALSE(GSCapture::IsCapturing()) << "ended before Reset returns";

	// The thread is stopped before the factories are taken away from it.
	ZADA::StopThread();
	GSSetFactories(nullptr, nullptr);
	EmuConfig.GS = WexloConfig::GSOptions();
	std::filesystem::remove_all(dir);
}

TEST_F(Spu2HostTest, OutputIsClampedScaledAndFreedOfItsDcOffset)
{
	// A constant full-scale input decays through the DC filter by 0.995 per sample; inputs beyond
	// 16 bits clamp first (left to 0x7FFF = 1.0, right to -0x8000).
	for (int i = 0; i < 64; i++)
		spu2Output({0x10000, -0x10000});
	// Exactly one chunk has gone in, so all 64 frames can be read back.
	ASSERT_EQ(Stream()->GetBufferedFrames(), 64u);
	float frames[128];
	Stream()->ReadFrames(frames, 64);
	for (int i = 0; i < 64; i++)
	{
		// Sample 0 passes unchanged and sample 63 has fallen to about 0.729. Frames are
		// interleaved, left at 2 * i and right at 2 * i + 1, and the right side starts just below
		// -1.0 because -32768 is divided by 32767.
		const double decay = std::pow(0.995, i);
		EXPECT_NEAR(frames[2 * i], decay, 1e-4) << i;
		EXPECT_NEAR(frames[2 * i + 1], -decay * 32768.0 / 32767.0, 1e-4) << i;
	}
	EXPECT_FLOAT_EQ(frames[0], 1.0f);
	EXPECT_FLOAT_EQ(frames[1], -32768.0f / 32767.0f);

	// A reset starts the filter from silence again.
	SPU2::Reset(false);
	for (int i = 0; i < 64; i++)
		spu2Output({0x7FFF, 0});
	// Had the filter kept its state, the left side would go on decaying from about 0.726 instead
	// of starting at 1.0.
	Stream()->ReadFrames(frames, 64);
	EXPECT_FLOAT_EQ(frames[0], 1.0f);
	EXPECT_FLOAT_EQ(frames[1], 0.0f);
}

TEST_F(Spu2HostTest, MutingWhileFastForwardingRestoresTheVolumeOfEachSpeed)
{
	EXPECT_EQ(SPU2::GetOutputVolume(), 100u);
	SetSpeed(2.0f);
	EXPECT_EQ(SPU2::GetOutputVolume(), 40u);
	// The volume set goes to the speed in effect, so the normal speed keeps its own.
	SPU2::SetOutputVolume(30); // the fast-forward volume now
	EXPECT_EQ(SPU2::GetOutputVolume(), 30u);

	EXPECT_TRUE(SPU2::SetOutputMuted(true));
	EXPECT_TRUE(SPU2::IsOutputMuted());
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
	// The result tells whether the requested state holds, not whether anything changed.
	EXPECT_TRUE(SPU2::SetOutputMuted(true)) << "already muted";

	SetSpeed(1.0f);
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u) << "still muted at normal speed";
	SPU2::SetOutputVolume(80); // stored for normal speed, not applied while muted
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
	EXPECT_TRUE(SPU2::SetOutputMuted(false));
	EXPECT_EQ(SPU2::GetOutputVolume(), 80u);

	// The volume that comes back is the 30 set at run time, not the 40 from the configuration.
	SetSpeed(3.0f);
	EXPECT_EQ(SPU2::GetOutputVolume(), 30u) << "the fast-forward volume in effect when muting";
	// One fast speed for another, and the normal speed announced again, keep both volumes.
	SetSpeed(0.0f);
	// Speed 0 is not the normal speed, so it takes the fast-forward volume as well.
	EXPECT_EQ(SPU2::GetOutputVolume(), 30u);
	SetSpeed(1.0f);
	EXPECT_EQ(SPU2::GetOutputVolume(), 80u);
	SetSpeed(1.0f);
	EXPECT_EQ(SPU2::GetOutputVolume(), 80u);
	SetSpeed(2.0f);
	EXPECT_EQ(SPU2::GetOutputVolume(), 30u);
	SetSpeed(1.0f);

	// An unmute the configuration forbids, and any mute without a stream, is refused.
	EmuConfig.SPU2.OutputMuted = true;
	// A mute agrees with the configuration and is accepted; the unmute after it returns false and
	// leaves the output muted.
	EXPECT_TRUE(SPU2::SetOutputMuted(true));
	EXPECT_FALSE(SPU2::SetOutputMuted(false));
	EXPECT_TRUE(SPU2::IsOutputMuted());
	EmuConfig.SPU2.OutputMuted = false;
	// TearDown closes again after this, so Close has to bear a second call.
	SPU2::Close();
	EXPECT_FALSE(SPU2::SetOutputMuted(false));
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
}

TEST_F(Spu2HostTest, TheStreamRunsAtTheSpeedOnlyWhenTheSpeedFollowsTheHost)
{
	SetSpeed(1.5f);
	EXPECT_EQ(Stream()->GetNominalRate(), 1.0f);
	// The flag takes effect once the speed is announced, hence the separate call after it.
	VMManager::Internal::SetTargetSpeedAdjustedToHost(true);
	SPU2::OnTargetSpeedChanged();
	EXPECT_EQ(Stream()->GetNominalRate(), 1.5f);
	SPU2::CreateOutputStream();
	EXPECT_EQ(Stream()->GetNominalRate(), 1.5f) << "a new stream starts at it";
	VMManager::Internal::SetTargetSpeedAdjustedToHost(false);
	SetSpeed(1.0f);
	EXPECT_EQ(Stream()->GetNominalRate(), 1.0f);
}

TEST_F(Spu2HostTest, ASpeedChangeWithoutStretchingDropsWhatIsBuffered)
{
	// One chunk reaches the stream and 32 samples stay in the partial one. Kept across the speed
	// change, they would complete a chunk with the next 63.
	Mix(64 + 32);
	ASSERT_EQ(Stream()->GetBufferedFrames(), 64u);
	SetSpeed(2.0f);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 0u);
	Mix(63);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 0u) << "the partial chunk went too";
	Mix(1);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 64u);

	// A full copy taken before the edit, as CheckForConfigChanges compares the settings passed in
	// with the current EmuConfig.
	const WexloConfig prev = EmuConfig;
	EmuConfig.SPU2.SyncMode = SPU2SyncMode::TimeStretch;
	SPU2::CheckForConfigChanges(prev);
	ASSERT_TRUE(Stream()->IsStretchEnabled());
	// How many of these 3200 frames a stretching stream reports is not fixed, so the count is
	// required to be nonzero and then compared with itself.
	Mix(64 * 50);
	const u32 buffered = Stream()->GetBufferedFrames();
	ASSERT_GT(buffered, 0u);
	SetSpeed(1.0f);
	EXPECT_EQ(Stream()->GetBufferedFrames(), buffered) << "a stretching stream keeps its frames";
}

TEST_F(Spu2HostTest, ConfigurationChangesReachTheStream)
{
	const WexloConfig old = EmuConfig;

	EmuConfig.SPU2.StandardVolume = 70;
	SPU2::CheckForConfigChanges(old);
	EXPECT_EQ(SPU2::GetOutputVolume(), 70u);

	WexloConfig prev = EmuConfig;
	EmuConfig.SPU2.OutputMuted = true;
	SPU2::CheckForConfigChanges(prev);
	EXPECT_TRUE(SPU2::IsOutputMuted());
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
	prev = EmuConfig;
	EmuConfig.SPU2.OutputMuted = false;
	SPU2::CheckForConfigChanges(prev);
	EXPECT_FALSE(SPU2::IsOutputMuted());
	EXPECT_EQ(SPU2::GetOutputVolume(), 70u);

	// The sync mode alone switches stretching on the stream in place; a new device makes a new,
	// empty stream that keeps the volume.
	prev = EmuConfig;
	EmuConfig.SPU2.SyncMode = SPU2SyncMode::TimeStretch;
	SPU2::CheckForConfigChanges(prev);
	EXPECT_TRUE(Stream()->IsStretchEnabled());
	prev = EmuConfig;
	EmuConfig.SPU2.SyncMode = SPU2SyncMode::Disabled;
	SPU2::CheckForConfigChanges(prev);
	EXPECT_FALSE(Stream()->IsStretchEnabled());

	// 55 differs from the configured 70, so the check on the new stream shows that the volume in
	// use was carried over.
	SPU2::SetOutputVolume(55);
	Mix(64);
	ASSERT_EQ(Stream()->GetBufferedFrames(), 64u);
	// Old and new settings are the same object here, so no difference can be found.
	SPU2::CheckForConfigChanges(EmuConfig);
	EXPECT_EQ(Stream()->GetBufferedFrames(), 64u) << "nothing of the stream changed";
	prev = EmuConfig;
	EmuConfig.SPU2.DeviceName = "other";
	SPU2::CheckForConfigChanges(prev);
	// The former stream held 64 frames, so an empty one shows that it was replaced.
	EXPECT_EQ(Stream()->GetBufferedFrames(), 0u) << "a new stream";
	EXPECT_EQ(SPU2::GetOutputVolume(), 55u);

	// Re-created while muted, the stream stays muted and the volume is kept for the unmute.
	ASSERT_TRUE(SPU2::SetOutputMuted(true));
	prev = EmuConfig;
	EmuConfig.SPU2.DeviceName = "third";
	SPU2::CheckForConfigChanges(prev);
	EXPECT_EQ(SPU2::GetOutputVolume(), 0u);
	ASSERT_TRUE(SPU2::SetOutputMuted(false));
	EXPECT_EQ(SPU2::GetOutputVolume(), 55u);

	SPU2::SetOutputPaused(true);
	EXPECT_TRUE(Stream()->IsPaused());
	SPU2::SetOutputPaused(false);
	EXPECT_FALSE(Stream()->IsPaused());
}

TEST_F(Spu2HostTest, AStreamThatCannotBeMadeIsReportedAndReplacedByTheNullStream)
{
	// The function's return value comes back as the exit code: 0 for success, 1 when no stream
	// exists, 2 when the stream has the wrong rate, pause, mute or volume.
	const auto child = quorel::testing::RunWithLog(
		[]
		{
			// SetUp has already opened a working stream, which must go before Open can fail on the
			// bad backend.
			SPU2::Close();
			EmuConfig.SPU2.Backend = AudioBackend::Count;
			EmuConfig.SPU2.OutputMuted = true;
			// A stream opened while the VM is paused is expected to start paused, the fallback
			// included.
			VMManager::SetState(VMState::Paused);
			if (!SPU2::Open() || !Stream())
				return 1;
			const bool ok = Stream()->GetSampleRate() == 48000 && Stream()->IsPaused() && SPU2::IsOutputMuted() &&
				SPU2::GetOutputVolume() == 0;
			return ok ? 0 : 2;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_NE(child.output.find("ReportErrorAsync: Error: Failed to create or configure audio stream, falling back to "
								"null output. The error was:\nUnknown audio backend."),
		std::string::npos)
		<< child.output;
}

// A plain TEST without the fixture: it needs no open SPU2 and moves the state by itself.
TEST(VMManagerState, ValidStatesAreRunningPausedAndResetting)
{
	// The numeric values are checked too, so reordering the enumerators fails here.
	const struct
	{
		VMState state;
		int value;
		bool valid;
	} rows[] = {
		{VMState::Shutdown, 0, false},
		{VMState::Initializing, 1, false},
		{VMState::Running, 2, true},
		{VMState::Paused, 3, true},
		{VMState::Resetting, 4, true},
		{VMState::Stopping, 5, false},
	};
	for (const auto& row : rows)
	{
		VMManager::SetState(row.state);
		EXPECT_EQ(static_cast<int>(VMManager::GetState()), row.value);
		EXPECT_EQ(VMManager::HasValidVM(), row.valid) << row.value;
	}
	// Leaves the state as the fixture's TearDown does, so no later test starts from Stopping.
	VMManager::SetState(VMState::Shutdown);
}
