// The save-state block: a round trip that is byte-identical and sounds the same afterwards, the
// warnings for another identifier or an older version, and the refusal of short or damaged blocks.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/Savestate.h"
#include "spu2/Spu2.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

using namespace spu2test;
using namespace SPU2Savestate;

namespace
{

	// Runs one loud SPU2 state through the save-state block and checks what a load does with it.
	// PlayingState builds that state before each test, with a sample boundary already five cycles
	// behind, and Freeze captures it as bytes, so two states are compared by comparing two blocks.
	// Tests save a block, move the live state on or damage a copy, load it with ThawIt, and freeze
	// again to see what changed. The return value, the text on stderr and the Validated flag of
	// the decoded-block cache tell the outcomes apart: loaded, accepted with a warning but not
	// restored, or refused.
	const char* const kOlder = "\n*** SPU2 Warning:\n\tSavestate version is from an older version of WEXLO.\n"
							   "\tAudio may not recover correctly.  Save your game to memorycard, reset,\n\n"
							   "\tand then continue from there.\n\n";
	// Expected in two different outcomes: a block with another identifier, where ThawIt still
	// returns 0, and a short or damaged block, where it returns -1. The text alone does not tell
	// them apart.
	const char* const kCorrupted = "\n*** SPU2 Warning:\n\tThe savestate you are trying to load is incorrect or corrupted.\n"
								   "\tAudio may not recover correctly.  Save your game to memorycard, reset,\n\n"
								   "\tand then continue from there.\n\n";

	// A playing SPU2: voices on both cores, reverb, a DMA write under way from IOP RAM.
	void PlayingState()
	{
		ResetSpu2();
		StartLoudVoice(0, 0, 0x3000, 0x0C00);
		StartLoudVoice(0, 1, 0x3008, 0x1300);
		StartLoudVoice(1, 4, 0x3010, 0x0900);
		Reg(0x760, 0x3FFF);
		Reg(0x762, 0x3FFF);
		Reg(0x788, 0x3FFF);
		Reg(0x78A, 0x3FFF);
		Reg(0x400 + 0x198, 0xFFC);
		Reg(0x2E0, 0x000E);
		Reg(0x2E2, 0x0000);
		Reg(0x33C, 0x000E);
		Reg(0x2F6, 0x0400);
		Reg(0x776, 0x5000);
		Reg(0x764, 0x2000);
		Reg(0x19A, 0x0080);
		// The address register and the pointer handed to DoDMAwrite below name the same place,
		// 0x8000 into IOP RAM, so the transfer's two views of its source agree.
		Spu2Iop::HwWrite32(Spu2Iop::Madr(1), 0x8000);
		Cores[1].TSA = 0x9000;
		Cores[1].DoDMAwrite(reinterpret_cast<u16*>(IopRam() + 0x8000), 3000);
		// A sample takes 768 cycles, so this plays 100 samples and leaves 5 cycles over: the saved
		// state does not sit on a sample boundary. The DMA write must still be unfinished
		// afterwards, which the DMA pointer test asserts.
		RunCycles(768 * 100 + 5);
	}

	std::vector<u8> Freeze()
	{
		// The vector starts out zeroed, so a byte that FreezeIt left unwritten would still compare
		// equal between two blocks.
		std::vector<u8> block(BlockSize);
		FreezeIt(block.data());
		return block;
	}

	u32 Get32(const std::vector<u8>& b, std::size_t at)
	{
		// Copying through memcpy keeps the read valid at an offset that is not aligned for u32;
		// Set32 does the same for writes.
		u32 v;
		std::memcpy(&v, b.data() + at, 4);
		return v;
	}

	void Set32(std::vector<u8>& b, std::size_t at, u32 v)
	{
		std::memcpy(b.data() + at, &v, 4);
	}

	// One second of output, in steps the catch-up limit allows.
	void RunOneSecond()
	{
		// 10 steps of 4800 samples make 48000 samples, each worth 768 cycles.
		for (int i = 0; i < 10; i++)
			RunCycles(768 * 4800);
	}

