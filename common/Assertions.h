// Fatal checks of the library's internal invariants: a failed check prints where it failed and ends
// the process. Never used for input that can really arrive.
#pragma once

namespace AssertionsDetail
{
	// Checks report their file from the component folder on ("common/Console.cpp"). The build maps the
	// source root to "." and the compiler cache makes paths relative to the build folder, so leading
	// "./" and "../" steps are dropped.
	constexpr const char* SourcePath(const char* path)
	{
		for (;;)
		{
			if (path[0] == '.' && path[1] == '/')
				path += 2;
			else if (path[0] == '.' && path[1] == '.' && path[2] == '/')
				path += 3;
			else
				return path;
		}
	}
} // namespace AssertionsDetail

// Reports a failed check on standard error and aborts. Does not return.
[[noreturn]] void pxOnAssertFail(const char* file, int line, const char* function, const char* message);

// Records the message for the crash report and aborts. Does not return.
[[noreturn]] void AbortWithMessage(const char* message);

#define pxFailRel(msg) pxOnAssertFail(AssertionsDetail::SourcePath(__FILE__), __LINE__, __PRETTY_FUNCTION__, (msg))

// Checked in every build.
#define pxAssertRel(cond, msg)                                                                                                   \
	do                                                                                                                           \
	{                                                                                                                            \
		if (!(cond)) [[unlikely]]                                                                                                \
			pxFailRel(msg);                                                                                                      \
	} while (0)

// Checked only in builds without NDEBUG; the condition is not evaluated otherwise.
#ifdef NDEBUG
#define pxAssertMsg(cond, msg)                                                                                                   \
	do                                                                                                                           \
	{                                                                                                                            \
		(void)sizeof(!(cond));                                                                                                   \
	} while (0)
#define pxFail(msg)                                                                                                              \
	do                                                                                                                           \
	{                                                                                                                            \
	} while (0)
#else
#define pxAssertMsg(cond, msg) pxAssertRel(cond, msg)
#define pxFail(msg) pxFailRel(msg)
#endif
#define pxAssert(cond) pxAssertMsg(cond, #cond)
