// Host services and system information over Linux: mmap/mprotect, POSIX clocks, /proc and /sys.
#include "common/HostSys.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Darwin/DarwinMisc.h"
#include "common/FileSystem.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

std::atomic<u32> PAUSE_TIME{0};
s32 SPIN_TIME_NS = 0;

namespace
{

	// Ticks are nanoseconds of the monotonic clock, so the timebase is 1/1.
	struct Timebase
	{
		u32 numer;
		u32 denom;
	};
	Timebase s_timebase{1, 1};
	u64 s_tick_frequency = 0;

	[[gnu::constructor]] void InitialiseTiming()
	{
		struct timespec res;
		if (::clock_getres(CLOCK_MONOTONIC, &res) != 0)
			std::abort();
		s_tick_frequency = (1000000000ull * s_timebase.denom) / s_timebase.numer;

		const char* spin = std::getenv("WAIT_SPIN_MICROSECONDS");
		SPIN_TIME_NS = spin ? 1000 * std::atoi(spin) : 50000;
	}

	thread_local s32 s_code_write_depth = 0;

	// Eight pause instructions: the unit that the spin calibration measures.
	inline void MultiPause()
	{
		for (int i = 0; i < 8; i++)
			__builtin_ia32_pause();
	}

	u64 TicksToNanoseconds(u64 ticks)
	{
		return static_cast<u64>((static_cast<unsigned __int128>(ticks) * 1000000000u) / GetTickFrequency());
	}

	std::optional<std::string> ReadFirstLine(const std::string& path)
	{
		std::ifstream in(path);
		std::string line;
		if (!in || !std::getline(in, line))
			return std::nullopt;
		return line;
	}

	std::optional<u32> ReadNumber(const std::string& path)
	{
		const std::optional<std::string> line = ReadFirstLine(path);
		if (!line || line->empty())
			return std::nullopt;
		char* end;
		const unsigned long value = std::strtoul(line->c_str(), &end, 10);
		if (end == line->c_str())
			return std::nullopt;
		return static_cast<u32>(value);
	}

	// A processor list such as "0-3,8,10-11".
	std::optional<std::vector<u32>> ReadCPUList(const std::string& path)
	{
		const std::optional<std::string> line = ReadFirstLine(path);
		if (!line)
			return std::nullopt;
		std::vector<u32> cpus;
		std::stringstream ss(*line);
		std::string range;
		while (std::getline(ss, range, ','))
		{
			if (range.empty())
				continue;
			unsigned first, last;
			const int n = std::sscanf(range.c_str(), "%u-%u", &first, &last);
			if (n == 1)
				last = first;
			else if (n != 2 || last < first)
				return std::nullopt;
			for (unsigned c = first; c <= last; c++)
				cpus.push_back(c);
		}
		if (cpus.empty())
			return std::nullopt;
		return cpus;
	}

	// Physical cores are the distinct (package, core) pairs among the processors.
	std::optional<u32> CountPhysicalCores(const std::string& root, const std::vector<u32>& cpus)
	{
		std::set<std::pair<u32, u32>> cores;
		for (const u32 cpu : cpus)
		{
			const std::string topo = root + "/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
			const std::optional<u32> package = ReadNumber(topo + "physical_package_id");
			const std::optional<u32> core = ReadNumber(topo + "core_id");
			if (!package || !core)
				return std::nullopt;
			cores.emplace(*package, *core);
		}
		return static_cast<u32>(cores.size());
	}

	// Performance levels of a hybrid processor: one processor-event source per core type.
	struct PerfLevelSource
	{
		const char* device;
		const char* name;
	};
	constexpr PerfLevelSource kPerfLevels[] = {
		{"cpu_core", "Performance"},
		{"cpu_atom", "Efficiency"},
	};

} // namespace

namespace HostSys
{

	u32 GetRuntimePageSize()
	{
		const long size = ::sysconf(_SC_PAGESIZE);
		return size > 0 ? static_cast<u32>(size) : 0;
	}

	int ProtectionBits(const PageProtectionMode& mode)
	{
		int prot = PROT_NONE;
		if (mode.m_read)
			prot |= PROT_READ;
		if (mode.m_write)
			prot |= PROT_WRITE;
		if (mode.m_exec && mode.m_read)
			prot |= PROT_READ | PROT_EXEC;
		return prot;
	}

	void MemProtect(void* baseaddr, size_t size, const PageProtectionMode& mode)
	{
		::mprotect(baseaddr, size, ProtectionBits(mode));
	}

	// Linux keeps executable memory writable per mapping, not per thread: only the nesting is counted.
	void BeginCodeWrite()
	{
		s_code_write_depth++;
	}

