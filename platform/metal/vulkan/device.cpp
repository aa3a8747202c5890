// Objects, the Vulkan instance, devices with their probe answers, and the resources they make.
#include "vk_objects.h"

#include "platform/leak_check_pause.h"
#include "platform/metal/QuartzCore.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <iterator>
#include <map>

namespace jxo::mtl {

// The message is formatted whole into one buffer and then written with a single call that adds the
// prefix and the newline, so a format string passed here should not end in one. Text beyond 1023
// characters is cut off, not overrun, because vsnprintf stops at the buffer's size and ends the
// string.
void logLine(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::fprintf(stderr, "metal: %s\n", text);
}

// Gives a short text for the log lines. The strings are literals, so the pointer stays good and
// nobody frees it. A code without its own case, including a positive status such as VK_INCOMPLETE,
// comes back as "error".
const char* vkResultName(VkResult r)
{
    switch (r) {
    case VK_SUCCESS: return "success";
    case VK_TIMEOUT: return "timeout";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED: return "initialization failed";
    case VK_ERROR_DEVICE_LOST: return "device lost";
    case VK_ERROR_LAYER_NOT_PRESENT: return "layer not present";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "extension not present";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "feature not present";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "format not supported";
    case VK_ERROR_OUT_OF_DATE_KHR: return "out of date";
    case VK_ERROR_SURFACE_LOST_KHR: return "surface lost";
    default: return "error";
    }
}

// Looks up how a Metal pixel format is stored in Vulkan. The returned pointer leads into a static
// table, so textures keep it for their whole life and may compare or read it without a lock. Null
// means the format is not offered, and the callers that make textures and views refuse it then.
const FormatInfo* formatInfo(MTLPixelFormat format)
{
    // After the two formats come the bytes per block and the block's width in pixels, which is 1
    // for uncompressed formats. BC1 packs 4x4 pixels into 8 bytes, so a 256x256 level takes 64 *
    // 64 * 8 = 32768 bytes. The depth and stencil format counts 4 bytes, which is its depth value
    // without the stencil byte. Two Metal formats share VK_FORMAT_R8_UNORM; makeTextureViews tells
    // A8Unorm from R8Unorm by the Metal format when it picks the swizzle.
    static const FormatInfo table[] = {
        {MTLPixelFormatA8Unorm, VK_FORMAT_R8_UNORM, 1, 1, false, false},
        {MTLPixelFormatR8Unorm, VK_FORMAT_R8_UNORM, 1, 1, false, false},
        {MTLPixelFormatR8Uint, VK_FORMAT_R8_UINT, 1, 1, false, true},
        {MTLPixelFormatR16Uint, VK_FORMAT_R16_UINT, 2, 1, false, true},
        {MTLPixelFormatR32Uint, VK_FORMAT_R32_UINT, 4, 1, false, true},
        {MTLPixelFormatR32Float, VK_FORMAT_R32_SFLOAT, 4, 1, false, false},
        {MTLPixelFormatRGBA8Unorm, VK_FORMAT_R8G8B8A8_UNORM, 4, 1, false, false},
        {MTLPixelFormatBGRA8Unorm, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, false, false},
        {MTLPixelFormatRGB10A2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 1, false, false},
        {MTLPixelFormatRGBA16Unorm, VK_FORMAT_R16G16B16A16_UNORM, 8, 1, false, false},
        {MTLPixelFormatRGBA16Float, VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1, false, false},
        {MTLPixelFormatBC1_RGBA, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, 4, false, false},
        {MTLPixelFormatBC2_RGBA, VK_FORMAT_BC2_UNORM_BLOCK, 16, 4, false, false},
        {MTLPixelFormatBC3_RGBA, VK_FORMAT_BC3_UNORM_BLOCK, 16, 4, false, false},
        {MTLPixelFormatBC7_RGBAUnorm, VK_FORMAT_BC7_UNORM_BLOCK, 16, 4, false, false},
        {MTLPixelFormatDepth32Float_Stencil8, VK_FORMAT_D32_SFLOAT_S8_UINT, 4, 1, true, false},
    };
    for (const FormatInfo& f : table) {
        if (f.metal == format)
            return &f;
    }
    return nullptr;
}

namespace {

// Raised by NSObject's constructor and lowered by its destructor, so it covers whatever derives
// from NSObject. The order relative to other memory does not matter for a plain count, hence the
// relaxed updates.
std::atomic<long> s_liveObjects{0};
// Counts the warnings and errors that onDebugMessage receives; it stays at zero when validation is
// off, because no messenger exists then.
std::atomic<long> s_validationMessages{0};
// A device was left to the driver with work it never finished: the instance stays too.
std::atomic<bool> s_deviceAbandoned{false};

// How long a set-up submission may take before its waiter goes on without it: as long as a drawable
// waits behind queued presents. It runs behind every buffer committed before it, which on a CPU
// driver compiling the first frames' shaders on a loaded host take seconds; a GPU that never
// finishes must not hold the waiting thread (a texture's last holder, a capture) for ever.
std::atomic<int64_t> s_setUpWaitNs{10'000'000'000};

// The object runtime's autorelease entry, found in the process by name.
using AutoreleaseFn = objc_object* (*)(objc_object*);
// The lookup happens once, in the initialiser of a static, so a missing runtime is logged a single
// time and the null answer is remembered for later calls.
AutoreleaseFn runtimeAutorelease()
{
    static const AutoreleaseFn fn = [] {
        auto f = reinterpret_cast<AutoreleaseFn>(::dlsym(RTLD_DEFAULT, "objc_autorelease"));
        if (!f)
            logLine("the object runtime's objc_autorelease is not in this process; autoreleased objects leak");
        return f;
    }();
    return fn;
}

// The first character decides: "1", "yes" and "Y" turn the switch on, while "0", "true" and "on"
// leave it off, as does a variable that is not set.
bool envOn(const char* name)
{
    const char* v = std::getenv(name);
    return v && (v[0] == '1' || v[0] == 'y' || v[0] == 'Y');
}

// The driver may call this from whichever thread made the Vulkan call, so it touches an atomic and
// the log and nothing else.
VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    // The severity bits grow with importance (verbose, info, warning, error), which is why one
    // comparison accepts warnings and everything above them.
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        s_validationMessages.fetch_add(1, std::memory_order_relaxed);
        logLine("validation: %s", data && data->pMessage ? data->pMessage : "?");
    }
    // VK_FALSE lets the Vulkan call that caused the message go on; VK_TRUE would make the layer
    // abort it.
    return VK_FALSE;
}

// What vulkanInstance keeps for the process. A null instance records that creation failed, and the
// messenger can be null even with validation on, when its entry point is not found or its creation
// fails.
struct Instance {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool validation = false;
};

// Compares the full names, so one extension's name being the beginning of another's does not
// match.
bool hasExtension(const std::vector<VkExtensionProperties>& list, const char* name)
{
    for (const auto& e : list) {
        if (std::strcmp(e.extensionName, name) == 0)
            return true;
    }
    return false;
}

bool anyDeviceAlive();

// Ends the instance when this code is unloaded or the process ends: the driver joins its threads
// (rasterizers, the shader cache's writer) then, so that none of them runs on in code that an
// unloading takes away. An instance that a device still uses stays.
struct InstanceTeardown {
    // Points at the static in vulkanInstance. That static is constructed first, so it is destroyed
    // after this object and can still be read in the destructor.
    const Instance* inst;
    ~InstanceTeardown()
    {
        // Destroying an instance while one of its devices lives is not allowed in Vulkan. The
        // registry covers living devices; the flag covers a device whose object is gone but whose
        // VkDevice was left undestroyed.
        if (!inst->instance || anyDeviceAlive() || s_deviceAbandoned.load())
            return;
        // The messenger is a child of the instance and has to go before it. Its destroy function
        // belongs to an extension, so it is fetched by name from the instance.
        if (inst->messenger) {
            auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(inst->instance, "vkDestroyDebugUtilsMessengerEXT"));
            if (destroy)
                destroy(inst->instance, inst->messenger, nullptr);
        }
        vkDestroyInstance(inst->instance, nullptr);
    }
};

