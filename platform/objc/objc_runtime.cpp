/*
 * Keeps process-wide tables of classes and interned selectors, and finds the method that a message
 * runs. registerClass builds a class with its metaclass, addInstanceMethod and addClassMethod fill
 * their method maps, and jxo_objc_resolve_message searches those maps through lookupMethod. The
 * registry's mutex covers only the two tables: method maps are read without it, so a class's
 * methods must be in place before other threads message it.
 */
#include "objc_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

struct objc_selector {
    std::string name;
};

namespace jxo::platform::objc {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, Class> classes;
    std::unordered_map<std::string, std::unique_ptr<objc_selector>> selectors;
};

Registry& registry()
{
    static Registry* r = new Registry; // objects may be released during exit
    return *r;
}

long nilReturn() { return 0; }

} // namespace

Class registerClass(const char* name, Class superclass, std::function<objc_object*()> allocate)
{
    auto* meta = new objc_class;
    meta->name = name;
    meta->metaclass = true;
    // The metaclass chain mirrors the class chain, so a class method absent from a subclass is
    // found on its superclass. A root's metaclass has no superclass, and the search ends there.
    meta->superclass = superclass ? superclass->isa : nullptr;
    auto* cls = new objc_class;
    cls->isa = meta;
    cls->name = name;
    cls->superclass = superclass;
    cls->allocate = std::move(allocate);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Registering a name again replaces the entry, while pointers to the earlier class stay valid
    // because it is not deleted.
    r.classes[name] = cls;
    return cls;
}

void addInstanceMethod(Class cls, const char* selector, IMP imp) { cls->methods[sel_registerName(selector)] = imp; }

void addClassMethod(Class cls, const char* selector, IMP imp) { cls->isa->methods[sel_registerName(selector)] = imp; }

IMP lookupMethod(id receiver, SEL sel)
{
    if (!receiver)
        return nullptr;
    for (Class c = receiver->isa; c; c = c->superclass) {
        auto it = c->methods.find(sel);
        if (it != c->methods.end())
            return it->second;
    }
    return nullptr;
}

} // namespace jxo::platform::objc

using namespace jxo::platform::objc;

extern "C" {

Class objc_getClass(const char* name)
{
    if (!name)
        return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second;
}

SEL sel_registerName(const char* name)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& slot = r.selectors[name];
    // One selector exists per name, so method maps can compare selectors by address. The
    // unique_ptr keeps that address stable when the table rehashes.
    if (!slot)
        slot = std::make_unique<objc_selector>(objc_selector{name});
    return slot.get();
}

const char* sel_getName(SEL sel) { return sel ? sel->name.c_str() : "<null selector>"; }

// Called by the objc_msgSend trampoline with the receiver and selector of the message.
__attribute__((visibility("hidden"))) IMP jxo_objc_resolve_message(id receiver, SEL sel)
{
    if (!receiver)
        return reinterpret_cast<IMP>(&nilReturn);
    if (IMP imp = lookupMethod(receiver, sel))
        return imp;
    std::fprintf(stderr, "objc: unrecognized selector %s sent to %s of class %s\n", sel_getName(sel),
                 receiver->isa && receiver->isa->metaclass ? "class" : "instance",
                 receiver->isa ? receiver->isa->name.c_str() : "?");
    std::abort();
}
}
