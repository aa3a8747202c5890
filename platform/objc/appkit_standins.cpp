/*
 * Fills the object runtime with a small tree of classes by attaching plain functions to selector
 * names during static initialisation. Messages sent later reach those functions, which cast the
 * receiver to its record and read or write it. Ownership follows one path: retain and release
 * change the count, the last release sends dealloc, and dealloc lets go of what the object holds
 * before deleting it. Views and layers are also tallied in a shared atomic counter.
 */
#include "appkit_standins.h"

#include "platform/main_thread_queue.h"
#include "platform/objc/dispatch.h"

namespace jxo::platform::objc {
namespace {

std::atomic<long> s_live{0};

// Mixed into View and Layer alone, so plain objects and cancel targets do not move the tally.
struct Counted {
    Counted() { ++s_live; }
    ~Counted() { --s_live; }
};

struct View : NSViewObject, Counted {};
struct Layer : CAMetalLayerObject, Counted {};

id classAlloc(id self, SEL)
{
    auto* cls = static_cast<Class>(self);
    // The nearest allocator up the superclass chain wins, so a subclass of NSView registered
    // without one still gets a View record.
    for (Class c = cls; c; c = c->superclass) {
        if (c->allocate) {
            objc_object* obj = c->allocate();
            // The class that was asked for goes into isa, not the one that supplied the allocator;
            // otherwise isKindOfClass: would answer 0 for the very class allocated.
            obj->isa = cls;
            return obj;
        }
    }
    return nullptr;
}

id objectInit(id self, SEL) { return self; }

id objectRetain(id self, SEL)
{
    self->retainCount.fetch_add(1, std::memory_order_relaxed);
    return self;
}

void objectRelease(id self, SEL)
{
    // fetch_sub returns the count before the subtraction, so 1 means the last reference just went.
    // Acquire-release order lets the thread doing the teardown see what other threads wrote before
    // their own releases. Sending dealloc, rather than deleting here, lets views and layers run
    // their own version.
    if (self->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        send<void>(self, "dealloc");
}

unsigned long objectRetainCount(id self, SEL)
{
    return static_cast<unsigned long>(self->retainCount.load(std::memory_order_relaxed));
}

void objectDealloc(id self, SEL) { delete self; }

BOOL objectIsKindOfClass(id self, SEL, Class cls)
{
    // The walk starts at the object's own class, so an exact match counts. A null cls gives 0.
    for (Class c = self->isa; c; c = c->superclass) {
        if (c == cls)
            return 1;
    }
    return 0;
}

// +[NSThread isMainThread]
BOOL threadClassIsMainThread(id, SEL) { return jxo::platform::isMainThread() ? 1 : 0; }

id viewInitWithFrame(id self, SEL, CGRect frame)
{
    static_cast<NSViewObject*>(self)->frame = frame;
    return self;
}

void viewSetWantsLayer(id self, SEL, BOOL wants) { static_cast<NSViewObject*>(self)->wantsLayer = wants != 0; }

BOOL viewWantsLayer(id self, SEL) { return static_cast<NSViewObject*>(self)->wantsLayer ? 1 : 0; }

void viewSetLayer(id self, SEL, id layer)
{
    auto* view = static_cast<NSViewObject*>(self);
    // Retaining the new layer before releasing the old one keeps it alive when both are the same:
    // a count of 1 goes to 2 and back to 1. The link to the view is cleared and then set again
    // below. A null layer just detaches the old one.
    if (layer)
        send<id>(layer, "retain");
    if (view->layer) {
        static_cast<CAMetalLayerObject*>(view->layer)->view = nullptr;
        send<void>(view->layer, "release");
    }
    view->layer = layer;
    if (layer)
        static_cast<CAMetalLayerObject*>(layer)->view = self;
}

id viewLayer(id self, SEL) { return static_cast<NSViewObject*>(self)->layer; }

void viewSetHostWindow(id self, SEL, void* window) { static_cast<NSViewObject*>(self)->hostWindow = window; }

void* viewHostWindow(id self, SEL) { return static_cast<NSViewObject*>(self)->hostWindow; }

void viewDealloc(id self, SEL)
{
    auto* view = static_cast<NSViewObject*>(self);
    if (view->layer) {
        // The layer lives on if someone else retained it, so its uncounted pointer to this view
        // must be cleared before the view is deleted.
        static_cast<CAMetalLayerObject*>(view->layer)->view = nullptr;
        send<void>(view->layer, "release");
    }
    view->layer = nullptr;
    delete self;
}

CAMetalLayerObject* layerOf(id self) { return static_cast<CAMetalLayerObject*>(self); }

void layerSetDevice(id self, SEL, id device)
{
    // Retain comes first so that setting the same device again cannot free it. These helpers
    // accept null and also native objects without an isa, which cannot be sent a message.
    objc_retain(device);
    objc_release(layerOf(self)->device);
    layerOf(self)->device = device;
}
id layerDevice(id self, SEL) { return layerOf(self)->device; }
void layerSetDrawableSize(id self, SEL, CGSize size) { layerOf(self)->setDrawableSize(size); }
CGSize layerDrawableSize(id self, SEL) { return layerOf(self)->drawableSize(); }
void layerSetPixelFormat(id self, SEL, unsigned long format) { layerOf(self)->pixelFormat = format; }
unsigned long layerPixelFormat(id self, SEL) { return layerOf(self)->pixelFormat; }
void layerSetDisplaySyncEnabled(id self, SEL, BOOL on) { layerOf(self)->displaySyncEnabled = on != 0; }
BOOL layerDisplaySyncEnabled(id self, SEL) { return layerOf(self)->displaySyncEnabled ? 1 : 0; }
id layerView(id self, SEL) { return layerOf(self)->view; }

void layerDealloc(id self, SEL)
{
    CAMetalLayerObject* layer = layerOf(self);
    // The presenter goes first: it finishes what it was showing with the device still held.
    if (layer->destroyPresenter)
        layer->destroyPresenter(layer->presenter);
    layer->presenter = nullptr;
    objc_release(layer->device);
    layer->device = nullptr;
    delete self;
}

// +[CAMetalLayer layer]: a new layer the caller does not own (there is no autorelease pool here, so
// it lives until a retain is balanced by a release).
id layerClassLayer(id self, SEL)
{
    id layer = send<id>(send<id>(self, "alloc"), "init");
    // From 0, a view's setLayer: raises the count to 1, and that view's later release finds 1 and
    // sends dealloc.
    layer->retainCount.store(0, std::memory_order_relaxed);
    return layer;
}

// QuorelCancelTarget: the launcher's Cancel button sets `cancelled` on the main thread and the
// unpacking thread reads it at its next progress call.
struct CancelTarget : objc_object {
    std::atomic<BOOL> cancelled{0};
};

BOOL cancelTargetCancelled(id self, SEL)
{
    // Relaxed order is enough because the flag stands alone and publishes no other data.
    return static_cast<CancelTarget*>(self)->cancelled.load(std::memory_order_relaxed);
}
void cancelTargetSetCancelled(id self, SEL, BOOL value)
{
    static_cast<CancelTarget*>(self)->cancelled.store(value, std::memory_order_relaxed);
}
void cancelTargetCancel(id self, SEL, id)
{
    // The sender is ignored and repeated calls change nothing more; setCancelled: can put the flag
    // back to 0.
    static_cast<CancelTarget*>(self)->cancelled.store(1, std::memory_order_relaxed);
}

// Erases the signature so that functions of different shapes fit one table. Senders must name the
// same return and argument types, since calling through a mismatched type is undefined.
template <typename F>
IMP imp(F f)
{
    return reinterpret_cast<IMP>(f);
}

struct Registration {
    Registration()
    {
        // The root comes first because its Class is the superclass passed to the others. Its own
        // null superclass ends the walks in classAlloc and objectIsKindOfClass.
        Class object = registerClass("NSObject", nullptr, [] { return new objc_object; });
        addClassMethod(object, "alloc", imp(&classAlloc));
        addInstanceMethod(object, "init", imp(&objectInit));
        addInstanceMethod(object, "retain", imp(&objectRetain));
        addInstanceMethod(object, "release", imp(&objectRelease));
        addInstanceMethod(object, "retainCount", imp(&objectRetainCount));
        addInstanceMethod(object, "dealloc", imp(&objectDealloc));
        addInstanceMethod(object, "isKindOfClass:", imp(&objectIsKindOfClass));

        Class cancelTarget = registerClass("QuorelCancelTarget", object, [] { return new CancelTarget; });
        addInstanceMethod(cancelTarget, "cancelled", imp(&cancelTargetCancelled));
        addInstanceMethod(cancelTarget, "setCancelled:", imp(&cancelTargetSetCancelled));
        addInstanceMethod(cancelTarget, "cancel:", imp(&cancelTargetCancel));

        Class thread = registerClass("NSThread", object, [] { return new objc_object; });
        addClassMethod(thread, "isMainThread", imp(&threadClassIsMainThread));

        Class view = registerClass("NSView", object, [] { return new View; });
        addInstanceMethod(view, "initWithFrame:", imp(&viewInitWithFrame));
        addInstanceMethod(view, "setWantsLayer:", imp(&viewSetWantsLayer));
        addInstanceMethod(view, "wantsLayer", imp(&viewWantsLayer));
        addInstanceMethod(view, "setLayer:", imp(&viewSetLayer));
        addInstanceMethod(view, "layer", imp(&viewLayer));
        addInstanceMethod(view, "setHostWindow:", imp(&viewSetHostWindow));
        addInstanceMethod(view, "hostWindow", imp(&viewHostWindow));
        addInstanceMethod(view, "dealloc", imp(&viewDealloc));

        Class layer = registerClass("CAMetalLayer", object, [] { return new Layer; });
        addClassMethod(layer, "layer", imp(&layerClassLayer));
        addInstanceMethod(layer, "setDevice:", imp(&layerSetDevice));
        addInstanceMethod(layer, "device", imp(&layerDevice));
        addInstanceMethod(layer, "setDrawableSize:", imp(&layerSetDrawableSize));
        addInstanceMethod(layer, "drawableSize", imp(&layerDrawableSize));
        addInstanceMethod(layer, "setPixelFormat:", imp(&layerSetPixelFormat));
        addInstanceMethod(layer, "pixelFormat", imp(&layerPixelFormat));
        addInstanceMethod(layer, "setDisplaySyncEnabled:", imp(&layerSetDisplaySyncEnabled));
        addInstanceMethod(layer, "displaySyncEnabled", imp(&layerDisplaySyncEnabled));
        addInstanceMethod(layer, "view", imp(&layerView));
        addInstanceMethod(layer, "dealloc", imp(&layerDealloc));
    }
};

// Constructing this object performs the registration; nothing else refers to it.
const Registration s_registration;

} // namespace

long liveStandInObjects() { return s_live.load(); }

} // namespace jxo::platform::objc

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char*)
{
    if (!cls || !name || !imp)
        return 0;
    // The type string is ignored, so a function with the wrong signature is accepted here and goes
    // wrong only when called.
    jxo::platform::objc::addInstanceMethod(cls, sel_getName(name), imp);
    return 1;
}

namespace jxo::platform::objc {

} // namespace jxo::platform::objc
