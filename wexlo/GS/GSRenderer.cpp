/*
 * Turns the picture the GS registers describe into a presented window frame once per vsync, and
 * handles the captures, dumps and lost devices that go with it. VSync drives the order: Merge
 * reads the display circuits and composes them into the device's current texture, the cropped
 * result is placed by CalculateDrawDstRect, then presented with the UI on top. Present attempts go
 * through BeginPresentFrame, and RenderUIAndEndPresent must follow when it returns true and must
 * not when it returns false. Merge also leaves m_internal_resolution behind, which the cropping
 * needs afterwards. Loss time, warning flag, last rectangle and replayer hooks are process-wide,
 * not per renderer.
 */
#include "GSRenderer.h"

#include "GSCapture.h"
#include "GSDevice.h"
#include "GSDump.h"
#include "GSFront.h"
#include "GSPerfMon.h"
#include "common/Assertions.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/PerformanceMetrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <exception>

namespace
{
	// Warning triangle of the icon font.
	constexpr const char* kIconWarning = "\xef\x81\xb1";

	// Two device losses closer together than this are treated as fatal by BeginPresentFrame.
	constexpr double kDeviceLossWindowSeconds = 15.0;

	// Zero means no loss has been recorded yet. It lives outside the class so that it does not
	// restart when a renderer is constructed anew.
	std::atomic<Common::Timer::Value> s_last_gpu_reset_time{0};
	// Null selects the real timer.
	GSRenderer::LossClock s_loss_clock = nullptr;
	// Window rectangle of the last picture placed by VSync or PresentCurrentFrame. A frame with no
	// picture leaves it untouched.
	GSVector4 s_last_present_rect = GSVector4::zero();
	// Display alignment of the placement: 0 centre, 1 left or top, 2 right or bottom.
	constexpr u32 s_present_alignment = 0;
	bool s_cas_warning_shown = false;
	// Indexed with TVShader & 7, so the table must keep eight entries. A setting of 9 wraps round
	// to entry 1.
	constexpr PresentShader s_tv_shader_indices[8] = {PresentShader::COPY, PresentShader::SCANLINE,
		PresentShader::DIAGONAL_FILTER, PresentShader::TRIANGULAR_FILTER, PresentShader::COMPLEX_FILTER,
		PresentShader::LOTTES_FILTER, PresentShader::SUPERSAMPLE_4xRGSS, PresentShader::SUPERSAMPLE_AUTO};
	// Any hook may be empty, so each one is tested before it is called.
	GSRenderer::DumpReplayerHooks s_replayer;
	// The performance counters at the last dumped frame, for the next frame's statistics.
	GSPerfMon s_last_frame_stats;

	Common::Timer::Value LossClockNow()
	{
		return s_loss_clock ? s_loss_clock() : Common::Timer::GetCurrentValue();
	}

	// Reinterprets the raw 64-bit register as its bitfield type. T must be trivially copyable and
	// exactly eight bytes, or the cast does not compile.
	template <class T>
	T PrivReg(u64 value)
	{
		return std::bit_cast<T>(value);
	}

	// Exact comparison is intended: rectangles computed from the same inputs match bit for bit,
	// and the smallest shift must count as a difference.
	bool SameRect(const GSVector4& a, const GSVector4& b)
	{
		return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
	}

	// Writes a file under a temporary name beside its final one and renames it when complete, so
	// that a crash mid-write never leaves a damaged file under the final name.
	template <typename Write>
	bool WriteFileAtomically(const std::string& path, Write write)
	{
		const std::string temp = path + ".tmp";
		if (!write(temp))
		{
			FileSystem::DeleteFilePath(temp.c_str());
			return false;
		}
		if (!FileSystem::RenamePath(temp.c_str(), path.c_str()))
		{
			FileSystem::DeleteFilePath(temp.c_str());
			return false;
		}
		return true;
	}
} // namespace

// The epoch is the zero point of the time handed to the TV shaders, so their clock restarts with
// each new renderer.
GSRenderer::GSRenderer()
	: m_present_epoch(Common::Timer::GetCurrentValue())
{
	s_last_present_rect = GSVector4::zero();
}

GSRenderer::~GSRenderer() = default;

void GSRenderer::SetLossClockForTest(LossClock clock)
{
	s_loss_clock = clock;
}

// Clears the loss time and the one-time CAS warning only. An installed loss clock, the replayer
// hooks and the last rectangle stay as they are.
void GSRenderer::ResetProcessStateForTest()
{
	s_last_gpu_reset_time.store(0);
	s_cas_warning_shown = false;
}

GSVector4 GSRenderer::GetLastPresentRect()
{
	return s_last_present_rect;
}

void GSRenderer::SetDumpReplayerHooks(const DumpReplayerHooks& hooks)
{
	s_replayer = hooks;
}

bool GSRenderer::IsDumpRunner()
{
	return s_replayer.is_runner && s_replayer.is_runner();
}

void GSRenderer::Reset(bool hardware_reset)
{
	// A hardware reset also lets go of the device's output textures.
	if (hardware_reset && g_gs_device)
		g_gs_device->ClearCurrent();
	GSState::Reset(hardware_reset);
}

// No write-back picture by default: Merge then finds tex[2] null, and the scale keeps the 1.0 it
// was given.
GSTexture* GSRenderer::GetFeedbackOutput(float&)
{
	return nullptr;
}

void GSRenderer::Destroy()
{
	GSCapture::EndCapture();
}