	class Spu2Savestate : public ::testing::Test
	{
	protected:
		// Tests may therefore change the global SPU2 state freely; the next one starts from a
		// fresh PlayingState.
		void SetUp() override { PlayingState(); }
	};

	TEST_F(Spu2Savestate, FreezeThawFreezeIsByteIdenticalAndSoundsTheSame)
	{
		const std::vector<u8> a = Freeze();
		EXPECT_EQ(Get32(a, 0), SAVE_ID);
		EXPECT_EQ(Get32(a, OffsetVersion), SAVE_VERSION);
		// The clock is kept by the test and put back after the load, so that both runs cover the
		// same cycles.
		const u64 cycle = psxRegs.cycle;
		g_host.output.clear();
		RunOneSecond();
		const std::vector<StereoOut32> first = g_host.output;

		ASSERT_EQ(ThawIt(a.data(), a.size()), 0);
		// The clock still stands one second later here, and the block must come out the same all
		// the same.
		EXPECT_EQ(Freeze(), a);
		psxRegs.cycle = cycle;
		g_host.output.clear();
		RunOneSecond();
		// Fatal on a mismatch, because the loop below indexes both outputs by the size of the
		// first.
		ASSERT_EQ(g_host.output.size(), first.size());
		// Two silent runs would compare equal as well. Counting the non-zero left samples and
		// asking for more than half of them proves that the comparison was made on sound.
		size_t sounding = 0;
		for (size_t i = 0; i < first.size(); i++)
		{
			ASSERT_EQ(g_host.output[i].Left, first[i].Left) << i;
			ASSERT_EQ(g_host.output[i].Right, first[i].Right) << i;
			sounding += first[i].Left != 0;
		}
		EXPECT_GT(sounding, first.size() / 2);
	}