	void EndCodeWrite()
	{
		s_code_write_depth--;
	}

	void FlushInstructionCache(void* address, u32 size)
	{
		char* begin = static_cast<char*>(address);
		__builtin___clear_cache(begin, begin + size);
	}

} // namespace HostSys

std::unique_ptr<SharedMemoryMappingArea> SharedMemoryMappingArea::Create(size_t size)
{
	void* base = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (base == MAP_FAILED)
		return nullptr;
	return std::unique_ptr<SharedMemoryMappingArea>(new SharedMemoryMappingArea(static_cast<u8*>(base), size));
}

SharedMemoryMappingArea::SharedMemoryMappingArea(u8* base_ptr, size_t size)
	: m_base_ptr(base_ptr)
	, m_size(size)
{
}

SharedMemoryMappingArea::~SharedMemoryMappingArea()
{
	if (m_num_mappings != 0)
		pxOnAssertFail("common/Linux/LnxHostSys", 149, "SharedMemoryMappingArea::~SharedMemoryMappingArea()", "No mappings left");
	if (::munmap(m_base_ptr, m_size) != 0)
		pxOnAssertFail("common/Linux/LnxHostSys", 152, "SharedMemoryMappingArea::~SharedMemoryMappingArea()",
			"Failed to release shared memory area");
}

u8* SharedMemoryMappingArea::Map(
	void* file_handle, size_t file_offset, void* map_base, size_t map_size, const PageProtectionMode& mode)
{
	return MapViews(file_handle, file_offset, map_base, map_size, 1, mode);
}

bool SharedMemoryMappingArea::Unmap(void* map_base, size_t map_size, bool)
{
	return UnmapViews(map_base, map_size, 1);
}

u8* SharedMemoryMappingArea::MapViews(
	void* file_handle, size_t file_offset, void* map_base, size_t view_size, size_t count, const PageProtectionMode& mode)
{
	const int prot = HostSys::ProtectionBits(mode);
	const size_t size = view_size * count;
	if (file_handle)
	{
		const int fd = static_cast<int>(reinterpret_cast<intptr_t>(file_handle));
		void* ptr = ::mmap(map_base, size, prot, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(file_offset));
		if (ptr == MAP_FAILED)
			return nullptr;
	}
	else if (::mprotect(map_base, size, prot) != 0)
	{
		return nullptr;
	}
	m_num_mappings += count;
	return static_cast<u8*>(map_base);
}

