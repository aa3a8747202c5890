// The Metal graphics device: adapter choice, the shader library's fixed pipelines, samplers and
// depth-stencil states, the host layer it presents into, and the driver description.
#pragma once

#include "common/ReadbackSpinManager.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"
#include "wexlo/GS/Renderers/Metal/GSMTLDevice.h"
#include "wexlo/GS/Renderers/Metal/GSTextureMTL.h"
#include "wexlo/GS/Renderers/Metal/JxoMetalLifetime.h"
#include "wexlo/GS/Renderers/Metal/MRCOwned.h"
#include "platform/metal/QuartzCore.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct ImDrawData;

// One entry per Metal device; the enumerator of the Metal renderer kind (GSSetAdapterEnumerator).
std::vector<GSAdapterInfo> GetMetalAdapterList();

// The key of a hardware draw's pipeline: the pixel selector (words 0 and 1, low and high), then the
// attachment and blend word in the low 32 bits of word 2 and the vertex selector in bits 32 to 39.
struct PipelineSelectorMTL
{
	u64 words[3] = {0, 0, 0};

	bool operator==(const PipelineSelectorMTL& o) const
	{
		return words[0] == o.words[0] && words[1] == o.words[1] && words[2] == o.words[2];
	}
	bool operator!=(const PipelineSelectorMTL& o) const { return !(*this == o); }

	u32 AttachmentBlendWord() const { return static_cast<u32>(words[2]); }
	u32 ColorFormat() const { return AttachmentBlendWord() & 0xF; }
	MTLColorWriteMask WriteMask() const { return (AttachmentBlendWord() >> 4) & 0xF; }
	bool HasDepth() const { return (AttachmentBlendWord() >> 27) & 1; }
	bool HasStencil() const { return (AttachmentBlendWord() >> 28) & 1; }
	bool HasSecondColor() const { return (AttachmentBlendWord() >> 29) & 1; }

	// The draw inputs a key was made from, as far as the pipeline depends on them (the blend
	// constant and its switch are not part of it): Make of them gives the key again.
	void Inputs(GSHWDrawConfig::VSSelector* vs, GSHWDrawConfig::PSSelector* ps, GSHWDrawConfig::BlendState* blend,
		GSHWDrawConfig::ColorMaskSelector* colormask) const;

	// Word 2 alone.
	static u64 AttachmentWord(GSHWDrawConfig::VSSelector vs, GSHWDrawConfig::BlendState blend,
		GSHWDrawConfig::ColorMaskSelector colormask, u32 color_format, bool depth, bool stencil, bool second_color);
	static PipelineSelectorMTL Make(GSHWDrawConfig::VSSelector vs, GSHWDrawConfig::PSSelector ps,
		GSHWDrawConfig::BlendState blend, GSHWDrawConfig::ColorMaskSelector colormask, u32 color_format, bool depth, bool stencil,
		bool second_color);
};

// Folds 64-bit words into a seed that starts at the first word plus 0x9e3779b9.
size_t GSMTLHashWords(const u64* words, size_t count);

struct PipelineSelectorMTLHash
{
	size_t operator()(const PipelineSelectorMTL& s) const { return GSMTLHashWords(s.words, 3); }
};
struct PSSelectorMTLHash
{
	size_t operator()(const GSHWDrawConfig::PSSelector& s) const
	{
		const u64 w[2] = {s.key_lo, s.key_hi};
		return GSMTLHashWords(w, 2);
	}
};

class GSDeviceMTL : public GSDevice
{
public:
	// What command-buffer handlers reach the device through: null once the device is destroyed.
	struct BackRef
	{
		std::mutex mtx;
		// Told by the completion handlers each time the completed draw number advances.
		std::condition_variable draw_completed;
		GSDeviceMTL* dev;
		explicit BackRef(GSDeviceMTL* d)
			: dev(d)
		{
		}
	};

	// Function-constant indices.
	enum : u32
	{
		GSMTLConstantIndex_LINEAR_SAMPLE = 0,
		GSMTLConstantIndex_WRITE_DEPTH = 1,
		GSMTLConstantIndex_CAS_SHARPEN_ONLY = 2,
		GSMTLConstantIndex_FRAMEBUFFER_FETCH = 3,
		GSMTLConstantIndex_FB_FETCH_DEPTH = 4,
		GSMTLConstantIndex_ROV_R32_REINTERPRET = 5,
		GSMTLConstantIndex_SHADER_DEPTH_WORKAROUND = 6,
		GSMTLConstantIndex_VS_FST = 7,
		GSMTLConstantIndex_VS_IIP = 8,
		GSMTLConstantIndex_VS_POINT_SIZE = 9,
		GSMTLConstantIndex_VS_EXPAND_TYPE = 10,
	};

