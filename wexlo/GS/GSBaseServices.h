// The few base-layer services the GS core calls (aligned allocation, fatal assertions, error lines
// in the log), kept behind one small interface until the library's common layer provides them.
#pragma once

#include <cstddef>

void* GSAlignedMalloc(size_t size, size_t alignment);
void GSAlignedFree(void* p);

// Reports "file:line: assertion failed in function func: msg" and ends the process.
[[noreturn]] void GSAssertFailed(const char* file, int line, const char* func, const char* msg);

// One formatted error line in the library's log.
void GSLogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define GSAssertMsg(cond, msg) \
	do \
	{ \
		if (!(cond)) [[unlikely]] \
			GSAssertFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, msg); \
	} while (0)
