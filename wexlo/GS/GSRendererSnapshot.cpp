// The renderer's screenshots, GS-dump start and video capture: the output read back into memory,
// the file names, and the writer threads that encode and save screenshots off the GS thread.
#include "GSRenderer.h"

#include "GSCapture.h"
#include "GSDevice.h"
#include "GSDump.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/RGBA8Image.h"
#include "wexlo/Host.h"
#include "wexlo/GS/GSVMQueries.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace
{
	// Camera of the icon font.
	constexpr const char* kIconCamera = "\xef\x80\xb0";
	constexpr const char* kScreenshotExtensions[3] = {"png", "jpg", "webp"};

	// Guards the list below, which the GS thread fills, each finishing writer shrinks and
	// GSJoinSnapshotThreads drains.
	std::mutex s_screenshot_threads_mutex;
	std::deque<std::thread> s_screenshot_threads;

	std::time_t (*s_snapshot_clock)() = nullptr;

	std::time_t SnapshotNow()
	{
		return s_snapshot_clock ? s_snapshot_clock() : std::time(nullptr);
	}

	// A title made safe as one file name: the characters that file systems refuse and every slash
	// become underscores, so that no title can name another folder.
	std::string SafeTitle(const std::string& title)
	{
		return Path::SanitizeFileName(title, true);
	}

	// A title that can stand as a folder of its own below the snapshots or videos folder.
	bool UsableAsFolder(const std::string& safe_title)
	{
		return !safe_title.empty() && safe_title != "." && safe_title != "..";
	}

	// The game's own folder is a preference, not a requirement: an unusable title or a folder that
	// cannot be created falls back to the root, so a name always comes back.
	std::string BaseNameIn(const std::string& root, bool organise_by_game)
	{
		if (organise_by_game)
		{
			const std::string title =
				SafeTitle(GSGetVMQueries().title(Host::GetBoolSettingValue("UI", "PreferEnglishGameList", false)));
			if (UsableAsFolder(title))
			{
				const std::string folder = Path::Combine(root, title);
				if (FileSystem::DirectoryExists(folder.c_str()) || FileSystem::CreateDirectoryPath(folder.c_str(), false))
					return Path::Combine(folder, GSGetBaseFilename());
			}
		}
		return Path::Combine(root, GSGetBaseFilename());
	}

	// Encodes and saves one screenshot and tells the user how it went.
	void SaveScreenshot(const std::string& key, const std::string& filename, const RGBA8Image& image, u8 quality)
	{
		// Written under a temporary name and renamed when complete: a crash mid-write leaves no
		// damaged file under the screenshot's name.
		const std::string temp = filename + ".tmp";
		bool saved = false;
		if (std::FILE* fp = std::fopen(temp.c_str(), "wb"))
		{
			bool encoded = false;
			try
			{
				// The bytes go to the temporary file, but the encoder is given the final name,
				// whose extension is the real one rather than ".tmp".
				encoded = image.SaveToFile(filename.c_str(), fp, quality);
			}
			catch (...)
			{
				std::fclose(fp);
				FileSystem::DeleteFilePath(temp.c_str());
				throw;
			}
			// The order matters: fclose runs first whatever the encoder returned, so its last
			// flush can still report an error, and the rename happens only when both closing and
			// encoding succeeded.
			saved = (std::fclose(fp) == 0) && encoded && FileSystem::RenamePath(temp.c_str(), filename.c_str());
			if (!saved)
				FileSystem::DeleteFilePath(temp.c_str());
		}
		if (!saved)
		{
			// The key is the one the "Saving screenshot" message was posted under, so the result
			// belongs to the same message. Failures are shown even in a dump runner, successes are
			// not.
			Host::AddIconOSDMessage(key, kIconCamera,
				fmt::format(fmt::runtime(Host::TranslateToString("GS", "Failed to save screenshot to '{}'.")),
					Path::GetFileName(filename)),
				15.0f);
		}
		else if (!GSRenderer::IsDumpRunner())
		{
			Host::AddIconOSDMessage(key, kIconCamera,
				fmt::format(
					fmt::runtime(Host::TranslateToString("GS", "Saved screenshot to '{}'.")), Path::GetFileName(filename)),
				5.0f);
		}
	}

	// A writer thread's entry: an exception escaping it would end the process, so it is logged and
	// the writer ends as after a failed save. Either way the writer takes its own entry out of the
	// list.
	void WriteScreenshot(std::string key, std::string filename, RGBA8Image image, u8 quality)
	{
		try
		{
			SaveScreenshot(key, filename, image, quality);
		}
		catch (const std::exception& e)
		{
			Console.Error("The screenshot writer for '%s' stopped: %s", filename.c_str(), e.what());
		}
		catch (...)
		{
			Console.Error("The screenshot writer for '%s' stopped: an unknown exception.", filename.c_str());
		}

		std::lock_guard lock(s_screenshot_threads_mutex);
		const std::thread::id self = std::this_thread::get_id();
		// The entry is missing when GSJoinSnapshotThreads has already moved it out to join it; the
		// loop then finds nothing and must not detach.
		for (auto it = s_screenshot_threads.begin(); it != s_screenshot_threads.end(); ++it)
		{
			if (it->get_id() == self)
			{
				// Destroying a std::thread that is still joinable terminates the process, so it is
				// detached before the erase.
				it->detach();
				s_screenshot_threads.erase(it);
				break;
			}
		}
	}
} // namespace

