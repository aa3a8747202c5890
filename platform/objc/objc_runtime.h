// A small object runtime in the shape of the Objective-C runtime's C interface: classes and selectors
// by name, reference-counted objects and message sending through objc_msgSend. The program exports
// the C entry points so that code looking them up with dlsym in the default scope finds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct objc_class;
struct objc_selector;

// Every object starts with its class pointer; class objects are objects too (their class holds the
// class methods), so class messages go through the same objc_msgSend.
struct objc_object {
    objc_class* isa = nullptr;
    std::atomic<long> retainCount{1};
    virtual ~objc_object() = default;
};

using id = objc_object*;
using Class = objc_class*;
using SEL = const objc_selector*;
using IMP = void (*)();
using BOOL = signed char;

struct CGPoint {
    double x, y;
};
struct CGSize {
    double width, height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};

struct objc_class : objc_object {
    std::string name;
    objc_class* superclass = nullptr;
    bool metaclass = false;
    std::map<SEL, IMP> methods;
    // Makes an uninitialised instance of this class (used by +alloc).
    std::function<objc_object*()> allocate;
};

extern "C" {
__attribute__((visibility("default"))) Class objc_getClass(const char* name);
__attribute__((visibility("default"))) SEL sel_registerName(const char* name);
__attribute__((visibility("default"))) const char* sel_getName(SEL sel);
// A trampoline, not a C function of its own type: callers cast it to the exact type of the method
// they send (receiver, selector, arguments) and call it; it jumps to the method with the arguments
// untouched. A message to nil returns zero.
__attribute__((visibility("default"))) void objc_msgSend();
}

namespace jxo::platform::objc {

// Registers a class (and its metaclass) under `name`; `superclass` may be null for a root class.
Class registerClass(const char* name, Class superclass, std::function<objc_object*()> allocate);
void addInstanceMethod(Class cls, const char* selector, IMP imp);
void addClassMethod(Class cls, const char* selector, IMP imp);

// The implementation `receiver` would run for `sel`, or null when its class chain has none.
IMP lookupMethod(id receiver, SEL sel);

// Casts objc_msgSend to a method's exact type.
template <typename R, typename... Args>
inline R send(id receiver, const char* selector, Args... args)
{
    using Fn = R (*)(id, SEL, Args...);
    return reinterpret_cast<Fn>(&objc_msgSend)(receiver, sel_registerName(selector), args...);
}

} // namespace jxo::platform::objc
