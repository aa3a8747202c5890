// The widget kit's texture cache, SVG file cache and loader thread; SVG documents are rasterised with
// librsvg onto cairo image surfaces.
#include "ImGuiFullscreenTextures.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/Threading.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/ImGui/LRUCache.h"
#include "wexlo/config/EmuFolders.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <tuple>
#include <vector>

namespace ImGuiFullscreen
{
	namespace
	{
		constexpr std::size_t TEXTURE_CACHE_SIZE = 128;
		constexpr std::size_t SVG_FILE_CACHE_SIZE = 64;

		// Has no lock, so it belongs to the drawing thread; the loader thread passes its images
		// through s_texture_upload_queue instead. Entries whose image is pending or failed share
		// the placeholder.
		LRUCache<std::string, std::shared_ptr<GSTexture>> s_texture_cache(TEXTURE_CACHE_SIZE);
		std::shared_ptr<GSTexture> s_placeholder_texture;

		// Both threads rasterise SVG images, so the file cache has a lock of its own.
		std::mutex s_svg_file_cache_mutex;
		// Keyed by path alone, so one document wanted at several sizes is read from disk once
		// while it stays cached.
		LRUCache<std::string, std::vector<u8>> s_svg_file_cache(SVG_FILE_CACHE_SIZE);

		// Guards the three queues and the quit flag below.
		std::mutex s_texture_load_mutex;
		std::condition_variable s_texture_load_cv;
		std::deque<std::string> s_texture_load_queue;
		std::deque<std::tuple<std::string, ImVec2, SvgScaling>> s_svg_texture_load_queue;
		// Pairs a cache key with its image; for an SVG image the key also carries size and mode.
		std::deque<std::pair<std::string, RGBA8Image>> s_texture_upload_queue;
		bool s_texture_load_thread_quit = false;
		Threading::Thread s_texture_load_thread;
		bool s_texture_load_thread_running = false;

		// Textures whose last owner let go. The draw data of the frame being built may still name them,
		// so they go back to the device only at the next frame's UploadAsyncTextures (or at shutdown).
		std::mutex s_retired_mutex;
		std::vector<GSTexture*> s_retired_textures;
		// True from StartTextureLoader until ShutdownTextures. Outside that span a released
		// texture goes back at once.
		bool s_defer_releases = false;

		void RecycleNow(GSTexture* texture)
		{
			if (g_gs_device)
				g_gs_device->Recycle(texture);
			else
				delete texture;
		}

		// Runs wherever the last shared_ptr is dropped. The lock is let go before RecycleNow, so
		// the device is not called while it is held.
		struct RetiringDeleter
		{
			void operator()(GSTexture* texture) const
			{
				std::unique_lock lock(s_retired_mutex);
				if (s_defer_releases)
				{
					s_retired_textures.push_back(texture);
					return;
				}
				lock.unlock();
				RecycleNow(texture);
			}
		};

		void ReleaseRetiredTextures()
		{
			// Swapping the list out keeps the lock short and lets the device calls run without it.
			std::vector<GSTexture*> retired;
			{
				std::lock_guard lock(s_retired_mutex);
				retired.swap(s_retired_textures);
			}
			for (GSTexture* texture : retired)
				RecycleNow(texture);
		}

		std::string ResourcePath(const char* path)
		{
			return Path::IsAbsolute(path) ? std::string(path) : Path::Combine(EmuFolders::Resources, path);
		}

		// No picture the kit can show takes more bytes in its file than its pixels take unpacked.
		constexpr s64 MAX_RESOURCE_FILE_SIZE = static_cast<s64>(RGBA8Image::MAX_PIXELS * 4);

		std::optional<std::vector<u8>> ReadResource(const char* path)
		{
			const std::string full_path = ResourcePath(path);
			FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(full_path.c_str(), "rb"));
			// The size is judged before anything is allocated for the file: a cover may be any file at all.
			const s64 size = fp ? FileSystem::FSize64(fp.get()) : -1;
			// A file that did not open has size -1, passes this test and is reported by the
			// failure branch below.
			if (size > MAX_RESOURCE_FILE_SIZE)
			{
				Console.Error("Texture resource '%s' is too large: %lld bytes (at most %lld)", path, static_cast<long long>(size),
					static_cast<long long>(MAX_RESOURCE_FILE_SIZE));
				return std::nullopt;
			}
			std::optional<std::vector<u8>> data = fp ? FileSystem::ReadBinaryFile(fp.get()) : std::nullopt;
			if (!data)
				Console.Error("Failed to open texture resource '%s'", path);
			return data;
		}