void GSSetSnapshotClockForTest(std::time_t (*clock)())
{
	s_snapshot_clock = clock;
}

// Joins title, serial and time stamp with underscores, such as "Title_SERIAL_stamp". An empty
// serial drops its part, and a failed time conversion returns the name without a stamp.
std::string GSGetBaseFilename()
{
	std::string name = SafeTitle(GSGetVMQueries().title(true));
	// Only the title is cut, before the other parts are added, so the serial and the stamp that
	// tell files apart survive a long title.
	if (name.size() > 219)
		name.resize(219);

	const std::string serial = GSGetVMQueries().disc_serial();
	if (!serial.empty())
	{
		name += '_';
		name += SafeTitle(serial);
	}

	const std::time_t now = SnapshotNow();
	std::tm local{};
	// Fourteen digits and the terminator need 15 bytes. strftime returns 0 when the text does not
	// fit.
	char stamp[16];
	if (!localtime_r(&now, &local) || std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local) == 0)
		return name;
	name += '_';

	// Three calls within one second end in stamp, stamp_(2) and stamp_(3); a new second starts
	// again at 2. Screenshots and videos share this counter, whatever their folder.
	static std::time_t prev_snap = 0;
	static u32 prev_count = 2;
	if (now == prev_snap)
		name += fmt::format("{0}_({1})", stamp, prev_count++);
	else
	{
		prev_count = 2;
		name += stamp;
	}
	prev_snap = now;
	return name;
}

std::string GSGetBaseSnapshotFilename()
{
	return BaseNameIn(EmuFolders::Snapshots, GSConfig.OrganizeScreenshotsByGame);
}

std::string GSGetBaseVideoFilename()
{
	return BaseNameIn(EmuFolders::Videos, GSConfig.OrganizeVideoCaptureByGame);
}

void GSJoinSnapshotThreads()
{
	std::unique_lock lock(s_screenshot_threads_mutex);
	while (!s_screenshot_threads.empty())
	{
		// Once moved out of the list, the thread belongs to this function alone: its writer no
		// longer finds itself there and leaves the joining to the call below.
		std::thread thread = std::move(s_screenshot_threads.front());
		s_screenshot_threads.pop_front();
		// A finishing writer takes the mutex to remove itself, so it is not held while waiting.
		lock.unlock();
		if (thread.joinable())
			thread.join();
		// The list is tested again under the mutex, since writers may have removed themselves
		// during the wait.
		lock.lock();
	}
}

