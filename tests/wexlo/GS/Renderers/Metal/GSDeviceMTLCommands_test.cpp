// The Metal device's command buffers and rings, its textures and read-backs, on the stand-in.

#include "GSMetalTestFixture.h"

#include "wexlo/GS/GSPerfMon.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

namespace
{
	using namespace gs_metal_test;

	GSDeviceMTL& MTL(std::unique_ptr<GSDevice>& d)
	{
		return static_cast<GSDeviceMTL&>(*d);
	}

	// Holds the queue's completion thread in a handler of a committed buffer, so that no later buffer's
	// handlers run, until released (or `hold` passes).
	class CompletionBlocker
	{
	public:
		explicit CompletionBlocker(MTLCommandQueue* queue, std::chrono::milliseconds hold = std::chrono::seconds(5))
		{
			m_cmdbuf = MRCRetain(queue->commandBuffer());
			m_cmdbuf->addCompletedHandler(
				[this, hold](MTLCommandBuffer*)
				{
					const auto deadline = std::chrono::steady_clock::now() + hold;
					while (!m_released.load() && std::chrono::steady_clock::now() < deadline)
						std::this_thread::sleep_for(std::chrono::milliseconds(1));
				});
			m_cmdbuf->commit();
		}
		~CompletionBlocker() { Release(); }
		void Release()
		{
			m_released = true;
			if (m_cmdbuf)
				m_cmdbuf->waitUntilCompleted();
			m_cmdbuf.Reset();
		}

	private:
		std::atomic<bool> m_released{false};
		MRCOwned<MTLCommandBuffer*> m_cmdbuf;
	};

	// Ends the current draw: commits its (empty) draw command buffer and returns it, retained.
	MRCOwned<MTLCommandBuffer*> EndDraw(GSDeviceMTL& dev)
	{
		MRCOwned<MTLCommandBuffer*> cb = MRCRetain(dev.GetRenderCmdBuf());
		dev.FlushEncoders();
		return cb;
	}

	TEST_F(GSDeviceMTLTest, RingsReuseSpaceOnlyAfterTheDrawsThatReadItCompleted)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		CompletionBlocker blocker(dev.GetCommandQueue());
		GSDeviceMTL::UploadBuffer ring;
		const u64 draw1 = dev.GetDrawSerial();

		struct Step
		{
			size_t size;
			bool end_draw_before;
			u64 offset, ring_size;
			size_t entries;
		};
		// The completion thread is held: no draw completes during these steps.
		const Step steps[] = {
			{100, false, 0, 4096, 1},     // an empty ring grows to 4096; the size rounds up to 128
			{32, false, 128, 4096, 1},    // the same draw adds no entry
			{1000, true, 160, 4096, 2},   // the next draw adds one
			{2900, false, 1184, 4096, 2}, // fits up to the end exactly
			{64, false, 0, 8192, 1},      // wrapping would overwrite draw 1's range at 0: grows instead
			{20000, false, 0, 32768, 1},  // larger than the ring: the next doubling that holds it
		};
		for (const Step& s : steps)
		{
			SCOPED_TRACE("allocation of " + std::to_string(s.size));
			if (s.end_draw_before)
				EndDraw(dev);
			const GSDeviceMTL::Map map = dev.Allocate(ring, s.size);
			EXPECT_EQ(map.gpu_offset, s.offset);
			EXPECT_EQ(ring.size, s.ring_size);
			EXPECT_EQ(ring.usage.m_usage.size(), s.entries);
			EXPECT_EQ(map.gpu_buffer, ring.mtlbuffer.Get());
			EXPECT_EQ(map.cpu_buffer, static_cast<u8*>(ring.mtlbuffer->contents()) + s.offset);
		}
		EXPECT_EQ(ring.usage.m_usage.front().drawno, draw1 + 1);