	// The voices live in one array per field; a core image keeps a record per voice. Every field of every
	// voice's record is given its own value in a block: loading it must show each through the voice's
	// accessor, and saving again must give the block back.
	TEST_F(Spu2Savestate, EveryVoiceRecordFieldReachesItsVoiceAndComesBack)
	{
		// One row for each checked field of a voice's record. 'at' and 'bytes' say where the field
		// lies within V_VoiceImage, make turns an arbitrary number into a value within the field's
		// range, and get reads the same field back through the voice after the load.
		struct Field
		{
			const char* what;
			std::size_t at;
			int bytes;
			std::function<u32(u32 x)> make; // a value the load accepts
			std::function<u32(const V_Voice& v)> get;
		};
		const auto any = [](u32 x) { return x; };
		// Covers the signed 16-bit range: x = 0 gives -0x8000 and x = 0xFFFF gives 0x7FFF. The
		// damaged-block test shows 0x8000 being refused for the history, the ring and the volume.
		const auto level = [](u32 x) { return static_cast<u32>(static_cast<s32>(x % 0x10000) - 0x8000); };
		// Keeps 20 bits, at most 0xFFFFF; a loop address of 0x100000 is refused by the load.
		const auto address = [](u32 x) { return x & 0xFFFFF; };
		using VI = V_VoiceImage;
		const std::size_t left = offsetof(VI, Volume) + offsetof(VolumeSlidePair, Left);
		const std::size_t right = offsetof(VI, Volume) + offsetof(VolumeSlidePair, Right);
		const std::size_t adsr = offsetof(VI, ADSR);
		// Several rows are narrowed to what the load accepts. The next address gets a word from 1
		// to 7 within its block, since word 0 is the header: x = 9 gives 8 | 3 = 0xB. The output
		// may reach from -0x10000 to 0x10000. The ring write position has bit 6 set, so it is at
		// least 64 and a read position up to 29 behind it cannot wrap below zero. The read
		// position has no row, because it depends on the write position.
		std::vector<Field> fields = {
			{"left volume register", left + offsetof(V_VolumeSlide, RegValue), 2, any,
				[](const V_Voice& v) { return v.Volume.Left.RegValue; }},
			{"left volume counter", left + offsetof(V_VolumeSlide, Counter), 4, any,
				[](const V_Voice& v) { return v.Volume.Left.Counter; }},
			{"left volume", left + offsetof(V_VolumeSlide, Value), 4, level,
				[](const V_Voice& v) { return static_cast<u32>(v.Volume.Left.Value); }},
			{"right volume register", right + offsetof(V_VolumeSlide, RegValue), 2, any,
				[](const V_Voice& v) { return v.Volume.Right.RegValue; }},
			{"right volume counter", right + offsetof(V_VolumeSlide, Counter), 4, any,
				[](const V_Voice& v) { return v.Volume.Right.Counter; }},
			{"right volume", right + offsetof(V_VolumeSlide, Value), 4, level,
				[](const V_Voice& v) { return static_cast<u32>(v.Volume.Right.Value); }},
			{"ADSR registers", adsr + offsetof(V_ADSRImage, Reg), 4, any, [](const V_Voice& v) { return v.ADSR.Reg; }},
			{"envelope counter", adsr + offsetof(V_ADSRImage, Counter), 4, any, [](const V_Voice& v) { return v.ADSR.Counter; }},
			{"envelope level", adsr + offsetof(V_ADSRImage, Value), 4, [](u32 x) { return x & 0xFFFF; },
				[](const V_Voice& v) { return static_cast<u32>(v.ADSR.Value); }},
			{"envelope phase", adsr + offsetof(V_ADSRImage, Phase), 1, [](u32 x) { return x % 5; },
				[](const V_Voice& v) { return v.ADSR.Phase; }},
			{"pitch", offsetof(VI, Pitch), 2, any, [](const V_Voice& v) { return v.Pitch; }},
			{"loop address", offsetof(VI, LoopAddr), 4, address, [](const V_Voice& v) { return v.LoopAddr; }},
			{"start address", offsetof(VI, StartAddr), 4, any, [](const V_Voice& v) { return v.StartAddr; }},
			{"next address", offsetof(VI, NextAddr), 4, [](u32 x) { return (x & 0xFFFF8) | (1 + x % 7); },
				[](const V_Voice& v) { return v.NextAddr; }},
			{"history 1", offsetof(VI, Hist1), 4, level, [](const V_Voice& v) { return static_cast<u32>(v.Hist1); }},
			{"history 2", offsetof(VI, Hist2), 4, level, [](const V_Voice& v) { return static_cast<u32>(v.Hist2); }},
			{"pitch modulation", offsetof(VI, PitchMod), 1, any, [](const V_Voice& v) { return v.PitchMod; }},
			{"noise", offsetof(VI, NoiseOn), 1, any, [](const V_Voice& v) { return v.NoiseOn; }},
			{"loop locked", offsetof(VI, LoopLocked), 1, any, [](const V_Voice& v) { return static_cast<u32>(v.LoopLocked); }},
			{"block flags", offsetof(VI, BlockFlags), 1, any, [](const V_Voice& v) { return static_cast<u32>(v.BlockFlags); }},
			{"pitch counter", offsetof(VI, PitchCounter), 4, any, [](const V_Voice& v) { return v.PitchCounter; }},
			{"output", offsetof(VI, EnvOut), 4, [](u32 x) { return static_cast<u32>(static_cast<s32>(x % 0x20001) - 0x10000); },
				[](const V_Voice& v) { return static_cast<u32>(v.EnvOut); }},
			{"ring write", offsetof(VI, RingWrite), 4, [](u32 x) { return x | 0x40; },
				[](const V_Voice& v) { return v.RingWrite; }},
		};
		// Phases 1-4 of the envelope: its rates and target (record 0, the stopped phase, is never read).
		for (u32 p = 1; p <= 4; p++)
		{
			// The getters below take p by copy, since they are called long after this loop has
			// ended.
			const std::size_t record = adsr + offsetof(V_ADSRImage, Phases) + sizeof(V_ADSRPhase) * p;
			fields.push_back({"phase decrease", record + offsetof(V_ADSRPhase, Decrease), 1, any,
				[p](const V_Voice& v) { return static_cast<u32>(v.ADSR.PhaseRecord(p).Decrease); }});
			fields.push_back({"phase exponential", record + offsetof(V_ADSRPhase, Exponential), 1, any,
				[p](const V_Voice& v) { return static_cast<u32>(v.ADSR.PhaseRecord(p).Exponential); }});
			// The accepted shifts are 0 to 31; 32 is one of the damaged values further down.
			fields.push_back({"phase shift", record + offsetof(V_ADSRPhase, Shift), 1, [](u32 x) { return x % 32; },
				[p](const V_Voice& v) { return static_cast<u32>(v.ADSR.PhaseRecord(p).Shift); }});
			// The cast to u8 stops sign extension: a step of -2 must read as 0xFE, the byte that
			// was written, and not as 0xFFFFFFFE.
			fields.push_back({"phase step", record + offsetof(V_ADSRPhase, Step), 1, any,
				[p](const V_Voice& v) { return static_cast<u32>(static_cast<u8>(v.ADSR.PhaseRecord(p).Step)); }});
			fields.push_back({"phase target", record + offsetof(V_ADSRPhase, Target), 4, any,
				[p](const V_Voice& v) { return static_cast<u32>(v.ADSR.PhaseRecord(p).Target); }});
		}
		// Entries are four bytes each, so entry 7 lies 28 bytes into the ring.
		for (int j = 0; j < 32; j++)
			fields.push_back({"ring entry", offsetof(VI, SampleRing) + 4 * static_cast<std::size_t>(j), 4, level,
				[j](const V_Voice& v) { return static_cast<u32>(v.SampleRing[j]); }});

		// The value of field f of voice k: different for every field and voice.
		const auto value = [&](std::size_t f, u32 k)
		{ return fields[f].make(0x9E3779B9u * static_cast<u32>(f + 1) + 0x85EBCA6Bu * (k + 1)); };
		// Starting from a real block keeps everything outside the listed fields valid, such as the
		// headers, the core registers and sound RAM.
		std::vector<u8> block = Freeze();
		for (int c = 0; c < 2; c++)
		{
			for (int v = 0; v < 24; v++)
			{
				// Numbers the voices 0 to 47 across both cores, so that a record loaded into the
				// wrong core shows up as well as one loaded into the wrong voice.
				const u32 k = static_cast<u32>(c * 24 + v);
				// The voices' place in the core image is the offset of Voices in V_Core, but the
				// stride from there is the size of the saved record, V_VoiceImage.
				u8* record = block.data() + OffsetCores + CoreImageSize * c + offsetof(V_Core, Voices) + sizeof(VI) * v;
				for (std::size_t f = 0; f < fields.size(); f++)
				{
					const u32 x = value(f, k);
					// Copies the low bytes of x on a little-endian host; the check after the load
					// masks the expected value to the same width.
					std::memcpy(record + fields[f].at, &x, static_cast<std::size_t>(fields[f].bytes));
				}
				// The ring's read position a few samples behind its write position, as the load asks.
				u32 write;
				std::memcpy(&write, record + offsetof(VI, RingWrite), 4);
				// Puts the read position 0 to 29 samples behind: voice 29 of the numbering gets
				// 29, voice 30 gets 0 again. An unrelated value would make the load refuse the
				// whole block.
				const u32 read = write - k % 30;
				std::memcpy(record + offsetof(VI, RingRead), &read, 4);
			}
		}
		ASSERT_EQ(ThawIt(block.data(), block.size()), 0);
		for (int c = 0; c < 2; c++)
		{
			for (int v = 0; v < 24; v++)
			{
				const u32 k = static_cast<u32>(c * 24 + v);
				// An accessor onto the per-field arrays, through which the getters see what the
				// load stored.
				const V_Voice voice = Cores[c].Voices[v];
				for (std::size_t f = 0; f < fields.size(); f++)
				{
					// Two bytes give 0xFFFF and one byte gives 0xFF. Four bytes are handled apart
					// because shifting a 32-bit value by 32 is undefined.
					const u32 mask = fields[f].bytes == 4 ? ~0u : (1u << (8 * fields[f].bytes)) - 1;
					ASSERT_EQ(fields[f].get(voice), value(f, k) & mask)
						<< fields[f].what << " (field " << f << "), core " << c << " voice " << v;
				}
				ASSERT_EQ(static_cast<s32>(voice.RingWrite - voice.RingRead), static_cast<s32>(k % 30)) << c << " " << v;
			}
		}
		// Also covers bytes without a row of their own, such as the unread phase record 0.
		// Comparing to a bool keeps a failure from printing the whole block.
		EXPECT_TRUE(Freeze() == block) << "saving the loaded voices gives another block";
	}

