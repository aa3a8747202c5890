// Stand-ins for the AppKit and QuartzCore classes the game process sends messages to: NSObject (the
// root: alloc, init, retain, release, isKindOfClass:), NSThread (+isMainThread), NSView (a frame,
// wantsLayer and a layer) and CAMetalLayer (device, pixel format, drawable size, display sync, its
// view and a presenter slot; the Metal stand-in adds nextDrawable).
// They register themselves with the object runtime when the program starts.
#pragma once

#include "objc_runtime.h"

#include <mutex>

extern "C" {
// Adds (or replaces) an instance method; the library that draws into layers registers nextDrawable so.
__attribute__((visibility("default"))) BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
}

namespace jxo::platform::objc {

struct NSViewObject : objc_object {
    CGRect frame{};
    bool wantsLayer = false;
    id layer = nullptr;
    // The host window the view stands for (an SDL window on this host), set with -setHostWindow:.
    void* hostWindow = nullptr;
};

// The layer's record: what the Metal stand-in's presenter reads. The device is a native object
// (retained); the presenter belongs to the Metal stand-in, which set it and ends it at dealloc.
struct CAMetalLayerObject : objc_object {
    // A resize writes the size while the device's recording handlers and the presenter read it.
    CGSize drawableSize() const
    {
        std::lock_guard<std::mutex> lock(m_sizeMutex);
        return m_drawableSize;
    }
    void setDrawableSize(CGSize size)
    {
        std::lock_guard<std::mutex> lock(m_sizeMutex);
        m_drawableSize = size;
    }
    id device = nullptr;
    unsigned long pixelFormat = 80; // BGRA8Unorm
    bool displaySyncEnabled = true;
    // The view whose layer this is (not retained: the view holds the layer).
    id view = nullptr;
    void* presenter = nullptr;
    void (*destroyPresenter)(void*) = nullptr;

private:
    mutable std::mutex m_sizeMutex;
    CGSize m_drawableSize{};
};

// Number of NSView and CAMetalLayer stand-in objects currently alive (for leak checks).
long liveStandInObjects();

} // namespace jxo::platform::objc