	// Render pass descriptor keys of hardware draws.
	enum : u32
	{
		PassKeyColor = 1,
		PassKeyDepth = 2,
		PassKeyStencil = 4,
		PassKeyColor2 = 8,
	};

	// The first ring position of each draw command buffer that allocated from a ring, oldest first.
	struct UsageTracker
	{
		struct UsageEntry
		{
			u64 drawno;
			u64 pos;
		};
		std::vector<UsageEntry> m_usage;
	};

	// A CPU-written ring that the GPU reads directly.
	struct UploadBuffer
	{
		UsageTracker usage;
		u64 size = 0;
		u64 pos = 0;
		MRCOwned<MTLBuffer*> mtlbuffer;
		void* buffer = nullptr;
	};

	// A CPU-written ring with a GPU-private twin the GPU reads (no twin with unified memory); the bytes
	// below `last_upload` have been copied to the twin.
	struct BufferPair
	{
		UsageTracker usage;
		u64 size = 0;
		u64 pos = 0;
		MRCOwned<MTLBuffer*> cpubuffer;
		MRCOwned<MTLBuffer*> gpubuffer;
		void* buffer = nullptr;
		u64 last_upload = 0;
	};

	// One allocation: the buffer and offset the GPU reads, and where the CPU writes the same bytes.
	struct Map
	{
		MTLBuffer* gpu_buffer;
		u64 gpu_offset;
		void* cpu_buffer;
	};

	static void* operator new(size_t size);
	static void operator delete(void* ptr);

	GSDeviceMTL();
	~GSDeviceMTL() override;

	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
	void Destroy() override;

	RenderAPI GetRenderAPI() const override { return RenderAPI::Metal; }
	bool SupportsExclusiveFullscreen() const override { return false; }
	std::string GetDriverInfo() const override;
	void ClearSamplerCache() override;