		void TextureLoaderThread();
	} // namespace

	// Touches neither the device nor the texture cache, which is what lets the loader thread call
	// it.
	std::optional<RGBA8Image> LoadTextureImage(const char* path)
	{
		const std::optional<std::vector<u8>> data = ReadResource(path);
		if (!data)
			return std::nullopt;
		RGBA8Image image;
		if (!image.LoadFromBuffer(path, data->data(), data->size()))
		{
			Console.Error("Failed to read texture resource '%s'", path);
			return std::nullopt;
		}
		return image;
	}

	// Renders on the CPU into a buffer of its own and shares just the file cache, under its lock,
	// so both threads may call it. Failures are logged and give nullopt.
	std::optional<RGBA8Image> LoadSvgTextureImage(const char* path, ImVec2 size, SvgScaling mode)
	{
		std::vector<u8> bytes;
		{
			std::lock_guard lock(s_svg_file_cache_mutex);
			// The bytes are copied while the lock is held, because the other thread's Insert could
			// evict the entry the pointer refers to.
			if (const std::vector<u8>* cached = s_svg_file_cache.Lookup(std::string_view(path)))
				bytes = *cached;
		}
		// Empty bytes stand for a miss. The file is read without the lock, so a slow disk does not
		// hold up the other thread; if both miss together, both read it.
		if (bytes.empty())
		{
			std::optional<std::vector<u8>> data = ReadResource(path);
			if (!data)
				return std::nullopt;
			bytes = std::move(*data);
			std::lock_guard lock(s_svg_file_cache_mutex);
			s_svg_file_cache.Insert(path, bytes);
		}

		GError* gerror = nullptr;
		// An error here comes with a null handle, which returns below, so gerror is still null
		// when the render call takes it again.
		RsvgHandle* handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &gerror);
		double dw = 0.0, dh = 0.0;
		if (handle && !rsvg_handle_get_intrinsic_size_in_pixels(handle, &dw, &dh))
		{
			// Without a width and height of its own the document takes its view box's size.
			gboolean has_viewbox = FALSE;
			RsvgRectangle viewbox{};
			rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
			dw = has_viewbox ? viewbox.width : 0.0;
			dh = has_viewbox ? viewbox.height : 0.0;
		}
		if (gerror)
			g_error_free(gerror);
		// Written as a negated comparison so that NaN is refused along with zero and negative
		// sizes; the aspect ratio below divides by dh.
		if (!handle || !(dw > 0.0) || !(dh > 0.0))
		{
			if (handle)
				g_object_unref(handle);
			Console.Error("Failed to load svg '%s'", path);
			return std::nullopt;
		}

		const double w = size.x, h = size.y;
		// Rounded up so a fractional size loses nothing: 20.5 gets 21 pixels, while the scale
		// still uses 20.5 and leaves the last column partly covered.
		const int width = static_cast<int>(std::ceil(w));
		const int height = static_cast<int>(std::ceil(h));
		// Tested before the buffer is allocated; even at the limit, 16384 by 16384 at 4 bytes
		// takes 1 GiB.
		if (!(w > 0.0) || !(h > 0.0) || width > 16384 || height > 16384)
		{
			g_object_unref(handle);
			Console.Error("Failed to create plutovg surface '%s'", path);
			return std::nullopt;
		}
		// Zero is transparent, which is what the bands of a Fit image keep. Cairo draws straight
		// into this memory, so it must outlive the surface.
		std::vector<u32> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
		cairo_surface_t* surface = cairo_image_surface_create_for_data(
			reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
		if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
		{
			cairo_surface_destroy(surface);
			g_object_unref(handle);
			Console.Error("Failed to create plutovg surface '%s'", path);
			return std::nullopt;
		}
		cairo_t* cr = cairo_create(surface);
		// cairo_create returns an object even when it fails, so the status is tested rather than
		// the pointer, and the object is still destroyed.
		if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
		{
			cairo_destroy(cr);
			cairo_surface_destroy(surface);
			g_object_unref(handle);
			Console.Error("Failed to create plutovg canvas '%s'", path);
			return std::nullopt;
		}

		const double aspect = dw / dh;
		if (mode == SvgScaling::Stretch)
		{
			cairo_scale(cr, w / dw, h / dh);
		}
		else
		{
			double k, ox, oy;
			const bool wider = (w / h) > aspect;
			// Fit takes the smaller scale and Zoom the larger. For a 100x50 document in 300x100,
			// Fit uses the height: k = 2, ox = 50, a band on either side. Zoom uses the width: k =
			// 3, oy = -25, cutting 25 pixels off top and bottom.
			if ((mode == SvgScaling::Fit) == wider)
			{
				k = h / dh;
				ox = (w - h * aspect) / 2.0;
				oy = 0.0;
			}
			else
			{
				k = w / dw;
				ox = 0.0;
				oy = (h - w / aspect) / 2.0;
			}
			cairo_scale(cr, k, k);
			// The translation comes after the scale and is therefore in document units, hence the
			// division: 50 pixels at k = 2 are 25 units.
			cairo_translate(cr, ox / k, oy / k);
		}

		// The document is laid out at its own size; the transform set above does the fitting.
		const RsvgRectangle viewport{0.0, 0.0, dw, dh};
		const bool rendered = rsvg_handle_render_document(handle, cr, &viewport, &gerror);
		if (gerror)
			g_error_free(gerror);
		cairo_destroy(cr);
		// Cairo must finish its drawing and let go of the buffer before the pixels are read and
		// changed below.
		cairo_surface_flush(surface);
		cairo_surface_destroy(surface);
		g_object_unref(handle);
		if (!rendered)
		{
			Console.Error("Failed to render svg '%s'", path);
			return std::nullopt;
		}

		// Cairo's pixels are premultiplied, blue in the lowest byte; the image wants straight RGBA.
		for (u32& pixel : pixels)
		{
			const u32 a = pixel >> 24;
			u32 r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
			// Undoes the premultiplication, with a / 2 added to round to nearest: red 64 at alpha
			// 128 gives (16320 + 64) / 128 = 128. Alpha 0 would divide by zero and alpha 255 needs
			// no change.
			if (a != 0 && a != 255)
			{
				r = (r * 255 + a / 2) / a;
				g = (g * 255 + a / 2) / a;
				b = (b * 255 + a / 2) / a;
			}
			pixel = r | (g << 8) | (b << 16) | (a << 24);
		}
		return RGBA8Image(static_cast<u32>(width), static_cast<u32>(height), std::move(pixels));
	}

	// Calls the device, so the loader thread leaves it to UploadAsyncTextures and the synchronous
	// loads.
	std::shared_ptr<GSTexture> UploadTexture(const char* path, const RGBA8Image& image)
	{
		// The device makes no texture above its largest size (it would hand back a smaller one, which
		// the upload below would overrun), so a larger image counts as one it cannot make.
		const u32 limit = g_gs_device ? static_cast<u32>(std::max(g_gs_device->GetMaxTextureSize(), 1)) : 0;
		GSTexture* texture = (g_gs_device && image.GetWidth() <= limit && image.GetHeight() <= limit)
			? g_gs_device->CreateTexture(
				  static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()), 1, GSTexture::Format::RGBA8)
			: nullptr;
		if (!texture)
		{
			Console.Error("failed to create %ux%u texture for resource", image.GetWidth(), image.GetHeight());
			return nullptr;
		}
		if (!texture->Update(GSVector4i(0, 0, static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight())),
				image.GetPixels().data(), static_cast<int>(image.GetWidth() * 4), 0))
		{
			Console.Error("Failed to upload %ux%u texture for resource", image.GetWidth(), image.GetHeight());
			// Nothing has drawn this texture yet, so it need not wait in the retired list.
			RecycleNow(texture);
			return nullptr;
		}
		DevCon.WriteLn("Uploaded texture resource '%s' (%ux%u)", path, image.GetWidth(), image.GetHeight());
		return std::shared_ptr<GSTexture>(texture, RetiringDeleter());
	}

	std::shared_ptr<GSTexture> LoadTexture(std::string_view path)
	{
		const std::string path_str(path);
		if (std::optional<RGBA8Image> image = LoadTextureImage(path_str.c_str()))
		{
			if (std::shared_ptr<GSTexture> texture = UploadTexture(path_str.c_str(), *image))
				return texture;
		}
		return s_placeholder_texture;
	}

	std::shared_ptr<GSTexture> LoadSvgTexture(std::string_view path, ImVec2 size, SvgScaling mode)
	{
		const std::string path_str(path);
		if (std::optional<RGBA8Image> image = LoadSvgTextureImage(path_str.c_str(), size, mode))
		{
			if (std::shared_ptr<GSTexture> texture = UploadTexture(path_str.c_str(), *image))
				return texture;
		}
		return s_placeholder_texture;
	}

	// Returned by reference, so a caller can set it. Cache entries made earlier keep the
	// placeholder they were given.
	std::shared_ptr<GSTexture>& GetPlaceholderTexture()
	{
		return s_placeholder_texture;
	}

	std::string SvgTextureKey(std::string_view path, ImVec2 size, SvgScaling mode)
	{
		// "icons/a.svg" at 32x32 with Fit becomes "icons/a.svg_32x32_1", so each size and mode has
		// its own entry.
		return fmt::format("{}_{}x{}_{}", path, size.x, size.y, static_cast<u32>(mode));
	}

	GSTexture* GetCachedTexture(std::string_view path)
	{
		if (std::shared_ptr<GSTexture>* cached = s_texture_cache.Lookup(path))
			return cached->get();
		// A failed load is cached too, as the placeholder, so a bad file is not tried again in
		// each frame, only after its entry is gone.
		return s_texture_cache.Insert(std::string(path), LoadTexture(path))->get();
	}

	GSTexture* GetCachedTextureAsync(std::string_view path)
	{
		if (std::shared_ptr<GSTexture>* cached = s_texture_cache.Lookup(path))
			return cached->get();
		// The placeholder goes in before the request is queued, so later calls find an entry and
		// do not queue the path again.
		GSTexture* placeholder = s_texture_cache.Insert(std::string(path), s_placeholder_texture)->get();
		{
			std::lock_guard lock(s_texture_load_mutex);
			s_texture_load_queue.emplace_back(path);
		}
		s_texture_load_cv.notify_one();
		return placeholder;
	}

	GSTexture* GetCachedSvgTexture(std::string_view path, ImVec2 size, SvgScaling mode)
	{
		std::string key = SvgTextureKey(path, size, mode);
		if (std::shared_ptr<GSTexture>* cached = s_texture_cache.Lookup(key))
			return cached->get();
		return s_texture_cache.Insert(std::move(key), LoadSvgTexture(path, size, mode))->get();
	}

	GSTexture* GetCachedSvgTextureAsync(std::string_view path, ImVec2 size, SvgScaling mode)
	{
		std::string key = SvgTextureKey(path, size, mode);
		if (std::shared_ptr<GSTexture>* cached = s_texture_cache.Lookup(key))
			return cached->get();
		GSTexture* placeholder = s_texture_cache.Insert(std::move(key), s_placeholder_texture)->get();
		{
			std::lock_guard lock(s_texture_load_mutex);
			s_svg_texture_load_queue.emplace_back(std::string(path), size, mode);
		}
		s_texture_load_cv.notify_one();
		return placeholder;
	}

	// Takes the exact cache key: an SVG image needs the one from SvgTextureKey, and its bytes in
	// the file cache stay.
	bool InvalidateCachedTexture(const std::string& path)
	{
		return s_texture_cache.Remove(path);
	}

	void UploadAsyncTextures()
	{
		ReleaseRetiredTextures();
		std::unique_lock lock(s_texture_load_mutex);
		while (!s_texture_upload_queue.empty())
		{
			std::pair<std::string, RGBA8Image> finished = std::move(s_texture_upload_queue.front());
			s_texture_upload_queue.pop_front();
			// The lock is dropped during the upload so the loader can go on delivering; images it
			// adds meanwhile are picked up by this same loop.
			lock.unlock();
			// On failure the entry keeps the placeholder it was given when the request was made.
			if (std::shared_ptr<GSTexture> texture = UploadTexture(finished.first.c_str(), finished.second))
				s_texture_cache.Insert(std::move(finished.first), std::move(texture));
			lock.lock();
		}
	}

	void TrimTextureCache()
	{
		s_texture_cache.ManualEvict();
	}

	void StartTextureLoader()
	{
		{
			std::lock_guard lock(s_retired_mutex);
			s_defer_releases = true;
		}
		{
			std::lock_guard lock(s_texture_load_mutex);
			// Reset so that the loader can be started again after a shutdown.
			s_texture_load_thread_quit = false;
		}
		// A second call does not start a second thread. If the start fails, asynchronous requests
		// stay queued and show the placeholder.
		if (!s_texture_load_thread_running)
			s_texture_load_thread_running = s_texture_load_thread.Start(TextureLoaderThread);
		if (!s_texture_load_thread_running)
			Console.Error("Failed to start the texture loader thread");
	}

	void ShutdownTextures()
	{
		if (s_texture_load_thread_running)
		{
			{
				std::lock_guard lock(s_texture_load_mutex);
				// Set under the lock, so it cannot slip in between the loader's test of its
				// condition and its going to sleep, which would lose the wake-up and hang Join.
				s_texture_load_thread_quit = true;
			}
			s_texture_load_cv.notify_one();
			s_texture_load_thread.Join();
			s_texture_load_thread_running = false;
		}
		{
			std::lock_guard lock(s_texture_load_mutex);
			// Comes after Join, when no more results can arrive.
			s_texture_upload_queue.clear();
		}
		s_placeholder_texture.reset();
		s_texture_cache.Clear();
		// Nothing is drawn any more: what waited for the end of a frame goes back now, and so does
		// whatever is let go of from here on.
		{
			std::lock_guard lock(s_retired_mutex);
			s_defer_releases = false;
		}
		ReleaseRetiredTextures();
	}

	namespace
	{
		// One request on the loader thread, an SVG document when it has a size. A failure there (out of
		// memory, say) leaves the texture the placeholder instead of ending the process, and the thread
		// goes on with the next request.
		std::optional<RGBA8Image> LoadOnLoaderThread(const std::string& path, const ImVec2* svg_size, SvgScaling mode)
		{
			try
			{
				return svg_size ? LoadSvgTextureImage(path.c_str(), *svg_size, mode) : LoadTextureImage(path.c_str());
			}
			catch (const std::exception& e)
			{
				Console.Error("The texture loader could not load '%s': %s", path.c_str(), e.what());
				return std::nullopt;
			}
		}

		// Holds the lock except while an image loads, so requests can be queued and results
		// collected in the meantime.
		void TextureLoaderThread()
		{
			Threading::SetNameOfCurrentThread("ImGuiFullscreen Texture Loader");
			std::unique_lock lock(s_texture_load_mutex);
			for (;;)
			{
				// Work already queued is finished before a stop is honoured.
				s_texture_load_cv.wait(lock,
					[]
					{ return s_texture_load_thread_quit || !s_texture_load_queue.empty() || !s_svg_texture_load_queue.empty(); });
				// The wait ends with both queues empty only when a stop was asked for.
				if (s_texture_load_queue.empty() && s_svg_texture_load_queue.empty())
					break;

				// Plain images go first; SVG requests wait until this queue is drained, including
				// paths added while it runs.
				while (!s_texture_load_queue.empty())
				{
					std::string path = std::move(s_texture_load_queue.front());
					s_texture_load_queue.pop_front();
					lock.unlock();
					std::optional<RGBA8Image> image = LoadOnLoaderThread(path, nullptr, SvgScaling::Fit);
					lock.lock();
					if (image)
						s_texture_upload_queue.emplace_back(std::move(path), std::move(*image));
				}
				while (!s_svg_texture_load_queue.empty())
				{
					// The bindings name a tuple moved out of the queue, not the queue's own
					// element, so they survive the pop.
					auto [path, size, mode] = std::move(s_svg_texture_load_queue.front());
					s_svg_texture_load_queue.pop_front();
					lock.unlock();
					std::optional<RGBA8Image> image = LoadOnLoaderThread(path, &size, mode);
					lock.lock();
					// Built from the same path, size and mode as the request, so the upload
					// replaces the placeholder under the very key GetCachedSvgTextureAsync
					// inserted.
					if (image)
						s_texture_upload_queue.emplace_back(SvgTextureKey(path, size, mode), std::move(*image));
				}
			}
			s_texture_load_queue.clear();
			s_svg_texture_load_queue.clear();
		}
	} // namespace
} // namespace ImGuiFullscreen
