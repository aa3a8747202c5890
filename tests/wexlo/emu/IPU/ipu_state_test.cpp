// The IPU's save-state sections: the byte layout of "IPU" and "IPUdma", a round trip that restores
// every byte, and loaded sections whose positions or counts would steer a copy out of its buffer,
// which fail and leave the state as it was.
#include "tests/wexlo/emu/IPU/IpuTestSupport.h"

#include "tests/common/log_capture.h"
#include "wexlo/SaveState.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace IpuTest;

namespace
{
	using Bytes = std::vector<u8>;

	// Saves patterned IPU state, compares the image with the live globals at fixed offsets, and
	// loads intact, altered and shortened images back. The constants below describe the first
	// section, counted from the end of its 32-byte tag. Save and Load run the two sections in the
	// same order, which the format depends on, while Snapshot copies the globals without the
	// save-state code and so serves as the independent witness. A refused load has to leave that
	// snapshot unchanged.
	constexpr size_t kTag = 32;
	// The section's parts, in order, from the end of its tag.
	constexpr size_t kFifoAt = 0;
	// Sizes are written as numbers, not as sizeof, so a struct that grows or shrinks fails the
	// layout test instead of silently changing the format. The sums give the decoder at 376, the
	// command at 3404 and a section of 3439 bytes.
	constexpr size_t kBpAt = kFifoAt + 288;
	constexpr size_t kVqclutAt = kBpAt + 48;
	constexpr size_t kThreshAt = kVqclutAt + 32;
	constexpr size_t kCbpAt = kThreshAt + 4;
	constexpr size_t kDecoderAt = kCbpAt + 4;
	constexpr size_t kCmdAt = kDecoderAt + 3028;
	constexpr size_t kStatusAt = kCmdAt + 32;
	constexpr size_t kSectionSize = kStatusAt + 3;

	// 13 is odd, so 256 bytes in a row all differ, and the seed shifts the sequence from block to
	// block. Bytes that are moved or swapped therefore show up in a comparison.
	void Pattern(void* data, size_t size, u8 seed)
	{
		u8* p = static_cast<u8*>(data);
		for (size_t i = 0; i < size; i++)
			p[i] = static_cast<u8>(seed + i * 13);
	}

	// Patterned state with every position and count in range.
	void FillIpu()
	{
		// Each pattern covers the whole object, so the fields that need a legal value must be set
		// after it.
		Pattern(&ipu_fifo, sizeof(ipu_fifo), 1);
		ipu_fifo.in.read_pos = 8;
		ipu_fifo.in.write_pos = 20;
		ipu_fifo.out.read_pos = 28;
		ipu_fifo.out.write_pos = 4;
		Pattern(&g_BP, sizeof(g_BP), 2);
		// BP, IFC and FP stand at their highest legal values; the failing rows below use 128, 9
		// and 3, one more in each case.
		g_BP.BP = 127;
		g_BP.IFC = 8;
		g_BP.FP = 2;
		Pattern(g_ipu_vqclut, sizeof(g_ipu_vqclut), 3);
		g_ipu_thresh[0] = 0x1ff;
		g_ipu_thresh[1] = 0x101;
		coded_block_pattern = 0x2a;
		Pattern(&decoder, sizeof(decoder), 4);
		decoder.ipu0_idx = decoder_t::kRgb32Index;
		// Index and count together end exactly at kOutputEnd, so one more element is already too
		// many.
		decoder.ipu0_data = decoder_t::kOutputEnd - decoder_t::kRgb32Index;
		decoder.intra_dc_precision = 3;
		decoder.quantizer_scale = 112;
		ipu_cmd.command = 0x10000000; // IDEC
		// For IDEC, step[2] is the block, at most 6, and step[4] the coefficient, at most 63. Both
		// are at their limit here.
		const s32 steps[6] = {4, 4, 6, 1, 63, 1};
		std::copy(steps, steps + 6, ipu_cmd.step);
		ipu_cmd.counter = 0;
		IPUCoreStatus = {true, false, true};
		IPU1Status = {true, false};
	}

	// Copies the raw memory of each global, padding included, so any byte that a load touches
	// makes two snapshots differ.
	Bytes Snapshot()
	{
		Bytes out;
		auto add = [&](const void* p, size_t n)
		{ out.insert(out.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n); };
		add(&ipu_fifo, sizeof(ipu_fifo));
		add(&g_BP, sizeof(g_BP));
		add(g_ipu_vqclut, sizeof(g_ipu_vqclut));
		add(g_ipu_thresh, sizeof(g_ipu_thresh));
		add(&coded_block_pattern, 4);
		add(&decoder, sizeof(decoder));
		add(&ipu_cmd, sizeof(ipu_cmd));
		add(&IPUCoreStatus, sizeof(IPUCoreStatus));
		add(&IPU1Status, sizeof(IPU1Status));
		return out;
	}

