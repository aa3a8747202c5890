/* A Vulkan library that lacks vkEnumerateInstanceVersion: the other five module commands are here, by
   name only; the loader must refuse the library before it calls any of them. */
void vkCreateInstance(void) {}
void vkGetInstanceProcAddr(void) {}
void vkEnumerateInstanceExtensionProperties(void) {}
void vkEnumerateInstanceLayerProperties(void) {}
void vkDestroyInstance(void) {}