void GSRenderer::QueueSnapshot(const std::string& path, u32 gsdump_frames)
{
	// The first request wins; later ones are dropped until ProcessPendingSnapshot or StopGSDump
	// clears the name.
	if (!m_pending_snapshot.empty())
		return;
	const size_t n = path.size();
	const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
	// The length test keeps the index in range and sends a bare ".png" to a generated name.
	// "a.PNG" gives "a", and the extension added later follows the configured format, not this
	// path.
	if (n > 4 && path[n - 4] == '.' && lower(path[n - 3]) == 'p' && lower(path[n - 2]) == 'n' && lower(path[n - 1]) == 'g')
		m_pending_snapshot = path.substr(0, n - 4);
	else
		m_pending_snapshot = GSGetBaseSnapshotFilename();
	m_pending_dump_frames = gsdump_frames;
}

// Withdraws a request that has not been served. An existing m_gs_dump is not touched here; with
// the count at 0, ProcessPendingSnapshot starts no new one.
void GSRenderer::StopGSDump()
{
	m_pending_snapshot.clear();
	m_pending_dump_frames = 0;
}

namespace
{
	// The ratio a picture is widened or heightened to, from the aspect choice.
	float SnapshotAspect(bool progressive)
	{
		// Any other choice takes the custom ratio when it is positive, else 3:2 for progressive
		// output and 4:3 for the rest.
		switch (EmuConfig.RuntimeAspectRatio)
		{
			case AspectRatioType::R4_3: return 4.0f / 3.0f;
			case AspectRatioType::R16_9: return 16.0f / 9.0f;
			case AspectRatioType::R10_7: return 10.0f / 7.0f;
			default:
				if (EmuConfig.RuntimeCustomAspectRatio > 0.0f)
					return EmuConfig.RuntimeCustomAspectRatio;
				return progressive ? 1.5f : 4.0f / 3.0f;
		}
	}
} // namespace