// The process's Vulkan instance, made on first use.
const Instance& vulkanInstance()
{
    // The static's initialiser runs once even when several threads arrive together. A failure is
    // kept as well: later calls get the same null instance and do not try again.
    static const Instance inst = [] {
        Instance r;
        // The usual two calls of a Vulkan enumeration: the first, with a null array, fills in the
        // count, and the second fills an array of that size. The same variable serves for the
        // layers below.
        uint32_t count = 0;
        vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
        std::vector<VkExtensionProperties> available(count);
        vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
        std::vector<const char*> extensions;
        // Window-system surfaces for the layer's swap chain; Wayland's only in a Wayland session (its
        // driver code complains on standard error otherwise).
        const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
        for (const char* name :
             {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"}) {
            if (hasExtension(available, name) && (wayland || std::strcmp(name, "VK_KHR_wayland_surface") != 0))
                extensions.push_back(name);
        }
        std::vector<const char*> layers;
        if (envOn("JXO_MTL_VALIDATION")) {
            vkEnumerateInstanceLayerProperties(&count, nullptr);
            std::vector<VkLayerProperties> layerList(count);
            vkEnumerateInstanceLayerProperties(&count, layerList.data());
            const bool present = std::any_of(layerList.begin(), layerList.end(), [](const VkLayerProperties& l) {
                return std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0;
            });
            // The layer and the debug extension are needed together: without the extension there
            // would be no messenger to report through. If either is absent, the instance is still
            // made, without validation.
            if (present && hasExtension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
                layers.push_back("VK_LAYER_KHRONOS_validation");
                extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
                r.validation = true;
            } else {
                logLine("JXO_MTL_VALIDATION is on but the validation layer is not installed");
            }
        }
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.pApplicationName = "quorel";
        // Names the highest Vulkan version the code uses. The devices are held to the same version
        // in refusal.
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        info.pApplicationInfo = &app;
        info.enabledLayerCount = uint32_t(layers.size());
        info.ppEnabledLayerNames = layers.data();
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        messenger.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        // Not the performance advice: images stay in the general layout by design.
        messenger.messageType =
            VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        messenger.pfnUserCallback = &onDebugMessage;
        // Chained here, the messenger settings also cover vkCreateInstance and vkDestroyInstance
        // themselves, which a messenger made afterwards cannot watch.
        if (r.validation)
            info.pNext = &messenger;
        // The loader opens the driver and its layers here; what they keep in their globals is left,
        // unreferenced, once they are unloaded at exit.
        const VkResult res = [&] {
            const LeakCheckPause loading;
            return vkCreateInstance(&info, nullptr, &r.instance);
        }();
        if (res != VK_SUCCESS) {
            logLine("no Vulkan instance (%s)", vkResultName(res));
            r.instance = VK_NULL_HANDLE;
            return r;
        }
        // The lasting messenger, for everything between the instance's creation and its end. It
        // takes the same settings as the chained one.
        if (r.validation) {
            auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(r.instance, "vkCreateDebugUtilsMessengerEXT"));
            if (create)
                create(r.instance, &messenger, nullptr, &r.messenger);
        }
        return r;
    }();
    // Constructed after inst, so that at exit it runs while inst is still there. It is set up even
    // for a null instance, and its destructor then returns at once.
    static const InstanceTeardown teardown{&inst};
    return inst;
}

// The seconds are widened before the multiplication so that the product is done in 64 bits. A
// clock reading of 5 s and 250 ns gives 5000000250.
int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Why a physical device cannot carry this library, or null when it can. Fills the queue family.
const char* refusal(VkPhysicalDevice pd, uint32_t* family)
{
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(pd, &props);
    // Comes first because the feature structures for Vulkan 1.2 and 1.3 further down mean
    // something only to a device of at least that version.
    if (props.apiVersion < VK_API_VERSION_1_3)
        return "Vulkan 1.3";
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> exts(count);
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &count, exts.data());
    // The two extension tests stand before the feature query, since the robustness structure in
    // its chain belongs to one of those extensions.
    if (!hasExtension(exts, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
        return "push descriptors";
    if (!hasExtension(exts, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME))
        return "null descriptors";
    // One query fills the whole chain: f points to f12, f12 to f13, and f13 to r2. The extension
    // being listed does not promise its features, so nullDescriptor is still tested by itself.
    VkPhysicalDeviceRobustness2FeaturesEXT r2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, &r2};
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
    VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12};
    vkGetPhysicalDeviceFeatures2(pd, &f);
    if (!r2.nullDescriptor)
        return "null descriptors";
    if (!f13.dynamicRendering)
        return "dynamic rendering";
    if (!f13.synchronization2)
        return "synchronization2";
    if (!f12.timelineSemaphore)
        return "timeline semaphores";
    if (!f.features.dualSrcBlend)
        return "dual-source blending";
    if (!f.features.independentBlend)
        return "independent blending";
    if (!f.features.textureCompressionBC)
        return "BC texture compression";
    if (!props.limits.timestampComputeAndGraphics)
        return "timestamps";
    // The sole depth format in formatInfo's table, so a device that cannot attach it could not
    // offer depth or stencil at all.
    VkFormatProperties ds{};
    vkGetPhysicalDeviceFormatProperties(pd, VK_FORMAT_D32_SFLOAT_S8_UINT, &ds);
    if (!(ds.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
        return "a Depth32Float_Stencil8 attachment format";
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, families.data());
    // Takes the first family that does graphics and compute and has timestamps. One queue is made
    // from it and carries all the work, so two separate families, one for each kind, do not pass.
    for (uint32_t i = 0; i < count; ++i) {
        const VkQueueFlags need = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        if ((families[i].queueFlags & need) == need && families[i].timestampValidBits > 0) {
            *family = i;
            return nullptr;
        }
    }
    return "a graphics and compute queue with timestamps";
}

// One device object per physical device while it lives; the list of usable physical devices in the
// order of preference, found once.
struct Registry {
    // Guards the map. deviceFor holds it while it looks up and makes a device, and the device's
    // destructor takes it before anything else.
    std::mutex mutex;
    // Plain pointers that hold no reference: being listed does not keep a device alive. An entry
    // may be a device whose count has already fallen to zero and whose destructor has not yet
    // removed it.
    std::map<VkPhysicalDevice, DeviceVk*> alive;
};
Registry& registry()
{
    // Made with new and not freed, so it still exists when the static teardown, or a device
    // released late, asks for it while the process ends.
    static Registry* r = new Registry;
    return *r;
}

bool anyDeviceAlive()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return !r.alive.empty();
}

const std::vector<std::pair<VkPhysicalDevice, uint32_t>>& usableDevices()
{
    // Built once for the process: the order, the refusals and their log lines are settled at the
    // first call, and a device that turns up later is not noticed.
    static const std::vector<std::pair<VkPhysicalDevice, uint32_t>> list = [] {
        std::vector<std::pair<VkPhysicalDevice, uint32_t>> out;
        const Instance& inst = vulkanInstance();
        if (!inst.instance)
            return out;
        uint32_t count = 0;
        vkEnumeratePhysicalDevices(inst.instance, &count, nullptr);
        std::vector<VkPhysicalDevice> all(count);
        vkEnumeratePhysicalDevices(inst.instance, &count, all.data());
        // A lower rank is preferred. With the stable sort, a driver's list of CPU, integrated,
        // discrete A, discrete B becomes discrete A, discrete B, integrated, CPU: the two equals
        // keep the order in which the driver gave them.
        auto rank = [](VkPhysicalDevice pd) {
            VkPhysicalDeviceProperties p{};
            vkGetPhysicalDeviceProperties(pd, &p);
            switch (p.deviceType) {
            case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
            case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
            case VK_PHYSICAL_DEVICE_TYPE_CPU: return 2;
            default: return 3;
            }
        };
        std::stable_sort(all.begin(), all.end(),
                         [&](VkPhysicalDevice a, VkPhysicalDevice b) { return rank(a) < rank(b); });
        // The list is already sorted, so the accepted devices come out in order of preference,
        // each with the queue family that refusal chose for it.
        for (VkPhysicalDevice pd : all) {
            uint32_t family = 0;
            if (const char* why = refusal(pd, &family)) {
                VkPhysicalDeviceProperties p{};
                vkGetPhysicalDeviceProperties(pd, &p);
                logLine("refusing Vulkan device \"%s\": it lacks %s", p.deviceName, why);
                continue;
            }
            out.emplace_back(pd, family);
        }
        if (out.empty())
            logLine("no Vulkan device can run the Metal device");
        return out;
    }();
    return list;
}

