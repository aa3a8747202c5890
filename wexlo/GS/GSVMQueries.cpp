// The answers the GS gets about the VM, as installed by the VM manager above it.
#include "wexlo/GS/GSVMQueries.h"

#include <atomic>

namespace
{
	bool False()
	{
		return false;
	}
	bool True()
	{
		return true;
	}
	float NoSpeed()
	{
		return 0.0f;
	}
	std::string NoSerial()
	{
		return std::string();
	}
	u32 NoCRC()
	{
		return 0;
	}
	std::string NoTitle(bool)
	{
		return std::string();
	}
	// Reads the configuration on every call, so a changed VsyncEnable shows at the next query.
	GSVSyncMode ConfiguredVSyncMode()
	{
		return EmuConfig.GS.VsyncEnable ? GSVSyncMode::FIFO : GSVSyncMode::Disabled;
	}
	const std::vector<u32>& NoProcessors()
	{
		// Returned by reference, so the empty list has to outlive the call.
		static const std::vector<u32> none;
		return none;
	}
	std::string NoSaveStateFile(std::string_view, u32, s32, bool)
	{
		return std::string();
	}
	bool NoScreenshot(const std::string&, u32*, u32*, std::vector<u32>*)
	{
		return false;
	}
	void NoLoadReport(const std::string&, std::optional<s32>, bool) {}
	void NoSaveReport(const std::string&, std::optional<s32>) {}
	const char* UnknownVideoMode()
	{
		return "Unknown";
	}
	const char* Progressive()
	{
		return "Progressive";
	}
	double UnsetModeFrequency()
	{
		return 60.0;
	}

	// Positional: the entries must follow the field order of GSVMQueries. False fills several
	// slots of one signature, so a swap there would still compile.
	constexpr GSVMQueries kWithoutVM = {False, False, NoSpeed, False, NoSerial, NoCRC, NoTitle, ConfiguredVSyncMode, True,
		NoProcessors, NoSaveStateFile, NoScreenshot, NoLoadReport, NoSaveReport, UnknownVideoMode, Progressive,
		UnsetModeFrequency};

	// Constant-initialised, so that an installation from another unit's start-up finds it ready.
	constinit std::atomic<const GSVMQueries*> s_queries{&kWithoutVM};
} // namespace

void GSSetVMQueries(const GSVMQueries* queries)
{
	// Stores the pointer, not a copy. Release order pairs with the acquire load below, so a reader
	// that sees the new pointer also sees the table filled in before it.
	s_queries.store(queries ? queries : &kWithoutVM, std::memory_order_release);
}

// The stored pointer is never null, so callers can use the reference unchecked.
const GSVMQueries& GSGetVMQueries()
{
	return *s_queries.load(std::memory_order_acquire);
}