GSTexture* GSRenderer::LookupPaletteSource(u32, u32, u32, GSVector2i&, float*, const GSVector2i&)
{
	return nullptr;
}

// Composes the enabled display circuits into the device's current texture, then runs deinterlacing
// and the post effects. Returns false when there is nothing to show, in which case the draw
// counter and the scan mask countdown do not move.
bool GSRenderer::Merge(int field)
{
	GSPCRTCRegs& pcrtc = m_pcrtc;
	const GSRegPMODE PMODE = PrivReg<GSRegPMODE>(m_priv_regs->PMODE);
	const GSRegSMODE2 SMODE2 = PrivReg<GSRegSMODE2>(m_priv_regs->SMODE2);
	const GSRegEXTBUF EXTBUF = PrivReg<GSRegEXTBUF>(m_priv_regs->EXTBUF);
	const GSRegEXTDATA EXTDATA = PrivReg<GSRegEXTDATA>(m_priv_regs->EXTDATA);
	const GSRegEXTWRITE EXTWRITE = PrivReg<GSRegEXTWRITE>(m_priv_regs->EXTWRITE);
	const int mode = GSConfig.deinterlace_mode;

	// Common exit for an empty picture. The zero resolution it leaves is why GetCroppedSource
	// guards its divisors.
	const auto nothing_shown = [&]()
	{
		m_internal_resolution = GSVector2i(0, 0);
		// The adaptive history is only kept for the automatic and adaptive choices.
		if (!(mode >= 1 && mode <= 7) && g_gs_device)
			if (GSTexture* history = g_gs_device->GetAdaptiveHistory())
				g_gs_device->ClearRenderTarget(history, 0);
		return false;
	};

	if (!pcrtc.display[0].enabled && !pcrtc.display[1].enabled)
		return nothing_shown();

	const bool feedback = EXTWRITE.WRITE != 0;
	GSTexture* tex[3] = {nullptr, nullptr, nullptr};
	float scale[3] = {1.0f, 1.0f, 1.0f};
	int y_offset[3] = {0, 0, 0};

	// Both circuits look at the same framebuffer area, so one read (index -1) serves both.
	// Feedback is excluded because it needs its source circuit read separately.
	if (pcrtc.FrameRectMatch() && !pcrtc.FrameWrap() && !feedback)
	{
		tex[0] = GetOutput(-1, scale[0], y_offset[0]);
		tex[1] = tex[0];
		scale[1] = scale[0];
		y_offset[1] = y_offset[0];
	}
	else
	{
		// With a fixed blend weight of 0 and the output alpha taken from circuit 2, the first
		// circuit adds nothing to the picture. It is still read when feedback takes its input from
		// it.
		const bool invisible0 = PMODE.MMOD == 1 && PMODE.AMOD == 1 && PMODE.ALP == 0;
		const bool read0 = pcrtc.display[0].enabled && (!invisible0 || (feedback && EXTBUF.FBIN == 0));
		// The second circuit lies wholly inside the first, which is drawn over it at the full
		// fixed weight of 255, so none of its colour would be seen.
		const bool hides1 = read0 &&
			pcrtc.display[0].displayRect.rintersect(pcrtc.display[1].displayRect).eq(pcrtc.display[1].displayRect) &&
			PMODE.MMOD == 1 && PMODE.ALP == 255;
		// The second circuit is needed for its alpha (AMOD 1), for its colour when the blend is
		// not against the background (SLBG 0) and it is not covered, or as the feedback input.
		const bool read1 =
			pcrtc.display[1].enabled && ((PMODE.AMOD == 1 || (PMODE.SLBG == 0 && !hides1)) || (feedback && EXTBUF.FBIN == 1));
		if (read0)
			tex[0] = GetOutput(0, scale[0], y_offset[0]);
		if (read1)
			tex[1] = GetOutput(1, scale[1], y_offset[1]);
		if (feedback)
			tex[2] = GetFeedbackOutput(scale[2]);
	}

	if (!tex[0] && !tex[1] && !tex[2])
		return nothing_shown();

	// Advances only when there is a picture. VSync copies the new value into m_vsync_draw_n right
	// after this call.
	s_n++;

	// Deinterlacing: odd modes show the bottom field first; -1 is no pass.
	int kind = -1;
	if (mode != 0)
	{
		field ^= mode & 1;
		// Modes come in pairs that differ only in field order: 2 and 3 give kind 0, 4 and 5 give
		// 1, 6 and 7 give 2, 8 and 9 give 3. Mode 1 gives -1.
		kind = mode >= 2 ? (mode - 2) / 2 : -1;
	}
	else
	{
		// The automatic choice uses the adaptive pass when just one circuit's buffer moved
		// vertically, when a scan mask is in use and the circuits are not exactly one line apart,
		// or when FFMD is set.
		const bool moved0 = pcrtc.display[0].framebufferOffset.y != pcrtc.display[0].lastFramebufferOffset.y;
		const bool moved1 = pcrtc.display[1].framebufferOffset.y != pcrtc.display[1].lastFramebufferOffset.y;
		const int top_gap = std::abs(pcrtc.display[0].displayRect.y - pcrtc.display[1].displayRect.y);
		if (moved0 != moved1 || (m_scanmask_mode != 0 && top_gap != 1) || SMODE2.FFMD == 1)
			kind = 3;
	}
	const bool bob = kind == 1;
	const bool interlaced = isReallyInterlaced();

	GSVector4 src_rect[3] = {GSVector4::zero(), GSVector4::zero(), GSVector4::zero()};
	GSVector4 dst_rect[3] = {GSVector4::zero(), GSVector4::zero(), GSVector4::zero()};
	for (int i = 0; i < 2; i++)
	{
		if (!tex[i])
			continue;
		const GSPCRTCDisplay& d = pcrtc.display[i];
		const GSPCRTCDisplay& other = pcrtc.display[i ^ 1];
		const float s = scale[i];
		GSVector4 dst = GSVector4(d.displayRect) * GSVector4(s);
		// y_offset is where the wanted rows start inside the returned texture, in unscaled lines,
		// so it is added before scaling.
		const GSVector4i fb = d.framebufferRect + GSVector4i(0, y_offset[i], 0, y_offset[i]);
		const float tw = static_cast<float>(tex[i]->GetWidth()), th = static_cast<float>(tex[i]->GetHeight());
		// Normalised texture coordinates. A 640x448 area at scale 2 in a 1280x1024 texture ends at
		// 1280/1280 = 1.0 and 896/1024 = 0.875.
		src_rect[i] = GSVector4(fb) * GSVector4(s) / GSVector4(tw, th, tw, th);
		// The bob pass gets its own line offset through Interlace below, so shifting here as well
		// would move the picture twice.
		if (interlaced && !bob)
		{
			// Field 1 sits one native line lower, which is s pixels in the scaled output. The
			// field has already been swapped for odd modes at this point.
			float offset =
				(SMODE2.FFMD && mode != 1 && !GSConfig.disable_interlace_offset) ? s * static_cast<float>(field) : 0.0f;
			const int gap = d.displayRect.y - other.displayRect.y;
			// Only the lower circuit is corrected, and only for an odd gap. With a gap of 1, a
			// scale of 2 and no field shift it goes up 2 pixels and down 1, a net move of 1 pixel
			// up.
			if (m_scanmask_mode != 0 && gap >= 1)
			{
				const float odd = static_cast<float>(gap & 1);
				dst.y -= s * odd;
				dst.w -= s * odd;
				offset += odd;
			}
			dst.y += offset;
			dst.w += offset;
		}
		dst_rect[i] = dst;
	}

	if (tex[2])
	{
		// The write-back covers the rectangle EXTDATA takes from the circuit EXTBUF.FBIN names.
		const GSRegDISPLAY disp = PrivReg<GSRegDISPLAY>(EXTBUF.FBIN == 1 ? m_priv_regs->DISPLAY2 : m_priv_regs->DISPLAY1);
		// The lower bound of 1 keeps the divisions below valid. SMPH 3 with MAGH 3 gives 1, while
		// SMPH 0 with MAGH 3 would give -2 and is raised to 1.
		const int hdiv = std::max(static_cast<int>(EXTDATA.SMPH) - static_cast<int>(disp.MAGH) + 1, 1);
		const int vdiv = std::max(static_cast<int>(EXTDATA.SMPV) - static_cast<int>(disp.MAGV) + 1, 1);
		const float w = static_cast<float>((EXTDATA.WW + 1) / hdiv);
		// WFFMD 0 doubles the height and WFFMD 1 keeps it: WH 223 with vdiv 1 gives 448 or 224
		// lines.
		const float h = static_cast<float>((2 - EXTBUF.WFFMD) * (EXTDATA.WH + 1) / vdiv);
		const float x = static_cast<float>(EXTBUF.WDX), y = static_cast<float>(EXTBUF.WDY);
		src_rect[2] = GSVector4(0.0f, 0.0f, 1.0f, 1.0f);
		dst_rect[2] = GSVector4(x, y, x + w, y + h) * GSVector4(scale[2]);
	}

	const GSVector2T<int> res = pcrtc.GetResolution();
	const float mult = GetUpscaleMultiplier();
	m_internal_resolution =
		GSVector2i(static_cast<int>(static_cast<float>(res.x) * mult), static_cast<int>(static_cast<float>(res.y) * mult));
	const GSVector2i fs = m_internal_resolution;

	// Both circuits showing the same picture in the same place: it is drawn once.
	if (tex[0] && tex[0] == tex[1] && SameRect(src_rect[0], src_rect[1]) && SameRect(dst_rect[0], dst_rect[1]) &&
		pcrtc.display[0].displayRect.eq(pcrtc.display[1].displayRect) &&
		pcrtc.display[0].framebufferRect.eq(pcrtc.display[1].framebufferRect) && !feedback && PMODE.SLBG == 0)
		tex[0] = nullptr;

	// Background colour in the low 24 bits, the fixed blend weight in the top byte: BGCOLOR
	// 0x112233 with ALP 0x80 gives 0x80112233.
	const u32 c = (static_cast<u32>(m_priv_regs->BGCOLOR) & 0xFFFFFFu) | (static_cast<u32>(PMODE.ALP) << 24);
	g_gs_device->Merge(tex, src_rect, dst_rect, fs, PMODE, EXTBUF, c);

	if (interlaced && mode != 1)
	{
		// Bob moves by one native line in scaled pixels. The second circuit's scale is preferred
		// because tex[0] may just have been cleared as a duplicate.
		const float offset = bob ? (tex[1] ? scale[1] : scale[0]) : 0.0f;
		g_gs_device->Interlace(fs, field, kind, offset);
	}

	if (GSConfig.ShadeBoost)
		g_gs_device->ShadeBoost();
	if (GSConfig.fxaa)
		g_gs_device->FXAA();
	// Runs last, so the effects above work at internal resolution. A window larger in even one
	// direction triggers it, and CalculateDrawDstRect repeats the same test to know that the
	// picture was resized.
	if (GSConfig.linear_present_mode == 2)
	{
		const WindowInfo& wi = g_gs_device->GetWindowInfo();
		const int sw = static_cast<int>(wi.surface_width), sh = static_cast<int>(wi.surface_height);
		if (sw > fs.x || sh > fs.y)
			g_gs_device->Resize(sw, sh);
	}

	// Counts down one step per merged picture, so the scan mask handling fades out a few frames
	// after it was last set.
	if (m_scanmask_mode != 0)
		m_scanmask_mode--;
	return true;
}