	TEST_F(Spu2Savestate, DmaPointersAreKeptAsOffsetsIntoIopRam)
	{
		// Without a transfer under way there would be no pointer to save, and the test would prove
		// nothing.
		ASSERT_NE(Cores[1].DmaWritePtr, nullptr);
		const std::vector<u8> a = Freeze();
		const std::size_t at = OffsetCores + CoreImageSize + offsetof(V_Core, DmaWritePtr);
		u64 offset;
		std::memcpy(&offset, a.data() + at, 8);
		// The saved number counts bytes from the start of IOP RAM, hence the cast to u8* before
		// the subtraction. A host address would mean nothing in another run.
		EXPECT_EQ(offset, static_cast<u64>(reinterpret_cast<u8*>(Cores[1].DmaWritePtr) - IopRam()));
		std::memcpy(&offset, a.data() + OffsetCores + offsetof(V_Core, DmaWritePtr), 8);
		// All bits set stands for a null pointer, because offset 0 is a valid place in IOP RAM.
		EXPECT_EQ(offset, ~u64{0}) << "none";
		u16* const before = Cores[1].DmaWritePtr;
		// Wiped so that the equality below can only come from the load rebuilding the pointer.
		Cores[1].DmaWritePtr = nullptr;
		ASSERT_EQ(ThawIt(a.data(), a.size()), 0);
		EXPECT_EQ(Cores[1].DmaWritePtr, before);
		EXPECT_EQ(Cores[0].DmaWritePtr, nullptr);
	}

