// Stand-ins for the AppKit and QuartzCore classes the game process sends messages to: NSObject (the
// root: alloc, init, retain, release, isKindOfClass:), NSThread (+isMainThread), NSView (a frame,
// wantsLayer and a layer) and CAMetalLayer.
// They register themselves with the object runtime when the program starts.
#pragma once

#include "objc_runtime.h"

namespace jxo::platform::objc {

struct NSViewObject : objc_object {
    CGRect frame{};
    bool wantsLayer = false;
    id layer = nullptr;
    // The host window the view stands for (an SDL window on this host), set with -setHostWindow:.
    void* hostWindow = nullptr;
};

struct CAMetalLayerObject : objc_object {
    double drawableWidth = 0;
    double drawableHeight = 0;
};

// Number of NSView and CAMetalLayer stand-in objects currently alive (for leak checks).
long liveStandInObjects();

} // namespace jxo::platform::objc