// Crop settings are in native pixels and are scaled to the current texture. For an internal width
// of 1280 at upscale 2, a left crop of 10 removes 20 pixels; if the texture was resized to 1920
// wide, sx is 1.5 and it removes 30. The software renderer uses a factor of 1.
GSVector4i GSRenderer::GetCroppedSource(int cw, int ch)
{
	const float sx = static_cast<float>(cw) / std::max(static_cast<float>(m_internal_resolution.x), 0.1f);
	const float sy = static_cast<float>(ch) / std::max(static_cast<float>(m_internal_resolution.y), 0.1f);
	const float k = GSConfig.UseHardwareRenderer() ? GSConfig.upscale_multiplier : 1.0f;
	return GSVector4i(static_cast<int>(k * sx * static_cast<float>(GSConfig.CropLeft)),
		static_cast<int>(k * sy * static_cast<float>(GSConfig.CropTop)),
		cw - static_cast<int>(k * sx * static_cast<float>(GSConfig.CropRight)),
		ch - static_cast<int>(k * sy * static_cast<float>(GSConfig.CropBottom)));
}

// Call only after BeginPresentFrame returned true, since it closes the present begun there.
void GSRenderer::RenderUIAndEndPresent()
{
	if (s_replayer.is_replaying && s_replayer.is_replaying() && s_replayer.render_ui)
		s_replayer.render_ui();
	// The next overlay frame begins however this one ends: the host's overlay callback draws into it
	// before the next present, a present that failed part way included.
	struct NextFrame
	{
		// Destructors are noexcept by default, so noexcept(false) lets an error from NewFrame
		// reach the caller on the normal path. During unwinding a second exception would terminate
		// the process, hence the catch below.
		~NextFrame() noexcept(false)
		{
			if (std::uncaught_exceptions() == 0)
			{
				ImGuiManager::NewFrame();
				return;
			}
			try
			{
				ImGuiManager::NewFrame();
			}
			catch (...)
			{
			}
		}
	} next_frame;
	FullscreenUI::Render();
	ImGuiManager::RenderOSD();
	g_gs_device->EndPresent();
}