	TEST_F(Spu2Savestate, AnotherIdentifierOrAnOlderVersionRestoresNothingButClearsTheCache)
	{
		struct Case
		{
			u32 id;
			u32 version;
			const char* warning;
		};
		// Each case has one reason to be turned down: the first keeps the right identifier with
		// version 13, the second pairs version 14 with another identifier.
		const Case cases[] = {{SAVE_ID, 13, kOlder}, {0x01227522, 14, kCorrupted}};
		for (const Case& k : cases)
		{
			// The first case has run the SPU2 on and cleared its cache, so the second needs the
			// state built again.
			PlayingState();
			std::vector<u8> other = Freeze();
			Set32(other, 0, k.id);
			Set32(other, OffsetVersion, k.version);
			// Changes a byte of sound RAM in the block, so that even a partial restore of memory
			// would differ from the live state.
			other[OffsetMem] ^= 0xFF;
			// Ten more samples move the live state away from the saved one; otherwise a full
			// restore could pass for none.
			RunCycles(768 * 10);
			const std::vector<u8> now = Freeze();
			// Cache entries are indexed by block, the word address divided by 8. The entry has to
			// be valid beforehand for the false below to mean that ThawIt cleared it.
			ASSERT_TRUE(pcm_cache_data[0x3000 >> 3].Validated);
			::testing::internal::CaptureStderr();
			// The call reports success although nothing is restored; only a refused block gives
			// -1.
			EXPECT_EQ(ThawIt(other.data(), other.size()), 0);
			EXPECT_EQ(::testing::internal::GetCapturedStderr(), k.warning);
			EXPECT_EQ(Freeze(), now);
			EXPECT_FALSE(pcm_cache_data[0x3000 >> 3].Validated);
		}
	}

