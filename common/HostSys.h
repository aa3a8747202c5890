// Host services between the library and the kernel: page size and protection, code-write switching,
// instruction-cache flushing, a shared-memory mapping area, the monotonic tick counter and the
// calibrated short spin; and the system and processor information queries.
#pragma once

#include "Types.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

struct PageProtectionMode
{
	bool m_read = false;
	bool m_write = false;
	bool m_exec = false;

	constexpr PageProtectionMode& Read(bool allow = true)
	{
		m_read = allow;
		return *this;
	}
	constexpr PageProtectionMode& Write(bool allow = true)
	{
		m_write = allow;
		return *this;
	}
	constexpr PageProtectionMode& Execute(bool allow = true)
	{
		m_exec = allow;
		return *this;
	}
};

namespace HostSys
{

	// 0 when the size cannot be read.
	u32 GetRuntimePageSize();
	void MemProtect(void* baseaddr, size_t size, const PageProtectionMode& mode);

	// Nested pairs; only the outermost pair switches the thread's write protection of generated code.
	void BeginCodeWrite();
	void EndCodeWrite();

	void FlushInstructionCache(void* address, u32 size);

	// Turns protection modes into the bits given to the system (execute only together with read).
	int ProtectionBits(const PageProtectionMode& mode);

} // namespace HostSys

// A reserved address range inside which parts of a file are mapped and unmapped.
class SharedMemoryMappingArea
{
public:
	// Reserves `size` bytes without access; null when the range cannot be reserved.
	static std::unique_ptr<SharedMemoryMappingArea> Create(size_t size);
	~SharedMemoryMappingArea();
	SharedMemoryMappingArea(const SharedMemoryMappingArea&) = delete;
	SharedMemoryMappingArea& operator=(const SharedMemoryMappingArea&) = delete;

	u8* BasePointer() const { return m_base_ptr; }
	size_t GetSize() const { return m_size; }
	size_t GetNumMappings() const { return m_num_mappings; }

	// With a file handle (a descriptor cast to a pointer) maps that file; without one only changes
	// the protection of the range. Null on failure.
	u8* Map(void* file_handle, size_t file_offset, void* map_base, size_t map_size, const PageProtectionMode& mode);
	// The range stays reserved, without access.
	bool Unmap(void* map_base, size_t map_size, bool = false);
	// `count` adjacent views of `view_size` bytes from consecutive parts of the file, or their
	// removal, in one call; each view counts as one mapping.
	u8* MapViews(
		void* file_handle, size_t file_offset, void* map_base, size_t view_size, size_t count, const PageProtectionMode& mode);
	bool UnmapViews(void* map_base, size_t view_size, size_t count);

private:
	SharedMemoryMappingArea(u8* base_ptr, size_t size);

	u8* m_base_ptr;
	size_t m_size;
	u64 m_num_mappings = 0;
};

namespace PageFaultHandler
{
	bool InstallSecondaryThread();
} // namespace PageFaultHandler

// Nanoseconds one pause unit takes; 0 until the first ShortSpin calibrates it. Threads that spin
// for the first time at once may each calibrate and store; any one of their values stands, so
// relaxed loads and stores are enough.
extern std::atomic<u32> PAUSE_TIME;
// How long a spinning waiter may spin before it sleeps, in nanoseconds (WAIT_SPIN_MICROSECONDS).
extern s32 SPIN_TIME_NS;

// The monotonic tick counter and its ticks per second.
u64 GetCPUTicks();
u64 GetTickFrequency();

// Spins about 500 ns in calibrated pause units; returns the nanoseconds counted.
u32 ShortSpin();
void UpdatePauseTime();

// The processor summary shown by the hardware overlay.
struct CPUInfo
{
	std::string name;
	u32 first_class_cores = 0;  // physical cores of the first class
	u32 other_cores = 0;        // physical cores of all further classes
	u32 logical_processors = 0; // of all classes
	u32 class_count = 0;
};

// Computed on first use and kept for the process.
const CPUInfo& GetCPUInfo();
// Kernel type, release and machine name, separated by spaces.
std::string GetOSVersionString();
// Free plus inactive memory in bytes; 0 when it cannot be read.
size_t GetAvailablePhysicalMemory();

namespace Common
{
	bool InhibitScreensaver(bool inhibit);
	bool PlaySoundAsync(const char* path);
} // namespace Common