// Ends a frame: writes the requested dumps, merges, presents or skips, then feeds the snapshot, GS
// dump and video capture. The last three run even when the present was skipped.
void GSRenderer::VSync(u32 field, bool registers_written, bool idle_frame)
{
	const int frame = static_cast<int>(g_perfmon.GetFrame());
	// Decided once, before Merge advances s_n, so the transfer dump at the end of the function
	// follows the same decision as the ones here.
	const bool dump_this = GSConfig.ShouldDump(s_n, frame);
	if (dump_this)
	{
		if (GSConfig.SaveInfo)
		{
			DumpGSPrivRegs(
				GetDrawDumpPath("%05lld_f%05lld_vsync_gs_reg.txt", static_cast<long long>(s_n), static_cast<long long>(frame)));
			DumpDrawInfo(false, false, true);
		}
		if (GSConfig.SaveTransferImages)
			DumpTransferImages();
		if (GSConfig.SaveFrameStats)
		{
			const std::string path =
				GetDrawDumpPath("%05lld_f%05lld_frame_stats.txt", static_cast<long long>(s_n), static_cast<long long>(frame));
			// Counters since the previously dumped frame, not since the previous frame. The
			// baseline below moves on even if the write failed.
			GSPerfMon stats = g_perfmon - s_last_frame_stats;
			WriteFileAtomically(path, [&](const std::string& temp) { return stats.Dump(temp.c_str(), true); });
			s_last_frame_stats = g_perfmon;
		}
	}

	// Taken before any branching because both the duplicate test and the metrics updates need the
	// same count.
	const u32 blits = g_perfmon.TakeDisplayBlits();

	bool skip_duplicate = false;
	if (GSConfig.SkipDuplicateFrames && !GSCapture::IsCapturingVideo())
	{
		const PerformanceMetrics::InternalFPSMethod method = PerformanceMetrics::GetInternalFPSMethod();
		// A frame can only count as a duplicate under the two methods that can detect a change.
		// Under any other method it is treated as new.
		const bool is_new = (method == PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister && registers_written) ||
			(method == PerformanceMetrics::InternalFPSMethod::DISPFBBlit && blits > 0) ||
			(method != PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister &&
				method != PerformanceMetrics::InternalFPSMethod::DISPFBBlit);
		// At most three duplicates are skipped in a row: the counter goes 0, 1, 2, 3, and the
		// fourth is presented and resets it. A static screen therefore still refreshes.
		if (is_new)
			m_duplicate_skips = 0;
		else if (m_duplicate_skips <= 2)
		{
			m_duplicate_skips++;
			skip_duplicate = true;
		}
		else
			m_duplicate_skips = 0;
	}

	// Runs for skipped frames too, so the current texture, the draw count and the field handling
	// stay in step.
	const bool merged = Merge(static_cast<int>(field));
	m_vsync_draw_n = s_n;
	m_vsync_transfer_n = s_transfer_n;

	if (skip_duplicate || g_gs_device->ShouldSkipPresentingFrame())
	{
		// If the device begins a present despite the skip request, it still has to be ended, here
		// with the UI but without a game picture.
		if (BeginPresentFrame(true))
			RenderUIAndEndPresent();
		PerformanceMetrics::Update(registers_written, blits > 0, skip_duplicate);
	}
	else
	{
		if (!idle_frame)
			g_gs_device->AgePool();
		g_perfmon.EndFrame(idle_frame);
		// True once every 32 frames.
		if ((g_perfmon.GetFrame() & 0x1f) == 0)
			g_perfmon.Update();

		GSTexture* current = g_gs_device->GetCurrent();
		GSVector4i src_rect = GSVector4i::zero();
		GSVector4 src_uv = GSVector4::zero();
		GSVector4 draw_rect = GSVector4::zero();
		// Both tests are needed: the device can still hold an older texture after a vsync in which
		// Merge found nothing to show.
		if (merged && current)
		{
			const int cw = current->GetWidth(), ch = current->GetHeight();
			src_rect = GetCroppedSource(cw, ch);
			src_uv = GSVector4(src_rect) /
				GSVector4(static_cast<float>(cw), static_cast<float>(ch), static_cast<float>(cw), static_cast<float>(ch));
			const WindowInfo& wi = g_gs_device->GetWindowInfo();
			draw_rect = CalculateDrawDstRect(static_cast<s32>(wi.surface_width), static_cast<s32>(wi.surface_height), src_rect,
				current->GetSize(), s_present_alignment, g_gs_device->UsesLowerLeftOrigin(),
				GetVideoMode() == GSVideoMode::SDTV_480p);
			s_last_present_rect = draw_rect;

			if (GSConfig.CASMode != 0)
			{
				if (g_gs_device->Features().cas_sharpening)
				{
					// Sharpen without scaling when asked to, or when the window is smaller than
					// the picture both ways, such as 1920x1080 for a 2560x1792 texture.
					const bool sharpen_only = GSConfig.CASMode == 1 ||
						(static_cast<int>(wi.surface_width) < cw && static_cast<int>(wi.surface_height) < ch);
					g_gs_device->CAS(current, src_rect, src_uv, draw_rect, sharpen_only);
				}
				else if (!s_cas_warning_shown)
				{
					s_cas_warning_shown = true;
					Host::AddIconOSDMessage("CASUnsupported", kIconWarning,
						Host::TranslateToString(
							"GS", "CAS is not available, your graphics driver does not support the required functionality."),
						10.0f);
				}
			}
		}

		// On a device loss this returns false after reopening the device, so the textures fetched
		// above must not be used outside this branch.
		if (BeginPresentFrame(false))
		{
			if (merged && current)
			{
				const float seconds =
					static_cast<float>(Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - m_present_epoch));
				g_gs_device->PresentRect(current, src_uv, nullptr, draw_rect, s_tv_shader_indices[GSConfig.TVShader & 7], seconds,
					GSConfig.linear_present_mode != 0 ? Filter::Linear : Filter::Nearest);
			}
			RenderUIAndEndPresent();
			// Read after a successful present so the time covers the frame just ended. The
			// pipeline statistics are reset along with it, but zeros are reported for them.
			const float gpu_time = g_gs_device->GetAndResetAccumulatedGPUTime();
			g_gs_device->GetAndResetAccumulatedGPUPipelineStatistics();
			PerformanceMetrics::OnGPUPresent(gpu_time, 0, 0);
		}
		PerformanceMetrics::Update(registers_written, blits > 0, false);
	}

	if (!m_pending_snapshot.empty())
		ProcessPendingSnapshot();

	if (m_gs_dump)
	{
		// The second argument marks the last frame. With m_pending_dump_frames at 2, two vsyncs
		// count it down to 0 and the third passes true.
		if (m_gs_dump->VSync(static_cast<int>(field), m_pending_dump_frames == 0, m_priv_regs))
		{
			Host::AddKeyedOSDMessage("GSDump",
				fmt::format(fmt::runtime(Host::TranslateToString("GS", "Saved GS dump to '{}'.")),
					Path::GetFileName(m_gs_dump->GetFileName())),
				5.0f);
			m_gs_dump.reset();
		}
		else if (m_pending_dump_frames > 0)
		{
			m_pending_dump_frames--;
		}
	}

	if (GSCapture::IsCapturingVideo())
	{
		const GSVector2i size = GSCapture::GetSize();
		// Fetched again, because the device may have been reopened during the present above.
		GSTexture* current = g_gs_device->GetCurrent();
		if (!current)
		{
			// A cleared frame stands in for the missing picture so that the video does not lose a
			// frame. If the target cannot be created, nothing is delivered this time.
			if (GSTexture* blank = g_gs_device->CreateRenderTarget(size.x, size.y, GSTexture::Format::RGBA8, true))
			{
				GSCapture::DeliverVideoFrame(blank);
				g_gs_device->Recycle(blank);
			}
		}
		else if (current->GetSize() == size)
		{
			GSCapture::DeliverVideoFrame(current);
		}
		else if (GSTexture* scaled = g_gs_device->CreateRenderTarget(size.x, size.y, GSTexture::Format::RGBA8, false))
		{
			// Stretched over the whole target, which is why the target was created without
			// clearing. The picture takes the capture's shape, not the window's aspect ratio.
			g_gs_device->StretchRect(current, scaled,
				GSVector4(0.0f, 0.0f, static_cast<float>(size.x), static_cast<float>(size.y)),
				ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Linear);
			GSCapture::DeliverVideoFrame(scaled);
			g_gs_device->Recycle(scaled);
		}
	}

	if (dump_this && GSConfig.SaveTransferImages)
		DumpTransferImages();
}