	// Register writes store whole halves into the high parts of the addresses, and a misaligned key on
	// lifts the start address past sound RAM; every use masks them, so such a state saves and loads.
	TEST_F(Spu2Savestate, AddressesTheRegistersCanHoldAboveSoundRamLoad)
	{
		Reg(0x1A8, 0x0123);                                    // TSA high
		Reg(0x19A, 0x00C0);                                    // ATTR: TransferAddr takes TSA as it stands
		Reg(0x400 + 0x19C, 0x0030);                            // core 1 IRQA high
		Reg(0x2E0, 0x0100);                                    // ESA high
		Reg(0x400 + 0x33C, 0x00FF);                            // core 1 EEA
		Reg(0x338, 0x0040);                                    // a reverb address's high half
		Cores[0].WriteRegPS1(0x1C00 + 0x10 * 2 + 0x6, 0x0601); // voice 2 start, on a half block
		Reg(0x1A0, 1u << 2);
		::testing::internal::CaptureStderr();
		// Two samples let the key on take effect, and the capture around it swallows the message
		// about the misaligned start address.
		RunCycles(768 * 2);
		::testing::internal::GetCapturedStderr();
		// Makes sure that the state really holds addresses beyond the 20 bits of sound RAM before
		// it is saved.
		ASSERT_GE(Cores[0].Voices[2].StartAddr, 0x100000u);
		ASSERT_GE(Cores[0].TSA, 0x100000u);

		const std::vector<u8> a = Freeze();
		// Moves the state on, so the final comparison needs a real load.
		RunCycles(768 * 50);
		::testing::internal::CaptureStderr();
		EXPECT_EQ(ThawIt(a.data(), a.size()), 0);
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
		EXPECT_TRUE(Freeze() == a);
	}

