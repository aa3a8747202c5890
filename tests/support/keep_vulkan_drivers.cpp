// Address- and thread-sanitizer test builds only: the Vulkan drivers the loader opens stay loaded
// until the program ends. A driver keeps objects in its globals and the loader unloads it when the
// last instance goes; what it kept is then unreferenced memory of a module the leak checker can no
// longer name, so no suppression could reach it. Kept loaded, its allocations carry the driver's name
// and tests/lsan.supp suppresses them. The thread checker names the modules of a report's frames only
// when it prints the report, so a report about the software driver or the validation layer (which the
// loader unloads with the instance too) printed once they were gone would no longer match the entries
// of tests/tsan.supp that name them: the layers stay loaded as well. Every other library is closed as
// asked.
#include <cstring>
#include <dlfcn.h>
#include <link.h>

// Named by the support library's link options in those builds, so that every test program
// links this unit and its dlclose comes before the C library's.
extern "C" const int quorel_test_keep_vulkan_drivers = 1;

namespace {

bool isVulkanDriverOrLayer(void* handle)
{
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return false;
    const char* slash = std::strrchr(map->l_name, '/');
    const char* file = slash ? slash + 1 : map->l_name;
    return std::strncmp(file, "libvulkan_", 10) == 0 || std::strncmp(file, "libVkLayer_", 11) == 0;
}

} // namespace

extern "C" int dlclose(void* handle)
{
    using Close = int (*)(void*);
    static const Close next = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "dlclose"));
    // The C library declares the handle never null, so it is not tested for null here either.
    if (isVulkanDriverOrLayer(handle))
        return 0;
    return next ? next(handle) : -1;
}