// Returns true when a present is open and must be ended by RenderUIAndEndPresent. False means the
// frame was skipped, or the device was lost and reopened, and the caller must draw nothing.
bool GSRenderer::BeginPresentFrame(bool frame_skip)
{
	Host::BeginPresentFrame();
	const GSDevice::PresentResult result = g_gs_device->BeginPresent(frame_skip);
	if (result == GSDevice::PresentResult::OK)
		return true;
	if (result == GSDevice::PresentResult::FrameSkipped)
	{
		// RenderUIAndEndPresent will not run for this frame, so the overlay frame already begun
		// has to be dropped here.
		ImGuiManager::SkipFrame();
		return false;
	}

	// The device was lost. Once in a while a driver hiccups; twice within the window it is wedged.
	const Common::Timer::Value now = LossClockNow();
	const Common::Timer::Value last = s_last_gpu_reset_time.load();
	// Measured from the previous loss, not the first. Losses at 100 s and 110 s fail; losses at
	// 100, 120 and 140 s are each recovered.
	if (last != 0 && Common::Timer::ConvertValueToSeconds(now - last) < kDeviceLossWindowSeconds)
		pxOnAssertFail("GS/Renderers/Common/GSRenderer", __LINE__, __PRETTY_FUNCTION__,
			"Host GPU lost too many times, device is probably completely wedged.");
	s_last_gpu_reset_time.store(now);

	if (!GSreopen(true, false, GSConfig.Renderer, std::nullopt))
		pxOnAssertFail(
			"GS/Renderers/Common/GSRenderer", __LINE__, __PRETTY_FUNCTION__, "Failed to recreate GS device after loss.");

	Host::AddIconOSDMessage("GSDeviceLost", kIconWarning,
		Host::TranslateToString("GS", "Host GPU device encountered an error and was recovered. This may have broken rendering."),
		20.0f);
	return false;
}

