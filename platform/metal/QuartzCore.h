// The drawables of the object runtime's CAMetalLayer: three per layer, of its drawable size and pixel
// format, handed out by the layer's nextDrawable (which this library adds to the class) and shown by
// the layer's present thread, into the view's SDL window through a swap chain or, without a window,
// kept as the layer's last presented image.
#pragma once

#include "platform/metal/Metal.h"

class CAMetalDrawable : public NSObject {
public:
    MTLTexture* texture() const;
    // The layer it came from (an object of the object runtime).
    id layer() const;
    NSUInteger drawableID() const;
    // Shows it as soon as possible / not before `time`, without a command buffer.
    void present();
    void presentAtTime(CFTimeInterval time);
    // Runs on the present thread once it was shown (or dropped), with presentedTime set.
    void addPresentedHandler(std::function<void(CAMetalDrawable*)> handler);
    // When it was shown, in CACurrentMediaTime seconds; 0 before, and when it was dropped.
    CFTimeInterval presentedTime() const;

protected:
    CAMetalDrawable() = default;
};

namespace jxo::mtl {

// Registers nextDrawable with the process's CAMetalLayer class (device creation does it once).
bool registerLayerMethods();

// Gives up what a device put into a layer: its present thread (with the swap chain, the drawables'
// textures and the last presented image) stops and goes, and the layer lets go of its device; the
// next nextDrawable starts anew. A device calls it when it leaves a layer that someone else owns, so
// that nothing of the device, whose code may be unloaded with it, stays behind in that layer.
void detachLayer(id layer);

// A layer's last presented image, headless: BGRA bytes row after row.
struct PresentedImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    uint64_t sequence = 0; // presents shown so far
    CFTimeInterval presentedTime = 0;
};
bool copyLastPresentedImage(id layer, PresentedImage* out);

} // namespace jxo::mtl