// Draws the current texture into a temporary render target, copies that into a download texture
// and reads the rows from its mapping. Every failure goes through the lambda below, which hands
// back the target, if there is one, and clears all three outputs.
bool GSRenderer::SaveSnapshotToMemory(
	u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width, u32* height, std::vector<u32>* pixels)
{
	const auto fail = [&](GSTexture* target)
	{
		if (target)
			g_gs_device->Recycle(target);
		*width = 0;
		*height = 0;
		pixels->clear();
		return false;
	};

	GSTexture* current = g_gs_device ? g_gs_device->GetCurrent() : nullptr;
	if (!current)
		return fail(nullptr);

	const int cw = current->GetWidth(), ch = current->GetHeight();
	const GSVector4i src_rect = GetCroppedSource(cw, ch);
	// Texels become fractions of the texture: a left edge at 16 of 640 gives 0.025.
	const GSVector4 src_uv = GSVector4(src_rect) /
		GSVector4(static_cast<float>(cw), static_cast<float>(ch), static_cast<float>(cw), static_cast<float>(ch));
	const bool progressive = GetVideoMode() == GSVideoMode::SDTV_480p;

	u32 w, h;
	// With a window size the picture is fitted by the presentation's own rules and apply_aspect is
	// not consulted. Only the rectangle's extent is used, not its position.
	if (window_width != 0 && window_height != 0)
	{
		const GSVector4 r = CalculateDrawDstRect(
			static_cast<s32>(window_width), static_cast<s32>(window_height), src_rect, current->GetSize(), 1, false, progressive);
		w = static_cast<u32>(r.z - r.x);
		h = static_cast<u32>(r.w - r.y);
	}
	else
	{
		float fw = static_cast<float>(cw), fh = static_cast<float>(ch);
		if (apply_aspect)
		{
			const float ratio = SnapshotAspect(progressive);
			// One side grows and neither shrinks. For 640 x 448 (about 1.43), 4:3 raises the
			// height to 480, while 16:9 widens the picture to 796 after truncation.
			if (ratio <= fw / fh)
				fh = fw / ratio;
			else
				fw = ratio * fh;
		}
		w = static_cast<u32>(fw);
		h = static_cast<u32>(fh);
	}
	if (w == 0 || h == 0)
		return fail(nullptr);

	GSTexture* target = g_gs_device->FetchSurface(
		UsageRenderTarget, static_cast<int>(w), static_cast<int>(h), 1, GSTexture::Format::RGBA8, false, true);
	if (!target)
		return fail(nullptr);
	std::unique_ptr<GSDownloadTexture> download = g_gs_device->CreateDownloadTexture(w, h, GSTexture::Format::RGBA8);
	if (!download)
		return fail(target);
	const GSVector4i rect(0, 0, static_cast<int>(w), static_cast<int>(h));
	g_gs_device->StretchRect(
		current, src_uv, target, GSVector4(rect), ShaderConvertSelector(ShaderConvert::TRANSPARENCY_FILTER, 0xF), Filter::Linear);
	download->CopyFromTexture(rect, target, rect, 0, true);
	download->Flush();
	if (!download->Map(rect))
		return fail(target);

	// Without cropping, the picture is centred on a canvas at least as large as the window: 640 x
	// 400 in 640 x 480 gets 40 zeroed rows above and below. A window size of 0 adds nothing.
	const u32 out_w = crop_borders ? w : std::max(w, window_width);
	const u32 out_h = crop_borders ? h : std::max(h, window_height);
	pixels->assign(static_cast<size_t>(out_w) * out_h, 0u);
	const u32 top = (out_h - h) / 2, left = (out_w - w) / 2;
	// Rows are copied one at a time because the mapping's pitch and the canvas width can both
	// differ from the picture's width.
	for (u32 y = 0; y < h; y++)
		std::memcpy(pixels->data() + static_cast<size_t>(top + y) * out_w + left,
			download->GetMapPointer() + static_cast<size_t>(y) * download->GetMapPitch(), static_cast<size_t>(w) * 4);
	download->Unmap();
	g_gs_device->Recycle(target);
	*width = out_w;
	*height = out_h;
	return true;
}

