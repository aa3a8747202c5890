/*
 * Wraps the C library's aligned allocation, and writes failures to stderr.
 */
#include "GSBaseServices.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

void* GSAlignedMalloc(size_t size, size_t alignment)
{
	// aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become 32, and 0 becomes one
	// alignment unit below.
	const size_t rounded = (size + alignment - 1) / alignment * alignment;
	return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

void GSAlignedFree(void* p)
{
	std::free(p);
}

void GSAssertFailed(const char* file, int line, const char* func, const char* msg)
{
	// Never released after a failure, so a second failing thread cannot mix its report in before
	// the abort.
	static std::mutex s_lock;
	std::lock_guard<std::mutex> guard(s_lock);
	char text[512];
	std::snprintf(text, sizeof(text), "%s:%d: assertion failed in function %s: %s\n", file, line, func, msg);
	std::fputs(text, stderr);
	std::fputs("\nAborting application.\n", stderr);
	std::fflush(stderr);
	std::abort();
}

void GSLogError(const char* fmt, ...)
{
	std::va_list ap;
	va_start(ap, fmt);
	std::vfprintf(stderr, fmt, ap);
	va_end(ap);
	std::fputc('\n', stderr);
}