	bool HasSurface() const override { return static_cast<bool>(m_metal_layer); }
	void DestroySurface() override;
	bool UpdateWindow() override;
	void ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale) override;
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
	PresentResult BeginPresent(bool frame_skip) override;
	void EndPresent() override;
	// Draws the overlay's draw data into the present pass.
	void RenderImGui(ImDrawData* data);

	// How a frame is presented: from a scheduled handler, paced on the field grid, or by the command
	// buffer.
	enum class PresentPath : u8
	{
		Scheduled,
		Paced,
		CommandBuffer,
	};
	// The path of a present mode (MTL_USE_PRESENT_DRAWABLE) and vsync mode, on the host's layer or one
	// the device made.
	static PresentPath ChoosePresentPath(u8 present_mode, GSVSyncMode vsync, bool host_layer);
	u8 GetPresentMode() const { return m_present_mode; }

	bool SetGPUTimingEnabled(bool enabled) override;
	float GetAndResetAccumulatedGPUTime() override;
	bool SetGPUPipelineStatisticsEnabled(bool enabled) override;
	void GetAndResetAccumulatedGPUPipelineStatistics() override;
	void PushDebugGroup(const char* fmt, ...) override;
	void PopDebugGroup() override;
	void InsertDebugMessage(DebugMessageCategory category, const char* fmt, ...) override;

	GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) override;
	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) override;
	void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) override;
	void DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
		const GSRegEXTBUF& EXTBUF, u32 c, Filter filter) override;
	void DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderInterlace shader,
		Filter filter, const InterlaceConstantBuffer& cb) override;
	void DoFXAA(GSTexture* sTex, GSTexture* dTex) override;
	void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) override;
	bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) override;
	using GSDevice::DoStretchRect;
	void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
		ShaderConvertSelector selector, Filter filter) override;
	// How a stretch treats the target's old contents.
	enum class LoadAction : u8
	{
		DontCare = 0,
		// Discarded only when the destination rectangle covers the whole target.
		DontCareIfFull = 1,
		Load = 2,
	};
	// The stretch every conversion, present, merge and deinterlace draws through: one quad of `sRect`
	// (normalised) into `dRect` (pixels) of `dTex` with `pipeline`; without a filter the bound sampler
	// stays; `uniform` goes to fragment bytes 1.
	void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
		MTLRenderPipelineState* pipeline, std::optional<Filter> filter, LoadAction load, const void* uniform,
		size_t uniform_size);
	void DrawMultiStretchRects(
		const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, ShaderConvertSelector shader) override;
	// The pipeline of a conversion selector, null when there is none.
	MTLRenderPipelineState* ConvertPipelineFor(ShaderConvertSelector selector) const;
	void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, PresentShader shader,
		float shaderTime, Filter filter) override;
	void UpdateCLUTTexture(
		GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize) override;
	void ConvertToIndexedTexture(
		GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW, u32 DPSM) override;
	void FilteredDownsampleTexture(
		GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min, const GSVector4& dRect) override;
	void RenderHW(GSHWDrawConfig& config) override;

	MRCOwned<MTLRenderPipelineState*> MakePipeline(
		MTLRenderPipelineDescriptor* desc, MTLFunction* vertex, MTLFunction* fragment, const char* label);
	MRCOwned<MTLComputePipelineState*> MakeComputePipeline(MTLFunction* compute, const char* label);
	// A function of the library specialised with the current constants; fatal when it is missing.
	MRCOwned<MTLFunction*> LoadShader(const char* name);

	// Read-only views for the device's users and tests.
	const GSMTLDevice& GetGPU() const { return m_gpu; }
	const std::shared_ptr<BackRef>& GetBackRef() const { return m_backref; }
	MTLCommandQueue* GetCommandQueue() const { return m_cmd_queue; }
	MTLPixelFormat GetLayerPixelFormat() const { return m_layer_pixel_format; }
	id GetMetalLayer() const { return m_metal_layer; }
	MTLRenderPipelineState* GetConvertPipeline(u32 slot) const { return m_convert_pipelines[slot]; }
	MTLRenderPipelineState* GetPresentPipeline(u32 i) const { return m_present_pipelines[i]; }
	MTLRenderPipelineState* GetMergePipeline(u32 i) const { return m_merge_pipelines[i]; }
	MTLRenderPipelineState* GetInterlacePipeline(u32 i) const { return m_interlace_pipelines[i]; }
	MTLRenderPipelineState* GetDATMPipeline(u32 i) const { return m_datm_pipelines[i]; }
	MTLRenderPipelineState* GetCLUTPipeline(u32 i) const { return m_clut_pipelines[i]; }
	MTLRenderPipelineState* GetPrimIDInitPipeline(u32 depth, u32 i) const { return m_primid_init_pipelines[depth][i]; }
	MTLComputePipelineState* GetCASPipeline(u32 i) const { return m_cas_pipelines[i]; }
	MTLComputePipelineState* GetSpinPipeline() const { return m_spin_pipeline; }
	MTLFunction* GetHWVertexFunction(u32 k) const { return m_hw_vs[k]; }
	MTLSamplerState* GetSampler(u8 key) const { return m_samplers[key]; }
	MTLDepthStencilState* GetDepthStencil(u32 j) const { return m_dss_hw[j]; }
	MTLDepthStencilState* GetStencilWriteState() const { return m_dss_stencil_write; }
	MTLDepthStencilState* GetStencilZeroState() const { return m_dss_stencil_zero; }
	MTLRenderPassDescriptor* GetPassDescriptor(u32 key) const { return m_pass_desc[key]; }
	MTLRenderPassDescriptor* GetROVPassDescriptor() const { return m_rov_pass_desc; }
	MTLBuffer* GetExpandIndices() const { return m_expand_indices; }
	MTLRenderPipelineState* GetFixedPipeline(const char* label) const;
	// Every fixed render pipeline made by Create, in creation order.
	std::vector<MTLRenderPipelineState*> GetFixedRenderPipelines() const;

	// A ring grows past this size only for the draw being recorded: for space that committed draws
	// still read, the allocation waits for them instead. Nothing else keeps an unpaced run (no surface,
	// no drawables to wait for) from growing it without end.
	static constexpr u64 UPLOAD_RING_LIMIT = 64 * 1024 * 1024;

	// The sizes the device's rings start at: what the uploads of a few fields in flight take, so
	// that the first fields do not grow the rings into it (see ReserveUploadRings).
	static constexpr u64 TEXTURE_RING_START = 16 * 1024 * 1024;
	static constexpr u64 VERTEX_RING_START = 1024 * 1024;

	// Ring space of `size` bytes (rounded up to 32), reused once the draws that read it completed.
	Map Allocate(UploadBuffer& buffer, size_t size);
	Map Allocate(BufferPair& buffer, size_t size);
	MTLBlitCommandEncoder* GetTextureUploadEncoder();
	MTLBlitCommandEncoder* GetVertexUploadEncoder();
	MTLBlitCommandEncoder* GetLateTextureUploadEncoder();
	MTLCommandBuffer* GetRenderCmdBuf();
	MTLCommandBuffer* GetRenderCmdBufWithoutCreate() const { return m_render_cmdbuf; }
	// The fence read-back copies and passes update while GPU spinning is armed, else null.
	MTLFence* GetSpinFence() const { return m_gpu_spin_frames ? m_spin_fence.Get() : nullptr; }
	void EndRenderPass();
	// Commits the frame's uploads, then its draws.
	void FlushEncoders();
	void FlushEncodersForReadback();
	// Opens a pass on these targets, or continues the open one when they are the same; pending clears
	// become the pass's clears.
	void BeginRenderPass(const char* name, GSTexture* color, MTLLoadAction color_load, GSTexture* depth, MTLLoadAction depth_load,
		GSTexture* stencil = nullptr, MTLLoadAction stencil_load = MTLLoadActionDontCare, bool second_color = false);
	// Ends the late upload encoder so that another encoder can open on the draw command buffer.
	void EndLateTextureUploadEncoder();

	// The spin cycles a draw command buffer asks the GPU for: the predicted idle time less a 200 us
	// margin, at most 16 ms (at least 1024 cycles for that bound); 0 when the idle time is within twice
	// the margin. `rate` is the spin kernel's cycles per nanosecond.
	static u32 SpinCount(double rate, u32 predicted_idle);
	// Adds a command buffer's GPU interval to the accumulated time; a part before the end of the last
	// counted interval is not counted again. Called under the timing lock.
	void AccumulateGPUTime(double start, double end);

	// How long Destroy waits for the GPU to finish what was committed before it reports a stuck
	// device and goes on without it.
	static constexpr double DESTROY_WAIT_LIMIT = 10.0;
	void SetDestroyWaitLimitForTest(double seconds) { m_destroy_wait_limit = seconds; }

	// A read-back found the device lost: presents report it from then on.
	void MarkDeviceLost() { m_device_lost.store(true, std::memory_order_release); }
	bool IsDeviceLost() const { return m_device_lost.load(std::memory_order_acquire); }

	u64 GetDrawSerial() const { return m_draw_serial; }
	u64 GetCompletedSerial() const { return m_completed_serial.load(std::memory_order_acquire); }
	const UploadBuffer& GetTextureUploadRing() const { return m_tex_upload_ring; }
	const BufferPair& GetVertexUploadRing() const { return m_vtx_upload_ring; }
	UploadBuffer& TextureUploadRing() { return m_tex_upload_ring; }
	BufferPair& VertexUploadRing() { return m_vtx_upload_ring; }
	MTLCommandBuffer* GetTextureUploadCmdBuf() const { return m_tex_upload_cmdbuf; }
	MTLCommandBuffer* GetVertexUploadCmdBuf() const { return m_vtx_upload_cmdbuf; }
	MTLBlitCommandEncoder* GetLateTextureUploadEncoderWithoutCreate() const { return m_late_tex_upload_encoder; }
	MTLRenderCommandEncoder* GetRenderEncoder() const { return m_render_encoder; }
	const std::string& GetPassLabel() const { return m_pass_label; }
	u32 GetPassesInCmdBuf() const { return m_passes_in_cmdbuf; }
	s32 GetGPUSpinFrames() const { return m_gpu_spin_frames; }
	// Read under the back-reference's lock once command buffers may be in flight.
	const ReadbackSpinManager& GetReadbackSpin() const { return m_readback_spin; }
	GSTexture* GetCurrentColor() const { return m_current_color; }
	GSTexture* GetCurrentDepth() const { return m_current_depth; }
	GSTexture* GetCurrentStencil() const { return m_current_stencil; }
	MTLResourceOptions GetCPUBufferOptions() const { return m_cpu_buffer_options; }

	// Sets the pipeline of a hardware draw on the open pass, making its fragment function and pipeline
	// state on first use.
	void MRESetHWPipelineState(GSHWDrawConfig::VSSelector vs, GSHWDrawConfig::PSSelector ps, GSHWDrawConfig::BlendState blend,
		GSHWDrawConfig::ColorMaskSelector colormask);
	// The fragment function a pixel selector is drawn with.
	static const char* HWFragmentFunctionName(GSHWDrawConfig::PSSelector ps);
	// The colour attachment format of a base format in a hardware pipeline key.
	static MTLPixelFormat HWColorFormat(u32 base_format);
	size_t GetHWPipelineCount() const { return m_hw_pipelines.size(); }
	// Hardware pipelines an earlier run made, compiled ahead from Create on: how many this run took
	// from there, and how many were known.
	u32 GetAheadPipelinesTaken() const { return m_ahead_taken; }
	size_t GetAheadPipelinesKnown() const { return m_ahead_known; }
	// Waits until every pipeline compiled ahead is made.
	void WaitForAheadPipelinesForTest();
	// Called on a worker before it makes each pipeline ahead (a throw stands for a failure there).
	using AheadCompileHook = void (*)();
	static void SetAheadCompileHookForTest(AheadCompileHook hook);
	// The file the device keeps its pipelines in between runs, empty without a cache folder.
	static std::string PipelineFilePath();
	size_t GetHWFragmentFunctionCount() const { return m_hw_ps.size(); }
	const PipelineSelectorMTL& GetCachedPipeline() const { return m_cached_pipeline; }
	MTLRenderPipelineState* GetHWPipelineForTest(const PipelineSelectorMTL& key) const
	{
		auto it = m_hw_pipelines.find(key);
		return it == m_hw_pipelines.end() ? nullptr : it->second.Get();
	}
	u8 GetPassFlags() const { return m_pass_flags; }
	GSTexture* GetBoundTexture(u32 pos) const { return m_bound_textures[pos]; }

	// Opens or continues a pass without attachments of at least this size.
	void BeginFullROV(const char* name, u32 width, u32 height);
	// The stencil mask of destination-alpha testing: 0 over `area`, then 1 where the target's alpha
	// passes the test.
	void SetupDestinationAlpha(GSTexture* rt, GSTexture* ds, const GSVector4i& area, GSHWDrawConfig::SetDATM datm);
	void MREInitHWDraw(GSHWDrawConfig& config, const Map& verts);
	void SendHWDraw(GSHWDrawConfig& config, MTLRenderCommandEncoder* enc, MTLBuffer* index_buffer, size_t index_offset,
		bool one_barrier, bool full_barrier);
	void BeginDSAsRT(GSTexture* ds, const GSVector4i& rect) override;

	// Binding rules: each sends its state only when it differs from what is bound.
	void SetScissor(const GSVector4i& scissor);
	void SetTexture(GSTexture* tex, u32 pos);
	void SetSampler(GSHWDrawConfig::SamplerSelector sel);
	void SetDepthStencil(u8 index);
	void SetBlendColor(u8 color);
	// Sets a pipeline outside the hardware draws' cache, which then no longer counts as in force.
	void SetFixedPipeline(MTLRenderPipelineState* pipeline);
	void DrawFullscreen();
	u8 GetCachedDepthStencil() const { return m_cached_depth_stencil; }
	// For tests on GPUs without raster order: the attachment-less pass as Create makes it with it.
	void EnableRasterOrderForTest();
	u32 GetROVWidth() const { return m_rov_width; }
	u32 GetROVHeight() const { return m_rov_height; }

	// The adapter a configured name picks among the devices' names: the last that equals it, -1 for none.
	static int FindAdapter(const std::vector<std::string>& names, std::string_view configured);

	// Makes (and keeps) the sampler of a selector.
	MTLSamplerState* GetSamplerState(GSHWDrawConfig::SamplerSelector sel);

