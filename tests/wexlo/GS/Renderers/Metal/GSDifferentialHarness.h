// The hardware renderer on the Metal device against the software renderer: a case is a small GS
// stream drawn by both at native resolution through the GS front; after the flush both local memories
// are compared over the frame (and depth) buffers within the case's tolerance.
//
// A test file holds its own table of cases and its own list of which selector fields its cases set,
// and runs them with RunTable:
//
//     if (!gsdiff::MetalAvailable())
//         GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
//     gsdiff::RunTable(kCases, kFieldCases);
#pragma once

#include "tests/wexlo/GS/Renderers/SW/SwScene.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gsdiff
{
	using namespace swscene;

	// The compared rectangle of the 640-wide frame (page 0) and depth (page 150) buffers SceneSetup
	// points context 1 at.
	constexpr int W = 64, H = 64;
	constexpr u32 kFrameBp = 0, kDepthBp = 150 * 32, kBufferWidth = 10;

	struct Case
	{
		const char* what;
		void (*stream)(gstest::Gif& g);
		int tolerance;   // per colour channel
		int edge_pixels; // pixels on triangle edges that may differ beyond it
		bool depth;      // the depth buffer is compared too (exactly)
		u32 zpsm = 0x30; // the depth buffer's format, when it is compared
		// Changes the options both renderers are opened with (null: the defaults).
		void (*options)(WexloConfig::GSOptions& o) = nullptr;
		u32 fpsm = 0; // the frame's format: 0 PSMCT32 (and PSMCT24, whose top byte must stay), 2 PSMCT16
		// The stream the software renderer draws instead (null: the same), for an option of the
		// hardware renderer that changes what it reads: the other stream reads that without it.
		void (*sw_stream)(gstest::Gif& g) = nullptr;
	};

	// A selector field and the cases that set it, by their names separated by "; ".
	struct FieldCases
	{
		const char* field;
		const char* cases;
	};

	inline std::unique_ptr<GSDevice> MakeMetal(GSRendererType)
	{
		return MakeGSDeviceMTL();
	}
	inline std::unique_ptr<GSRenderer> MakeHW(GSRendererType)
	{
		return std::make_unique<GSRendererHW>();
	}
	inline std::unique_ptr<GSRenderer> MakeSW(GSRendererType)
	{
		return std::make_unique<GSRendererSW>(0);
	}

	// GS memory after the case's stream, drawn by the renderer the factory makes (empty, with a
	// failure added, when the GS does not open).
	inline std::vector<u8> Draw(const Case& c, GSRendererType type, GSRendererFactory make)
	{
		WexloConfig::GSOptions options;
		if (c.options)
			c.options(options);
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		GSSetFactories(MakeMetal, make);
		GSSetSoftwareRendererFactory(make);
		std::vector<u8> mem;
		if (!GSopen(options, type, &regs, GSVSyncMode::Disabled, false))
		{
			ADD_FAILURE() << "GSopen failed";
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
			return mem;
		}
		gstest::Gif g = SceneSetup();
		(type == GSRendererType::SW && c.sw_stream ? c.sw_stream : c.stream)(g);
		const auto words = Aligned(g.s);
		GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size()));
		mem.resize(GSLocalMemory::m_vmsize);
		EXPECT_TRUE(GSSnapshotLocalMemory(mem.data(), mem.size()));
		GSclose();
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
		return mem;
	}

	// The 32-bit word at a word address of local memory.
	inline u32 Word(const std::vector<u8>& mem, u32 address)
	{
		u32 v;
		std::memcpy(&v, &mem[static_cast<size_t>(address & 0xFFFFF) * 4], 4);
		return v;
	}

	// The frame's colour at a pixel as a 32-bit colour: a 16-bit pixel's channels are widened to bytes
	// (one step of five bits is a step of 8) and its alpha bit to 0x80.
	inline u32 FrameAt(const std::vector<u8>& mem, int x, int y, u32 fpsm = 0)
	{
		if (fpsm != 2)
			return Word(mem, GSLocalMemory::PixelAddress32(x, y, kFrameBp, kBufferWidth));
		u16 v;
		std::memcpy(&v, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress16(x, y, kFrameBp, kBufferWidth) & 0x1FFFFF) * 2], 2);
		return ((v & 0x1Fu) << 3) | (((v >> 5) & 0x1Fu) << 11) | (((v >> 10) & 0x1Fu) << 19) | ((v & 0x8000u) ? 0x80000000u : 0u);
	}

	// The depth at a pixel of the depth buffer in the given format.
	inline u32 DepthAt(const std::vector<u8>& mem, int x, int y, u32 zpsm)
	{
		if (zpsm == 0x30 || zpsm == 0x31)
			return Word(mem, GSLocalMemory::PixelAddress32Z(x, y, kDepthBp, kBufferWidth)) &
				(zpsm == 0x31 ? 0xFFFFFFu : 0xFFFFFFFFu);
		const u32 a = zpsm == 0x32 ? GSLocalMemory::PixelAddress16Z(x, y, kDepthBp, kBufferWidth)
								   : GSLocalMemory::PixelAddress16SZ(x, y, kDepthBp, kBufferWidth);
		u16 v;
		std::memcpy(&v, &mem[static_cast<size_t>(a & 0x1FFFFF) * 2], 2);
		return v;
	}

	// The largest difference of one 8-bit channel between two colours.
	inline int ChannelDifference(u32 a, u32 b)
	{
		int diff = 0;
		for (int i = 0; i < 32; i += 8)
			diff = std::max(diff, std::abs(static_cast<int>((a >> i) & 0xFF) - static_cast<int>((b >> i) & 0xFF)));
		return diff;
	}

	// Compares the two memories of one case: frame pixels within the tolerance but for at most
	// edge_pixels of them, depth exactly. A failure names the pixel and both values (the caller's
	// trace names the case); the first few pixels beyond the allowance are printed. Gives the largest
	// channel difference seen over the frame.
	inline int Compare(const Case& c, const std::vector<u8>& hw, const std::vector<u8>& sw)
	{
		int beyond = 0, drawn = 0, depth_failures = 0, largest = 0;
		for (int y = 0; y < H; y++)
		{
			for (int x = 0; x < W; x++)
			{
				const u32 a = FrameAt(hw, x, y, c.fpsm);
				const u32 b = FrameAt(sw, x, y, c.fpsm);
				drawn += b != 0;
				largest = std::max(largest, ChannelDifference(a, b));
				if (ChannelDifference(a, b) > c.tolerance && beyond++ < c.edge_pixels + 4 && beyond > c.edge_pixels)
					ADD_FAILURE() << "frame pixel " << x << "," << y << ": hardware " << std::hex << a << ", software " << b;
				if (c.depth)
				{
					const u32 za = DepthAt(hw, x, y, c.zpsm);
					const u32 zb = DepthAt(sw, x, y, c.zpsm);
					if (za != zb && depth_failures++ < 4)
						ADD_FAILURE() << "depth pixel " << x << "," << y << ": hardware " << std::hex << za << ", software "
									  << zb;
				}
			}
		}
		EXPECT_LE(beyond, c.edge_pixels) << "frame pixels beyond the tolerance";
		EXPECT_EQ(depth_failures, 0) << "depth pixels that differ";
		EXPECT_GT(drawn, 0) << "the software renderer drew nothing: the case shows nothing";
		return largest;
	}

	// Whether the machine has a device the stand-in can run on; points the resource folders at the
	// product's shader library.
	inline bool MetalAvailable()
	{
		setenv("JXO_MTL_VALIDATION", "1", 0);
		MTLDevice* probe = MTLCreateSystemDefaultDevice();
		if (!probe)
			return false;
		probe->release();
		EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
		return true;
	}

	// Every field has a case, and every case a field names is in the table.
	template <size_t F, size_t N>
	void CheckFieldCases(const FieldCases (&fields)[F], const Case (&cases)[N])
	{
		for (const FieldCases& f : fields)
		{
			std::string_view rest = f.cases;
			EXPECT_FALSE(rest.empty()) << f.field << " has no case";
			while (!rest.empty())
			{
				const size_t end = rest.find("; ");
				const std::string_view name = rest.substr(0, end);
				rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
				EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return name == c.what; }))
					<< f.field << " names \"" << name << "\", which is not a case of the table";
			}
		}
	}

	// Each case drawn by both renderers and compared; the validation layer reports nothing across the
	// table. GSConfig is left as it was found.
	template <size_t F, size_t N>
	void RunTable(const Case (&cases)[N], const FieldCases (&fields)[F])
	{
		CheckFieldCases(fields, cases);
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const std::vector<u8> hw = Draw(c, GSRendererType::Metal, MakeHW);
			const std::vector<u8> sw = Draw(c, GSRendererType::SW, MakeSW);
			ASSERT_FALSE(hw.empty());
			ASSERT_FALSE(sw.empty());
			Compare(c, hw, sw);
		}
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}
} // namespace gsdiff
