#include "BridgeHandle.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

void SetError(char* buf, uint32_t size, const char* format, ...)
{
	if (!buf || size == 0)
		return;
	va_list ap;
	va_start(ap, format);
	std::vsnprintf(buf, size, format, ap);
	va_end(ap);
	buf[size - 1] = '\0';
}

void ReportEntryFailure(const char* entry, char* err, uint32_t err_size) noexcept
{
	// Formatted while the exception is still being handled: what() belongs to the exception object.
	// Nothing here allocates, so an exhausted heap is reported as well as anything else.
	auto report = [&](const char* reason)
	{
		SetError(err, err_size, "WEXLO GS bridge %s failed: %s", entry, reason);
		std::fprintf(stderr, "[wexlo-gs-bridge] %s failed: %s\n", entry, reason);
	};
	try
	{
		throw;
	}
	catch (const std::bad_alloc&)
	{
		report("out of memory");
	}
	catch (const std::exception& e)
	{
		report(e.what());
	}
	catch (...)
	{
		report("an exception of unknown type");
	}
}