// Opens a device that refusal has accepted, with the family it chose. It asks for the extensions
// and features again, to turn on the optional ones that are there and to note in the device's
// fields which of them later code may use.
DeviceVk* createDevice(VkPhysicalDevice pd, uint32_t family)
{
    auto* d = new DeviceVk;
    d->instance = vulkanInstance().instance;
    d->physical = pd;
    d->queueFamily = family;
    vkGetPhysicalDeviceProperties(pd, &d->properties);
    vkGetPhysicalDeviceMemoryProperties(pd, &d->memory);
    d->deviceName = d->properties.deviceName;
    d->timestampPeriodNs = d->properties.limits.timestampPeriod;
    // A device that runs on the CPU is marked as having no useful GPU times, although refusal has
    // made sure that its queue can write timestamps.
    d->timestamps = d->properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU;

    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> exts(count);
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &count, exts.data());
    // These two can be enabled without a test because refusal turns away a device that lacks them.
    // The extensions that follow are optional and are added when listed: asking for one that is
    // not there makes vkCreateDevice fail.
    std::vector<const char*> enable{VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME};
    if (hasExtension(exts, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
        enable.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        d->swapchain = true;
    }
    const bool calibrated = hasExtension(exts, VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME);
    if (calibrated)
        enable.push_back(VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME);

    // Two conditions for Bresenham lines: the extension has to be listed, and its feature bit has
    // to be set. The query structure joins the chain when the extension is there; otherwise
    // haveLines stays zero and is not looked at.
    const bool lineRasterization = hasExtension(exts, VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME);
    VkPhysicalDeviceLineRasterizationFeaturesEXT haveLines{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
    VkPhysicalDeviceVulkan13Features have13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                            lineRasterization ? &haveLines : nullptr};
    VkPhysicalDeviceVulkan12Features have12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &have13};
    VkPhysicalDeviceFeatures2 have{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &have12};
    vkGetPhysicalDeviceFeatures2(pd, &have);
    d->bresenhamLines = lineRasterization && haveLines.bresenhamLines;
    if (d->bresenhamLines)
        enable.push_back(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME);

    // A texture or sampler that a function declares but that its constants leave unread needs no
    // binding in Metal; Vulkan asks for a descriptor at every binding a module declares, so such a slot
    // gets a null one (the image) or the device's empty-slot sampler.
    VkPhysicalDeviceRobustness2FeaturesEXT r2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    r2.nullDescriptor = VK_TRUE;
    VkPhysicalDeviceLineRasterizationFeaturesEXT lines{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
    lines.bresenhamLines = VK_TRUE;
    // The chain handed to vkCreateDevice runs f, f12, f13, r2 and, with Bresenham lines, lines.
    // The last link is left out otherwise, because a feature structure must not come without its
    // extension being enabled.
    if (d->bresenhamLines)
        r2.pNext = &lines;
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, &r2};
    // The features set to VK_TRUE outright are those refusal has tested. The ones copied from the
    // query are optional: a plain VK_TRUE for a feature the device lacks would fail the whole
    // device with VK_ERROR_FEATURE_NOT_PRESENT.
    f13.dynamicRendering = VK_TRUE;
    f13.synchronization2 = VK_TRUE;
    f13.maintenance4 = have13.maintenance4;
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
    f12.timelineSemaphore = VK_TRUE;
    f12.samplerMirrorClampToEdge = have12.samplerMirrorClampToEdge;
    f12.scalarBlockLayout = have12.scalarBlockLayout;
    // Remembered for addressMode, which needs another mode when the feature is missing.
    d->mirrorClampToEdge = have12.samplerMirrorClampToEdge;
    VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12};
    f.features.dualSrcBlend = VK_TRUE;
    f.features.independentBlend = VK_TRUE;
    f.features.textureCompressionBC = VK_TRUE;
    f.features.geometryShader = have.features.geometryShader;
    f.features.fragmentStoresAndAtomics = have.features.fragmentStoresAndAtomics;
    f.features.vertexPipelineStoresAndAtomics = have.features.vertexPipelineStoresAndAtomics;
    f.features.shaderStorageImageWriteWithoutFormat = have.features.shaderStorageImageWriteWithoutFormat;
    f.features.shaderStorageImageReadWithoutFormat = have.features.shaderStorageImageReadWithoutFormat;
    f.features.samplerAnisotropy = have.features.samplerAnisotropy;
    d->geometryShader = have.features.geometryShader;

    const float priority = 1.0f;
    // A single queue takes the submissions of the device. Vulkan wants calls on a queue kept
    // apart, so submitOneShotLocked holds queueMutex around its submission, and so must other code
    // that uses this queue.
    VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    q.queueFamilyIndex = family;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &f};
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &q;
    info.enabledExtensionCount = uint32_t(enable.size());
    info.ppEnabledExtensionNames = enable.data();
    const VkResult res = vkCreateDevice(pd, &info, nullptr, &d->device);
    if (res != VK_SUCCESS) {
        logLine("cannot open Vulkan device \"%s\" (%s)", d->deviceName.c_str(), vkResultName(res));
        d->device = VK_NULL_HANDLE;
        d->release();
        return nullptr;
    }
    vkGetDeviceQueue(d->device, family, 0, &d->queue);
    // The function belongs to an extension, so its address is asked for by name. Taken from the
    // device, it leads straight to that device's driver.
    d->cmdPushDescriptorSet =
        reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(d->device, "vkCmdPushDescriptorSetKHR"));

    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, families.data());
    // A queue may write fewer than 64 meaningful bits. With 36 bits the mask is (1 << 36) - 1, or
    // 0xFFFFFFFFF. The case of 64 is separate because shifting a 64-bit value by 64 is undefined
    // in C++.
    const uint32_t bits = families[family].timestampValidBits;
    d->timestampMask = bits >= 64 ? ~0ull : ((1ull << bits) - 1);

    // The device's timestamps against the host's monotonic clock, when the driver can say; else the
    // device's clock is taken to be that clock.
    if (calibrated) {
        auto getCalibrated = reinterpret_cast<PFN_vkGetCalibratedTimestampsEXT>(
            vkGetDeviceProcAddr(d->device, "vkGetCalibratedTimestampsEXT"));
        // Both clocks are read in one call, so the two stamps lie close together. The device's
        // stamp is in ticks and the host's in nanoseconds.
        VkCalibratedTimestampInfoEXT domains[2] = {{VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT},
                                                   {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT}};
        domains[0].timeDomain = VK_TIME_DOMAIN_DEVICE_EXT;
        domains[1].timeDomain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;
        uint64_t stamps[2] = {};
        uint64_t deviation = 0;
        // The offset is the host's time minus the device's time in nanoseconds. With 40 ns a tick,
        // a device stamp of 1000 is 40000 ns; if the host says 1000000 ns, the offset is 960000.
        // hostSeconds adds it back, so both must use the same tick length.
        if (getCalibrated && getCalibrated(d->device, 2, domains, stamps, &deviation) == VK_SUCCESS)
            d->clockOffsetNs = int64_t(stamps[1]) - int64_t(double(stamps[0]) * d->timestampPeriodNs);
    }

    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = family;
    vkCreateCommandPool(d->device, &pool, nullptr, &d->oneShotPool);
    // The cache just saves compile time, so the device goes on without one. savePipelineFile,
    // usePipelineFile and the destructor test the handle for null for that reason.
    VkPipelineCacheCreateInfo cacheInfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    if (vkCreatePipelineCache(d->device, &cacheInfo, nullptr, &d->pipelineCache) != VK_SUCCESS)
        d->pipelineCache = VK_NULL_HANDLE;
    // The timeline starts at 0, since initialValue is left at zero. Set-up numbers therefore begin
    // at 1, and 0 is free to mean "nothing submitted".
    VkSemaphoreTypeCreateInfo timelineType{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    timelineType.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo timelineInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timelineType};
    if (vkCreateSemaphore(d->device, &timelineInfo, nullptr, &d->oneShotTimeline) != VK_SUCCESS) {
        d->oneShotTimeline = VK_NULL_HANDLE;
        d->release();
        return nullptr;
    }

    // A small source for copies, readable by the GPU and written once below through its mapping.
    // The memory is coherent, so the bytes need no flush.
    VkBufferCreateInfo pb{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    pb.size = 1024;
    pb.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    vkCreateBuffer(d->device, &pb, nullptr, &d->patternBuffer);
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(d->device, d->patternBuffer, &req);
    void* mapped = nullptr;
    d->patternMemory =
        d->allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, &mapped);
    if (!d->patternMemory) {
        d->release();
        return nullptr;
    }
    vkBindBufferMemory(d->device, d->patternBuffer, d->patternMemory, 0);
    // Four equal bytes for each byte value: value v sits at offsets 4v to 4v + 3, so 0 to 3 hold
    // 0, 4 to 7 hold 1, and 1020 to 1023 hold 255. A copy that starts at 4v gets a four-byte run
    // of v.
    for (int i = 0; i < 1024; ++i)
        static_cast<uint8_t*>(mapped)[i] = uint8_t(i / 4);

    // The sampler for slots that a shader declares but nothing is bound to. A null descriptor can
    // stand in for an image but not for a sampler, so a real one has to exist. The fields left at
    // zero mean nearest filtering and the top level.
    VkSamplerCreateInfo es{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    es.addressModeU = es.addressModeV = es.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(d->device, &es, nullptr, &d->emptySlotSampler) != VK_SUCCESS) {
        d->release();
        return nullptr;
    }
    return d;
}

// Finds the living device object for a physical device or makes one, and returns it with a
// reference that belongs to the caller. The lock is held through the creation, so two threads
// asking at once get the same object, not two.
MTLDevice* deviceFor(VkPhysicalDevice pd, uint32_t family)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.alive.find(pd);
    if (it != r.alive.end()) {
        // Take a reference unless the device is already on its way out.
        long n = it->second->objc_object::retainCount.load();
        // The count is raised from a value above zero and not otherwise. A failed exchange loads
        // the current count into n, so the loop tries again with 2 if another thread just raised
        // it from 1, or ends if the last holder let go and it is 0.
        while (n > 0 && !it->second->objc_object::retainCount.compare_exchange_weak(n, n + 1)) {
        }
        if (n > 0)
            return it->second;
    }
    // Also reached when the listed device is on its way out. The new one then overwrites its entry
    // in the map, and the old one's destructor sees that the entry is no longer its own and leaves
    // it.
    DeviceVk* d = createDevice(pd, family);
    if (d)
        r.alive[pd] = d;
    return d;
}