// Shows the existing picture again without merging, sharpening or counting a frame. With no
// current texture only the UI is presented.
void GSRenderer::PresentCurrentFrame()
{
	if (!BeginPresentFrame(false))
		return;
	if (GSTexture* current = g_gs_device->GetCurrent())
	{
		const int cw = current->GetWidth(), ch = current->GetHeight();
		const GSVector4i src_rect = GetCroppedSource(cw, ch);
		const GSVector4 src_uv = GSVector4(src_rect) /
			GSVector4(static_cast<float>(cw), static_cast<float>(ch), static_cast<float>(cw), static_cast<float>(ch));
		const WindowInfo& wi = g_gs_device->GetWindowInfo();
		const GSVector4 draw_rect = CalculateDrawDstRect(static_cast<s32>(wi.surface_width), static_cast<s32>(wi.surface_height),
			src_rect, current->GetSize(), s_present_alignment, g_gs_device->UsesLowerLeftOrigin(),
			GetVideoMode() == GSVideoMode::SDTV_480p);
		s_last_present_rect = draw_rect;
		const float seconds =
			static_cast<float>(Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - m_present_epoch));
		g_gs_device->PresentRect(current, src_uv, nullptr, draw_rect, s_tv_shader_indices[GSConfig.TVShader & 7], seconds,
			GSConfig.linear_present_mode != 0 ? Filter::Linear : Filter::Nearest);
	}
	RenderUIAndEndPresent();
}

// The offset follows the real multiplier, while the small addition depends on the rounded one: 2
// gives 2.2, 3 gives 3.1, 4 gives 4.2, 5 gives 5.3, and 2.5 rounds to 3 and gives 2.6. Below a
// rounded 2 there is no offset.
float GSRenderer::GetModXYOffset()
{
	if (GSConfig.UserHacks_HalfPixelOffset != 1)
		return 0.0f;
	const float m = GetUpscaleMultiplier();
	const int n = static_cast<int>(std::lround(m));
	if (n < 2)
		return 0.0f;
	if ((n & 1) == 0)
		return m + 0.2f;
	if (n & 2)
		return m + 0.1f;
	return m + 0.3f;
}

