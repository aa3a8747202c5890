#include "GSWrappedMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

// An anonymous memory file instead of a named shared-memory object: two processes that allocate at
// the same moment cannot meet on one name, and nothing is left behind when a process dies. It still
// carries the object's name, which is what the messages report.
static constexpr const char* s_shm_name = "/GS.mem";

void* GSAllocateWrappedMemory(std::size_t size, std::size_t repeat)
{
	if (size == 0 || repeat == 0)
		return nullptr;

	const int fd = memfd_create(s_shm_name, MFD_CLOEXEC);
	if (fd < 0)
	{
		std::fprintf(stderr, "Failed to open %s due to %s\n", s_shm_name, std::strerror(errno));
		return nullptr;
	}

	// A store that is not backed everywhere or not mapped contiguously would fault or alias the
	// wrong bytes later, so both are failures here.
	if (ftruncate(fd, static_cast<off_t>(size * repeat)) != 0)
	{
		std::fprintf(stderr, "Failed to reserve memory due to %s\n", std::strerror(errno));
		close(fd);
		return nullptr;
	}

	void* base = mmap(nullptr, size * repeat, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (base == MAP_FAILED)
	{
		std::fprintf(stderr, "Failed to reserve memory due to %s\n", std::strerror(errno));
		close(fd);
		return nullptr;
	}

	for (std::size_t i = 1; i < repeat; i++)
	{
		void* const want = static_cast<unsigned char*>(base) + i * size;
		void* const got = mmap(want, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
		if (got != want)
		{
			std::fprintf(stderr, "Fail to mmap contiguous segment\n");
			munmap(base, size * repeat);
			close(fd);
			return nullptr;
		}
	}

	// The mappings keep the memory alive; the descriptor is not needed any more.
	close(fd);
	return base;
}

void GSFreeWrappedMemory(void* ptr, std::size_t size, std::size_t repeat)
{
	if (ptr)
		munmap(ptr, size * repeat);
}
