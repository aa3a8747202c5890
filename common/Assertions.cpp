#include "Assertions.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace
{

	// The annotation record a crash reporter reads (version 4 layout). Linux has no reader for it, but
	// it stays in its own section so a core file or a debugger finds the message next to the abort.
	struct CrashInfo
	{
		unsigned version;
		const char* message;
		const char* signature_string;
		const char* backtrace;
		const char* message2;
		unsigned long long thread;
		unsigned dialog_mode;
	};

	[[gnu::used, gnu::section("crash_info")]] CrashInfo s_crash_info = {4, nullptr, nullptr, nullptr, nullptr, 0, 0};

	std::mutex s_assertion_mutex;

} // namespace

void AbortWithMessage(const char* message)
{
	// Written through volatile so the stores survive into the core image.
	*static_cast<const char* volatile*>(&s_crash_info.message) = message;
	*static_cast<const char* volatile*>(&s_crash_info.backtrace) = message;
	std::abort();
}

void pxOnAssertFail(const char* file, int line, const char* function, const char* message)
{
	// Never released: a second failing thread waits here while the first one aborts, so its text
	// stays out of standard error.
	s_assertion_mutex.lock();

	static char buffer[512];
	std::snprintf(buffer, sizeof(buffer), "%s:%d: assertion failed in function %s: %s\n", file, line, function, message);
	std::fputs(buffer, stderr);
	std::fputs("\nAborting application.\n", stderr);
	std::fflush(stderr);
	AbortWithMessage(buffer);
}
