// The host's processors as the VM manager surveys them (big and small cores) and the lists it hands to
// renderers; a unit of its own so that a renderer's list can be installed without the rest of the
// manager.
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "common/Darwin/DarwinMisc.h"

#include <mutex>
#include <string>

namespace
{
	std::string s_processor_info_root;

	std::once_flag s_processor_list_once;
	u32 s_big_cores = 0;
	u32 s_small_cores = 0;

	void InitializeProcessorList()
	{
		const std::vector<DarwinMisc::CPUClass> classes = s_processor_info_root.empty()
			? DarwinMisc::GetCPUClasses()
			: DarwinMisc::GetCPUClasses(s_processor_info_root.c_str());
		u32 big = 0;
		u32 small = 0;
		for (size_t i = 0; i < classes.size(); i++)
		{
			const bool is_big = i == 0 || i + 1 < classes.size();
			DevCon.WriteLn("(VMManager) Found %u physical cores and %u logical cores in perf level %u (%s), assuming %s",
				classes[i].num_physical, classes[i].num_logical, static_cast<unsigned>(i), classes[i].name.c_str(),
				is_big ? "big" : "small");
			(is_big ? big : small) += classes[i].num_physical;
		}
		s_big_cores = big;
		s_small_cores = small;
	}
} // namespace

u32 VMManager::GetBigCoreCount()
{
	std::call_once(s_processor_list_once, InitializeProcessorList);
	return s_big_cores;
}

u32 VMManager::GetSmallCoreCount()
{
	std::call_once(s_processor_list_once, InitializeProcessorList);
	return s_small_cores;
}

void VMManager::Internal::SetProcessorInfoRootForTest(const char* sysfs_root)
{
	s_processor_info_root = sysfs_root ? sysfs_root : "";
}

const std::vector<u32>& VMManager::Internal::GetSoftwareRendererProcessorList()
{
	// The survey orders no processors, so the software renderer's list stays empty once it ran.
	GetBigCoreCount();
	static const std::vector<u32> none;
	return none;
}