// Serves one request: first the GS dump, then the screenshot, both named after m_pending_snapshot,
// which is therefore cleared last. The device must exist, as it is used without a test.
void GSRenderer::ProcessPendingSnapshot()
{
	GSTexture* current = g_gs_device->GetCurrent();
	if (current && GSConfig.linear_present_mode == 2 &&
		(current->GetWidth() > m_internal_resolution.x || current->GetHeight() > m_internal_resolution.y))
	{
		g_gs_device->Resize(m_internal_resolution.x, m_internal_resolution.y);
		// Fetched again because the resize may have put another texture in place of the old one.
		current = g_gs_device->GetCurrent();
	}

	if (!m_gs_dump && m_pending_dump_frames > 0)
	{
		freezeData fd = {0, nullptr};
		// Freeze runs twice: the first call only reports the size, the second fills the buffer
		// allocated from it. Clamping at 0 keeps a negative size from turning into a huge
		// allocation.
		Freeze(&fd, true);
		std::vector<u8> state(static_cast<size_t>(std::max(fd.size, 0)));
		fd.data = state.data();
		Freeze(&fd, false);

		u32 thumb_w = 0, thumb_h = 0;
		std::vector<u32> thumb;
		// The result is not tested: on failure the vector is empty, so the dump is created with a
		// null thumbnail of size 0 x 0.
		SaveSnapshotToMemory(640, 480, true, false, &thumb_w, &thumb_h, &thumb);
		const u32* thumb_pixels = thumb.empty() ? nullptr : thumb.data();
		const std::string serial = GSGetVMQueries().disc_serial();
		const u32 crc = GSGetVMQueries().disc_crc();
		const char* compression;
		switch (GSConfig.GSDumpCompression)
		{
			case 0:
				m_gs_dump = GSDumpBase::CreateUncompressedDump(
					m_pending_snapshot, serial, crc, thumb_w, thumb_h, thumb_pixels, fd, m_priv_regs);
				compression = "with no compression";
				break;
			case 1:
				m_gs_dump =
					GSDumpBase::CreateXzDump(m_pending_snapshot, serial, crc, thumb_w, thumb_h, thumb_pixels, fd, m_priv_regs);
				compression = "with LZMA compression";
				break;
			default:
				m_gs_dump =
					GSDumpBase::CreateZstDump(m_pending_snapshot, serial, crc, thumb_w, thumb_h, thumb_pixels, fd, m_priv_regs);
				compression = "with Zstandard compression";
				break;
		}
		Host::AddKeyedOSDMessage("GSDump",
			fmt::format(fmt::runtime(Host::TranslateToString("GS", "Saving {0} GS dump {1} to '{2}'")),
				Host::TranslateToStringView("GS", m_pending_dump_frames == 1 ? "single frame" : "multi-frame"),
				Host::TranslateToStringView("GS", compression), Path::GetFileName(m_gs_dump->GetFileName())),
			5.0f);
	}

	bool saved = false;
	if (current)
	{
		u32 w = 0, h = 0;
		std::vector<u32> pixels;
		const WindowInfo& wi = g_gs_device->GetWindowInfo();
		// Size 0 fits the picture to the window, 2 keeps the texture's size as it is, and other
		// values start from the texture's size and correct its aspect.
		const bool display_size = GSConfig.ScreenshotSize == 0;
		if (SaveSnapshotToMemory(display_size ? wi.surface_width : 0, display_size ? wi.surface_height : 0,
				GSConfig.ScreenshotSize != 2, true, &w, &h, &pixels))
		{
			saved = true;
			// Clamping the index to 2 makes any larger format value a webp.
			const std::string filename =
				fmt::format("{}.{}", m_pending_snapshot, kScreenshotExtensions[std::min<u32>(GSConfig.ScreenshotFormat, 2)]);
			std::string key = fmt::format("GSScreenshot_{}", filename);
			if (!IsDumpRunner())
			{
				Host::AddIconOSDMessage(key, kIconCamera,
					fmt::format(
						fmt::runtime(Host::TranslateToString("GS", "Saving screenshot to '{}'.")), Path::GetFileName(filename)),
					60.0f);
			}
			const u8 quality = static_cast<u8>(std::clamp(GSConfig.ScreenshotQuality, 0, 100));
			// Held while the thread starts, so that a writer that finishes at once waits until its
			// entry is in the list.
			std::lock_guard lock(s_screenshot_threads_mutex);
			s_screenshot_threads.emplace_back(
				WriteScreenshot, std::move(key), filename, RGBA8Image(w, h, std::move(pixels)), quality);
		}
	}
	// Covers a missing current texture and a failed readback. Errors in encoding or writing come
	// later, from the writer.
	if (!saved)
	{
		Host::AddIconOSDMessage(
			"GSScreenshot", kIconCamera, Host::TranslateToString("GS", "Failed to render/download screenshot."), 15.0f);
	}
	m_pending_snapshot.clear();
}

// A size with a zero component is replaced as a whole. The aspect ratio comes from the same choice
// as for screenshots, not from the capture size.
bool GSRenderer::BeginCapture(std::string filename, const GSVector2i& size)
{
	GSVector2i capture_size = size;
	if (capture_size.x == 0 || capture_size.y == 0)
	{
		capture_size = GSConfig.VideoCaptureAutoResolution ? m_internal_resolution
														   : GSVector2i(GSConfig.VideoCaptureWidth, GSConfig.VideoCaptureHeight);
	}
	return GSCapture::BeginCapture(
		GetTvRefreshRate(), capture_size, SnapshotAspect(GetVideoMode() == GSVideoMode::SDTV_480p), std::move(filename));
}

void GSRenderer::EndCapture()
{
	GSCapture::EndCapture();
}
