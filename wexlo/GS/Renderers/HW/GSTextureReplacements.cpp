// Texture replacement and dumping: the names replacement and dump files carry, the registry of a
// game's replacement files, lookups that load images now or on the worker thread, the hand-over of
// loaded images to the hash cache, and dumps written as PNG files by the worker.
// Folder and file names come from the user's disc and files: nothing is read or written outside the
// game's folder below the textures folder.
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include "common/AlignedMalloc.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>
#include <png.h>
#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace GSTextureReplacements
{

	// Compares raw bytes, padding included, so a name has to be zeroed before its fields are set;
	// both CreateTextureName and ParseReplacementFileName begin with a memset for this.
	bool TextureName::operator==(const TextureName& o) const
	{
		return std::memcmp(this, &o, sizeof(*this)) == 0;
	}

	size_t TextureNameHash::operator()(const TextureName& name) const
	{
		// Reads the first 32 bytes of the name, so the struct may not shrink below that, and what
		// it hashes must be part of what operator== compares.
		u64 words[4];
		std::memcpy(words, &name, sizeof(words));
		u64 h = 0;
		for (const u64 w : words)
			h ^= w + 0x9e3779b9ull + (h << 6) + (h >> 2);
		return static_cast<size_t>(h);
	}

	namespace
	{

		using NameMap = std::unordered_map<TextureName, std::string, TextureNameHash>;
		using NameSet = std::unordered_set<TextureName, TextureNameHash>;

		// The mask keeps the format number within 0 to 63, whatever the upper bits of the argument
		// hold.
		bool HasPalette(u32 psm)
		{
			return GSLocalMemory::m_psm[psm & 63].paletteSize != 0;
		}

		// GS thread only.
		std::string s_serial;
		NameMap s_replacement_files;
		// The registered names with clut_hash set to zero, so that one lookup tells whether a
		// texture has a replacement under some palette.
		NameSet s_palette_free_names;

		// Images in memory, loads queued on the worker (name -> cache only) and loads finished for draws.
		std::mutex s_cache_lock;
		std::unordered_map<TextureName, ReplacementTexture, TextureNameHash> s_loaded_replacements;
		// The value is true while just a precache wants the image and false once a draw waits for
		// it. An entry stays after the load has finished, until ProcessAsyncLoadedTextures reads
		// it. Removing it earlier cancels the load.
		std::unordered_map<TextureName, bool, TextureNameHash> s_pending_loads;
		// The flag beside each name is the mipmap choice the load was queued with, needed again
		// when the texture is created.
		std::vector<std::pair<TextureName, bool>> s_finished_loads;

		std::mutex s_dump_lock;
		// Names are entered before the dump is attempted, so a texture whose dump fails is not
		// tried again until the set is cleared.
		NameSet s_dumped_names;

		// Guards the thread object, the queue and changes of the run flag. It may be taken while
		// s_cache_lock is held, as queueing a load does, so s_cache_lock must not be taken while
		// holding this one.
		std::mutex s_worker_lock;
		std::thread s_worker;
		std::atomic<bool> s_worker_run{false};
		// The flag marks front tasks. They form an unbroken run at the head of the queue, which
		// the insertion in QueueWorkerThreadItem relies on.
		std::deque<std::pair<std::function<void()>, bool>> s_worker_queue;
		std::condition_variable s_worker_wake;

		// Call with s_cache_lock held, since it reads the size of the map; the atomic lets others
		// read the count without that lock.
		void UpdateLoadedCount()
		{
			s_loaded_texture_count.store(static_cast<u32>(s_loaded_replacements.size()), std::memory_order_relaxed);
		}
		void ClearDumpedNames()
		{
			std::lock_guard<std::mutex> lock(s_dump_lock);
			s_dumped_names.clear();
			s_dumped_texture_count.store(0, std::memory_order_relaxed);
		}

		// A serial names one folder: anything that could lead out of the textures folder, or into another
		// game's, is not taken.
		bool IsPlainFolderName(std::string_view name)
		{
			// The explicit length of 3 keeps the NUL in the searched set; built from a plain C
			// string, the view would end before it. A serial with a NUL inside would be cut short
			// where the path is passed on as a C string.
			return !name.empty() && name != "." && name != ".." &&
				name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
		}

		// Called on the queueing side, and the result is copied into the load task, so the worker
		// itself does not touch g_gs_device. Without a device the struct keeps its defaults.
		CompressedFormatSupport DeviceSupport()
		{
			CompressedFormatSupport support;
			if (g_gs_device)
			{
				support.bc1_to_bc3_textures = g_gs_device->Features().bc1_to_bc3_textures;
				support.bc7_textures = g_gs_device->Features().bc7_textures;
			}
			return support;
		}

		// ---- the worker ----

		void QueueWorkerThreadItem(std::function<void()> task, bool front)
		{
			std::unique_lock<std::mutex> lock(s_worker_lock);
			if (!front)
				s_worker_queue.emplace_back(std::move(task), false);
			else
			{
				// Behind the last queued front task, so front tasks run in the order they came.
				auto it = s_worker_queue.end();
				// Walks back over the ordinary tasks at the tail. With F1 F2 B1 B2 queued, a new
				// front task F3 steps past B2 and B1, stops behind F2, and the queue becomes F1 F2
				// F3 B1 B2.
				while (it != s_worker_queue.begin() && !std::prev(it)->second)
					--it;
				s_worker_queue.emplace(it, std::move(task), true);
			}
			s_worker_wake.notify_one();
		}

		// Holds s_worker_lock except while waiting or running a task. The run flag is checked
		// between tasks, so a stop lets the current task finish and leaves the rest in the queue
		// for StopWorkerThread to drop.
		void WorkerThreadEntryPoint()
		{
			std::unique_lock<std::mutex> lock(s_worker_lock);
			while (s_worker_run.load())
			{
				if (s_worker_queue.empty())
				{
					// The wait may also end without a notification, so the loop goes back to test
					// the flag and the queue again.
					s_worker_wake.wait(lock);
					continue;
				}
				std::function<void()> task = std::move(s_worker_queue.front().first);
				s_worker_queue.pop_front();
				// Tasks run unlocked: other threads can go on queueing during a slow load, and a
				// load task can take s_cache_lock without breaking the lock order.
				lock.unlock();
				// A task that fails (an image too large for the heap, say) costs that texture only: the loads
				// and dumps queued behind it still run.
				try
				{
					task();
				}
				catch (const std::exception& e)
				{
					Console.Error("Texture replacement worker: a task failed: %s", e.what());
				}
				catch (...)
				{
					Console.Error("Texture replacement worker: a task failed.");
				}
				// Frees what the task captured, such as a dump's pixel buffer, before the lock is
				// taken again; otherwise it would be kept through an idle wait.
				task = nullptr;
				lock.lock();
			}
		}

		void StartWorkerThread()
		{
			std::lock_guard<std::mutex> lock(s_worker_lock);
			// A second start is a no-op while a thread exists, since assigning over a joinable
			// std::thread would terminate the process.
			if (s_worker.joinable())
				return;
			// Set before the thread is created, because a worker that found the flag false would
			// leave its loop at once.
			s_worker_run.store(true);
			try
			{
				s_worker = std::thread(WorkerThreadEntryPoint);
			}
			catch (const std::system_error& e)
			{
				// Without a worker, loads happen at lookup and dumps are skipped.
				s_worker_run.store(false);
				Console.Error("Texture replacement worker could not be started: %s", e.what());
			}
		}

		// Tasks still queued are destroyed without running. A load already running is not
		// interrupted, but it finds its name no longer pending and drops its image. Images already
		// in memory stay. The first lock is released before the second is taken, which keeps the
		// lock order.
		void CancelPendingLoadsAndDumps()
		{
			{
				std::lock_guard<std::mutex> lock(s_worker_lock);
				while (!s_worker_queue.empty())
					s_worker_queue.pop_back();
			}
			std::lock_guard<std::mutex> lock(s_cache_lock);
			s_finished_loads.clear();
			s_pending_loads.clear();
		}

		void StopWorkerThread()
		{
			{
				std::lock_guard<std::mutex> lock(s_worker_lock);
				if (!s_worker.joinable())
					return;
				// Changed under the lock, so the worker is either waiting and gets the
				// notification, or tests the flag before it waits. Without the lock the wake-up
				// could fall between its test and its wait, and the join would hang.
				s_worker_run.store(false);
				s_worker_wake.notify_one();
			}
			// Joined with the lock released: the worker has to take it once more to leave its
			// loop, so joining while holding it would deadlock.
			s_worker.join();
			s_worker = std::thread();
			CancelPendingLoadsAndDumps();
		}

		// A worker still running when the process ends is stopped before its state goes.
		struct WorkerOwner
		{
			// Statics of one source file are destroyed in reverse order of definition, so this
			// object has to stay below the thread, the queue, the locks and the load maps that
			// stopping uses. A std::thread destroyed while joinable would terminate the process.
			~WorkerOwner() { StopWorkerThread(); }
		} s_worker_owner;

		bool WorkerRunning()
		{
			std::lock_guard<std::mutex> lock(s_worker_lock);
			return s_worker.joinable();
		}

		// ---- loading ----

		// Called with s_cache_lock held.
		void QueueAsyncReplacementTextureLoad(const TextureName& name, const std::string& path, bool mipmap, bool cache_only)
		{
			if (const auto it = s_pending_loads.find(name); it != s_pending_loads.end())
			{
				if (cache_only || !it->second)
				{
					// Reached unless a draw asks for a load that a precache queued. The flag stays
					// true when both requests are precaches and becomes or stays false when either
					// came from a draw.
					it->second = cache_only && it->second;
					return;
				}
				// A draw wants what a precache queued: queue it again at the front.
				s_pending_loads.erase(it);
			}
			// Entered before the task is queued, because the task takes a missing entry to mean
			// that the load was cancelled.
			s_pending_loads.emplace(name, cache_only);
			const CompressedFormatSupport support = DeviceSupport();
			QueueWorkerThreadItem(
				[name, path, mipmap, support]()
				{
					std::optional<ReplacementTexture> image;
					try
					{
						// Read and decoded without s_cache_lock, so lookups on other threads do
						// not wait for the file.
						image = LoadReplacementTexture(path, !mipmap, support);
					}
					catch (...)
					{
						// No longer pending, so that a later draw asks for it again; the worker reports it.
						std::lock_guard<std::mutex> lock(s_cache_lock);
						s_pending_loads.erase(name);
						throw;
					}
					std::lock_guard<std::mutex> lock(s_cache_lock);
					const auto pending = s_pending_loads.find(name);
					if (pending == s_pending_loads.end())
						return;
					// A name raised from precache to draw has two tasks in the queue. The one that
					// comes second keeps the stored image and removes the entry;
					// ProcessAsyncLoadedTextures treats a missing entry as wanted by a draw.
					if (s_loaded_replacements.count(name))
					{
						s_pending_loads.erase(pending);
						return;
					}
					// A file that could not be loaded leaves no trace, so a later lookup of the
					// same texture queues it again.
					if (!image)
					{
						s_pending_loads.erase(pending);
						return;
					}
					s_loaded_replacements.emplace(name, std::move(*image));
					UpdateLoadedCount();
					// The pending entry is left in place on purpose: its flag, which a draw may
					// still change, decides whether a texture is created from this image.
					s_finished_loads.emplace_back(name, mipmap);
				},
				!cache_only);
		}

		// Loads go to the back of the queue, behind what draws have asked for, and end as images
		// in memory; textures are created from them at lookup. Names already loaded or pending are
		// left as they are.
		void PrecacheReplacementTextures()
		{
			const bool mipmap = GSConfig.TriFilter == 2 || GSConfig.hw_mipmap;
			std::lock_guard<std::mutex> lock(s_cache_lock);
			for (const auto& [name, path] : s_replacement_files)
				if (!s_loaded_replacements.count(name))
					QueueAsyncReplacementTextureLoad(name, path, mipmap, true);
		}

		// Leaves the worker queue alone: a load that runs later finds its name gone from the
		// pending map and drops its image, unless the name was queued anew.
		void ClearReplacementTextures()
		{
			s_replacement_files.clear();
			s_palette_free_names.clear();
			std::lock_guard<std::mutex> lock(s_cache_lock);
			s_loaded_replacements.clear();
			s_pending_loads.clear();
			s_finished_loads.clear();
			UpdateLoadedCount();
		}

		// ---- dumping ----

		// Written under a temporary name and renamed when complete, so that an interrupted dump never
		// leaves a damaged file under the name that later dumps take as done.
		// libpng reports errors by jumping back here; nothing of this frame lives across the jump.
		bool WritePNG(png_structp png, png_infop info, std::FILE* fp, u32 width, u32 height, const u8* data, u32 pitch)
		{
			// Returns 0 on the direct call and nonzero when libpng jumps back after an error, so
			// each failure below ends in this return. The caller frees the structs and closes the
			// file.
			if (setjmp(png_jmpbuf(png)) != 0)
				return false;
			png_init_io(png, fp);
			// Clamped to 0 to 9, the levels zlib knows.
			png_set_compression_level(png, std::clamp<int>(GSConfig.png_compression_level, 0, 9));
			png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
				PNG_FILTER_TYPE_DEFAULT);
			png_write_info(png, info);
			// Rows are pitch bytes apart, which can be more than width * 4, since a dump passes a
			// buffer widened to whole blocks. The size_t cast keeps y * pitch from wrapping at 32
			// bits.
			for (u32 y = 0; y < height; y++)
				png_write_row(png, const_cast<png_bytep>(data + static_cast<size_t>(y) * pitch));
			png_write_end(png, nullptr);
			return true;
		}

		// Written under a temporary name and renamed when complete, so that an interrupted dump never
		// leaves a damaged file under the name that later dumps take as done.
		bool SavePNGImage(const std::string& path, u32 width, u32 height, const u8* data, u32 pitch)
		{
			const std::string temp = path + ".part";
			png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
			if (!png)
				return false;
			png_infop info = png_create_info_struct(png);
			std::FILE* fp = info ? std::fopen(temp.c_str(), "wb") : nullptr;
			bool ok = fp && WritePNG(png, info, fp, width, height, data, pitch);
			png_destroy_write_struct(&png, info ? &info : nullptr);
			// The file is closed even after a failed write, and before the rename. A failing
			// fclose counts as a failed dump, because buffered data may not have reached the file.
			if (fp)
				ok = std::fclose(fp) == 0 && ok;
			if (ok)
				ok = FileSystem::RenamePath(temp.c_str(), path.c_str());
			// Without fp no temporary file was opened here, so there is nothing to delete.
			if (fp && !ok)
				FileSystem::DeleteFilePath(temp.c_str());
			return ok;
		}

	} // namespace

	// ---- names ----

	TextureName CreateTextureName(const GSTextureCache::HashCacheKey& key, u32 mip_level)
	{
		TextureName name;
		// Clears padding too, since names are compared and hashed as raw bytes.
		std::memset(&name, 0, sizeof(name));
		const u32 psm = static_cast<u32>(key.tex0 >> 20) & 63;
		name.tex0_hash = key.tex0_hash;
		// Formats without a palette get zero, so a leftover palette hash cannot split one texture
		// into several names.
		name.clut_hash = HasPalette(psm) ? key.clut_hash : 0;
		name.region_width = key.region_width;
		name.region_height = key.region_height;
		// Packs the format into bits 0-5, log2 width into 6-9, log2 height into 10-13, and the
		// TEXA fields into 15-22, 23 and 24-31; bit 14 stays zero. Format 0x13 at 256x128 with
		// TEXA zero gives 0x13 | 8 << 6 | 7 << 10 = 0x1e13.
		name.tex_bits = psm | ((static_cast<u32>(key.tex0 >> 26) & 15) << 6) | ((static_cast<u32>(key.tex0 >> 30) & 15) << 10) |
			((static_cast<u32>(key.texa) & 0xFF) << 15) | ((static_cast<u32>(key.texa >> 15) & 1) << 23) |
			((static_cast<u32>(key.texa >> 32) & 0xFF) << 24);
		name.mip_level = mip_level;
		return name;
	}

	// Undoes CreateTextureName so that a finished load can be filed under the key the draw looked
	// up. The mip level has no place in the key and is dropped.
	GSTextureCache::HashCacheKey CreateHashCacheKey(const TextureName& name)
	{
		GSTextureCache::HashCacheKey key;
		const u32 psm = name.tex_bits & 63;
		const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
		key.tex0_hash = name.tex0_hash;
		key.clut_hash = e.paletteSize != 0 ? name.clut_hash : 0;
		// Moves the size and format back to their TEX0 positions: 0x1e13 yields format 0x13, width
		// exponent 8 and height exponent 7.
		key.tex0 = (static_cast<u64>(psm) << 20) | (static_cast<u64>((name.tex_bits >> 6) & 15) << 26) |
			(static_cast<u64>((name.tex_bits >> 10) & 15) << 30);
		// The formats whose texels take alpha from TEXA, as the hash cache keys them.
		if (e.paletteSize == 0 && e.colorClass != 0)
			key.texa = static_cast<u64>((name.tex_bits >> 15) & 0xFF) | (static_cast<u64>((name.tex_bits >> 23) & 1) << 15) |
				(static_cast<u64>((name.tex_bits >> 24) & 0xFF) << 32);
		key.region_width = name.region_width;
		key.region_height = name.region_height;
		return key;
	}

	// Tries the name forms from the most specific to the plainest. The final character must be the
	// dot of the extension, so "1a2b-00001e13-mip1.png" is refused and accepted names have mip
	// level 0. Text after the dot is left to GetLoader.
	std::optional<TextureName> ParseReplacementFileName(std::string_view file_name)
	{
		const std::string s(file_name);
		TextureName name;
		std::memset(&name, 0, sizeof(name));
		unsigned long long tex0 = 0, clut = 0, region = 0;
		unsigned int rw = 0, rh = 0, bits = 0;
		char dot = 0;
		const auto take = [&](bool with_region_value)
		{
			if (dot != '.')
				return false;
			name.tex0_hash = tex0;
			name.clut_hash = clut;
			if (with_region_value)
			{
				// This form carries a packed region instead of a size. Just the extent is kept, so
				// regions of equal size at different positions give the same name.
				GSTextureCache::SourceRegion r;
				r.bits = region;
				rw = static_cast<u32>(r.GetMaxX() - r.GetMinX());
				rh = static_cast<u32>(r.GetMaxY() - r.GetMinY());
			}
			name.region_width = rw;
			name.region_height = rh;
			// CreateTextureName leaves bit 14 clear, so a file name that has it set must lose it
			// to match: 00005e13 becomes 00001e13.
			name.tex_bits = bits & ~(1u << 14);
			return true;
		};
		if (std::sscanf(s.c_str(), "%llx-%llx-r%ux%u-%08x%c", &tex0, &clut, &rw, &rh, &bits, &dot) == 6 && take(false))
			return name;
		// A failed sscanf still stores the fields it matched before failing. In
		// "1a2b-00001e13.png" the first pattern reads 1e13 as the palette hash, which would stick
		// to the name without this reset.
		clut = 0;
		rw = rh = 0;
		if (std::sscanf(s.c_str(), "%llx-r%ux%u-%08x%c", &tex0, &rw, &rh, &bits, &dot) == 5 && take(false))
			return name;
		rw = rh = 0;
		if (std::sscanf(s.c_str(), "%llx-%llx-r%llx-%08x%c", &tex0, &clut, &region, &bits, &dot) == 5 && take(true))
			return name;
		clut = 0;
		if (std::sscanf(s.c_str(), "%llx-r%llx-%08x%c", &tex0, &region, &bits, &dot) == 4 && take(true))
			return name;
		rw = rh = 0;
		if (std::sscanf(s.c_str(), "%llx-%llx-%08x%c", &tex0, &clut, &bits, &dot) == 4 && take(false))
			return name;
		clut = 0;
		if (std::sscanf(s.c_str(), "%llx-%08x%c", &tex0, &bits, &dot) == 3 && take(false))
			return name;
		return std::nullopt;
	}

	// Level 0 names are read back by ParseReplacementFileName, so a dump can serve as a
	// replacement without renaming. Hashes 1a2b and 3c4d with bits 0x1e13 give
	// "1a2b-3c4d-00001e13.png", a 64x32 region gives "1a2b-3c4d-r64x32-00001e13.png", and level 2
	// adds "-mip2" before the extension.
	std::string GetDumpFileName(const TextureName& name)
	{
		const bool region = name.region_width != 0 || name.region_height != 0;
		const bool palette = HasPalette(name.tex_bits & 63);
		const bool mip = name.mip_level > 0;
		const unsigned long long tex0 = name.tex0_hash, clut = name.clut_hash;
		if (region)
		{
			if (palette)
				return mip ? StringUtil::StdStringFromFormat("%llx-%llx-r%ux%u-%08x-mip%u.png", tex0, clut, name.region_width,
								 name.region_height, name.tex_bits, name.mip_level)
						   : StringUtil::StdStringFromFormat(
								 "%llx-%llx-r%ux%u-%08x.png", tex0, clut, name.region_width, name.region_height, name.tex_bits);
			return mip ? StringUtil::StdStringFromFormat("%llx-r%ux%u-%08x-mip%u.png", tex0, name.region_width,
							 name.region_height, name.tex_bits, name.mip_level)
					   : StringUtil::StdStringFromFormat(
							 "%llx-r%ux%u-%08x.png", tex0, name.region_width, name.region_height, name.tex_bits);
		}
		if (palette)
			return mip ? StringUtil::StdStringFromFormat("%llx-%llx-%08x-mip%u.png", tex0, clut, name.tex_bits, name.mip_level)
					   : StringUtil::StdStringFromFormat("%llx-%llx-%08x.png", tex0, clut, name.tex_bits);
		return mip ? StringUtil::StdStringFromFormat("%llx-%08x-mip%u.png", tex0, name.tex_bits, name.mip_level)
				   : StringUtil::StdStringFromFormat("%llx-%08x.png", tex0, name.tex_bits);
	}

	// ---- folders and the registry ----

	namespace
	{
		void SetGameSerial(std::string serial)
		{
			if (!serial.empty() && !IsPlainFolderName(serial))
				Console.Warning(
					"Texture replacement and dumping are off for this game: its serial '%s' is not a plain folder name.",
					serial.c_str());
			// Stored even when refused: GetGameTextureDirectory then returns an empty path, which
			// turns loading and dumping off, and ChangeGame can still tell that the serial has not
			// changed.
			s_serial = std::move(serial);
		}
	} // namespace

	// An empty result means there is no usable folder; callers must test for it before appending a
	// subfolder, or they would build a path outside the textures folder.
	std::string GetGameTextureDirectory()
	{
		if (!IsPlainFolderName(s_serial) || EmuFolders::Textures.empty())
			return {};
		return Path::Combine(EmuFolders::Textures, s_serial);
	}

	bool GetWrongCasePath(std::string* out, const char* dir, std::string_view name)
	{
		FileSystem::FindResultsArray entries;
		if (!FileSystem::FindFiles(
				dir, "*", FILESYSTEM_FIND_FLAGS::FINDFILES_DIRECTORIES | FILESYSTEM_FIND_FLAGS::FINDFILES_HIDDEN, &entries))
			return false;
		// Sorted so that the same entry is reported each time when several differ from the name by
		// case alone.
		std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
		for (const FILESYSTEM_FIND_DATA& entry : entries)
		{
			const std::string_view found = Path::GetFileName(entry.file_name);
			// The lengths are compared first and the comparison is bounded, because a string_view
			// need not end in a NUL.
			if (found.size() == name.size() && found != name && ::strncasecmp(found.data(), name.data(), name.size()) == 0)
			{
				*out = entry.file_name;
				return true;
			}
		}
		return false;
	}

	void ReloadReplacementMap()
	{
		// Loads queued for the old registry finish before it goes.
		{
			std::unique_lock<std::mutex> lock(s_worker_lock);
			while (s_worker.joinable() && !s_worker_queue.empty())
			{
				// The worker needs this lock to take tasks out, so sleeping with it held would
				// keep the queue from emptying.
				lock.unlock();
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				lock.lock();
			}
		}
		ClearReplacementTextures();

		const std::string game_dir = GetGameTextureDirectory();
		if (game_dir.empty() || !GSConfig.LoadTextureReplacements)
			return;
		const std::string replacement_dir = Path::Combine(game_dir, "replacements");

		std::string found;
		std::string expected;
		if (GetWrongCasePath(&found, EmuFolders::Textures.c_str(), s_serial))
			expected = game_dir;
		else if (GetWrongCasePath(&found, game_dir.c_str(), "replacements"))
			expected = replacement_dir;
		if (!expected.empty())
		{
			Host::AddKeyedOSDMessage("TextureReplacementDirCaseMismatch",
				fmt::format(
					fmt::runtime(Host::TranslateToStringView("TextureReplacement",
						"Texture replacement directory {} will not work on case sensitive filesystems.\nRename it to {} to remove this warning.")),
					found, expected),
				10.0f);
		}

		FileSystem::FindResultsArray files;
		if (!FileSystem::FindFiles(replacement_dir.c_str(), "*",
				FILESYSTEM_FIND_FLAGS::FINDFILES_RECURSE | FILESYSTEM_FIND_FLAGS::FINDFILES_HIDDEN |
					FILESYSTEM_FIND_FLAGS::FINDFILES_FILES | FILESYSTEM_FIND_FLAGS::FINDFILES_NO_FOLDER_LINKS,
				&files))
			return;
		// In a fixed order, so that the same file wins among same-named ones on every run.
		std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
		// The walk enters no link to a folder: one leading out would be read through (an ancestor's whole
		// tree), one leading back in lists the same files again. A link to a file is taken only while
		// it stays inside: what it leads to elsewhere is not the game's replacements.
		char* const real_root = ::realpath(replacement_dir.c_str(), nullptr);
		// The closing slash stops a sibling such as "replacements-old" from passing as a prefix
		// match. If the folder cannot be resolved the root is empty, and stays_inside then refuses
		// each file.
		const std::string root = real_root ? std::string(real_root) + "/" : std::string();
		std::free(real_root);
		const auto stays_inside = [&root](const std::string& path)
		{
			char* const real = ::realpath(path.c_str(), nullptr);
			const bool inside = real && !root.empty() && std::string_view(real).starts_with(root);
			std::free(real);
			return inside;
		};
		for (const FILESYSTEM_FIND_DATA& file : files)
		{
			if (!stays_inside(file.file_name))
				continue;
			const std::string_view file_name = Path::GetFileName(file.file_name);
			if (!GetLoader(file_name))
				continue;
			const std::optional<TextureName> name = ParseReplacementFileName(file_name);
			if (!name)
				continue;
			// emplace keeps the first entry for a name, so with the sorted list a/x.png wins over
			// b/x.png.
			s_replacement_files.emplace(*name, file.file_name);
			TextureName palette_free = *name;
			palette_free.clut_hash = 0;
			s_palette_free_names.insert(palette_free);
		}

		if (s_replacement_files.empty())
			return;
		// Runs after the registry is complete, because precaching walks the whole map.
		if (GSConfig.PrecacheTextureReplacements)
			PrecacheReplacementTextures();
		if (GSConfig.paltex && GSConfig.texture_preloading != 2)
		{
			Console.Warning("Replacement textures were found, and GPU palette conversion is enabled without full preloading.");
			Console.Warning(
				"Palette textures will be disabled. Please enable full preloading or disable GPU palette conversion.");
		}
	}

	bool HasAnyReplacementTextures()
	{
		return !s_replacement_files.empty();
	}

	// Also true when the exact palette has a replacement, because each registered file adds its
	// palette-free name.
	bool HasReplacementTextureWithOtherPalette(const GSTextureCache::HashCacheKey& key)
	{
		if (s_palette_free_names.empty())
			return false;
		return s_palette_free_names.count(CreateTextureName(key.WithRemovedCLUTHash(), 0)) != 0;
	}

	std::string GetReplacementFilePath(const TextureName& name)
	{
		const auto it = s_replacement_files.find(name);
		return it != s_replacement_files.end() ? it->second : std::string();
	}

	// ---- lookup ----

	GSTexture* LookupReplacementTexture(
		const GSTextureCache::HashCacheKey& key, bool mipmap, bool* pending, std::pair<u8, u8>* alpha_minmax)
	{
		*pending = false;
		// A null result with *pending false means there is no replacement or it failed to load.
		// Null with *pending true means the texture follows through ProcessAsyncLoadedTextures.
		// The alpha range is written only when an image is at hand.
		const TextureName name = CreateTextureName(key, 0);
		const auto file = s_replacement_files.find(name);
		if (file == s_replacement_files.end())
			return nullptr;
		{
			// Scoped so that the lock is free during the direct load below; the mutex is not
			// recursive, and it is taken again to store the image.
			std::lock_guard<std::mutex> lock(s_cache_lock);
			if (const auto it = s_loaded_replacements.find(name); it != s_loaded_replacements.end())
			{
				*alpha_minmax = {it->second.alpha_min, it->second.alpha_max};
				return CreateReplacementTexture(it->second, mipmap);
			}
			if (GSConfig.LoadTextureReplacementsAsync && WorkerRunning())
			{
				QueueAsyncReplacementTextureLoad(name, file->second, mipmap, false);
				*pending = true;
				return nullptr;
			}
		}
		std::optional<ReplacementTexture> image = LoadReplacementTexture(file->second, !mipmap, DeviceSupport());
		if (!image)
			return nullptr;
		std::lock_guard<std::mutex> lock(s_cache_lock);
		// If the worker stored the same name meanwhile, emplace keeps that image and returns its
		// entry, and the texture is made from it.
		const auto it = s_loaded_replacements.emplace(name, std::move(*image)).first;
		UpdateLoadedCount();
		*alpha_minmax = {it->second.alpha_min, it->second.alpha_max};
		return CreateReplacementTexture(it->second, mipmap);
	}

	void ProcessAsyncLoadedTextures()
	{
		std::lock_guard<std::mutex> lock(s_cache_lock);
		for (const auto& [name, mipmap] : s_finished_loads)
		{
			// Entries still marked as precache get no texture: their image simply stays in memory.
			// A load whose entry is gone counts as wanted by a draw.
			if (const auto it = s_pending_loads.find(name); it != s_pending_loads.end())
			{
				const bool cache_only = it->second;
				s_pending_loads.erase(it);
				if (cache_only)
					continue;
			}
			// The image may have been cleared since the load finished.
			const auto loaded = s_loaded_replacements.find(name);
			if (loaded == s_loaded_replacements.end())
				continue;
			GSTexture* tex = CreateReplacementTexture(loaded->second, mipmap);
			if (tex && g_texture_cache)
				g_texture_cache->InjectHashCacheTexture(
					CreateHashCacheKey(name), tex, {loaded->second.alpha_min, loaded->second.alpha_max});
			else if (tex)
				g_gs_device->Recycle(tex);
		}
		// Emptied under the same lock hold as the loop, so a load finishing meanwhile is added
		// afterwards and not lost.
		s_finished_loads.clear();
	}

	// ---- dumping ----

	void DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		GSTextureCache::SourceRegion region, GSLocalMemory& mem, u32 level)
	{
		const TextureName name = CreateTextureName(key, level);
		{
			std::lock_guard<std::mutex> lock(s_dump_lock);
			if (s_dumped_names.count(name) || s_replacement_files.count(name))
				return;
			// Marked before the folder, worker and file checks, so a texture drawn each frame
			// costs one set lookup from now on. The counter therefore counts names taken, not
			// files written.
			s_dumped_names.insert(name);
			s_dumped_texture_count.store(static_cast<u32>(s_dumped_names.size()), std::memory_order_relaxed);
		}
		const std::string game_dir = GetGameTextureDirectory();
		if (game_dir.empty() || !WorkerRunning())
			return;
		const std::string dump_dir = Path::Combine(game_dir, "dumps");
		if (!FileSystem::DirectoryExists(dump_dir.c_str()))
		{
			if (!FileSystem::CreateDirectoryPath(game_dir.c_str(), false) ||
				!FileSystem::EnsureDirectoryExists(dump_dir.c_str(), false) ||
				!FileSystem::EnsureDirectoryExists(Path::Combine(game_dir, "replacements").c_str(), false))
				return;
		}
		const std::string file_name = GetDumpFileName(name);
		std::string path = Path::Combine(dump_dir, file_name);
		// A file from an earlier run is kept; since SavePNGImage renames complete files into
		// place, its presence means that dump was finished.
		if (FileSystem::FileExists(path.c_str()))
			return;

		const std::string_view title = Path::GetFileTitle(file_name);
		Console.WriteLn("Dumping %ux%u texture '%.*s'.",
			key.region_width ? key.region_width : (1u << ((name.tex_bits >> 6) & 15)),
			key.region_height ? key.region_height : (1u << ((name.tex_bits >> 10) & 15)), static_cast<int>(title.size()),
			title.data());

		const u32 w = region.HasX() ? static_cast<u32>(region.GetMaxX() - region.GetMinX()) : (1u << TEX0.TW);
		const u32 h = region.HasY() ? static_cast<u32>(region.GetMaxY() - region.GetMinY()) : (1u << TEX0.TH);
		const GSVector4i r = region.GetRect(static_cast<int>(w), static_cast<int>(h));
		const GSVector2i bs = GSLocalMemory::m_psm[TEX0.PSM].blockSize;
		// Widens the rectangle to whole blocks, which works because block sizes are powers of two.
		// With 16-texel blocks, left 10 and right 74 become 0 and 80, which makes the pitch 320
		// bytes.
		const GSVector4i a(
			r.left & ~(bs.x - 1), r.top & ~(bs.y - 1), (r.right + bs.x - 1) & ~(bs.x - 1), (r.bottom + bs.y - 1) & ~(bs.y - 1));
		const u32 pitch = static_cast<u32>(a.width()) * 4;
		u8* buffer = static_cast<u8*>(_aligned_malloc(static_cast<size_t>(pitch) * static_cast<size_t>(a.height()), 32));
		if (!buffer)
			return;
		// Read here and not on the worker, since GS memory may have changed by the time the task
		// runs; the worker just encodes and writes.
		mem.ReadTexture(GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM), a, buffer, static_cast<int>(pitch), TEXA);
		// Leads from the widened rectangle back to the first wanted texel: with left 10 widened to
		// 0, each row starts 40 bytes in.
		const size_t offset = static_cast<size_t>(r.top - a.top) * pitch + static_cast<size_t>(r.left - a.left) * 4;

		// The task owns the buffer; destroyed unrun, it still frees it.
		const std::shared_ptr<u8> pixels(buffer, [](u8* p) { _aligned_free(p); });
		// Queued at the back, behind the loads draws wait for. std::function needs a copyable
		// callable, which is why the buffer is held by a shared_ptr.
		QueueWorkerThreadItem(
			[path = std::move(path), w, h, pitch, offset, pixels]()
			{
				if (!SavePNGImage(path, w, h, pixels.get() + offset, pitch))
					Console.Error("Failed to dump texture to '%s'.", path.c_str());
			},
			false);
	}

	// ---- lifecycle ----

	void InitializeForGame(std::string serial)
	{
		SetGameSerial(std::move(serial));
		// Started before the map is built, because precaching inside ReloadReplacementMap queues
		// its loads on the worker.
		if (GSConfig.DumpReplaceableTextures || GSConfig.LoadTextureReplacements)
			StartWorkerThread();
		ReloadReplacementMap();
	}

	void ChangeGame(std::string serial)
	{
		if (serial == s_serial)
			return;
		// The new serial has to be in place before the reload, which derives its folder from it.
		// Dumps still queued carry their full path and so end up in the previous game's folder.
		SetGameSerial(std::move(serial));
		ReloadReplacementMap();
		ClearDumpedNames();
	}

	void UpdateConfig(const WexloConfig::GSOptions& old_config)
	{
		// The worker is brought in line with the new settings first, because the reload and
		// precache below may queue loads on it.
		const bool wanted = GSConfig.DumpReplaceableTextures || GSConfig.LoadTextureReplacements;
		if (!WorkerRunning())
		{
			if (wanted)
				StartWorkerThread();
		}
		else if (!wanted)
			StopWorkerThread();

		const bool dump_off = old_config.DumpReplaceableTextures && !GSConfig.DumpReplaceableTextures;
		const bool load_off = old_config.LoadTextureReplacements && !GSConfig.LoadTextureReplacements;
		if (dump_off || load_off)
			CancelPendingLoadsAndDumps();
		if (GSConfig.LoadTextureReplacements && !old_config.LoadTextureReplacements)
			ReloadReplacementMap();
		else if (load_off)
			ClearReplacementTextures();
		if (dump_off)
			ClearDumpedNames();
		// If the reload above has already precached, this second pass finds the names loaded or
		// pending and queues nothing twice.
		if (GSConfig.LoadTextureReplacements && GSConfig.PrecacheTextureReplacements && !old_config.PrecacheTextureReplacements)
			PrecacheReplacementTextures();
	}

	void Shutdown()
	{
		// Stopped first, so that no load can store an image after the maps have been cleared.
		StopWorkerThread();
		s_serial.clear();
		ClearReplacementTextures();
		ClearDumpedNames();
	}

} // namespace GSTextureReplacements