VkSamplerAddressMode addressMode(MTLSamplerAddressMode m, bool mirrorClamp)
{
    switch (m) {
    case MTLSamplerAddressModeClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case MTLSamplerAddressModeMirrorClampToEdge:
        // Without the feature, mirrored repeat is the nearest match: the two agree for coordinates
        // from -1 to 1, where -0.25 reads at 0.25 in both. Beyond that they differ: 1.25 reads the
        // edge at 1 with the clamp but 0.75 with the repeat.
        return mirrorClamp ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case MTLSamplerAddressModeRepeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case MTLSamplerAddressModeMirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    // Both become the border mode, and newSamplerStateWithDescriptor gives the border one fixed
    // colour, transparent black.
    case MTLSamplerAddressModeClampToZero:
    case MTLSamplerAddressModeClampToBorderColor: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// Copies the values out of a descriptor, so changing or releasing the descriptor afterwards does
// not alter a state made from it. The values stand in the order of the structure's fields and have
// to stay in it.
MTLStencilFaceState faceState(const MTLStencilDescriptor* s)
{
    return {s->stencilCompareFunction(),
            s->stencilFailureOperation(),
            s->depthFailureOperation(),
            s->depthStencilPassOperation(),
            s->readMask(),
            s->writeMask()};
}

// Makes a 2D view of the first `levels` levels of one layer. Null means failure; the caller
// decides whether that matters.
VkImageView makeView(DeviceVk* d, VkImage image, VkFormat format, VkImageAspectFlags aspects, uint32_t levels,
                     VkImageUsageFlags usage, VkComponentMapping components = {})
{
    // Without this, a view takes on every usage of its image. On an image with a mutable format,
    // some of them may be ones this view's format cannot do, and the view would then be invalid.
    VkImageViewUsageCreateInfo u{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
    u.usage = usage;
    VkImageViewCreateInfo v{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, &u};
    v.image = image;
    v.viewType = VK_IMAGE_VIEW_TYPE_2D;
    v.format = format;
    v.components = components;
    v.subresourceRange = {aspects, 0, levels, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(d->device, &v, nullptr, &view) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return view;
}

// Vulkan usages a view of `format` can carry out of `wanted`.
VkImageUsageFlags supportedUsage(DeviceVk* d, VkFormat format, VkImageUsageFlags wanted)
{
    VkFormatProperties p{};
    vkGetPhysicalDeviceFormatProperties(d->physical, format, &p);
    const VkFormatFeatureFlags f = p.optimalTilingFeatures;
    // The transfer bits pass through unasked, while the other four depend on the format's features
    // for optimal tiling, which is the tiling newTextureWithDescriptor uses. A format that can be
    // sampled but not stored to, asked for both, returns sampling alone.
    VkImageUsageFlags out = wanted & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    if ((wanted & VK_IMAGE_USAGE_SAMPLED_BIT) && (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
        out |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((wanted & VK_IMAGE_USAGE_STORAGE_BIT) && (f & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
        out |= VK_IMAGE_USAGE_STORAGE_BIT;
    if ((wanted & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) && (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
        out |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if ((wanted & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) && (f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
        out |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    return out;
}

// Makes the views of a texture over its image; false when one the usage needs cannot be made.
bool makeTextureViews(DeviceVk* d, TextureVk* t, VkImageUsageFlags imageUsage)
{
    const VkFormat vf = t->format->vk;
    const VkImageUsageFlags usage = supportedUsage(d, vf, imageUsage);
    const uint32_t levels = uint32_t(t->levels);
    const VkImageUsageFlags sampled = usage & VK_IMAGE_USAGE_SAMPLED_BIT;
    // A view that shaders sample must choose one aspect of a depth and stencil image, and depth is
    // the one chosen. The attachment view below takes the texture's aspects instead.
    const VkImageAspectFlags readAspect =
        t->format->depthStencil ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    if (sampled) {
        // Metal samples an A8Unorm texture as (0, 0, 0, a); its one byte is red in Vulkan.
        const VkComponentMapping alphaOnly{VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                                           VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_R};
        // The swizzle goes on this view and no other, because Vulkan requires attachment and
        // storage views to keep their components as they are. This is also the one view that
        // covers all the mip levels; the other two show the top level.
        t->sampledView = makeView(d, t->vkImage(), vf, readAspect, levels, sampled,
                                  t->format->metal == MTLPixelFormatA8Unorm ? alphaOnly : VkComponentMapping{});
        if (!t->sampledView)
            return false;
    }
    if (usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
        t->attachmentView =
            makeView(d, t->vkImage(), vf, t->aspects(), 1,
                     usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
        if (!t->attachmentView)
            return false;
    }
    if (usage & VK_IMAGE_USAGE_STORAGE_BIT) {
        t->storageView = makeView(d, t->vkImage(), vf, VK_IMAGE_ASPECT_COLOR_BIT, 1, VK_IMAGE_USAGE_STORAGE_BIT);
        if (!t->storageView)
            return false;
    }
    // Catches a texture with a mutable format, whose image usage was not cut down to what its own
    // format supports. For a view in another format, newTextureViewWithPixelFormat clears the
    // render-target bit beforehand if that format cannot be attached, so it does not end here.
    if ((t->texUsage & MTLTextureUsageRenderTarget) && !t->attachmentView) {
        logLine("pixel format %lu cannot be a render target", static_cast<unsigned long>(t->format->metal));
        return false;
    }
    return true;
}

} // namespace

// Picks a memory type, allocates and, if `mapped` is given, maps the whole allocation for as long
// as it lives; freeing the memory ends the mapping. Returns null on failure. `required` has to be
// met, while `preferred` just improves the choice.
VkDeviceMemory DeviceVk::allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags required,
                                  VkMemoryPropertyFlags preferred, void** mapped)
{
    int best = -1;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if (!(req.memoryTypeBits & (1u << i)))
            continue;
        const VkMemoryPropertyFlags f = memory.memoryTypes[i].propertyFlags;
        if ((f & required) != required)
            continue;
        // The first suitable type is taken and gives way to a later one if that has all the
        // preferred flags and the current one does not. With visible and coherent required and
        // cached preferred, a list of visible+coherent, device-local, visible+coherent+cached
        // first picks 0 and then settles on 2. If nothing is preferred, the first suitable type
        // stays, which keeps the driver's own order.
        if (best < 0
            || ((f & preferred) == preferred && (memory.memoryTypes[best].propertyFlags & preferred) != preferred))
            best = int(i);
    }
    if (best < 0) {
        logLine("no memory type for an allocation of %llu bytes", static_cast<unsigned long long>(req.size));
        return VK_NULL_HANDLE;
    }
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = req.size;
    info.memoryTypeIndex = uint32_t(best);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    const VkResult r = vkAllocateMemory(device, &info, nullptr, &mem);
    if (r != VK_SUCCESS) {
        logLine("cannot allocate %llu bytes of GPU memory (%s)", static_cast<unsigned long long>(req.size),
                vkResultName(r));
        return VK_NULL_HANDLE;
    }
    if (mapped) {
        if (vkMapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
            vkFreeMemory(device, mem, nullptr);
            return VK_NULL_HANDLE;
        }
    }
    return mem;
}

// Records and submits a short piece of GPU work and returns its number on the set-up timeline, or
// 0 if it could not be submitted. `record` runs before this returns, so it may capture locals by
// reference, but it runs with oneShotMutex held and must not submit a set-up itself.
uint64_t DeviceVk::submitOneShot(const std::function<void(VkCommandBuffer)>& record)
{
    std::vector<std::function<void()>> destroy;
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(oneShotMutex);
        // Command buffers of set-ups that have run go back to the pool first, with what waited for them.
        takeRunOneShotsLocked(&destroy);
        number = submitOneShotLocked(record);
    }
    // Run after the lock is released, so a destroy function that comes back to the set-up calls
    // does not block on a mutex its own thread holds.
    for (auto& d : destroy)
        d();
    return number;
}

// Needs oneShotMutex held: it guards both lists and also the command pool, which Vulkan does not
// let two threads use at once. The destroy functions are handed to the caller and not run here.
void DeviceVk::takeRunOneShotsLocked(std::vector<std::function<void()>>* destroy)
{
    uint64_t reached = 0;
    vkGetSemaphoreCounterValue(device, oneShotTimeline, &reached);
    // Both lists are in rising order, so the loops can stop at the first number not reached. With
    // 4, 5 and 6 in flight and the timeline at 5, the buffers of 4 and 5 are freed and 6 stays. If
    // the counter cannot be read, `reached` keeps its 0 and nothing is freed.
    while (!oneShotsInFlight.empty() && oneShotsInFlight.front().first <= reached) {
        vkFreeCommandBuffers(device, oneShotPool, 1, &oneShotsInFlight.front().second);
        oneShotsInFlight.pop_front();
    }
    while (!oneShotLeftovers.empty() && oneShotLeftovers.front().first <= reached) {
        destroy->push_back(std::move(oneShotLeftovers.front().second));
        oneShotLeftovers.pop_front();
    }
    leftoversWaiting.store(!oneShotLeftovers.empty(), std::memory_order_relaxed);
}

void DeviceVk::destroyRunLeftovers()
{
    // A cheap look without the lock, for callers that come by often. A stale answer does no harm:
    // the lists are read again under the mutex, and something missed now is picked up by a later
    // call or the next set-up.
    if (!leftoversWaiting.load(std::memory_order_relaxed))
        return;
    std::vector<std::function<void()>> destroy;
    {
        std::lock_guard<std::mutex> lock(oneShotMutex);
        takeRunOneShotsLocked(&destroy);
    }
    for (auto& d : destroy)
        d();
}

// Needs oneShotMutex held, which makes the numbers rise in the order of submission. queueMutex is
// taken inside it, so code that needs both must keep that order or risk a deadlock.
uint64_t DeviceVk::submitOneShotLocked(const std::function<void(VkCommandBuffer)>& record)
{
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo a{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    a.commandPool = oneShotPool;
    a.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    a.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &a, &cmd) != VK_SUCCESS)
        return 0;
    VkCommandBufferBeginInfo b{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    b.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &b);
    record(cmd);
    vkEndCommandBuffer(cmd);
    // The number is worked out here but stored after the submission has succeeded. A failed
    // submission thus leaves no gap: a number that no work would signal could keep its waiter
    // until the time limit.
    const uint64_t number = oneShotSubmitted + 1;
    VkCommandBufferSubmitInfo c{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    c.commandBuffer = cmd;
    VkSemaphoreSubmitInfo sig{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    sig.semaphore = oneShotTimeline;
    sig.value = number;
    // The signal comes after all commands earlier in the queue's submission order, not just those
    // of this buffer. destroyOnceDrained depends on that.
    sig.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 s{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    s.commandBufferInfoCount = 1;
    s.pCommandBufferInfos = &c;
    s.signalSemaphoreInfoCount = 1;
    s.pSignalSemaphoreInfos = &sig;
    VkSemaphoreSubmitInfo stalled{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    // Set by stallSetUpsForTest. The submission then waits for a value of 1 on that semaphore
    // before any of its commands run.
    if (setUpStall) {
        stalled.semaphore = setUpStall;
        stalled.value = 1;
        stalled.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        s.waitSemaphoreInfoCount = 1;
        s.pWaitSemaphoreInfos = &stalled;
    }
    VkResult r;
    {
        std::lock_guard<std::mutex> qlock(queueMutex);
        r = vkQueueSubmit2(queue, 1, &s, VK_NULL_HANDLE);
    }
    // The GPU did not take the command buffer, so it can be freed at once and does not enter the
    // in-flight list.
    if (r != VK_SUCCESS) {
        vkFreeCommandBuffers(device, oneShotPool, 1, &cmd);
        logLine("a setup submission failed (%s)", vkResultName(r));
        return 0;
    }
    oneShotSubmitted = number;
    oneShotsInFlight.emplace_back(number, cmd);
    return number;
}

// True when set-up `number` has run, false when the caller has to go on without it. False does not
// mean that the work is cancelled: it may still run later, so what it uses must not be destroyed
// yet.
bool DeviceVk::waitOneShot(uint64_t number)
{
    // Zero stands for "nothing was submitted", as for a texture whose creation stopped early or a
    // device without set-ups. The Vulkan handles are not touched in that case.
    if (number == 0)
        return true;
    uint64_t reached = 0;
    vkGetSemaphoreCounterValue(device, oneShotTimeline, &reached);
    if (reached >= number)
        return true;
    // Behind a set-up given up on that has still not run, this one cannot have run either: the
    // waiter is told at once, as it is on a device left to the driver.
    const uint64_t givenUp = oneShotGivenUp.load();
    // With set-up 5 given up on and the timeline at 4, a wait for 7 fails at once and does not
    // spend the whole time limit again. Once the timeline reaches 5, the test no longer holds and
    // waits behave normally again.
    if (abandoned.load() || (givenUp != 0 && reached < givenUp))
        return false;
    VkSemaphoreWaitInfo w{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    w.semaphoreCount = 1;
    w.pSemaphores = &oneShotTimeline;
    w.pValues = &number;
    const int64_t bound = s_setUpWaitNs.load();
    const VkResult r = vkWaitSemaphores(device, &w, uint64_t(bound));
    if (r == VK_SUCCESS)
        return true;
    // Raises the mark to this number unless another thread has set a higher one: 5 becomes 7, but
    // 7 is not lowered to 5. A failed exchange reloads `before`, so the comparison is made against
    // the newest value.
    uint64_t before = oneShotGivenUp.load();
    while (before < number && !oneShotGivenUp.compare_exchange_weak(before, number)) {
    }
    if (r == VK_TIMEOUT)
        logLine("set-up submission %llu has not run within %.1f seconds: the GPU may have stopped; "
                "what waited for it goes on without it",
                static_cast<unsigned long long>(number), double(bound) / 1e9);
    else
        logLine("waiting for set-up submission %llu failed (%s)", static_cast<unsigned long long>(number),
                vkResultName(r));
    return false;
}

// Keeps a destroy function until its set-up has run, or calls it now if that has already happened.
// The counter is read under the lock, so no reclaim can run between the reading and the insertion.
void DeviceVk::destroyAfterOneShot(uint64_t number, std::function<void()> destroy)
{
    {
        std::lock_guard<std::mutex> lock(oneShotMutex);
        uint64_t reached = 0;
        vkGetSemaphoreCounterValue(device, oneShotTimeline, &reached);
        if (reached < number) {
            // Numbers are waited for out of order: the list stays sorted for the reclaim.
            auto at = oneShotLeftovers.end();
            // Walks back from the end past larger numbers: into 3, 5, 8, a 6 goes between 5 and 8.
            // An equal number goes behind the ones already there, so their destroy functions keep
            // the order in which they came.
            while (at != oneShotLeftovers.begin() && std::prev(at)->first > number)
                --at;
            oneShotLeftovers.emplace(at, number, std::move(destroy));
            leftoversWaiting.store(true, std::memory_order_relaxed);
            return;
        }
    }
    // Called outside the lock, for the same reason as in submitOneShot.
    destroy();
}

// For objects that work already on the queue may still use. It blocks until that work has run or
// the time limit has passed; in the second case the function waits in the leftovers. On an
// abandoned device the function is dropped, and the objects stay as they are.
void DeviceVk::destroyOnceDrained(std::function<void()> destroy)
{
    // An empty set-up signals its number once everything submitted before it has run.
    const uint64_t number = submitOneShot([](VkCommandBuffer) {});
    // Without a number there is no telling when the GPU is done with the objects, so they are not
    // destroyed.
    if (number == 0) {
        logLine("objects the GPU may still use are left to the driver");
        return;
    }
    if (waitOneShot(number))
        destroy();
    else if (!abandoned.load())
        destroyAfterOneShot(number, std::move(destroy));
}

// Lets code outside this file's namespace wait as long as the set-ups do, including when a test
// has changed the limit.
int64_t setUpWaitNs() { return s_setUpWaitNs.load(); }

// Writes the store and the driver's cache to the path set by usePipelineFile. False means that
// nothing was written: no path, nothing new when `onlyWhenNew` asks for that, or a failed write.
// The store's mutex is held throughout, so its contents cannot change between being serialised and
// being marked as saved.
bool DeviceVk::savePipelineFile(bool onlyWhenNew)
{
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.path.empty() || (onlyWhenNew && !store.dirty))
        return false;
    std::vector<uint8_t> driverCache;
    size_t size = 0;
    // The first call tells the size and the second gives the data. The size is applied again
    // afterwards because the second call may return less. If the driver gives nothing, the file is
    // still written, with an empty driver part.
    if (pipelineCache && vkGetPipelineCacheData(device, pipelineCache, &size, nullptr) == VK_SUCCESS && size) {
        driverCache.resize(size);
        if (vkGetPipelineCacheData(device, pipelineCache, &size, driverCache.data()) != VK_SUCCESS)
            size = 0;
        driverCache.resize(size);
    }
    const std::vector<uint8_t> bytes = store.serialise(PipelineStore::driverOf(properties), driverCache);
    // Whole or not at all: a new file beside the old one, then in its place.
    const std::string temporary = store.path + ".new";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        logLine("cannot write pipeline file %s", temporary.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is tested as well, because buffered bytes may fail to reach the disk as late as that.
    // It stands first in the condition, so the file is closed whatever fwrite returned, and the
    // rename happens only after a complete write.
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), store.path.c_str()) != 0) {
        logLine("cannot write pipeline file %s", store.path.c_str());
        std::remove(temporary.c_str());
        return false;
    }
    // Cleared on success alone, so after a failure the destructor's call with `onlyWhenNew` tries
    // again.
    store.dirty = false;
    return true;
}

// Turns a GPU timestamp into seconds on the host's monotonic clock, the one CACurrentMediaTime
// reads, so the two can be compared. With 40 ns a tick and an offset of 960000 ns, 1500 ticks give
// 60000 + 960000 = 1020000 ns, or 0.00102 s.
CFTimeInterval DeviceVk::hostSeconds(uint64_t ticks) const
{
    const double ns = double(ticks & timestampMask) * timestampPeriodNs + double(clockOffsetNs);
    return ns / 1e9;
}

// Runs in a fixed order: leave the registry, save the pipelines, wait for the last set-up, run
// what waited for set-ups, and then destroy the device's own objects before the VkDevice.
DeviceVk::~DeviceVk()
{
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.alive.find(physical);
        // The entry may already belong to a newer device, made by deviceFor while this one was on
        // its way out; that entry must stay.
        if (it != r.alive.end() && it->second == this)
            r.alive.erase(it);
    }
    if (abandoned.load()) {
        // Waiting for the device would never end; its objects stay with the driver.
        s_deviceAbandoned.store(true);
        return;
    }
    // Null if vkCreateDevice failed, in which case no Vulkan object was made that would need
    // destroying.
    if (device) {
        // Done before the wait, because saving does not depend on the GPU and the kept pipelines
        // survive even if the device has to be left to the driver.
        savePipelineFile(true);
        // The set-ups are all that can still run (every command buffer and layer holds the device),
        // in their order: past the last one the queue is idle, or the GPU stopped and the device is
        // left to the driver as it is.
        uint64_t last = 0;
        {
            std::lock_guard<std::mutex> lock(oneShotMutex);
            last = oneShotSubmitted;
        }
        if (!waitOneShot(last)) {
            logLine("the device's last set-ups have not run: it is left to the driver");
            s_deviceAbandoned.store(true);
            return;
        }
        vkDeviceWaitIdle(device);
        // These destroy textures and the like through this VkDevice, so they have to run after the
        // device is idle and before vkDestroyDevice.
        for (auto& [number, destroy] : oneShotLeftovers)
            destroy();
        oneShotLeftovers.clear();
        if (pipelineCache)
            vkDestroyPipelineCache(device, pipelineCache, nullptr);
        if (patternBuffer)
            vkDestroyBuffer(device, patternBuffer, nullptr);
        if (patternMemory)
            vkFreeMemory(device, patternMemory, nullptr);
        if (oneShotPool)
            vkDestroyCommandPool(device, oneShotPool, nullptr);
        if (oneShotTimeline)
            vkDestroySemaphore(device, oneShotTimeline, nullptr);
        if (emptySlotSampler)
            vkDestroySampler(device, emptySlotSampler, nullptr);
        vkDestroyDevice(device, nullptr);
    }
}

// The buffer goes before the memory it is bound to. `owner` is a member, so it is still there
// while this body runs.
BufferVk::~BufferVk()
{
    VkDevice d = owner->device;
    if (buffer)
        vkDestroyBuffer(d, buffer, nullptr);
    if (memory)
        vkFreeMemory(d, memory, nullptr);
}

TextureVk::~TextureVk()
{
    // The handles are copied into the function, not reached through the texture: the function may
    // run long after this object is gone. It destroys the views first, then the image, then its
    // memory. A view made by newTextureViewWithPixelFormat is given no image or memory, so just
    // its own views go.
    const VkDevice d = owner->device;
    const auto destroy = [d, views = std::array<VkImageView, 3>{sampledView, attachmentView, storageView},
                          image = image, memory = memory] {
        for (VkImageView v : views) {
            if (v)
                vkDestroyImageView(d, v, nullptr);
        }
        if (image)
            vkDestroyImage(d, image, nullptr);
        if (memory)
            vkFreeMemory(d, memory, nullptr);
    };
    // A texture that goes at once may still be in its set-up; one whose set-up the GPU does not run
    // goes when it has run, or with the device (a device left to the driver keeps it).
    if (owner->waitOneShot(initSubmission))
        destroy();
    else if (!owner->abandoned.load())
        owner->destroyAfterOneShot(initSubmission, destroy);
}

SamplerVk::~SamplerVk()
{
    if (sampler)
        vkDestroySampler(owner->device, sampler, nullptr);
}

} // namespace jxo::mtl

using namespace jxo::mtl;

// ---------------------------------------------------------------------------------------------------

NSObject::NSObject() { s_liveObjects.fetch_add(1, std::memory_order_relaxed); }
NSObject::~NSObject() { s_liveObjects.fetch_sub(1, std::memory_order_relaxed); }

// A thread that adds a reference already has one, so the object cannot vanish meanwhile and
// relaxed order is enough. The field is named through objc_object because the method retainCount
// would hide it.
void NSObject::retain() const
{
    const_cast<NSObject*>(this)->objc_object::retainCount.fetch_add(1, std::memory_order_relaxed);
}

void NSObject::release() const
{
    // fetch_sub returns the count before the decrease, so 1 means this was the last reference. The
    // acquire and release order makes what other threads wrote before their own release visible to
    // the thread that deletes.
    if (const_cast<NSObject*>(this)->objc_object::retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void NSObject::autorelease() const
{
    // Hands the caller's reference to the current autorelease pool. Without the runtime's function
    // nothing happens, and the reference remains.
    if (AutoreleaseFn fn = runtimeAutorelease())
        fn(const_cast<NSObject*>(this));
}

// A snapshot that another thread may change at once; good for display or tests, not for deciding
// who frees the object.
NSUInteger NSObject::retainCount() const
{
    return NSUInteger(const_cast<NSObject*>(this)->objc_object::retainCount.load(std::memory_order_relaxed));
}

long MTLLiveObjectCount() { return s_liveObjects.load(); }
long MTLValidationMessageCount() { return s_validationMessages.load(); }

NSError::NSError(std::string domain, NSInteger code, std::string description)
    : m_domain(std::move(domain)), m_code(code), m_description(std::move(description))
{
}

// Seconds on the monotonic clock, so changes to the wall clock do not move it.
CFTimeInterval CACurrentMediaTime() { return double(monotonicNs()) / 1e9; }

MTLCaptureManager* MTLCaptureManager::sharedCaptureManager()
{
    // Made once and not freed, so callers may keep the pointer without holding a reference.
    static MTLCaptureManager* manager = new MTLCaptureManager;
    return manager;
}

bool MTLCaptureManager::supportsDestination(MTLCaptureDestination) const { return false; }

// Refuses, in keeping with supportsDestination. The error, for a caller that passes a place for
// it, is autoreleased, so the caller does not release it.
bool MTLCaptureManager::startCaptureWithDescriptor(MTLCaptureDescriptor*, NSError** error)
{
    if (error) {
        *error = new NSError("MTLCaptureErrorDomain", 1, "capturing is not supported on this platform");
        (*error)->autorelease();
    }
    return false;
}

void MTLCaptureManager::stopCapture() {}

MTLTextureDescriptor* MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormat format, NSUInteger width,
                                                                               NSUInteger height, bool mipmapped)
{
    auto* d = new MTLTextureDescriptor;
    d->setPixelFormat(format);
    d->setWidth(width);
    d->setHeight(height);
    if (mipmapped) {
        NSUInteger levels = 1;
        // Counts the halvings of the larger side down to 1. For 300x200 the sides are 300, 150,
        // 75, 37, 18, 9, 4, 2 and 1, which makes 9 levels; newTextureWithDescriptor accepts no
        // more than this count. Without mipmaps the descriptor keeps its default.
        for (NSUInteger s = std::max(width, height); s > 1; s >>= 1)
            ++levels;
        d->setMipmapLevelCount(levels);
    }
    // The returned descriptor belongs to the autorelease pool, as for a Metal method whose name
    // does not begin with "new"; a caller that wants to keep it has to retain it.
    d->autorelease();
    return d;
}

// Both faces exist from the start and the setters ignore null, so
// newDepthStencilStateWithDescriptor can read them without a test. These first ones do not set
// m_stencilSet; giving a face through a setter does.
MTLDepthStencilDescriptor::MTLDepthStencilDescriptor()
    : m_front(new MTLStencilDescriptor), m_back(new MTLStencilDescriptor)
{
}

MTLDepthStencilDescriptor::~MTLDepthStencilDescriptor()
{
    m_front->release();
    m_back->release();
}

void MTLDepthStencilDescriptor::setFrontFaceStencil(MTLStencilDescriptor* s)
{
    if (!s)
        return;
    // Retained before the old one is released: when the caller sets the face that is already
    // there, the other order could delete it in between.
    s->retain();
    m_front->release();
    m_front = s;
    m_stencilSet = true;
}

void MTLDepthStencilDescriptor::setBackFaceStencil(MTLStencilDescriptor* s)
{
    if (!s)
        return;
    s->retain();
    m_back->release();
    m_back = s;
    m_stencilSet = true;
}

MTLDevice* MTLSamplerState::device() const { return impl<const SamplerVk>(this)->owner.get(); }
const std::string& MTLSamplerState::label() const { return impl<const SamplerVk>(this)->name; }
const std::string& MTLDepthStencilState::label() const { return impl<const DepthStencilStateVk>(this)->name; }
MTLDevice* MTLFence::device() const { return impl<const FenceVk>(this)->owner.get(); }
const std::string& MTLFence::label() const { return impl<const FenceVk>(this)->name; }
void MTLFence::setLabel(std::string_view label) { impl<FenceVk>(this)->name = label; }

// Resources are buffers or textures; the two keep their common fields apart.
MTLDevice* MTLResource::device() const
{
    if (auto* b = dynamic_cast<const BufferVk*>(this))
        return b->owner.get();
    return static_cast<const TextureVk*>(this)->owner.get();
}

const std::string& MTLResource::label() const
{
    if (auto* b = dynamic_cast<const BufferVk*>(this))
        return b->name;
    return static_cast<const TextureVk*>(this)->name;
}

void MTLResource::setLabel(std::string_view label)
{
    if (auto* b = dynamic_cast<BufferVk*>(this))
        b->name = label;
    else
        static_cast<TextureVk*>(this)->name = label;
}

MTLStorageMode MTLResource::storageMode() const
{
    if (auto* b = dynamic_cast<const BufferVk*>(this))
        return MTLStorageMode((b->options >> 4) & 0xf);
    return static_cast<const TextureVk*>(this)->storage;
}

MTLResourceOptions MTLResource::resourceOptions() const
{
    if (auto* b = dynamic_cast<const BufferVk*>(this))
        return b->options;
    // A texture keeps its storage mode by itself, so it is moved back to bits 4 to 7. The cache
    // mode is not kept, and its bits read as zero.
    return MTLResourceOptions(static_cast<const TextureVk*>(this)->storage) << 4;
}

// The length the caller asked for, which can be smaller than the Vulkan buffer:
// newBufferWithLength makes that at least 4 bytes.
NSUInteger MTLBuffer::length() const { return impl<const BufferVk>(this)->size; }
void* MTLBuffer::contents() const { return impl<const BufferVk>(this)->mapped; }

MTLPixelFormat MTLTexture::pixelFormat() const { return impl<const TextureVk>(this)->format->metal; }
NSUInteger MTLTexture::width() const { return impl<const TextureVk>(this)->texWidth; }
NSUInteger MTLTexture::height() const { return impl<const TextureVk>(this)->texHeight; }
NSUInteger MTLTexture::mipmapLevelCount() const { return impl<const TextureVk>(this)->levels; }
MTLTextureUsage MTLTexture::usage() const { return impl<const TextureVk>(this)->texUsage; }
MTLTexture* MTLTexture::parentTexture() const { return impl<const TextureVk>(this)->parent.get(); }

// Makes a texture object that reads the same image as another format. It has views of its own but
// no image, memory or set-up, and it holds the texture it was made from. The caller owns the
// result; null means that the two formats do not fit together or a view could not be made.
MTLTexture* MTLTexture::newTextureViewWithPixelFormat(MTLPixelFormat format)
{
    auto* self = impl<TextureVk>(this);
    // A view of a view is attached to the texture that has the image, so `parent` is at most one
    // step away.
    TextureVk* base = self->parent ? self->parent.get() : self;
    const FormatInfo* f = formatInfo(format);
    // The block has to have the same size in bytes and in pixels, so RGBA8Unorm can be seen as
    // BGRA8Unorm or R32Float (4 bytes, 1 pixel) but not as RGBA16Float (8 bytes). The texture must
    // also have been created with the PixelFormatView usage, because that is what makes its
    // image's format mutable. Depth formats are refused on either side.
    if (!f || !(base->texUsage & MTLTextureUsagePixelFormatView) || f->blockBytes != base->format->blockBytes
        || f->blockWidth != base->format->blockWidth || f->depthStencil || base->format->depthStencil) {
        logLine("cannot view a texture of pixel format %lu as pixel format %lu",
                static_cast<unsigned long>(base->format->metal), static_cast<unsigned long>(format));
        return nullptr;
    }
    auto* v = new TextureVk;
    v->owner = base->owner;
    v->parent = Ref<TextureVk>(base);
    v->format = f;
    v->texWidth = base->texWidth;
    v->texHeight = base->texHeight;
    v->levels = base->levels;
    v->texUsage = base->texUsage;
    v->storage = base->storage;
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (v->texUsage & MTLTextureUsageShaderRead)
        usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (v->texUsage & MTLTextureUsageShaderWrite)
        usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (v->texUsage & MTLTextureUsageRenderTarget)
        usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // A view's render-target use follows what its format can do, not the parent's.
    v->texUsage &= ~MTLTextureUsageRenderTarget;
    if (supportedUsage(base->owner.get(), f->vk, usage) & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
        v->texUsage |= (base->texUsage & MTLTextureUsageRenderTarget);
    if (!makeTextureViews(base->owner.get(), v, usage)) {
        v->release();
        return nullptr;
    }
    return v;
}

const std::string& MTLDevice::name() const { return impl<const DeviceVk>(this)->deviceName; }

std::string MTLDevice::description() const
{
    const auto* d = impl<const DeviceVk>(this);
    const uint32_t v = d->properties.apiVersion;
    char text[384];
    std::snprintf(text, sizeof(text), "<MTLDevice: name = %s, Vulkan %u.%u.%u>", d->deviceName.c_str(),
                  VK_API_VERSION_MAJOR(v), VK_API_VERSION_MINOR(v), VK_API_VERSION_PATCH(v));
    return text;
}

// Integrated GPUs and CPU devices share the host's memory. The answer comes from the device type,
// not from the memory types.
bool MTLDevice::hasUnifiedMemory() const
{
    const auto t = impl<const DeviceVk>(this)->properties.deviceType;
    return t == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU || t == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

bool MTLDevice::supportsFamily(MTLGPUFamily family) const
{
    switch (family) {
    // Rests on the largest 2D image the device allows. supportsFeatureSet uses the same limit, so
    // the old and the new question get matching answers.
    case MTLGPUFamilyMac2: return impl<const DeviceVk>(this)->properties.limits.maxImageDimension2D >= 16384;
    case MTLGPUFamilyMetal3: return true;
    default: return false; // the tile-memory families (fetch, memoryless) are not offered
    }
}

bool MTLDevice::supportsFeatureSet(MTLFeatureSet set) const
{
    return set == MTLFeatureSet_macOS_GPUFamily1_v1
           && impl<const DeviceVk>(this)->properties.limits.maxImageDimension2D >= 16384;
}

// Buffers are created with storage usage, among others, and this is the largest range that a
// storage binding may cover.
NSUInteger MTLDevice::maxBufferLength() const
{
    return NSUInteger(impl<const DeviceVk>(this)->properties.limits.maxStorageBufferRange);
}

uint64_t MTLDevice::registryID() const
{
    const auto* d = impl<const DeviceVk>(this);
    // The vendor number fills the upper half and the device number the lower: 0x1234 and 0x5678
    // give 0x0000123400005678. The first is widened before the shift, since shifting a 32-bit
    // value by 32 is undefined.
    return (uint64_t(d->properties.vendorID) << 32) | d->properties.deviceID;
}

MTLFence* MTLDevice::newFence()
{
    auto* f = new FenceVk;
    f->owner = Ref<DeviceVk>(impl<DeviceVk>(this));
    return f;
}

// Returns a buffer that the caller owns, or null with a log line. A buffer that is not private is
// host-visible and stays mapped for its whole life.
MTLBuffer* MTLDevice::newBufferWithLength(NSUInteger length, MTLResourceOptions options)
{
    auto* d = impl<DeviceVk>(this);
    const auto storage = MTLStorageMode((options >> 4) & 0xf);
    if (storage == MTLStorageModeMemoryless) {
        logLine("buffers cannot be memoryless");
        return nullptr;
    }
    auto* b = new BufferVk;
    b->owner = Ref<DeviceVk>(d);
    b->size = length;
    b->options = options;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan does not allow a buffer of size zero, so a length of 0 still gets 4 bytes. The object
    // keeps the length that was asked for.
    info.size = std::max<NSUInteger>(length, 4);
    // A Metal buffer does not say at creation how it will be bound, so it gets each of the usages
    // a command might need.
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT
                 | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                 | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (vkCreateBuffer(d->device, &info, nullptr, &b->buffer) != VK_SUCCESS) {
        logLine("cannot create a buffer of %lu bytes", static_cast<unsigned long>(length));
        b->release();
        return nullptr;
    }
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(d->device, b->buffer, &req);
    // Memory the CPU sees has to be coherent, so writes need no flush. Cached memory makes reading
    // by the CPU fast and is preferred unless the caller chose write-combined. For private
    // buffers, device-local memory is a preference and not a condition, so the allocation can fall
    // back to another type.
    const bool hostVisible = storage != MTLStorageModePrivate;
    b->memory =
        hostVisible
            ? d->allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                          (options & MTLResourceCPUCacheModeWriteCombined) ? 0 : VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                          &b->mapped)
            : d->allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, nullptr);
    if (!b->memory) {
        b->release();
        return nullptr;
    }
    vkBindBufferMemory(d->device, b->buffer, b->memory, 0);
    return b;
}

MTLBuffer* MTLDevice::newBufferWithBytes(const void* bytes, NSUInteger length, MTLResourceOptions options)
{
    // Private buffers are not mapped, so there would be no address to copy to. The test comes
    // before anything is allocated.
    if (MTLStorageMode((options >> 4) & 0xf) == MTLStorageModePrivate) {
        logLine("a buffer made with bytes must be CPU-visible");
        return nullptr;
    }
    MTLBuffer* b = newBufferWithLength(length, options);
    // With a length of zero `bytes` is not read.
    if (b && length)
        std::memcpy(b->contents(), bytes, length);
    return b;
}

// Checks the descriptor, makes the image, its memory and its views, and submits the change to the
// general layout. Each step needs the one before it, and a failure after the object exists is
// handled by releasing it, because its destructor skips the handles that are still null. The
// caller owns the result.
MTLTexture* MTLDevice::newTextureWithDescriptor(const MTLTextureDescriptor* desc)
{
    auto* d = impl<DeviceVk>(this);
    const FormatInfo* f = desc ? formatInfo(desc->pixelFormat()) : nullptr;
    if (!f) {
        logLine("cannot create a texture of pixel format %lu",
                desc ? static_cast<unsigned long>(desc->pixelFormat()) : 0ul);
        return nullptr;
    }
    const NSUInteger w = desc->width(), h = desc->height(), levels = desc->mipmapLevelCount();
    const uint32_t maxSize = d->properties.limits.maxImageDimension2D;
    // Single 2D images without samples or layers are what the rest of this code handles. The last
    // test keeps the level count within the chain: a 256x64 texture may have 9 levels, since 256
    // >> 8 is 1, but not 10, since 256 >> 9 is 0.
    if (desc->textureType() != MTLTextureType2D || desc->sampleCount() != 1 || desc->arrayLength() != 1
        || desc->depth() != 1 || w == 0 || h == 0 || w > maxSize || h > maxSize || levels == 0
        || (std::max(w, h) >> (levels - 1)) == 0) {
        logLine("cannot create a %lux%lu texture with %lu levels", static_cast<unsigned long>(w),
                static_cast<unsigned long>(h), static_cast<unsigned long>(levels));
        return nullptr;
    }
    if (desc->storageMode() == MTLStorageModeMemoryless) {
        logLine("memoryless textures are not offered by this device");
        return nullptr;
    }
    const MTLTextureUsage usage = desc->usage();
    VkImageUsageFlags vkUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (usage & MTLTextureUsageShaderRead)
        vkUsage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (usage & MTLTextureUsageShaderWrite)
        vkUsage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (usage & MTLTextureUsageRenderTarget)
        vkUsage |= f->depthStencil ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    const bool mutableFormat = (usage & MTLTextureUsagePixelFormatView) != 0;
    // Without other formats to view it as, the image can only carry what its format supports.
    const VkImageUsageFlags imageUsage = mutableFormat ? vkUsage : supportedUsage(d, f->vk, vkUsage);
    // With a mutable format the attachment bit was not filtered out, so this test passes and
    // makeTextureViews judges the texture's own format later.
    if ((usage & MTLTextureUsageRenderTarget)
        && !(imageUsage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT))) {
        logLine("pixel format %lu cannot be a render target", static_cast<unsigned long>(f->metal));
        return nullptr;
    }

    auto* t = new TextureVk;
    t->owner = Ref<DeviceVk>(d);
    t->format = f;
    t->texWidth = w;
    t->texHeight = h;
    t->levels = levels;
    t->texUsage = usage;
    t->storage = desc->storageMode();
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // The second flag belongs to the first: it lets the image carry usages that its own format
    // lacks but that a view in another format can do. Without it, creating the image with the
    // unfiltered usage could be invalid.
    if (mutableFormat)
        info.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = f->vk;
    info.extent = {uint32_t(w), uint32_t(h), 1};
    info.mipLevels = uint32_t(levels);
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = imageUsage;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult r = vkCreateImage(d->device, &info, nullptr, &t->image);
    if (r != VK_SUCCESS) {
        logLine("cannot create a %lux%lu texture of pixel format %lu (%s)", static_cast<unsigned long>(w),
                static_cast<unsigned long>(h), static_cast<unsigned long>(f->metal), vkResultName(r));
        t->image = VK_NULL_HANDLE;
        t->release();
        return nullptr;
    }
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(d->device, t->image, &req);
    t->memory = d->allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, nullptr);
    if (!t->memory) {
        t->release();
        return nullptr;
    }
    // The views below may be made only once the image has memory bound to it.
    vkBindImageMemory(d->device, t->image, t->memory, 0);
    if (!makeTextureViews(d, t, imageUsage)) {
        t->release();
        return nullptr;
    }
    // Images live in the general layout from here on.
    const VkImage image = t->image;
    const VkImageAspectFlags aspects = t->aspects();
    // Not waited for: every later use is recorded behind a full barrier on the same queue.
    t->initSubmission = d->submitOneShot([&](VkCommandBuffer cmd) {
        VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        // Nothing has used the image yet, so there is nothing to wait for on the source side; the
        // destination covers whatever comes next.
        b.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        // Starting from the undefined layout lets the driver discard the contents, which is fine
        // for a new image. Repeating this barrier later would lose the pixels.
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        // Covers the full mip chain, because a level left out would stay in the undefined layout
        // and could not be used as the others are.
        b.subresourceRange = {aspects, 0, uint32_t(levels), 0, 1};
        VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dep.imageMemoryBarrierCount = 1;
        dep.pImageMemoryBarriers = &b;
        vkCmdPipelineBarrier2(cmd, &dep);
    });
    // Zero means that the set-up did not reach the queue. The image would then not be in the
    // general layout that later commands expect, so the texture is given up.
    if (!t->initSubmission) {
        t->release();
        return nullptr;
    }
    return t;
}

// Translates the descriptor into a Vulkan sampler. `desc` must not be null. The caller owns the
// result.
MTLSamplerState* MTLDevice::newSamplerStateWithDescriptor(const MTLSamplerDescriptor* desc)
{
    auto* d = impl<DeviceVk>(this);
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = desc->magFilter() == MTLSamplerMinMagFilterLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = desc->minFilter() == MTLSamplerMinMagFilterLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode =
        desc->mipFilter() == MTLSamplerMipFilterLinear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = addressMode(desc->sAddressMode(), d->mirrorClampToEdge);
    info.addressModeV = addressMode(desc->tAddressMode(), d->mirrorClampToEdge);
    info.addressModeW = addressMode(desc->rAddressMode(), d->mirrorClampToEdge);
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.minLod = desc->lodMinClamp();
    // Without mipmaps only the top level is read.
    info.maxLod =
        desc->mipFilter() == MTLSamplerMipFilterNotMipmapped ? 0.0f : std::min(desc->lodMaxClamp(), VK_LOD_CLAMP_NONE);
    // A value of 1 means no anisotropy and leaves it off. A request for 16 on a device that allows
    // 8 becomes 8.
    if (desc->maxAnisotropy() > 1) {
        info.anisotropyEnable = VK_TRUE;
        info.maxAnisotropy = std::min(float(desc->maxAnisotropy()), d->properties.limits.maxSamplerAnisotropy);
    }
    auto* s = new SamplerVk;
    s->owner = Ref<DeviceVk>(d);
    s->name = desc->label();
    // Records the values as Vulkan received them, after the clamping and the replacement of
    // address modes above, and not as the descriptor had them. The border colour is the same for
    // all samplers and is left out.
    s->made = {1,
               uint32_t(info.magFilter),
               uint32_t(info.minFilter),
               uint32_t(info.mipmapMode),
               uint32_t(info.addressModeU),
               uint32_t(info.addressModeV),
               uint32_t(info.addressModeW),
               uint32_t(info.anisotropyEnable),
               info.minLod,
               info.maxLod,
               info.maxAnisotropy};
    if (vkCreateSampler(d->device, &info, nullptr, &s->sampler) != VK_SUCCESS) {
        logLine("cannot create a sampler");
        s->release();
        return nullptr;
    }
    return s;
}

// Makes no Vulkan object: the state is a set of copied values, so nothing here depends on the
// driver, and the descriptor can be reused afterwards.
MTLDepthStencilState* MTLDevice::newDepthStencilStateWithDescriptor(const MTLDepthStencilDescriptor* desc)
{
    auto* s = new DepthStencilStateVk;
    s->bindDevice(impl<DeviceVk>(this));
    s->name = desc->label();
    s->depthCompare = desc->depthCompareFunction();
    s->depthWrite = desc->depthWriteEnabled();
    s->stencilEnabled = desc->hasStencil();
    s->front = faceState(desc->frontFaceStencil());
    s->back = faceState(desc->backFaceStencil());
    return s;
}

// Takes the front of usableDevices, so a discrete GPU comes before an integrated one. The result
// carries a reference that the caller has to release; null if no device is usable.
MTLDevice* MTLCreateSystemDefaultDevice()
{
    jxo::mtl::registerLayerMethods();
    const auto& list = usableDevices();
    if (list.empty())
        return nullptr;
    return deviceFor(list.front().first, list.front().second);
}

// The devices come in the order of preference, so the first is the one
// MTLCreateSystemDefaultDevice takes. The caller has one reference to release for each entry.
std::vector<MTLDevice*> MTLCopyAllDevices()
{
    jxo::mtl::registerLayerMethods();
    std::vector<MTLDevice*> out;
    for (const auto& [pd, family] : usableDevices()) {
        if (MTLDevice* d = deviceFor(pd, family))
            out.push_back(d);
    }
    return out;
}

// Names the file that pipelines are kept in and loads what it holds. Call it before the pipelines
// that should profit are made. What the store held before is dropped first, so the modules and
// notes of two files do not mix. The store's mutex is held until the end.
void jxo::mtl::usePipelineFile(MTLDevice* device, MTLLibrary* library, const std::string& path)
{
    auto* d = impl<DeviceVk>(device);
    PipelineStore& store = d->store;
    std::lock_guard<std::mutex> lock(store.mutex);
    // Set before the file is opened, so a later save writes there even if the file does not exist
    // yet.
    store.path = path;
    store.shaderSet = impl<LibraryVk>(library)->digest;
    store.modules.clear();
    store.notes.clear();
    store.dirty = false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return; // nothing kept yet
    // A pipeline file holds some megabytes; one far larger is no file of ours.
    constexpr long kLargest = 256l << 20;
    std::vector<uint8_t> bytes;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0 && (size = std::ftell(f)) >= 0 && size <= kLargest
        && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(size_t(size));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            size = -1;
    }
    std::fclose(f);
    std::vector<uint8_t> driverCache;
    // An empty text means that the file was read whole. A size over the limit leaves `bytes`
    // empty, and parse is not called in that case or after a failed read; otherwise it supplies
    // the reason itself.
    std::string why = size < 0 ? "it cannot be read" : size > kLargest ? "it is too large" : "";
    if (!why.empty() || !store.parse(bytes, PipelineStore::driverOf(d->properties), &driverCache, &why)) {
        logLine("pipeline file %s is ignored: %s", path.c_str(), why.c_str());
        store.modules.clear();
        store.notes.clear();
        // Marked as changed so that the next save replaces the ignored file, even if no new
        // pipeline has been made by then. A missing file, by contrast, leaves the mark off.
        store.dirty = true;
        return;
    }
    if (driverCache.empty() || !d->pipelineCache)
        return;
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    info.initialDataSize = driverCache.size();
    info.pInitialData = driverCache.data();
    VkPipelineCache kept = VK_NULL_HANDLE;
    // The saved data goes into a second cache that is merged into the device's own, so pipelines
    // compiled before this call keep their entries. If the driver does not make the cache, nothing
    // is lost but time.
    if (vkCreatePipelineCache(d->device, &info, nullptr, &kept) == VK_SUCCESS) {
        vkMergePipelineCaches(d->device, d->pipelineCache, 1, &kept);
        vkDestroyPipelineCache(d->device, kept, nullptr);
    }
}

// Writes even when nothing has changed since the last save, unlike the save in the device's
// destructor.
bool jxo::mtl::savePipelineFile(MTLDevice* device) { return impl<DeviceVk>(device)->savePipelineFile(false); }

// Returns a copy made under the lock, so the caller may read it while another thread sets new
// notes.
std::vector<uint8_t> jxo::mtl::pipelineFileNotes(MTLDevice* device)
{
    auto* d = impl<DeviceVk>(device);
    std::lock_guard<std::mutex> lock(d->store.mutex);
    return d->store.notes;
}

void jxo::mtl::setPipelineFileNotes(MTLDevice* device, std::vector<uint8_t> notes)
{
    auto* d = impl<DeviceVk>(device);
    std::lock_guard<std::mutex> lock(d->store.mutex);
    // Equal notes do not mark the store as changed; otherwise setting the same notes at each start
    // would cause the file to be rewritten when the device goes.
    if (notes != d->store.notes) {
        d->store.notes = std::move(notes);
        d->store.dirty = true;
    }
}

// Holds back the set-ups submitted after this call: they wait for a value of 1 on a timeline that
// starts at 0, and nothing in this file signals it. Those already submitted are not affected. A
// second call keeps the first semaphore.
void jxo::mtl::stallSetUpsForTest(MTLDevice* device)
{
    auto* d = impl<DeviceVk>(device);
    std::lock_guard<std::mutex> lock(d->oneShotMutex);
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
    if (!d->setUpStall && vkCreateSemaphore(d->device, &info, nullptr, &d->setUpStall) != VK_SUCCESS)
        d->setUpStall = VK_NULL_HANDLE;
}

uint64_t jxo::mtl::pipelinesDrawnAhead(MTLDevice* device)
{
    return device ? impl<DeviceVk>(device)->drawnAhead.load() : 0;
}

// Applies to the whole process, not to one device; 0.5 becomes 500000000 ns. A wait that has
// already begun keeps the limit it read at its start.
void jxo::mtl::setSetUpWaitForTest(double seconds) { s_setUpWaitNs.store(int64_t(seconds * 1e9)); }