	Bytes Save()
	{
		Bytes buffer;
		memSavingState state(buffer);
		EXPECT_TRUE(state.ipuFreeze());
		EXPECT_TRUE(state.ipuDmaFreeze());
		return buffer;
	}

	// Works on a copy, so the caller's image can be loaded again. A failure in the first section
	// ends the chain before the second is read.
	bool Load(const Bytes& bytes)
	{
		Bytes buffer(bytes);
		memLoadingState state(buffer);
		return state.ipuFreeze() && state.ipuDmaFreeze() && state.IsOkay();
	}

	class IpuStateTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetIpuMachine();
			FillIpu();
		}
	};

	TEST_F(IpuStateTest, TheSectionsHoldTheStateInItsFixedLayoutAndLoadBackByteForByte)
	{
		const Bytes saved = Save();
		ASSERT_EQ(saved.size(), kTag + kSectionSize + kTag + 2);
		// Building the string from a plain pointer stops at the first zero byte, so this also
		// checks that the tag is terminated within its 32 bytes.
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data())), "IPU");
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data() + kTag + kSectionSize)), "IPUdma");
		const u8* s = saved.data() + kTag;
		EXPECT_EQ(0, std::memcmp(s + kFifoAt, &ipu_fifo, 288));
		EXPECT_EQ(0, std::memcmp(s + kBpAt, &g_BP, 48));
		EXPECT_EQ(0, std::memcmp(s + kVqclutAt, g_ipu_vqclut, 32));
		EXPECT_EQ(0, std::memcmp(s + kThreshAt, g_ipu_thresh, 4));
		EXPECT_EQ(0, std::memcmp(s + kCbpAt, &coded_block_pattern, 4));
		EXPECT_EQ(0, std::memcmp(s + kDecoderAt, &decoder, 3028));
		EXPECT_EQ(0, std::memcmp(s + kCmdAt, &ipu_cmd, 32));
		EXPECT_EQ(Bytes(s + kStatusAt, s + kStatusAt + 3), (Bytes{1, 0, 1}));
		EXPECT_EQ(Bytes(saved.end() - 2, saved.end()), (Bytes{1, 0}));

		const Bytes before = Snapshot();
		ipuReset();
		// Without this a load that did nothing could pass, had the reset left the state as it was.
		ASSERT_NE(Snapshot(), before);
		EXPECT_TRUE(Load(saved));
		EXPECT_EQ(Snapshot(), before);
	}

	TEST_F(IpuStateTest, PositionsAndCountsThatWouldLeaveTheirBuffersFailTheSectionAndChangeNothing)
	{
		const Bytes saved = Save();
		struct Write
		{
			size_t at; // from the end of the tag
			u32 value;
		};
		struct Row
		{
			const char* what;
			std::vector<Write> writes;
		};
		// Offsets come from offsetof within each part, so they follow a reordered struct; the
		// start of each part is the fixed constant.
		const size_t in_read = kFifoAt + offsetof(IPU_Fifo, in) + offsetof(IPU_Fifo_Input, read_pos);
		const size_t out_write = kFifoAt + offsetof(IPU_Fifo, out) + offsetof(IPU_Fifo_Output, write_pos);
		const size_t idx = kDecoderAt + offsetof(decoder_t, ipu0_idx);
		const size_t count = kDecoderAt + offsetof(decoder_t, ipu0_data);
		const size_t command = kCmdAt + offsetof(IPU_cmd, command);
		const size_t step = kCmdAt + offsetof(IPU_cmd, step);
		const size_t counter = kCmdAt + offsetof(IPU_cmd, counter);
		// Every row begins as the valid IDEC image and should fail for the named value alone. The
		// CSC and SETIQ rows therefore set all six steps, since what a step may hold depends on
		// the command. The index row also zeroes the count for the same reason. In the wrapping
		// row a 32-bit sum of index and count would come to index - 1 and look harmless.
		const Row rows[] = {
			{"input read position 6", {{in_read, 6}}},
			{"input read position -4", {{in_read, 0xFFFFFFFC}}},
			{"output write position 32", {{out_write, 32}}},
			{"IFC 9", {{kBpAt + offsetof(tIPU_BP, IFC), 9}}},
			{"FP 3", {{kBpAt + offsetof(tIPU_BP, FP), 3}}},
			{"BP 128", {{kBpAt + offsetof(tIPU_BP, BP), 128}}},
			{"output index past the buffers", {{idx, decoder_t::kOutputEnd + 1}, {count, 0}}},
			{"output count past the buffers", {{count, decoder_t::kOutputEnd - decoder_t::kRgb32Index + 1}}},
			{"output count wrapping round", {{count, 0xFFFFFFFF}}},
			{"intra DC precision 4", {{kDecoderAt + offsetof(decoder_t, intra_dc_precision), 4}}},
			{"quantiser scale 113", {{kDecoderAt + offsetof(decoder_t, quantizer_scale), 113}}},
			{"quantiser scale -1", {{kDecoderAt + offsetof(decoder_t, quantizer_scale), 0xFFFFFFFF}}},
			{"IDEC block 7", {{step + 2 * 4, 7}}},
			{"IDEC coefficient 64", {{step + 4 * 4, 64}}},
			{"IDEC negative stage", {{step, 0xFFFFFFFF}}},
			{"CSC loading past its 48 words",
				{{command, 0x70000001}, {step, 49}, {step + 4, 0}, {step + 8, 0}, {step + 12, 0}, {step + 16, 0},
					{step + 20, 0}}},
			{"CSC counting past its macroblocks",
				{{command, 0x70000001}, {counter, 2}, {step, 0}, {step + 4, 0}, {step + 8, 0}, {step + 12, 0}, {step + 16, 0},
					{step + 20, 0}}},
			{"SETIQ past its matrix",
				{{command, 0x50000000}, {step, 9}, {step + 4, 0}, {step + 8, 0}, {step + 12, 0}, {step + 16, 0}, {step + 20, 0}}},
		};
		const Bytes before = Snapshot();
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Bytes bad = saved;
			for (const Write& w : row.writes)
				std::memcpy(bad.data() + kTag + w.at, &w.value, 4);
			// Exit code 1 means that the bad image was accepted, 2 that it was refused after
			// something had been changed. The snapshot is taken inside the lambda, right after the
			// load it judges.
			const auto child = quorel::testing::RunWithLog([&] { return Load(bad) ? 1 : (Snapshot() == before ? 0 : 2); });
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_NE(child.output.find("Savestate data corruption detected in the IPU section"), std::string::npos)
				<< child.output;
		}
		// The same bytes unchanged load.
		EXPECT_TRUE(Load(saved));
	}

	TEST_F(IpuStateTest, EveryResumePointInItsRangeLoads)
	{
		struct Row
		{
			const char* what;
			u32 command;
			s32 steps[6];
			s32 counter;
		};
		// Values at the upper end that must stay loadable. BDEC may rest at coefficient 64, which
		// IDEC may not, and CSC at 48 words, where 49 fails. The CSC counter may equal the number
		// in the command's low bits, 5 here, while 2 for a command with 1 is refused.
		const Row rows[] = {
			{"idle", 0xFFFFFFFF, {}, 0},
			{"BDEC", 0x20000000, {5, 6, 0, 1, 64, 1}, 0},
			{"VDEC", 0x30000000, {1}, 0},
			{"SETIQ", 0x50000000, {8}, 0},
			{"SETVQ", 0x60000000, {4}, 0},
			{"CSC", 0x70000005, {48, 64}, 5},
			{"PACK", 0x80000003, {128, 32}, 3},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			ipu_cmd.command = row.command;
			std::copy(row.steps, row.steps + 6, ipu_cmd.step);
			ipu_cmd.counter = row.counter;
			const Bytes saved = Save();
			// Wipes the resume point, so the values checked below can only come from the load.
			ipuReset();
			EXPECT_TRUE(Load(saved));
			EXPECT_EQ(ipu_cmd.command, row.command);
			EXPECT_EQ(ipu_cmd.step[0], row.steps[0]);
			EXPECT_EQ(ipu_cmd.counter, row.counter);
		}
	}

	TEST_F(IpuStateTest, AShortSectionFailsAndChangesNothing)
	{
		const Bytes saved = Save();
		const Bytes before = Snapshot();
		// The cuts fall right after the tag, 100 bytes into the decoder and one byte before the
		// end of the section. In the last two the FIFO and bit reader parts are complete, yet they
		// must not be applied: nothing may be stored until the whole section has been read.
		for (const size_t size : {kTag, kTag + kDecoderAt + 100, kTag + kSectionSize - 1})
		{
			SCOPED_TRACE(size);
			EXPECT_FALSE(Load(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(size))));
			EXPECT_EQ(Snapshot(), before);
		}
	}
} // namespace
