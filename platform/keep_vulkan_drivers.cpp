// Address- and thread-sanitizer builds only: the Vulkan drivers and layers the loader opens, and the GL
// drivers that SDL's windows load through the GL library (Mesa's "*_dri.so"), stay loaded until the
// program ends, in the product and in the test programs alike. A driver keeps objects in its
// globals, some of them made on a thread of its own while it runs the work it was given (the software
// driver makes two such blocks there), and the loader unloads it when the last instance goes.
// What it kept is then unreferenced memory of a module the leak checker can no longer name, which no
// suppression could reach, nor a pause of the leak checker on a thread of ours. Kept loaded, those
// objects stay referenced from the driver's globals, and what a driver loses for good carries its name
// (tests/lsan.supp). The thread checker names the modules of a report's frames only when it prints
// the report, so a report about the software driver or the validation layer (which the loader unloads
// with the instance too) printed once they were gone would no longer match the entries of
// tests/tsan.supp that name them: the layers stay loaded as well. Every other library is closed as
// asked.
#include <cstring>
#include <dlfcn.h>
#include <link.h>

// Named by the link options of the library that holds this unit, so that every program linking it
// takes this unit and its dlclose comes before the C library's.
extern "C" const int quorel_keep_vulkan_drivers = 1;

namespace {

bool isGraphicsDriverOrLayer(void* handle)
{
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return false;
    const char* slash = std::strrchr(map->l_name, '/');
    const char* file = slash ? slash + 1 : map->l_name;
    const std::size_t length = std::strlen(file);
    const bool glDriver = length > 7 && std::strcmp(file + length - 7, "_dri.so") == 0;
    return glDriver || std::strncmp(file, "libvulkan_", 10) == 0 || std::strncmp(file, "libVkLayer_", 11) == 0;
}

} // namespace

extern "C" int dlclose(void* handle)
{
    using Close = int (*)(void*);
    static const Close next = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "dlclose"));
    // The C library declares the handle never null, so it is not tested for null here either.
    if (isGraphicsDriverOrLayer(handle))
        return 0;
    return next ? next(handle) : -1;
}