	TEST_F(Spu2Savestate, ShortOrDamagedBlocksAreRefusedAndChangeNothing)
	{
		const std::vector<u8> good = Freeze();
		const auto core = [](int c, std::size_t field) { return OffsetCores + CoreImageSize * c + field; };
		// Builds on core: the voice records follow one another from the offset of Voices within
		// the core's image.
		const auto voice = [&](int c, int v, std::size_t field)
		{ return core(c, offsetof(V_Core, Voices) + sizeof(V_VoiceImage) * v + field); };
		struct Case
		{
			const char* what;
			std::size_t at;
			u32 value;
			int bytes;
		};
		// Most values sit just outside the accepted range: 512 for positions that run to 511, 5
		// for phases 0 to 4, 32 for shifts to 31. The header case is in range as an address but
		// names word 0 of a block. The envelope shift is reached by hand as phase record 2, at 8
		// bytes a record, plus 2 bytes. The last value is -0x10000 as a signed number, below the
		// lowest volume.
		const Case cases[] = {
			{"OutPos", OffsetOutPos, 512, 2},
			{"InputPos", OffsetInputPos, 512, 2},
			{"core index", core(0, offsetof(V_Core, Index)), 1, 4},
			{"ReverbBufPos", core(1, offsetof(V_Core, ReverbBufPos)), 64, 4},
			{"noise clock", core(1, offsetof(V_Core, NoiseClock)), 64, 1},
			{"auto-DMA fill position", core(0, offsetof(V_Core, AdmaFillPos)), 0x200, 4},
			{"DMA words left", core(1, offsetof(V_Core, DmaWordsLeft)), 0x100001, 4},
			{"DMA write offset", core(1, offsetof(V_Core, DmaWritePtr)), 0x200000, 4},
			{"DMA read offset", core(0, offsetof(V_Core, DmaReadPtr)), 0x200000, 4},
			{"master volume", core(1, offsetof(V_Core, OutputVolume) + offsetof(V_VolumeSlide, Value)), 0x8000, 4},
			{"external volume", core(1, offsetof(V_Core, ExternalVolume)), 0x8000, 4},
			{"envelope phase", voice(0, 3, offsetof(V_VoiceImage, ADSR) + offsetof(V_ADSRImage, Phase)), 5, 1},
			{"envelope level", voice(0, 3, offsetof(V_VoiceImage, ADSR) + offsetof(V_ADSRImage, Value)), 0x10000, 4},
			{"envelope shift", voice(1, 0, offsetof(V_VoiceImage, ADSR) + offsetof(V_ADSRImage, Phases) + 2 * 8 + 2), 32, 1},
			{"loop address", voice(1, 23, offsetof(V_VoiceImage, LoopAddr)), 0x100000, 4},
			{"next address", voice(0, 1, offsetof(V_VoiceImage, NextAddr)), 0x100001, 4},
			{"next address on a header", voice(0, 1, offsetof(V_VoiceImage, NextAddr)), 0x3000, 4},
			{"history", voice(0, 0, offsetof(V_VoiceImage, Hist1)), 0x8000, 4},
			{"ring entry", voice(1, 4, offsetof(V_VoiceImage, SampleRing) + 4 * 7), 0x8000, 4},
			{"ring positions", voice(1, 4, offsetof(V_VoiceImage, RingWrite)), 0x1000, 4},
			{"voice volume", voice(0, 0, offsetof(V_VoiceImage, Volume) + offsetof(V_VolumeSlide, Value)), 0xFFFF0000u, 4},
		};
		// Three samples make the live state differ from the good block, so a damaged copy that was
		// loaded in part would show.
		RunCycles(768 * 3);
		const std::vector<u8> now = Freeze();
		// Set by hand so that the flag is known to be true: a refused block must leave the cache
		// alone, unlike one with another identifier.
		pcm_cache_data[0x3000 >> 3].Validated = true;
		for (const Case& k : cases)
		{
			// A fresh copy each time, so that every refusal has a single cause.
			std::vector<u8> bad = good;
			std::memcpy(bad.data() + k.at, &k.value, static_cast<std::size_t>(k.bytes));
			::testing::internal::CaptureStderr();
			EXPECT_EQ(ThawIt(bad.data(), bad.size()), -1) << k.what;
			EXPECT_EQ(::testing::internal::GetCapturedStderr(), kCorrupted) << k.what;
			// Fields ahead of the damaged one must be untouched too, so the whole block has to be
			// checked before anything is stored.
			EXPECT_EQ(Freeze(), now) << k.what;
			EXPECT_TRUE(pcm_cache_data[0x3000 >> 3].Validated) << k.what;
		}
		::testing::internal::CaptureStderr();
		// One byte short is enough to be refused, even though every byte present is good.
		EXPECT_EQ(ThawIt(good.data(), good.size() - 1), -1);
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), kCorrupted);
		EXPECT_EQ(Freeze(), now);
		// The untouched block still loads.
		EXPECT_EQ(ThawIt(good.data(), good.size()), 0);
		// Shows that the refusals came from the changed fields and not from something in the block
		// they were copied from.
		EXPECT_EQ(Freeze(), good);
	}

	TEST_F(Spu2Savestate, RegisterAccessThroughTheIopMapBringsTheSpu2UpToDate)
	{
		const size_t before = g_host.output.size();
		// Moves the clock without running the SPU2, which is now two samples behind.
		psxRegs.cycle += 768 * 2;
		SPU2write(0x1F900000 | 0x1A8, 0x0001);
		// The write itself must first produce the two samples that were due, so that a register
		// change takes effect at its proper time.
		EXPECT_EQ(g_host.output.size(), before + 2);
		EXPECT_EQ(SPU2read(0x1F900000 | 0x1A8), 0x0001);
		SPU2write(0x1F801DA6, 0x0100);
		// This port counts in units of four 16-bit words: 0x0100 becomes word address 0x400. The
		// whole address is replaced, including the high half 0x0001 written above, and reading the
		// port converts it back.
		EXPECT_EQ(Cores[0].TSA, 0x400u);
		EXPECT_EQ(SPU2read(0x1F801DA6), 0x0100);
	}

} // namespace
