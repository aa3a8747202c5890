// Render passes: opening or continuing a pass on a set of targets, and how pending clears become the
// pass's load actions.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "common/Assertions.h"

#include <cstring>

namespace
{
	// The clear colour of a pending clear: a float for depth and 32-bit float targets, else the
	// four bytes of an RGBA8 colour.
	MTLClearColor ClearColorOf(const GSTexture* t)
	{
		const u32 v = t->GetClearValue();
		if (t->IsDepthStencil() || (t->IsRenderTarget() && t->GetFormat() == GSTexture::Format::R32F))
		{
			// The 32 bits are reinterpreted, not converted: 0x3F800000 gives 1.0. BeginRenderPass
			// takes a depth clear back out of the red component.
			float f;
			std::memcpy(&f, &v, sizeof(f));
			return MTLClearColorMake(f, 0, 0, 0);
		}
		// Red is the lowest byte and alpha the highest: 0xFF000080 gives red 128 / 255, about
		// 0.502, green and blue 0, alpha 1.
		return MTLClearColorMake((v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0, (v >> 24) / 255.0);
	}

	// The texture's state overrides the requested action, except that a caller who does not care
	// about the old contents also drops a pending clear. So a cleared texture asked to load is
	// cleared, an invalidated one is not loaded, and one in another state gets what was requested.
	MTLLoadAction LoadActionOf(const GSTexture* t, MTLLoadAction requested)
	{
		if (t->GetState() == GSTexture::StateCleared && requested != MTLLoadActionDontCare)
			return MTLLoadActionClear;
		if (t->GetState() == GSTexture::StateInvalidated)
			return MTLLoadActionDontCare;
		return requested;
	}

	MTLTexture* MetalOf(GSTexture* t)
	{
		return static_cast<GSTextureMTL*>(t)->GetTexture();
	}
} // namespace

// Continues the open pass if its targets match and no clear is to be done, else ends it and opens
// another. When a pass is continued the load actions have no effect, since Metal applies them only
// as an encoder starts.
void GSDeviceMTL::BeginRenderPass(const char* name, GSTexture* color, MTLLoadAction color_load, GSTexture* depth,
	MTLLoadAction depth_load, GSTexture* stencil, MTLLoadAction stencil_load, bool second_color)
{
	bool needs_new = color != m_current_color || depth != m_current_depth || stencil != m_current_stencil ||
		second_color != ((m_pass_flags & GSMTLPassFlag_SecondColor) != 0) || !m_render_encoder;

	MTLClearColor color_clear{};
	double depth_clear = 0;
	if (color)
	{
		color_load = LoadActionOf(color, color_load);
		if (color_load == MTLLoadActionClear)
			color_clear = ClearColorOf(color);
	}
	if (depth)
	{
		depth_load = LoadActionOf(depth, depth_load);
		if (depth_load == MTLLoadActionClear)
			depth_clear = ClearColorOf(depth).red;
	}
	if (stencil && stencil->GetState() == GSTexture::StateInvalidated)
		stencil_load = MTLLoadActionDontCare;
	// A clear exists only as a load action, so it needs a new pass even on the targets already
	// open.
	needs_new = needs_new || (color && color_load == MTLLoadActionClear) || (depth && depth_load == MTLLoadActionClear);

	// Only after the load actions and clear colours were worked out: they depend on the state
	// overwritten here. Marked dirty, a target is not cleared a second time by the next call.
	for (GSTexture* t : {color, depth, stencil})
	{
		if (t)
			t->SetState(GSTexture::StateDirty);
	}

	if (!needs_new)
	{
		if (m_pass_label != name)
		{
			m_pass_label = name;
			m_render_encoder->setLabel(name);
		}
		return;
	}

	// The key tells only which targets are present, not which textures they are, so the textures,
	// load actions and clear values are filled in for each pass.
	const u32 key = (color ? u32(PassKeyColor) : 0u) | (depth ? u32(PassKeyDepth) : 0u) | (stencil ? u32(PassKeyStencil) : 0u) |
		(second_color ? u32(PassKeyColor2) : 0u);
	MTLRenderPassDescriptor* desc = m_pass_desc[key];
	pxAssertRel(desc, "No render pass descriptor for this set of targets");
	desc->colorAttachments()[0]->setTexture(color ? MetalOf(color) : nullptr);
	if (color)
	{
		if (color_load == MTLLoadActionClear)
			desc->colorAttachments()[0]->setClearColor(color_clear);
		desc->colorAttachments()[0]->setLoadAction(color_load);
		static_cast<GSTextureMTL*>(color)->SetLastWrite(m_draw_serial);
	}
	desc->depthAttachment()->setTexture(depth ? MetalOf(depth) : nullptr);
	if (depth)
	{
		if (depth_load == MTLLoadActionClear)
			desc->depthAttachment()->setClearDepth(depth_clear);
		desc->depthAttachment()->setLoadAction(depth_load);
		static_cast<GSTextureMTL*>(depth)->SetLastWrite(m_draw_serial);
	}
	desc->stencilAttachment()->setTexture(stencil ? MetalOf(stencil) : nullptr);
	if (stencil)
	{
		desc->stencilAttachment()->setLoadAction(stencil_load);
		static_cast<GSTextureMTL*>(stencil)->SetLastWrite(m_draw_serial);
	}
	if (second_color)
	{
		GSTexture* ds_as_rt = GetDSAsRT();
		desc->colorAttachments()[1]->setTexture(ds_as_rt ? MetalOf(ds_as_rt) : nullptr);
		if (m_feature_flags.framebuffer_fetch)
			desc->colorAttachments()[1]->setClearColor(
				MTLClearColorMake(depth_load == MTLLoadActionClear ? depth_clear : -1.0, 0, 0, 0));
	}

	// The draw command buffer is taken first: a new one starts its pass count at 0, and this pass is
	// one of its passes.
	MTLCommandBuffer* cmdbuf = GetRenderCmdBuf();
	m_passes_in_cmdbuf++;
	EndLateTextureUploadEncoder();
	EndRenderPass();
	MRCAutoreleasePool pool;
	// The encoder comes back autoreleased: without the retain it would go away with the pool at
	// the end of this method.
	m_render_encoder = MRCRetain(cmdbuf->renderCommandEncoderWithDescriptor(desc));
	pxAssertRel(m_render_encoder, "Failed to create render encoder!");
	m_render_encoder->setLabel(name);
	m_pass_label = name;
	if (!m_gpu.features.unified_memory)
		m_render_encoder->waitForFence(m_draw_sync_fence, MTLRenderStageVertex);
	// Compared by the next call to decide whether it can continue, and read by
	// SetHWPipelineStateFor for the attachment part of the pipeline key.
	m_current_color = color;
	m_current_depth = depth;
	m_current_stencil = stencil;
	if (second_color)
		m_pass_flags |= GSMTLPassFlag_SecondColor;
	else
		m_pass_flags &= ~GSMTLPassFlag_SecondColor;
	// The descriptor is shared by every pass of its key: it must not keep the targets alive.
	desc->colorAttachments()[0]->setTexture(nullptr);
	desc->colorAttachments()[1]->setTexture(nullptr);
	desc->depthAttachment()->setTexture(nullptr);
	desc->stencilAttachment()->setTexture(nullptr);
}