private:
	friend class GSTextureMTL;
	friend class GSDownloadTextureMTL;

	// A texture going away: the pass that draws into it ends, the slots that hold it are emptied.
	void ForgetTexture(GSTexture* tex);
	template <typename Ring>
	Map AllocateFrom(Ring& ring, size_t size);
	// Gives the ring a new, empty buffer of `size` bytes (and its private copy on a device without
	// unified memory); the old one goes.
	template <typename Ring>
	void MakeRingBuffer(Ring& ring, u64 size);

	// The steps of RenderHW.
	struct HWDrawGeometry;
	HWDrawGeometry UploadHWDrawGeometry(GSHWDrawConfig& config);
	// Draws the colour-clip target back into rt over the area and lets it go.
	void ResolveColorClipInto(GSTexture* rt, const GSVector4i& update_area);
	// A new colour-clip target with the render target's picture (or its clear) over the draw.
	void StartColorClip(GSHWDrawConfig& config);
	// Stencil or primitive-ID destination alpha ahead of the draw.
	void SetupHWDestinationAlpha(
		GSHWDrawConfig& config, GSTexture* color, const HWDrawGeometry& geo, GSTexture*& stencil, GSTexture*& primid);
	GSTexture* DrawPrimIDInit(GSHWDrawConfig& config, GSTexture* color, const HWDrawGeometry& geo);
	void BeginHWDrawPass(GSHWDrawConfig& config, GSTexture* color, GSTexture* stencil, bool second_color);
	void BindHWDrawTargetReads(const GSHWDrawConfig& config, GSTexture* color, bool shader_depth, GSTexture* primid);
	void DrawAlphaSecondPass(GSHWDrawConfig& config, const HWDrawGeometry& geo);
	// Blocks until the draw command buffer numbered `draw`, committed already, has completed.
	void WaitForCompletedDraw(u64 draw);
	// Makes both rings' first buffers at their start sizes, their pages touched.
	void ReserveUploadRings();
	// The pipeline of inputs (packed as m_cached_pipeline_inputs) and a pixel selector that differ from
	// those in force: the key in force still, cached, or made now.
	[[gnu::noinline]] void SetHWPipelineStateFor(u64 inputs, u64 ps_lo, u64 ps_hi);
	// Makes the fragment function (when new) and the pipeline state of a key and caches both.
	[[gnu::noinline]] MTLRenderPipelineState* CreateHWPipeline(const PipelineSelectorMTL& key, GSHWDrawConfig::VSSelector vs,
		GSHWDrawConfig::PSSelector ps, GSHWDrawConfig::BlendState blend, GSHWDrawConfig::ColorMaskSelector colormask);
	// The fragment function of a pixel selector, specialised through `constants`; null (with the
	// error's text) when the library has none.
	MRCOwned<MTLFunction*> MakeHWFragmentFunction(
		GSHWDrawConfig::PSSelector ps, MTLFunctionConstantValues* constants, std::string* error) const;
	// The descriptor of a key's pipeline state with this fragment function.
	MRCOwned<MTLRenderPipelineDescriptor*> HWPipelineDescriptor(const PipelineSelectorMTL& key, MTLFunction* fragment) const;
	// Ahead compiling: starts the workers on the keys the pipeline file noted; takes a key's pipeline
	// from them (waiting while one is at it), or null when none will make it; ends them.
	struct AheadPipelines
	{
		std::mutex mtx;
		std::condition_variable cv;
		std::deque<PipelineSelectorMTL> queued;   // not begun, in the order of first use
		std::vector<PipelineSelectorMTL> running; // being made
		std::unordered_map<PipelineSelectorMTL, MRCOwned<MTLRenderPipelineState*>, PipelineSelectorMTLHash> ready;
		bool stopping = false;
		std::atomic<bool> failed{false}; // reported once
		std::vector<std::thread> workers;
	};
	void StartAheadPipelines();
	MTLRenderPipelineState* TakeAheadPipeline(const PipelineSelectorMTL& key);
	void StopAheadPipelines();
	void AheadWorker();
	MRCOwned<MTLRenderPipelineState*> MakeAheadPipeline(const PipelineSelectorMTL& key, MTLFunctionConstantValues* constants);
	// Reports the exception being handled.
	static void ReportAheadFailure() noexcept;
	// Notes this run's hardware pipelines in the pipeline file and writes it.
	void SavePipelineFile();
	// One compile's time into the closing line's total.
	void CountCompile(u64 ns)
	{
		m_compile_ns.fetch_add(ns, std::memory_order_relaxed);
		m_compiled.fetch_add(1, std::memory_order_relaxed);
	}
	void AttachSurfaceOnMainThread();
	void DetachSurfaceOnMainThread();
	void RunSurfaceTask(void (GSDeviceMTL::*task)());
	void CreateDepthStencilStates();
	void CreateFixedPipelines();
	void SetFnConstant(u32 index, bool value);
	void SetFnConstant(u32 index, u32 value);
	// A lifetime record with the queue, layer and draw number of the moment.
	void RecordLifetime(
		jxo::metal_lifetime::Event event, MTLCommandBuffer* cmdbuf, const void* drawable, u64 reacquire_pending = 0) const
	{
		JxoMetalLifetimeRecord(event, cmdbuf, m_cmd_queue.Get(), m_metal_layer.Get(), drawable, m_draw_serial, reacquire_pending);
	}

	std::shared_ptr<BackRef> m_backref;
	GSMTLDevice m_gpu;
	MRCOwned<MTLCommandQueue*> m_cmd_queue;
	MRCOwned<MTLFence*> m_draw_sync_fence;
	MRCOwned<MTLFunctionConstantValues*> m_fn_constants;
	MRCOwned<MTLVertexDescriptor*> m_hw_vertex_layout;
	MTLResourceOptions m_cpu_buffer_options;

	MRCOwned<id> m_host_view;
	MRCOwned<id> m_metal_layer;
	MRCOwned<MTLRenderPassDescriptor*> m_present_pass;
	// The drawable of the frame being presented, from BeginPresent to the end of EndPresent.
	MRCOwned<CAMetalDrawable*> m_drawable;
	MTLPixelFormat m_layer_pixel_format = MTLPixelFormatInvalid;
	u32 m_capture_frame = 0;
	u8 m_present_mode = 0;

	bool m_gpu_timing = false;
	double m_gpu_time_total = 0;
	double m_gpu_time_last_end = 0;
	std::mutex m_gpu_timing_lock;

	u64 m_draw_serial = 1;
	std::atomic<u64> m_completed_serial{0};

	ReadbackSpinManager m_readback_spin;
	u32 m_passes_in_cmdbuf = 0;
	s32 m_gpu_spin_frames = 0;

	MRCOwned<MTLComputePipelineState*> m_spin_pipeline;
	MRCOwned<MTLBuffer*> m_spin_buffer;
	MRCOwned<MTLFence*> m_spin_fence;

	std::array<MRCOwned<MTLComputePipelineState*>, 2> m_cas_pipelines;
	std::vector<MRCOwned<MTLRenderPipelineState*>> m_convert_pipelines;
	std::array<MRCOwned<MTLRenderPipelineState*>, static_cast<size_t>(PresentShader::Count)> m_present_pipelines;
	std::array<MRCOwned<MTLRenderPipelineState*>, 4> m_merge_pipelines;
	std::array<MRCOwned<MTLRenderPipelineState*>, static_cast<size_t>(ShaderInterlace::Count)> m_interlace_pipelines;
	std::array<MRCOwned<MTLRenderPipelineState*>, 4> m_datm_pipelines;
	std::array<MRCOwned<MTLRenderPipelineState*>, 2> m_clut_pipelines;
	MRCOwned<MTLRenderPipelineState*> m_stencil_clear_pipeline;
	std::array<std::array<MRCOwned<MTLRenderPipelineState*>, 4>, 2> m_primid_init_pipelines;
	MRCOwned<MTLRenderPipelineState*> m_colclip_init_pipeline;
	MRCOwned<MTLRenderPipelineState*> m_colclip_clear_pipeline;
	MRCOwned<MTLRenderPipelineState*> m_colclip_resolve_pipeline;
	MRCOwned<MTLRenderPipelineState*> m_fxaa_pipeline;
	MRCOwned<MTLRenderPipelineState*> m_shadeboost_pipeline;
	MRCOwned<MTLRenderPipelineState*> m_imgui_pipeline;

	std::array<MRCOwned<MTLFunction*>, 48> m_hw_vs;
	std::unordered_map<GSHWDrawConfig::PSSelector, MRCOwned<MTLFunction*>, PSSelectorMTLHash> m_hw_ps;
	std::unordered_map<PipelineSelectorMTL, MRCOwned<MTLRenderPipelineState*>, PipelineSelectorMTLHash> m_hw_pipelines;
	// Pipelines of m_hw_pipelines found lately, one per few bits of their key: a draw that returns to a
	// recent pipeline skips the table's lookup.
	struct RecentPipeline
	{
		PipelineSelectorMTL key;
		MTLRenderPipelineState* pipeline = nullptr;
	};
	static constexpr u32 RECENT_PIPELINE_BITS = 6;
	std::array<RecentPipeline, 1u << RECENT_PIPELINE_BITS> m_recent_pipelines{};

	std::array<MRCOwned<MTLRenderPassDescriptor*>, 16> m_pass_desc;
	MRCOwned<MTLRenderPassDescriptor*> m_rov_pass_desc;
	std::array<MRCOwned<MTLSamplerState*>, 256> m_samplers;
	MRCOwned<MTLDepthStencilState*> m_dss_stencil_zero;
	MRCOwned<MTLDepthStencilState*> m_dss_stencil_write;
	std::array<MRCOwned<MTLDepthStencilState*>, 32> m_dss_hw;
	MRCOwned<MTLBuffer*> m_expand_indices;

	UploadBuffer m_tex_upload_ring;
	BufferPair m_vtx_upload_ring;

	MRCOwned<MTLCommandBuffer*> m_render_cmdbuf;
	// The render pass state: everything from the encoder through the pass flags is cleared when a pass
	// ends.
	MRCOwned<MTLRenderCommandEncoder*> m_render_encoder;
	GSTexture* m_current_color = nullptr;
	GSTexture* m_current_depth = nullptr;
	GSTexture* m_current_stencil = nullptr;
	std::array<GSTexture*, 6> m_bound_textures{};
	MTLBuffer* m_bound_vertex_buffer = nullptr;
	MTLBuffer* m_bound_index_vertex_buffer = nullptr;
	std::string m_pass_label;
	u8 m_pass_flags = 0;
	u8 m_cached_depth_stencil = 1;
	u8 m_cached_sampler = 0;
	u8 m_cached_blend_color = 0;
	u32 m_rov_width = 0;
	u32 m_rov_height = 0;
	GSVector4i m_cached_scissor = GSVector4i::zero();
	PipelineSelectorMTL m_cached_pipeline;
	// The vertex selector, blend state and colour mask that gave it (bits 0-7, 8-39, 40-47).
	u64 m_cached_pipeline_inputs = 0;
	GSHWDrawConfig::VSConstantBuffer m_cached_vs_uniforms;
	GSHWDrawConfig::PSConstantBuffer m_cached_ps_uniforms;

	// Depth as a colour attachment while framebuffer fetch is in use, and the colour attachment of
	// attachment-less passes on GPUs that need one.
	MRCOwned<MTLTexture*> m_ds_as_rt_mtl;
	GSTexture* m_ds_as_rt_texture = nullptr;
	MRCOwned<MTLTexture*> m_rov_dummy;
	u32 m_rov_dummy_width = 0;
	u32 m_rov_dummy_height = 0;

	MRCOwned<MTLCommandBuffer*> m_tex_upload_cmdbuf;
	MRCOwned<MTLBlitCommandEncoder*> m_tex_upload_encoder;
	MRCOwned<MTLBlitCommandEncoder*> m_late_tex_upload_encoder;
	MRCOwned<MTLCommandBuffer*> m_vtx_upload_cmdbuf;
	MRCOwned<MTLBlitCommandEncoder*> m_vtx_upload_encoder;

	std::atomic<bool> m_device_lost{false};
	double m_destroy_wait_limit = DESTROY_WAIT_LIMIT;

	// Hardware pipeline keys in the order this run first used them, then those noted before that it
	// did not use.
	std::vector<PipelineSelectorMTL> m_hw_pipeline_order;
	std::unique_ptr<AheadPipelines> m_ahead;
	static std::atomic<AheadCompileHook> s_ahead_compile_hook;
	size_t m_ahead_known = 0;
	u32 m_ahead_taken = 0;
	u64 m_ahead_wait_ns = 0;
	std::atomic<u64> m_compile_ns{0};
	std::atomic<u32> m_compiled{0};
};

// Pass flags of the render pass state.
enum : u8
{
	GSMTLPassFlag_VSUniforms = 1 << 0,
	GSMTLPassFlag_PSUniforms = 1 << 1,
	GSMTLPassFlag_Scissor = 1 << 2,
	GSMTLPassFlag_BlendColor = 1 << 3,
	GSMTLPassFlag_Pipeline = 1 << 4,
	GSMTLPassFlag_Sampler = 1 << 5,
	GSMTLPassFlag_SecondColor = 1 << 6,
};

// The device, 32-byte aligned.
std::unique_ptr<GSDevice> MakeGSDeviceMTL();
// A sampler state of a selector; fatal when the device makes none.
MRCOwned<MTLSamplerState*> CreateSampler(MTLDevice* dev, GSHWDrawConfig::SamplerSelector sel);