// The released range is the reservation's kind again (no access, no reserve), so the kernel can
// join it back to the rest of the reservation.
bool SharedMemoryMappingArea::UnmapViews(void* map_base, size_t view_size, size_t count)
{
	void* ptr = ::mmap(map_base, view_size * count, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
	if (ptr == MAP_FAILED)
		return false;
	m_num_mappings -= count;
	return true;
}

// No exception port exists here; bad accesses of every thread take the process's signal handling.
bool PageFaultHandler::InstallSecondaryThread()
{
	return true;
}

u64 GetCPUTicks()
{
	struct timespec ts;
	::clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<u64>(ts.tv_sec) * 1000000000u + static_cast<u64>(ts.tv_nsec);
}

u64 GetTickFrequency()
{
	return s_tick_frequency;
}

void UpdatePauseTime()
{
	const u64 warmup_end = GetCPUTicks() + GetTickFrequency() / 100;
	while (GetCPUTicks() < warmup_end)
	{
	}

	u64 best = ~0ull;
	for (int i = 0; i < 5; i++)
	{
		u64 n = 64;
		u64 elapsed;
		for (;;)
		{
			const u64 start = GetCPUTicks();
			for (u64 j = 0; j < n; j++)
				MultiPause();
			elapsed = GetCPUTicks() - start;
			if (elapsed > 100)
				break;
			n *= 2;
		}
		const u64 value = TicksToNanoseconds(elapsed) / n + 1;
		best = std::min(best, value);
	}

	PAUSE_TIME.store(static_cast<u32>(best), std::memory_order_relaxed);
	DevCon.WriteLn("MultiPause time: %uns", static_cast<u32>(best));
}

u32 ShortSpin()
{
	u32 inc = PAUSE_TIME.load(std::memory_order_relaxed);
	if (inc == 0)
	{
		UpdatePauseTime();
		inc = PAUSE_TIME.load(std::memory_order_relaxed);
	}
	u32 total = 0;
	while (total < 500)
	{
		MultiPause();
		total += inc;
	}
	return total;
}

namespace DarwinMisc
{

	std::vector<CPUClass> GetCPUClasses()
	{
		return GetCPUClasses("/sys");
	}

	std::vector<CPUClass> GetCPUClasses(const char* sysfs_root)
	{
		const std::string root(sysfs_root);
		std::vector<CPUClass> classes;

		// A hybrid processor lists the processors of each core type; others have a single level.
		u32 level = 0;
		bool have_levels = false;
		for (const PerfLevelSource& source : kPerfLevels)
		{
			const std::string list_path = root + "/devices/" + source.device + "/cpus";
			if (!ReadFirstLine(list_path))
				continue;
			have_levels = true;
			const std::optional<std::vector<u32>> cpus = ReadCPUList(list_path);
			const std::optional<u32> physical = cpus ? CountPhysicalCores(root, *cpus) : std::nullopt;
			if (physical && cpus)
				classes.push_back(CPUClass{source.name, *physical, static_cast<u32>(cpus->size())});
			else
				Console.Warning(
					"(DarwinMisc) Perf level %u is missing data on %s cpus!", level, physical ? "logical" : "physical");
			level++;
		}
		if (have_levels)
			return classes;

		const std::optional<std::vector<u32>> online = ReadCPUList(root + "/devices/system/cpu/online");
		const std::optional<u32> physical = online ? CountPhysicalCores(root, *online) : std::nullopt;
		if (!physical)
		{
			Console.Warning("(DarwinMisc) Couldn't get cpu core count!");
			return classes;
		}
		classes.push_back(CPUClass{"Default", *physical, static_cast<u32>(online->size())});
		return classes;
	}

	void SummarizeCPUClasses(const std::vector<CPUClass>& classes, CPUInfo* info)
	{
		info->class_count = static_cast<u32>(classes.size());
		info->first_class_cores = 0;
		info->other_cores = 0;
		info->logical_processors = 0;
		for (size_t i = 0; i < classes.size(); i++)
		{
			if (i == 0)
				info->first_class_cores = classes[i].num_physical;
			else
				info->other_cores += classes[i].num_physical;
			info->logical_processors += classes[i].num_logical;
		}
	}

} // namespace DarwinMisc

const CPUInfo& GetCPUInfo()
{
	static const CPUInfo info = []
	{
		CPUInfo ret;
		ret.name = "Unknown";
		std::ifstream in("/proc/cpuinfo");
		std::string line;
		while (std::getline(in, line))
		{
			if (line.rfind("model name", 0) == 0)
			{
				const size_t colon = line.find(':');
				if (colon != std::string::npos)
				{
					size_t start = colon + 1;
					while (start < line.length() && line[start] == ' ')
						start++;
					ret.name = line.substr(start);
				}
				break;
			}
		}

		DarwinMisc::SummarizeCPUClasses(DarwinMisc::GetCPUClasses(), &ret);
		return ret;
	}();
	return info;
}

std::string GetOSVersionString()
{
	struct utsname name;
	if (::uname(&name) != 0)
		return {};
	std::string ret(name.sysname);
	ret.push_back(' ');
	ret.append(name.release);
	ret.push_back(' ');
	ret.append(name.machine);
	return ret;
}

size_t GetAvailablePhysicalMemory()
{
	std::ifstream in("/proc/meminfo");
	std::string key;
	u64 value;
	std::string unit;
	std::optional<u64> free_kb, inactive_kb;
	while (in >> key >> value)
	{
		std::getline(in, unit);
		if (key == "MemFree:")
			free_kb = value;
		else if (key == "Inactive:")
			inactive_kb = value;
	}
	if (!free_kb || !inactive_kb)
		return 0;
	return static_cast<size_t>((*free_kb + *inactive_kb) * 1024u);
}

namespace Common
{

	// No display power service is reachable from the library here: the request has no effect.
	bool InhibitScreensaver(bool)
	{
		return true;
	}

	// A WAV file played on a device of its own through SDL. The call returns once the samples are
	// queued; a worker closes each device when its queue has drained, and stops when none is left.
	// Every SDL call is the worker's: SDL keeps storage for each thread that calls it (its error text
	// among others) and frees it only for threads of its own, so a caller's thread would leave it behind.
	namespace
	{

		// Set once the player has been destroyed at exit: a later play (from another exit handler) starts
		// nothing, as no thread would be left to close its device. Constant-initialised, so it outlives the
		// player.
		std::atomic<bool> s_player_gone{false};

		class SoundPlayer
		{
		public:
			~SoundPlayer()
			{
				std::unique_lock lock(m_mutex);
				m_stop = true;
				m_wake.notify_all();
				lock.unlock();
				if (m_worker.joinable())
					m_worker.join();
				s_player_gone.store(true, std::memory_order_release);
			}

			bool Play(const char* path)
			{
				if (!path || !*path)
					return false;
				// SDL takes the sound's bytes as an int: a larger file would reach it wrapped.
				const s64 size = FileSystem::GetPathFileSize(path);
				if (size > std::numeric_limits<int>::max())
				{
					Console.Warning("Cannot play the sound %s: the file is too large", path);
					return false;
				}
				std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(path);
				if (!data || data->empty() || data->size() > static_cast<size_t>(std::numeric_limits<int>::max()))
					return false;

				std::unique_lock lock(m_mutex);
				if (m_stop)
					return false;
				Request request{path, &*data};
				m_requests.push_back(&request);
				if (!m_running)
				{
					// A worker that found nothing left has already let go of the lock for good.
					if (m_worker.joinable())
						m_worker.join();
					try
					{
						m_worker = std::thread([this]() { Run(); });
					}
					catch (const std::system_error& e)
					{
						m_requests.pop_back();
						Console.Warning("Cannot play the sound %s: %s", path, e.what());
						return false;
					}
					m_running = true;
				}
				m_wake.notify_all();
				m_answered.wait(lock, [&request]() { return request.answered; });
				return request.played;
			}

		private:
			// A play waiting for the worker to start its sound; it lives on the caller's stack until answered.
			struct Request
			{
				const char* path;
				const std::vector<u8>* data;
				bool answered = false;
				bool played = false;
			};

			// On the worker, with the lock held.
			bool Start(const char* path, const std::vector<u8>& data)
			{
				if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
				{
					Console.Warning("Cannot start SDL audio to play %s: %s", path, SDL_GetError());
					return false;
				}
				SDL_AudioSpec spec = {};
				Uint8* samples = nullptr;
				Uint32 length = 0;
				if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(data.data(), static_cast<int>(data.size())), 1, &spec, &samples, &length))
				{
					Console.Warning("Cannot read the sound %s: %s", path, SDL_GetError());
					SDL_QuitSubSystem(SDL_INIT_AUDIO);
					return false;
				}
				const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
				// A tenth of a second of silence after the sound, so that closing the device when its queue
				// runs dry does not cut off what the device still holds.
				const std::vector<Uint8> tail(
					static_cast<size_t>(spec.freq / 10) * spec.channels * (SDL_AUDIO_BITSIZE(spec.format) / 8), spec.silence);
				const bool queued = device != 0 && SDL_QueueAudio(device, samples, length) == 0 &&
					SDL_QueueAudio(device, tail.data(), static_cast<Uint32>(tail.size())) == 0;
				SDL_FreeWAV(samples);
				if (!queued)
				{
					Console.Warning("Cannot play the sound %s: %s", path, SDL_GetError());
					if (device != 0)
						SDL_CloseAudioDevice(device);
					SDL_QuitSubSystem(SDL_INIT_AUDIO);
					return false;
				}
				SDL_PauseAudioDevice(device, 0);
				m_devices.push_back(device);
				return true;
			}

			void Run()
			{
				{
					std::unique_lock lock(m_mutex);
					while (!m_requests.empty() || !m_devices.empty())
					{
						if (!m_requests.empty())
						{
							for (Request* request : m_requests)
							{
								request->played = !m_stop && Start(request->path, *request->data);
								request->answered = true;
							}
							m_requests.clear();
							m_answered.notify_all();
						}
						for (auto it = m_devices.begin(); it != m_devices.end();)
						{
							if (m_stop || SDL_GetQueuedAudioSize(*it) == 0)
							{
								SDL_CloseAudioDevice(*it);
								SDL_QuitSubSystem(SDL_INIT_AUDIO);
								it = m_devices.erase(it);
							}
							else
							{
								++it;
							}
						}
						if (!m_devices.empty() && m_requests.empty())
							m_wake.wait_for(lock, std::chrono::milliseconds(50));
					}
					m_running = false;
				}
				SDL_TLSCleanup();
			}

			std::mutex m_mutex;
			std::condition_variable m_wake;
			std::condition_variable m_answered;
			std::vector<Request*> m_requests;
			std::vector<SDL_AudioDeviceID> m_devices;
			std::thread m_worker;
			bool m_running = false;
			bool m_stop = false;
		};

		SoundPlayer& Player()
		{
			static SoundPlayer s_player;
			return s_player;
		}

	} // namespace

	bool PlaySoundAsync(const char* path)
	{
		if (s_player_gone.load(std::memory_order_acquire))
			return false;
		return Player().Play(path);
	}

} // namespace Common