// Fits the cropped source into the window in four steps: aspect ratio, vertical stretch, integer
// scaling, alignment. Window and source sizes must be non-zero because they are used as divisors.
GSVector4 CalculateDrawDstRect(s32 window_width, s32 window_height, const GSVector4i& src_rect, const GSVector2i& src_size,
	u32 alignment, bool flip_y, bool is_progressive)
{
	const float ww = static_cast<float>(window_width), wh = static_cast<float>(window_height);
	const float window_ratio = ww / wh;
	float target_ratio;
	switch (EmuConfig.RuntimeAspectRatio)
	{
		case AspectRatioType::Stretch: target_ratio = window_ratio; break;
		case AspectRatioType::RAuto4_3_3_2:
			// A positive custom ratio wins over the automatic choice of 3:2 for progressive and
			// 4:3 otherwise.
			target_ratio = EmuConfig.RuntimeCustomAspectRatio > 0.0f ? EmuConfig.RuntimeCustomAspectRatio
																	 : (is_progressive ? 1.5f : 4.0f / 3.0f);
			break;
		case AspectRatioType::R4_3: target_ratio = 4.0f / 3.0f; break;
		case AspectRatioType::R16_9: target_ratio = 16.0f / 9.0f; break;
		case AspectRatioType::R10_7: target_ratio = 10.0f / 7.0f; break;
		default: target_ratio = 4.0f / 3.0f; break;
	}

	const float src_w = static_cast<float>(src_rect.width()) / static_cast<float>(src_size.x);
	const float src_h = static_cast<float>(src_rect.height()) / static_cast<float>(src_size.y);
	// Cropping changes the shape: what is left keeps its proportions instead of being stretched
	// back to the full ratio. Uncropped 4:3 in 1920x1080 gives 1.333 / 1.778 = 0.75, so the width
	// becomes 1440 and the height stays 1080.
	const float ratio = target_ratio * (src_w / src_h) / window_ratio;
	float width = ww, height = wh;
	if (ratio < 1.0f)
		width = std::floor(ww * ratio + 0.5f);
	else if (ratio > 1.0f)
		height = std::floor(wh / ratio + 0.5f);

	// Applied after the fit, so above 100 percent the height can exceed the window; place() then
	// centres the overflow.
	height *= GSConfig.StretchY / 100.0f;

	if (GSConfig.IntegerScaling)
	{
		float rw = static_cast<float>(src_rect.width()), rh = static_cast<float>(src_rect.height());
		// In this mode Merge may have resized the picture to the window, which would make the
		// source size useless for finding a whole multiple. The internal resolution is used
		// instead.
		if (rw > 0.0f && rh > 0.0f && GSConfig.linear_present_mode == 2 && g_gs_renderer && g_gs_device)
		{
			const GSVector2T<int> res = g_gs_renderer->GetPCRTC().GetResolution();
			const float mult = g_gs_renderer->GetUpscaleMultiplier();
			const int uw = static_cast<int>(static_cast<float>(res.x) * mult),
					  uh = static_cast<int>(static_cast<float>(res.y) * mult);
			const WindowInfo& wi = g_gs_device->GetWindowInfo();
			if (static_cast<int>(wi.surface_width) > uw || static_cast<int>(wi.surface_height) > uh)
			{
				rw = static_cast<float>(uw);
				rh = static_cast<float>(uh);
			}
		}
		if (rw > 0.0f && rh > 0.0f)
		{
			// Measured along the longer side of the source. A 640x448 source drawn 1440 wide gives
			// 2.25, so k is 2 / 2.25 and 1440x1080 becomes 1280x960. Scales of 1 or less are left
			// alone, as rounding down would reach zero.
			const float s = (rw / rh >= 1.0f) ? width / rw : height / rh;
			if (s > 1.0f)
			{
				const float k = std::floor(s) / s;
				width *= k;
				height *= k;
			}
		}
	}

	// Alignment matters only when there is room to spare. An oversized picture is centred whatever
	// the alignment: 1200 in 1080 starts at -60.
	const auto place = [alignment](float size, float window)
	{
		// Adding zero keeps an exact fit at +0 rather than -0.
		if (size >= window)
			return (size - window) * -0.5f + 0.0f;
		switch (alignment)
		{
			case 1: return 0.0f;
			case 2: return window - size;
			default: return (window - size) * 0.5f;
		}
	};
	const float left = place(width, ww);
	float top = place(height, wh);
	GSVector4 r(left, top, left + width, top + height);
	// Mirrors the rectangle for a lower-left origin. In a window 1080 high, 0 to 1000 becomes 80
	// to 1080; a centred picture does not move.
	if (flip_y)
	{
		top = wh - r.w;
		r.y = top;
		r.w = top + height;
	}
	return r;
}