		// Draw 2's range at 0 is still in use: a wrapping allocation of the next draw grows the ring.
		MRCOwned<MTLCommandBuffer*> draw2 = EndDraw(dev);
		GSDeviceMTL::UploadBuffer held = ring;
		EXPECT_EQ(dev.Allocate(held, 12800).gpu_offset, 0u);
		EXPECT_EQ(held.size, 65536u);

		// Once draw 2's handler ran, the same allocation reuses offset 0 of the ring as it is.
		blocker.Release();
		draw2->waitUntilCompleted();
		EXPECT_GE(dev.GetCompletedSerial(), draw1 + 1);
		EXPECT_EQ(dev.Allocate(ring, 12800).gpu_offset, 0u);
		EXPECT_EQ(ring.size, 32768u);
		EXPECT_EQ(ring.usage.m_usage.size(), 1u);
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, AtItsLimitARingWaitsForCommittedDrawsAndGrowsOnlyForTheDrawBeingRecorded)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		constexpr u64 MiB = 1024 * 1024;
		static_assert(GSDeviceMTL::UPLOAD_RING_LIMIT == 64 * MiB);
		GSDeviceMTL::UploadBuffer ring;
		// The first draw's completion is held for 300 ms.
		CompletionBlocker blocker(dev.GetCommandQueue(), std::chrono::milliseconds(300));
		const u64 draw1 = dev.GetDrawSerial();
		EXPECT_EQ(dev.Allocate(ring, 32 * MiB).gpu_offset, 0u);
		EXPECT_EQ(dev.Allocate(ring, 32 * MiB).gpu_offset, 0u); // grows to the limit
		EXPECT_EQ(ring.size, 64 * MiB);
		EXPECT_EQ(dev.Allocate(ring, 16 * MiB).gpu_offset, 32 * MiB);
		EndDraw(dev);

		// Wrapping would overwrite draw 1's range at 0, and growing would pass the limit: the allocation
		// waits for draw 1 and takes its space.
		EXPECT_EQ(dev.Allocate(ring, 32 * MiB).gpu_offset, 0u);
		EXPECT_GE(dev.GetCompletedSerial(), draw1);
		EXPECT_EQ(ring.size, 64 * MiB);

		// Only the draw being recorded holds the ring now, and it cannot complete before it is committed:
		// the ring grows past the limit.
		EXPECT_EQ(dev.Allocate(ring, 48 * MiB).gpu_offset, 0u);
		EXPECT_EQ(ring.size, 128 * MiB);
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, WithoutASurfaceUnpacedFramesOfUploadsStayWithinTheRingLimit)
	{
		s_host_window = WindowInfo{};
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		ASSERT_EQ(dev.GetWindowInfo().type, WindowInfo::Type::Surfaceless);

		// Each frame uploads 4 MiB into one of three textures and copies an 8 x 8 block of it, at a place
		// that moves from frame to frame, into a record of the frames; no frame is presented. The GPU is
		// held back for the first second, as a slow GPU would be.
		constexpr int W = 1024, H = 1024, K = 3, FRAMES = 48, B = 8;
		std::vector<GSTexture*> textures;
		for (int i = 0; i < K; i++)
			textures.push_back(dev.CreateTexture(W, H, 1, GSTexture::Format::RGBA8));
		GSTexture* record = dev.CreateTexture(B * FRAMES, B, 1, GSTexture::Format::RGBA8);
		const auto texel = [](int frame, int x, int y)
		{ return (static_cast<u32>(frame) * 0x9E3779B1u) ^ (static_cast<u32>(y * W + x) * 0x85EBCA77u); };
		const auto block = [](int frame) { return GSVector2i((frame * 37) % (W / B) * B, (frame * 53) % (H / B) * B); };

		CompletionBlocker blocker(dev.GetCommandQueue(), std::chrono::seconds(1));
		std::vector<u32> pixels(W * H);
		u64 largest = 0;
		for (int f = 0; f < FRAMES; f++)
		{
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
					pixels[y * W + x] = texel(f, x, y);
			GSTexture* tex = textures[f % K];
			ASSERT_TRUE(tex->Update(GSVector4i(0, 0, W, H), pixels.data(), W * 4));
			const GSVector2i at = block(f);
			dev.CopyRect(tex, record, GSVector4i(at.x, at.y, at.x + B, at.y + B), f * B, 0);
			EXPECT_EQ(dev.BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
			largest = std::max({largest, dev.GetTextureUploadRing().size, dev.GetVertexUploadRing().size});
		}
		blocker.Release();
		EXPECT_LE(largest, GSDeviceMTL::UPLOAD_RING_LIMIT);

		const std::vector<u8> got = ReadBack(dev, record, GSVector4i(0, 0, B * FRAMES, B));
		int wrong = 0;
		for (int f = 0; f < FRAMES; f++)
			for (int y = 0; y < B; y++)
				for (int x = 0; x < B; x++)
				{
					u32 v;
					std::memcpy(&v, &got[(y * B * FRAMES + f * B + x) * 4], 4);
					const GSVector2i at = block(f);
					if (v != texel(f, at.x + x, at.y + y) && wrong++ < 4)
						ADD_FAILURE() << "frame " << f << " texel " << x << "," << y;
				}
		EXPECT_EQ(wrong, 0);
		for (GSTexture* t : textures)
			delete t;
		delete record;
		dev.Destroy();
	}

	// A fresh device takes the uploads of several 640x448 frames, none of them completed yet (the GPU
	// held back, as at the start of a run), in the texture ring's first buffer: the first fields
	// neither grow the ring nor write into new pages.
	TEST_F(GSDeviceMTLTest, AFreshDeviceTakesSeveralFramesOfUploadsWithoutGrowingItsRing)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		const MTLBuffer* first = dev.GetTextureUploadRing().mtlbuffer.Get();
		constexpr int W = 640, H = 448, FRAMES = 8;
		GSTexture* tex = dev.CreateTexture(W, H, 1, GSTexture::Format::RGBA8);
		const std::vector<u32> pixels(W * H, 0x80402010u);
		{
			CompletionBlocker blocker(dev.GetCommandQueue(), std::chrono::seconds(2));
			for (int f = 0; f < FRAMES; f++)
			{
				ASSERT_TRUE(tex->Update(GSVector4i(0, 0, W, H), pixels.data(), W * 4));
				EXPECT_EQ(dev.BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
				EXPECT_EQ(dev.GetTextureUploadRing().mtlbuffer.Get(), first) << "the ring grew at frame " << f;
			}
		}
		const std::vector<u8> got = ReadBack(dev, tex, GSVector4i(0, 0, W, H));
		u32 corner;
		std::memcpy(&corner, &got[(static_cast<size_t>(H - 1) * W + W - 1) * 4], 4);
		EXPECT_EQ(corner, 0x80402010u);
		delete tex;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, WithoutUnifiedMemoryVerticesReachTheGPUBeforeTheDraw)
	{
		setenv("MTL_UNIFIED_MEMORY", "0", 1);
		std::unique_ptr<GSDevice> base = CreateDevice();
		unsetenv("MTL_UNIFIED_MEMORY");
		GSDeviceMTL& dev = MTL(base);
		ASSERT_FALSE(dev.GetGPU().features.unified_memory);

		constexpr int W = 8, H = 4;
		std::vector<u32> texels(W * H);
		for (u32 i = 0; i < texels.size(); i++)
			texels[i] = 0xFF000000u | (i * 0x010305u);
		GSTexture* src = dev.CreateTexture(W, H, 1, GSTexture::Format::RGBA8);
		ASSERT_TRUE(src->Update(GSVector4i(0, 0, W, H), texels.data(), W * 4));
		GSTexture* rt = dev.CreateRenderTarget(W, H, GSTexture::Format::RGBA8);

		struct Vertex
		{
			float x, y, u, v;
		};
		const Vertex quad[4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
		const GSDeviceMTL::Map map = dev.Allocate(dev.VertexUploadRing(), sizeof(quad));
		std::memcpy(map.cpu_buffer, quad, sizeof(quad));
		EXPECT_NE(map.gpu_buffer, dev.GetVertexUploadRing().cpubuffer.Get()) << "the GPU reads the private twin";
		EXPECT_EQ(map.gpu_buffer->storageMode(), MTLStorageModePrivate);

		dev.BeginRenderPass("Draw Test", rt, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare);
		MTLRenderCommandEncoder* enc = dev.GetRenderEncoder();
		enc->setRenderPipelineState(dev.GetConvertPipeline(ShaderConvertSelector(ShaderConvert::COPY, 0xF).PipelineIndex()));
		enc->setVertexBuffer(map.gpu_buffer, map.gpu_offset, 0);
		enc->setFragmentTexture(static_cast<GSTextureMTL*>(src)->GetTexture(), 0);
		enc->setFragmentSamplerState(dev.GetSampler(0), 0);
		enc->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);

		std::unique_ptr<GSDownloadTexture> dl = dev.CreateDownloadTexture(W, H, GSTexture::Format::RGBA8);
		dl->CopyFromTexture(GSVector4i(0, 0, W, H), rt, GSVector4i(0, 0, W, H), 0, true);
		// The twin's copy goes into the vertex upload command buffer when the frame is flushed; it is
		// opened here to watch it complete.
		dev.GetVertexUploadEncoder();
		std::mutex mtx;
		std::vector<std::string> order;
		for (MTLCommandBuffer* cb :
			{dev.GetVertexUploadCmdBuf(), dev.GetTextureUploadCmdBuf(), dev.GetRenderCmdBufWithoutCreate()})
		{
			ASSERT_NE(cb, nullptr);
			cb->addCompletedHandler(
				[&mtx, &order](MTLCommandBuffer* done)
				{
					std::lock_guard<std::mutex> lock(mtx);
					order.push_back(done->label());
				});
		}
		dl->Flush();
		{
			std::lock_guard<std::mutex> lock(mtx);
			EXPECT_EQ(order, (std::vector<std::string>{"Vertex Upload", "Texture Upload", "Draw"}));
		}
		std::vector<u32> got(W * H);
		for (int y = 0; y < H; y++)
			std::memcpy(&got[y * W], dl->GetMapPointer() + y * dl->GetMapPitch(), W * 4);
		EXPECT_EQ(got, texels);
		dl.reset();
		delete src;
		delete rt;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, UploadsGoEarlyOrLateAndSettlePendingClears)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		constexpr int W = 8, H = 8;
		std::vector<u32> ones(W * H, 0x11223344u);
		const GSVector4i full(0, 0, W, H);

		// A plain texture: early, in the texture upload command buffer.
		GSTexture* tex = dev.CreateTexture(W, H, 1, GSTexture::Format::RGBA8);
		ASSERT_TRUE(tex->Update(full, ones.data(), W * 4));
		EXPECT_NE(dev.GetTextureUploadCmdBuf(), nullptr);
		EXPECT_EQ(dev.GetRenderCmdBufWithoutCreate(), nullptr);

		// Read by a copy of this frame: the next upload goes late, after the copy.
		GSTexture* other = dev.CreateTexture(W, H, 1, GSTexture::Format::RGBA8);
		dev.CopyRect(tex, other, full, 0, 0);
		EXPECT_EQ(static_cast<GSTextureMTL*>(tex)->GetLastRead(), dev.GetDrawSerial());
		ASSERT_TRUE(tex->Update(GSVector4i(0, 0, 4, 4), ones.data(), W * 4));
		EXPECT_NE(dev.GetLateTextureUploadEncoderWithoutCreate(), nullptr);
		dev.FlushEncoders();

		// A full upload over a pending clear drops the clear: no pass, the early path.
		GSTexture* rt = dev.CreateRenderTarget(W, H, GSTexture::Format::RGBA8);
		ASSERT_EQ(rt->GetState(), GSTexture::StateCleared);
		ASSERT_TRUE(rt->Update(full, ones.data(), W * 4));
		EXPECT_EQ(rt->GetState(), GSTexture::StateDirty);
		EXPECT_EQ(dev.GetRenderCmdBufWithoutCreate(), nullptr);
		EXPECT_NE(dev.GetTextureUploadCmdBuf(), nullptr);
		EXPECT_EQ(ReadBack(dev, rt, full),
			std::vector<u8>(reinterpret_cast<u8*>(ones.data()), reinterpret_cast<u8*>(ones.data() + W * H)));

		// A partial one clears first ("Pre-Upload Clear") and copies late; the border keeps the clear colour.
		GSTexture* rt2 = dev.CreateRenderTarget(W, H, GSTexture::Format::RGBA8);
		dev.ClearRenderTarget(rt2, 0x80FF4020u);
		ASSERT_TRUE(rt2->Update(GSVector4i(2, 2, 6, 6), ones.data(), 4 * 4));
		EXPECT_EQ(dev.GetPassesInCmdBuf(), 1u);
		EXPECT_NE(dev.GetLateTextureUploadEncoderWithoutCreate(), nullptr);
		EXPECT_EQ(rt2->GetState(), GSTexture::StateDirty);
		const std::vector<u8> got = ReadBack(dev, rt2, full);
		for (int y = 0; y < H; y++)
		{
			for (int x = 0; x < W; x++)
			{
				u32 v;
				std::memcpy(&v, &got[(y * W + x) * 4], 4);
				const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
				EXPECT_EQ(v, inside ? 0x11223344u : 0x80FF4020u) << x << "," << y;
			}
		}

		// Past the last level: nothing.
		const double uploads = g_perfmon.GetCounter(GSPerfMon::TextureUploads);
		EXPECT_EQ(static_cast<GSTextureMTL*>(tex)->MapWithPitch(full, W * 4, 1), nullptr);
		EXPECT_EQ(dev.GetTextureUploadCmdBuf(), nullptr);
		EXPECT_EQ(dev.GetRenderCmdBufWithoutCreate(), nullptr);
		EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::TextureUploads), uploads);

		for (GSTexture* t : {tex, other, rt, rt2})
			delete t;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, AnUploadAfterAWriteOfTheSameFrameLandsAfterIt)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		constexpr int W = 8, H = 8;
		const GSVector4i full(0, 0, W, H);
		const std::vector<u32> old_texels(W * H, 0xFF0000FFu), new_texels(W * H, 0x11223344u);
		GSTexture* src = dev.CreateTexture(W, H, 1, GSTexture::Format::RGBA8);
		ASSERT_TRUE(src->Update(full, old_texels.data(), W * 4));
		dev.FlushEncoders();

		// Each writes the target on the draw command buffer before the upload is recorded.
		const std::pair<const char*, void (*)(GSDeviceMTL&, GSTexture*, GSTexture*)> writes[] = {
			{"a copy", [](GSDeviceMTL& d, GSTexture* s, GSTexture* t) { d.CopyRect(s, t, GSVector4i(0, 0, W, H), 0, 0); }},
			{"a clear pass",
				[](GSDeviceMTL& d, GSTexture*, GSTexture* t)
				{
					d.ClearRenderTarget(t, 0xFF00FF00u);
					static_cast<GSTextureMTL*>(t)->FlushClears();
				}},
		};
		for (const auto& [what, write] : writes)
		{
			SCOPED_TRACE(what);
			GSTexture* rt = dev.CreateRenderTarget(W, H, GSTexture::Format::RGBA8);
			write(dev, src, rt);
			ASSERT_TRUE(rt->Update(full, new_texels.data(), W * 4));
			EXPECT_NE(dev.GetLateTextureUploadEncoderWithoutCreate(), nullptr);
			EXPECT_EQ(ReadBack(dev, rt, full),
				std::vector<u8>(
					reinterpret_cast<const u8*>(new_texels.data()), reinterpret_cast<const u8*>(new_texels.data() + W * H)));
			delete rt;
		}
		delete src;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, EveryFormatUploadsCopiesAndReadsBackExactly)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		using F = GSTexture::Format;
		constexpr int W = 16, H = 8;
		std::mt19937 rng(7);
		for (F format : {F::RGBA8, F::RGB10A2, F::RGBA16F, F::RGBA16, F::D32FS8, F::R8, F::R16UI, F::R32UI, F::R32F, F::BC1,
				 F::BC2, F::BC3, F::BC7})
		{
			SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)));
			const bool depth = format == F::D32FS8;
			const TextureUsage usage = depth ? UsageDepthStencil : UsageTexture;
			GSTexture* src = dev.CreateSurface(usage, W, H, 1, format);
			GSTexture* dst = dev.CreateSurface(usage, W, H, 1, format);
			ASSERT_TRUE(src && dst);
			const u32 pitch = GSTexture::CalcUploadPitch(format, W);
			const u32 size = GSTexture::CalcUploadSize(format, H, pitch);
			std::vector<u8> data(size);
			if (depth)
			{
				for (u32 i = 0; i < size / 4; i++)
				{
					const float f = static_cast<float>(rng() % 65536) / 65535.0f;
					std::memcpy(&data[i * 4], &f, 4);
				}
			}
			else
			{
				for (u8& b : data)
					b = static_cast<u8>(rng());
			}
			ASSERT_TRUE(src->Update(GSVector4i(0, 0, W, H), data.data(), static_cast<int>(pitch)));
			dev.CopyRect(src, dst, GSVector4i(0, 0, W, H), 0, 0);
			EXPECT_EQ(dst->GetState(), GSTexture::StateDirty);
			EXPECT_EQ(ReadBack(dev, dst, GSVector4i(0, 0, W, H)), data);
			delete src;
			delete dst;
		}

		// An empty rectangle copies nothing and opens nothing.
		GSTexture* a = dev.CreateTexture(4, 4, 1, GSTexture::Format::RGBA8);
		GSTexture* b = dev.CreateTexture(4, 4, 1, GSTexture::Format::RGBA8);
		dev.FlushEncoders();
		dev.CopyRect(a, b, GSVector4i(2, 2, 2, 4), 0, 0);
		EXPECT_EQ(dev.GetRenderCmdBufWithoutCreate(), nullptr);
		delete a;
		delete b;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, FlushWaitsOnceAndArmsGPUSpinOnlyWhenAsked)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		GSTexture* rt = dev.CreateRenderTarget(4, 4, GSTexture::Format::RGBA8);
		dev.ClearRenderTarget(rt, 0xFF00FF00u);
		std::unique_ptr<GSDownloadTexture> dl = dev.CreateDownloadTexture(4, 4, GSTexture::Format::RGBA8);

		const u64 serial = dev.GetDrawSerial();
		dl->CopyFromTexture(GSVector4i(0, 0, 4, 4), rt, GSVector4i(0, 0, 4, 4), 0, true);
		MRCOwned<MTLCommandBuffer*> copy = MRCRetain(dev.GetRenderCmdBufWithoutCreate());
		ASSERT_TRUE(copy);
		EXPECT_TRUE(dl->NeedsFlush());
		dl->Flush();
		EXPECT_EQ(dev.GetRenderCmdBufWithoutCreate(), nullptr) << "the draw command buffer was committed";
		EXPECT_EQ(copy->status(), MTLCommandBufferStatusCompleted);
		EXPECT_EQ(dev.GetDrawSerial(), serial + 1);
		u32 texel;
		std::memcpy(&texel, dl->GetMapPointer(), 4);
		EXPECT_EQ(texel, 0xFF00FF00u);
		dl->Flush();
		EXPECT_EQ(dev.GetDrawSerial(), serial + 1) << "a second flush has nothing to do";
		EXPECT_EQ(dev.GetGPUSpinFrames(), 0) << "without HWSpinGPUForReadbacks no spin is armed";

		// Asked for, a read-back arms spinning for 30 frames; the next commit spins and calibrates.
		GSConfig.HWSpinGPUForReadbacks = true;
		GSConfig.HWSpinCPUForReadbacks = true;
		dl->CopyFromTexture(GSVector4i(0, 0, 4, 4), rt, GSVector4i(0, 0, 4, 4), 0, true);
		dl->Flush();
		EXPECT_EQ(dev.GetGPUSpinFrames(), 30);
		EXPECT_NE(dev.GetSpinFence(), nullptr);
		dl->CopyFromTexture(GSVector4i(0, 0, 4, 4), rt, GSVector4i(0, 0, 4, 4), 0, true);
		dl->Flush();
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		double rate = 0;
		while (rate == 0 && std::chrono::steady_clock::now() < deadline)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			std::lock_guard<std::mutex> lock(dev.GetBackRef()->mtx);
			rate = dev.GetReadbackSpin().SpinRate();
		}
		EXPECT_GT(rate, 0.0) << "the spin kernel ran and its completion calibrated the rate";
		dl.reset();
		delete rt;
		dev.Destroy();
	}

	TEST(GSDeviceMTLSpin, SpinCountFollowsThePredictionAndTheRate)
	{
		struct Case
		{
			double rate;
			u32 predicted;
			u32 expected;
		};
		static constexpr Case cases[] = {
			{0.0, 0, 0},     // nothing predicted
			{0.0, 128, 128}, // uncalibrated: no margin, at most 1024
			{0.0, 5000, 1024},
			{0.01, 4000, 0}, // margin 2000: within twice the margin
			{0.01, 4001, 2001},
			{0.01, 200000, 160000}, // capped at 16 ms of spinning
			{0.00005, 900, 890},    // margin 10; the cap is 1024 at the least
			{0.00005, 5000, 1024},
		};
		for (const Case& c : cases)
			EXPECT_EQ(GSDeviceMTL::SpinCount(c.rate, c.predicted), c.expected) << c.rate << " " << c.predicted;
	}

	TEST_F(GSDeviceMTLTest, GPUTimeCountsOverlapsOnceAndResets)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		EXPECT_TRUE(dev.SetGPUTimingEnabled(true));
		dev.AccumulateGPUTime(1.0, 2.0);
		dev.AccumulateGPUTime(1.5, 2.5);  // overlaps the first by half
		dev.AccumulateGPUTime(2.25, 2.4); // inside what was counted
		EXPECT_FLOAT_EQ(dev.GetAndResetAccumulatedGPUTime(), 1500.0f);
		EXPECT_EQ(dev.GetAndResetAccumulatedGPUTime(), 0.0f);

		// Real command buffers add their GPU time through the completion handler.
		GSTexture* rt = dev.CreateRenderTarget(64, 64, GSTexture::Format::RGBA8);
		EXPECT_FALSE(dev.SetGPUPipelineStatisticsEnabled(true));
		ReadBack(dev, rt, GSVector4i(0, 0, 64, 64));
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (dev.GetCompletedSerial() + 1 < dev.GetDrawSerial() && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		EXPECT_GE(dev.GetAndResetAccumulatedGPUTime(), 0.0f);
		EXPECT_EQ(dev.GetAndResetAccumulatedGPUTime(), 0.0f);
		delete rt;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, AFailedReadBackIsLoggedAndALostDeviceReported)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		GSTexture* rt = dev.CreateRenderTarget(4, 4, GSTexture::Format::RGBA8);
		std::unique_ptr<GSDownloadTexture> dl = dev.CreateDownloadTexture(4, 4, GSTexture::Format::RGBA8);
		struct Case
		{
			MTLCommandBufferError code;
			const char* text;
			bool lost;
		};
		const Case cases[] = {
			{MTLCommandBufferErrorInternal, "an internal fault", false},
			{MTLCommandBufferErrorDeviceRemoved, "the GPU was removed", true},
		};
		for (const Case& c : cases)
		{
			LogFile log;
			dl->CopyFromTexture(GSVector4i(0, 0, 4, 4), rt, GSVector4i(0, 0, 4, 4), 0, true);
			jxo::mtl::failCommandBufferForTest(dev.GetRenderCmdBufWithoutCreate(), c.code, c.text);
			dl->Flush();
			const std::string text = log.Text();
			EXPECT_NE(text.find(std::string("Metal: read-back command buffer failed: ") + c.text), std::string::npos) << text;
			EXPECT_EQ(dev.IsDeviceLost(), c.lost);
			EXPECT_EQ(
				dev.BeginPresent(false), c.lost ? GSDevice::PresentResult::DeviceLost : GSDevice::PresentResult::FrameSkipped);
		}
		dl.reset();
		delete rt;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLTest, SurfacesMapFormatsAndUsages)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		GSDeviceMTL& dev = MTL(base);
		struct Case
		{
			TextureUsage usage;
			GSTexture::Format format;
			MTLPixelFormat pixel;
			MTLTextureUsage mtl_usage;
			GSTexture::State state;
		};
		const Case cases[] = {
			{UsageTexture, GSTexture::Format::RGBA8, MTLPixelFormatRGBA8Unorm, MTLTextureUsageShaderRead, GSTexture::StateDirty},
			{UsageRenderTarget, GSTexture::Format::RGBA16, MTLPixelFormatRGBA16Unorm,
				MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget, GSTexture::StateCleared},
			{UsageDepthStencil, GSTexture::Format::D32FS8, MTLPixelFormatDepth32Float_Stencil8,
				MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget, GSTexture::StateCleared},
			{static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback | UsageShaderWrite), GSTexture::Format::RGBA8,
				MTLPixelFormatRGBA8Unorm, MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget | MTLTextureUsageShaderWrite,
				GSTexture::StateCleared},
			{UsageRenderTarget, GSTexture::Format::PrimIDR32F, MTLPixelFormatR32Float,
				MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget, GSTexture::StateCleared},
		};
		for (const Case& c : cases)
		{
			GSTexture* t = dev.CreateSurface(c.usage, 8, 4, 1, c.format);
			ASSERT_NE(t, nullptr);
			MTLTexture* m = static_cast<GSTextureMTL*>(t)->GetTexture();
			EXPECT_EQ(m->pixelFormat(), c.pixel);
			EXPECT_EQ(m->usage(), c.mtl_usage);
			EXPECT_EQ(t->GetState(), c.state);
			EXPECT_EQ(t->GetClearValue(), 0u);
			EXPECT_EQ(t->GetWidth(), 8);
			EXPECT_EQ(t->GetHeight(), 4);
			EXPECT_EQ(static_cast<GSTextureMTL*>(t)->GetR32UintView(), nullptr) << "this GPU needs no R32 view";
			delete t;
		}
		GSTexture* mips = dev.CreateSurface(UsageTexture, 16, 16, 5, GSTexture::Format::RGBA8);
		EXPECT_EQ(mips->GetMipmapLevels(), 5);
		mips->GenerateMipmap();
		EXPECT_NE(dev.GetTextureUploadCmdBuf(), nullptr);
		delete mips;
		dev.Destroy();
	}

	TEST(GSDeviceMTLAloneFormats, FormatZeroIsFatal)
	{
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		EXPECT_DEATH(GSTextureMTL::PixelFormat(GSTexture::Format::Invalid), "Can't create surface of this format!");
	}
} // namespace
