// What the renderers show when the program flips between two frame buffers and local memory is saved
// and restored in the middle, or the GS state is frozen and defrosted into a newly opened GS: the
// demo's stream replayed field after field (each field draws one buffer and shows the other) on the
// software renderer and on the hardware renderer on the Metal device, with and without the break.

#include "tests/demo/demo_stream.h"
#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	using namespace jxo::demo;

	struct Frame
	{
		bool shown = false;
		u32 w = 0, h = 0;
		std::vector<u32> pixels;
	};

	class Display
	{
	public:
		Display(GSRendererFactory make, const GSPrivRegSet& regs)
			: m_regs(regs)
		{
			GSSetFactories(gsdiff::MakeMetal, make);
			GSSetSoftwareRendererFactory(make);
			Open();
		}
		~Display()
		{
			if (m_open)
				GSclose();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
		}
		bool open() const { return m_open; }
		void Reopen()
		{
			GSclose();
			Open();
		}
		GSPrivRegSet& regs() { return m_regs; }

		Frame Snapshot()
		{
			Frame f;
			f.shown = GSSaveSnapshotToMemory(0, 0, false, true, &f.w, &f.h, &f.pixels);
			return f;
		}

	private:
		void Open()
		{
			WexloConfig::GSOptions options;
			m_open = GSopen(options, GSRendererType::Metal, &m_regs, GSVSyncMode::Disabled, false);
		}

		GSPrivRegSet m_regs;
		bool m_open = false;
	};

	GSPrivRegSet DemoRegs()
	{
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.PMODE = 0xFF21; // circuit 1 alone, at constant alpha 255: the picture as drawn
		regs.SMODE1 = 0x740814504;
		regs.SMODE2 = 1;
		regs.SYNCV = 0xc7800601a01801;
		regs.DISPLAY1 = 0x1bf9ff01800000;
		return regs;
	}

	enum class Break
	{
		Nothing,
		// Local memory saved and restored at once.
		RestoreMemory,
		// The GS state frozen, the GS closed and opened again, and the state defrosted into it.
		Defrost,
	};

	// The frame shown after each of `fields` fields of the demo, with `what` after field `at`.
	std::vector<Frame> PlayDemo(GSRendererFactory make, u32 fields, Break what = Break::Nothing, u32 at = 0)
	{
		std::vector<Frame> frames;
		Display d(make, DemoRegs());
		if (!d.open())
		{
			ADD_FAILURE() << "GSopen failed";
			return frames;
		}
		for (u32 s = 0; s < fields; s++)
		{
			d.regs().DISPFB1 = (kFrameBufferWidth << 9) | framePage(shownBuffer(s));
			for (const std::vector<jxo::demo::Quad>& packet : {path2Packet(s), path3Packet(s)})
				GSgifTransfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(packet.size()));
			GSvsync(s & 1 ? 0 : 1, true);
			frames.push_back(d.Snapshot());
			if (s != at)
				continue;
			if (what == Break::RestoreMemory)
			{
				std::vector<u8> image(GSLocalMemory::m_vmsize);
				EXPECT_TRUE(GSSnapshotLocalMemory(image.data(), image.size()));
				EXPECT_TRUE(GSRestoreLocalMemory(image.data(), image.size()));
			}
			else if (what == Break::Defrost)
			{
				freezeData fd{0, nullptr};
				EXPECT_EQ(GSfreeze(FreezeAction::Size, &fd), 0);
				std::vector<u8> state(static_cast<size_t>(fd.size));
				fd.data = state.data();
				EXPECT_EQ(GSfreeze(FreezeAction::Save, &fd), 0);
				d.Reopen();
				if (!d.open())
				{
					ADD_FAILURE() << "GSopen failed";
					return frames;
				}
				EXPECT_EQ(GSfreeze(FreezeAction::Load, &fd), 0);
			}
		}
		return frames;
	}

	struct Renderer
	{
		const char* name;
		GSRendererFactory make;
	};
	constexpr Renderer kRenderers[] = {{"software", gsdiff::MakeSW}, {"hardware", gsdiff::MakeHW}};

	// Memory saved and restored at once, or the state frozen and defrosted into a new GS, changes
	// nothing the program sees: each later frame is the one of the run without the break, also the
	// first frame that shows a buffer drawn before the break and not since (the hardware renderer
	// has drawn it on the GPU alone).
	TEST(GSRendererHWDisplay, RestoredMemoryAndDefrostedStateLeadToTheSameFrames)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kFields = 10;
		for (const Renderer& r : kRenderers)
		{
			SCOPED_TRACE(r.name);
			const std::vector<Frame> plain = PlayDemo(r.make, kFields);
			for (const Break what : {Break::RestoreMemory, Break::Defrost})
			{
				for (const u32 at : {1u, 6u})
				{
					SCOPED_TRACE(
						testing::Message() << (what == Break::Defrost ? "defrosted" : "restored") << " after field " << at);
					const std::vector<Frame> broken = PlayDemo(r.make, kFields, what, at);
					ASSERT_EQ(broken.size(), plain.size());
					for (u32 s = 1; s < kFields; s++)
					{
						SCOPED_TRACE(testing::Message() << "field " << s);
						ASSERT_TRUE(broken[s].shown);
						ASSERT_EQ(broken[s].w, plain[s].w);
						ASSERT_EQ(broken[s].h, plain[s].h);
						EXPECT_TRUE(broken[s].pixels == plain[s].pixels);
					}
				}
			}
		}
	}

	// A display narrower than its frame buffer's width in picture pixels: 16 frame-buffer pixels a
	// row at MAGH + 1 clocks each, the mode's 4 clocks a picture pixel, 4 rows from the picture's top.
	// Both renderers give the displayed picture, (16 (MAGH + 1) / 4) x 4, the same pixels, and at
	// 4 clocks a pixel the frame buffer's own.
	TEST(GSRendererHWDisplay, ASmallDisplaySnapshotsAtItsPictureSizeOnBothRenderers)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kRows = 4, kColumns = 16;
		std::vector<u8> image(GSLocalMemory::m_vmsize);
		for (size_t i = 0; i < image.size(); i++)
			image[i] = static_cast<u8>(i * 37 + (i >> 8));
		for (const u32 magh : {0u, 1u, 3u})
		{
			SCOPED_TRACE(testing::Message() << "MAGH " << magh);
			std::vector<Frame> frames;
			for (const Renderer& r : kRenderers)
			{
				SCOPED_TRACE(r.name);
				GSPrivRegSet regs = DemoRegs();
				// DH, DW, MAGH, DY 50: the picture's first line.
				regs.DISPLAY1 =
					(u64{kRows - 1} << 44) | (u64{kColumns * (magh + 1) - 1} << 32) | (u64{magh} << 23) | (u64{50} << 12);
				regs.DISPFB1 = 1u << 9;
				Display d(r.make, regs);
				ASSERT_TRUE(d.open());
				ASSERT_TRUE(GSRestoreLocalMemory(image.data(), image.size()));
				GSvsync(1, true);
				frames.push_back(d.Snapshot());
				const Frame& f = frames.back();
				ASSERT_TRUE(f.shown);
				EXPECT_EQ(f.w, kColumns * (magh + 1) / 4);
				EXPECT_EQ(f.h, kRows);
			}
			EXPECT_TRUE(frames[0].pixels == frames[1].pixels);
			if (magh == 3)
			{
				// Frame buffer 0, width 64, 32-bit pixels: each pixel's colour bytes, opaque.
				for (u32 y = 0; y < kRows; y++)
					for (u32 x = 0; x < kColumns; x++)
					{
						u32 texel;
						std::memcpy(&texel,
							image.data() + GSLocalMemory::PixelAddress32(static_cast<int>(x), static_cast<int>(y), 0, 1) * 4, 4);
						EXPECT_EQ(frames[1].pixels[y * kColumns + x] & 0xFFFFFFu, texel & 0xFFFFFFu) << x << "," << y;
					}
			}
		}
	}
} // namespace