// Builds the whole text in memory before any file is opened, so a failure can only come from the
// write. Returns false if the file could not be written, closed or renamed.
bool GSRenderer::DumpGSPrivRegs(const std::string& path) const
{
	const GSPrivRegSet& r = *m_priv_regs;
	const auto pmode = PrivReg<GSRegPMODE>(r.PMODE);
	std::string text;
	const auto line = [&text](std::string s)
	{
		text += s;
		text += '\n';
	};
	for (int i = 0; i < 2; i++)
	{
		// Only enabled circuits are listed. Their labels count from zero, so DISPFB0 shows
		// register DISPFB1.
		if (i == 0 ? !pmode.EN1 : !pmode.EN2)
			continue;
		const auto fb = PrivReg<GSRegDISPFB>(i == 0 ? r.DISPFB1 : r.DISPFB2);
		const auto d = PrivReg<GSRegDISPLAY>(i == 0 ? r.DISPLAY1 : r.DISPLAY2);
		// FBP counts in units of 32 blocks and is printed as a block address: 0x8C becomes
		// 0x01180.
		line(fmt::format("DISPFB{}: {{ BP: 0x{:05x}, BW: {}, PSM: {}, DBX: {}, DBY: {} }}", i, static_cast<u32>(fb.FBP) * 32,
			static_cast<u32>(fb.FBW), static_cast<u32>(fb.PSM), static_cast<u32>(fb.DBX), static_cast<u32>(fb.DBY)));
		line(fmt::format("DISPLAY{}: {{ DX: {}, DY: {}, DW: {}, DH: {}, MAGH: {}, MAGV: {} }}", i, static_cast<u32>(d.DX),
			static_cast<u32>(d.DY), static_cast<u32>(d.DW), static_cast<u32>(d.DH), static_cast<u32>(d.MAGH),
			static_cast<u32>(d.MAGV)));
	}
	line(fmt::format("PMODE: {{ EN1: {}, EN2: {}, CRTMD: {}, MMOD: {}, AMOD: {}, SLBG: {}, ALP: {} }}",
		static_cast<u32>(pmode.EN1), static_cast<u32>(pmode.EN2), static_cast<u32>(pmode.CRTMD), static_cast<u32>(pmode.MMOD),
		static_cast<u32>(pmode.AMOD), static_cast<u32>(pmode.SLBG), static_cast<u32>(pmode.ALP)));
	const auto s1 = PrivReg<GSRegSMODE1>(r.SMODE1);
	line(fmt::format(
		"SMODE1: {{ CLKSEL: {}, CMOD: {}, EX: {}, GCONT: {}, LC: {}, NVCK: {}, PCK2: {}, PEHS: {}, PEVS: {}, PHS: {}, PRST: {}, "
		"PVS: {}, RC: {}, SINT: {}, SLCK: {}, SLCK2: {}, SPML: {}, T1248: {}, VCKSEL: {}, VHP: {}, XPCK: {} }}",
		static_cast<u32>(s1.CLKSEL), static_cast<u32>(s1.CMOD), static_cast<u32>(s1.EX), static_cast<u32>(s1.GCONT),
		static_cast<u32>(s1.LC), static_cast<u32>(s1.NVCK), static_cast<u32>(s1.PCK2), static_cast<u32>(s1.PEHS),
		static_cast<u32>(s1.PEVS), static_cast<u32>(s1.PHS), static_cast<u32>(s1.PRST), static_cast<u32>(s1.PVS),
		static_cast<u32>(s1.RC), static_cast<u32>(s1.SINT), static_cast<u32>(s1.SLCK), static_cast<u32>(s1.SLCK2),
		static_cast<u32>(s1.SPML), static_cast<u32>(s1.T1248), static_cast<u32>(s1.VCKSEL), static_cast<u32>(s1.VHP),
		static_cast<u32>(s1.XPCK)));
	const auto s2 = PrivReg<GSRegSMODE2>(r.SMODE2);
	line(fmt::format("SMODE2: {{ INT: {}, FFMD: {}, DPMS: {} }}", static_cast<u32>(s2.INT), static_cast<u32>(s2.FFMD),
		static_cast<u32>(s2.DPMS)));
	// For registers printed without decoding, low word first: 0x0000000100000002 gives U32_0 as 2
	// and U32_1 as 1.
	const auto halves = [&](const char* name, u64 v)
	{ line(fmt::format("{}: {{ U32_0: 0x{:08x}, U32_1: 0x{:08x} }}", name, static_cast<u32>(v), static_cast<u32>(v >> 32))); };
	halves("SRFSH", r.SRFSH);
	halves("SYNCH1", r.SYNCH1);
	halves("SYNCH2", r.SYNCH2);
	const auto sv = PrivReg<GSRegSYNCV>(r.SYNCV);
	line(fmt::format("SYNCV: {{ VBP: {}, VBPE: {}, VDP: {}, VFP: {}, VFPE: {}, VS: {} }}", static_cast<u32>(sv.VBP),
		static_cast<u32>(sv.VBPE), static_cast<u32>(sv.VDP), static_cast<u32>(sv.VFP), static_cast<u32>(sv.VFPE),
		static_cast<u32>(sv.VS)));
	halves("CSR", r.CSR);
	const auto bg = PrivReg<GSRegBGCOLOR>(r.BGCOLOR);
	line(fmt::format(
		"BGCOLOR: {{ B: {}, G: {}, R: {} }}", static_cast<u32>(bg.B), static_cast<u32>(bg.G), static_cast<u32>(bg.R)));
	const auto eb = PrivReg<GSRegEXTBUF>(r.EXTBUF);
	line(fmt::format("EXTBUF: {{ BP: 0x{:05x}, BW: {}, FBIN: {}, WFFMD: {}, EMODA: {}, EMODC: {}, WDX: {}, WDY: {} }}",
		static_cast<u32>(eb.EXBP), static_cast<u32>(eb.EXBW), static_cast<u32>(eb.FBIN), static_cast<u32>(eb.WFFMD),
		static_cast<u32>(eb.EMODA), static_cast<u32>(eb.EMODC), static_cast<u32>(eb.WDX), static_cast<u32>(eb.WDY)));
	const auto ed = PrivReg<GSRegEXTDATA>(r.EXTDATA);
	line(fmt::format("EXTDATA: {{ SX: {}, SY: {}, SMPH: {}, SMPV: {}, WW: {}, WH: {} }}", static_cast<u32>(ed.SX),
		static_cast<u32>(ed.SY), static_cast<u32>(ed.SMPH), static_cast<u32>(ed.SMPV), static_cast<u32>(ed.WW),
		static_cast<u32>(ed.WH)));
	line(fmt::format("EXTWRITE: {{ EN: {} }}", static_cast<u32>(PrivReg<GSRegEXTWRITE>(r.EXTWRITE).WRITE)));

	return WriteFileAtomically(path,
		[&](const std::string& temp)
		{
			std::FILE* fp = std::fopen(temp.c_str(), "wt");
			if (!fp)
				return false;
			// The result is kept and the file closed in either case, so a short write does not
			// leak the handle. Closing flushes buffered data and can itself fail, so it counts
			// towards success too.
			const bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
			return std::fclose(fp) == 0 && ok;
		});
}
