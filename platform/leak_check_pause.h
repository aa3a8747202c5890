#pragma once

// gcc names the address sanitizer with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUOREL_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOREL_LEAK_CHECKER 1
#endif
#endif

#if defined(QUOREL_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

// A library that is loaded and later unloaded may keep objects of its own, made by its constructors while it
// loads, in its globals for as long as it is mapped (the bridge, the audio and encoder libraries and theirs).
// Once it is unloaded those globals are gone, and the leak checker of an address-sanitizer build finds the
// objects unreferenced at exit, in a module it can no longer name. While a LeakCheckPause lives, the leak
// checker ignores what this thread allocates. It does nothing in other builds.
class LeakCheckPause {
public:
#if defined(QUOREL_LEAK_CHECKER)
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#else
    LeakCheckPause() {}
    ~LeakCheckPause() {}
#endif
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};
