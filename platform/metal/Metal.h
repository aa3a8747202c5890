// The Metal interface the graphics device is written against, as C++ classes over Vulkan: classes and
// enums carry Metal's names and values, a method is its selector's first keyword with the other
// keywords as parameters in order, blocks are std::function. Every object is a counted object of the
// object runtime (objc_retain/objc_release work on it); new.../Create.../Copy... return objects the
// caller owns, everything else is autoreleased into the calling thread's pool.
#pragma once

#include "platform/objc/objc_runtime.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using NSUInteger = unsigned long;
using NSInteger = long;
using CFTimeInterval = double;

struct NSRange {
    NSUInteger location;
    NSUInteger length;
};
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return {location, length}; }

// The base of every object here: counted in place (no class), deleted at zero.
class NSObject : public objc_object {
public:
    NSObject();
    ~NSObject() override;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    void retain() const;
    void release() const;
    // Hands one reference to the thread's innermost autorelease pool.
    void autorelease() const;
    NSUInteger retainCount() const;
};

// Objects of this library alive in the process (a leak check for tests).
long MTLLiveObjectCount();

class NSError : public NSObject {
public:
    NSError(std::string domain, NSInteger code, std::string description);
    const std::string& domain() const { return m_domain; }
    NSInteger code() const { return m_code; }
    const std::string& localizedDescription() const { return m_description; }

private:
    std::string m_domain;
    NSInteger m_code;
    std::string m_description;
};

// Seconds of the host's monotonic clock, the time base of GPU times and presents.
CFTimeInterval CACurrentMediaTime();

// ---------------------------------------------------------------------------------------------------
// Values

struct MTLOrigin {
    NSUInteger x, y, z;
};
struct MTLSize {
    NSUInteger width, height, depth;
};
struct MTLRegion {
    MTLOrigin origin;
    MTLSize size;
};
inline MTLOrigin MTLOriginMake(NSUInteger x, NSUInteger y, NSUInteger z) { return {x, y, z}; }
inline MTLSize MTLSizeMake(NSUInteger w, NSUInteger h, NSUInteger d) { return {w, h, d}; }
inline MTLRegion MTLRegionMake2D(NSUInteger x, NSUInteger y, NSUInteger w, NSUInteger h)
{
    return {{x, y, 0}, {w, h, 1}};
}

enum MTLPixelFormat : NSUInteger {
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatA8Unorm = 1,
    MTLPixelFormatR8Unorm = 10,
    MTLPixelFormatR8Uint = 13,
    MTLPixelFormatR16Uint = 23,
    MTLPixelFormatR32Uint = 53,
    MTLPixelFormatR32Float = 55,
    MTLPixelFormatRGBA8Unorm = 70,
    MTLPixelFormatBGRA8Unorm = 80,
    MTLPixelFormatRGB10A2Unorm = 90,
    MTLPixelFormatRGBA16Unorm = 110,
    MTLPixelFormatRGBA16Float = 115,
    MTLPixelFormatBC1_RGBA = 130,
    MTLPixelFormatBC2_RGBA = 132,
    MTLPixelFormatBC3_RGBA = 134,
    MTLPixelFormatBC7_RGBAUnorm = 152,
    MTLPixelFormatDepth32Float_Stencil8 = 260,
};

enum MTLStorageMode : NSUInteger {
    MTLStorageModeShared = 0,
    MTLStorageModeManaged = 1,
    MTLStorageModePrivate = 2,
    MTLStorageModeMemoryless = 3,
};

enum MTLCPUCacheMode : NSUInteger {
    MTLCPUCacheModeDefaultCache = 0,
    MTLCPUCacheModeWriteCombined = 1,
};

using MTLResourceOptions = NSUInteger;
enum : NSUInteger {
    MTLResourceCPUCacheModeDefaultCache = 0,
    MTLResourceCPUCacheModeWriteCombined = 1,
    MTLResourceStorageModeShared = 0 << 4,
    MTLResourceStorageModeManaged = 1 << 4,
    MTLResourceStorageModePrivate = 2 << 4,
    MTLResourceStorageModeMemoryless = 3 << 4,
    MTLResourceHazardTrackingModeDefault = 0 << 8,
    MTLResourceHazardTrackingModeUntracked = 1 << 8,
    MTLResourceHazardTrackingModeTracked = 2 << 8,
};

using MTLTextureUsage = NSUInteger;
enum : NSUInteger {
    MTLTextureUsageUnknown = 0,
    MTLTextureUsageShaderRead = 1,
    MTLTextureUsageShaderWrite = 2,
    MTLTextureUsageRenderTarget = 4,
    MTLTextureUsagePixelFormatView = 0x10,
};

enum MTLTextureType : NSUInteger {
    MTLTextureType2D = 2,
};

using MTLBlitOption = NSUInteger;
enum : NSUInteger {
    MTLBlitOptionNone = 0,
    MTLBlitOptionDepthFromDepthStencil = 1,
    MTLBlitOptionStencilFromDepthStencil = 2,
};

enum MTLGPUFamily : NSInteger {
    MTLGPUFamilyApple1 = 1001,
    MTLGPUFamilyApple3 = 1003,
    MTLGPUFamilyApple10 = 1010,
    MTLGPUFamilyMac2 = 2002,
    MTLGPUFamilyMetal3 = 5001,
};

enum MTLFeatureSet : NSUInteger {
    MTLFeatureSet_macOS_GPUFamily1_v1 = 10000,
};

enum MTLReadWriteTextureTier : NSUInteger {
    MTLReadWriteTextureTierNone = 0,
    MTLReadWriteTextureTier1 = 1,
    MTLReadWriteTextureTier2 = 2,
};

enum MTLCommandBufferStatus : NSUInteger {
    MTLCommandBufferStatusNotEnqueued = 0,
    MTLCommandBufferStatusEnqueued = 1,
    MTLCommandBufferStatusCommitted = 2,
    MTLCommandBufferStatusScheduled = 3,
    MTLCommandBufferStatusCompleted = 4,
    MTLCommandBufferStatusError = 5,
};

enum MTLCommandBufferError : NSInteger {
    MTLCommandBufferErrorNone = 0,
    MTLCommandBufferErrorInternal = 1,
    MTLCommandBufferErrorDeviceRemoved = 11,
};

enum MTLSamplerMinMagFilter : NSUInteger {
    MTLSamplerMinMagFilterNearest = 0,
    MTLSamplerMinMagFilterLinear = 1,
};

enum MTLSamplerMipFilter : NSUInteger {
    MTLSamplerMipFilterNotMipmapped = 0,
    MTLSamplerMipFilterNearest = 1,
    MTLSamplerMipFilterLinear = 2,
};

enum MTLSamplerAddressMode : NSUInteger {
    MTLSamplerAddressModeClampToEdge = 0,
    MTLSamplerAddressModeMirrorClampToEdge = 1,
    MTLSamplerAddressModeRepeat = 2,
    MTLSamplerAddressModeMirrorRepeat = 3,
    MTLSamplerAddressModeClampToZero = 4,
    MTLSamplerAddressModeClampToBorderColor = 5,
};

enum MTLCompareFunction : NSUInteger {
    MTLCompareFunctionNever = 0,
    MTLCompareFunctionLess = 1,
    MTLCompareFunctionEqual = 2,
    MTLCompareFunctionLessEqual = 3,
    MTLCompareFunctionGreater = 4,
    MTLCompareFunctionNotEqual = 5,
    MTLCompareFunctionGreaterEqual = 6,
    MTLCompareFunctionAlways = 7,
};

enum MTLStencilOperation : NSUInteger {
    MTLStencilOperationKeep = 0,
    MTLStencilOperationZero = 1,
    MTLStencilOperationReplace = 2,
    MTLStencilOperationIncrementClamp = 3,
    MTLStencilOperationDecrementClamp = 4,
    MTLStencilOperationInvert = 5,
    MTLStencilOperationIncrementWrap = 6,
    MTLStencilOperationDecrementWrap = 7,
};

// A plain property: getter `name()`, setter `setName(value)`.
#define JXO_MTL_PROPERTY(Type, name, Name, init)                                                     \
public:                                                                                              \
    Type name() const { return m_##name; }                                                           \
    void set##Name(Type value) { m_##name = value; }                                                 \
                                                                                                     \
private:                                                                                             \
    Type m_##name = init;

class MTLDevice;
namespace jxo::mtl {
struct EncoderBase;
}

// ---------------------------------------------------------------------------------------------------
// Descriptors and states

class MTLTextureDescriptor : public NSObject {
public:
    // Autoreleased.
    static MTLTextureDescriptor* texture2DDescriptorWithPixelFormat(MTLPixelFormat format, NSUInteger width,
                                                                    NSUInteger height, bool mipmapped);
    JXO_MTL_PROPERTY(MTLTextureType, textureType, TextureType, MTLTextureType2D)
    JXO_MTL_PROPERTY(MTLPixelFormat, pixelFormat, PixelFormat, MTLPixelFormatRGBA8Unorm)
    JXO_MTL_PROPERTY(NSUInteger, width, Width, 1)
    JXO_MTL_PROPERTY(NSUInteger, height, Height, 1)
    JXO_MTL_PROPERTY(NSUInteger, depth, Depth, 1)
    JXO_MTL_PROPERTY(NSUInteger, mipmapLevelCount, MipmapLevelCount, 1)
    JXO_MTL_PROPERTY(NSUInteger, arrayLength, ArrayLength, 1)
    JXO_MTL_PROPERTY(NSUInteger, sampleCount, SampleCount, 1)
    JXO_MTL_PROPERTY(MTLTextureUsage, usage, Usage, MTLTextureUsageShaderRead)
    JXO_MTL_PROPERTY(MTLStorageMode, storageMode, StorageMode, MTLStorageModePrivate)
    JXO_MTL_PROPERTY(MTLResourceOptions, resourceOptions, ResourceOptions, MTLResourceStorageModePrivate)
};

class MTLSamplerDescriptor : public NSObject {
    JXO_MTL_PROPERTY(MTLSamplerMinMagFilter, minFilter, MinFilter, MTLSamplerMinMagFilterNearest)
    JXO_MTL_PROPERTY(MTLSamplerMinMagFilter, magFilter, MagFilter, MTLSamplerMinMagFilterNearest)
    JXO_MTL_PROPERTY(MTLSamplerMipFilter, mipFilter, MipFilter, MTLSamplerMipFilterNotMipmapped)
    JXO_MTL_PROPERTY(MTLSamplerAddressMode, sAddressMode, SAddressMode, MTLSamplerAddressModeClampToEdge)
    JXO_MTL_PROPERTY(MTLSamplerAddressMode, tAddressMode, TAddressMode, MTLSamplerAddressModeClampToEdge)
    JXO_MTL_PROPERTY(MTLSamplerAddressMode, rAddressMode, RAddressMode, MTLSamplerAddressModeClampToEdge)
    JXO_MTL_PROPERTY(NSUInteger, maxAnisotropy, MaxAnisotropy, 1)
    JXO_MTL_PROPERTY(float, lodMinClamp, LodMinClamp, 0.0f)
    JXO_MTL_PROPERTY(float, lodMaxClamp, LodMaxClamp, 3.402823466e+38f)
    JXO_MTL_PROPERTY(std::string, label, Label, {})
};

class MTLStencilDescriptor : public NSObject {
    JXO_MTL_PROPERTY(MTLCompareFunction, stencilCompareFunction, StencilCompareFunction, MTLCompareFunctionAlways)
    JXO_MTL_PROPERTY(MTLStencilOperation, stencilFailureOperation, StencilFailureOperation, MTLStencilOperationKeep)
    JXO_MTL_PROPERTY(MTLStencilOperation, depthFailureOperation, DepthFailureOperation, MTLStencilOperationKeep)
    JXO_MTL_PROPERTY(MTLStencilOperation, depthStencilPassOperation, DepthStencilPassOperation, MTLStencilOperationKeep)
    JXO_MTL_PROPERTY(uint32_t, readMask, ReadMask, 0xffffffffu)
    JXO_MTL_PROPERTY(uint32_t, writeMask, WriteMask, 0xffffffffu)
};

class MTLDepthStencilDescriptor : public NSObject {
public:
    MTLDepthStencilDescriptor();
    ~MTLDepthStencilDescriptor() override;
    // Never null: the descriptor owns one of each (replaced by the setters, which retain).
    MTLStencilDescriptor* frontFaceStencil() const { return m_front; }
    MTLStencilDescriptor* backFaceStencil() const { return m_back; }
    void setFrontFaceStencil(MTLStencilDescriptor* s);
    void setBackFaceStencil(MTLStencilDescriptor* s);
    // Whether a stencil test was asked for: a face descriptor was set.
    bool hasStencil() const { return m_stencilSet; }
    JXO_MTL_PROPERTY(MTLCompareFunction, depthCompareFunction, DepthCompareFunction, MTLCompareFunctionAlways)
    JXO_MTL_PROPERTY(bool, depthWriteEnabled, DepthWriteEnabled, false)
    JXO_MTL_PROPERTY(std::string, label, Label, {})

private:
    MTLStencilDescriptor* m_front;
    MTLStencilDescriptor* m_back;
    bool m_stencilSet = false;
};

struct MTLStencilFaceState {
    MTLCompareFunction compare;
    MTLStencilOperation fail, depthFail, pass;
    uint32_t readMask, writeMask;
};

// Immutable copies of the descriptors, used as dynamic state by the render encoder.
class MTLDepthStencilState : public NSObject {
public:
    MTLDevice* device() const { return m_device; }
    MTLCompareFunction depthCompare;
    bool depthWrite;
    bool stencilEnabled;
    MTLStencilFaceState front, back;

protected:
    MTLDepthStencilState() = default;
    MTLDevice* m_device = nullptr;
};

class MTLSamplerState : public NSObject {
public:
    MTLDevice* device() const;
    const std::string& label() const;

protected:
    MTLSamplerState() = default;
};

class MTLFence : public NSObject {
public:
    MTLDevice* device() const;
    const std::string& label() const;
    void setLabel(std::string_view label);

protected:
    MTLFence() = default;
};

// ---------------------------------------------------------------------------------------------------
// Resources

class MTLResource : public NSObject {
public:
    MTLDevice* device() const;
    const std::string& label() const;
    void setLabel(std::string_view label);
    MTLStorageMode storageMode() const;
    MTLResourceOptions resourceOptions() const;

protected:
    MTLResource() = default;
};

class MTLBuffer : public MTLResource {
public:
    NSUInteger length() const;
    // The CPU address of shared buffers; null for private ones.
    void* contents() const;
    void didModifyRange(NSRange) {}

protected:
    MTLBuffer() = default;
};

class MTLTexture : public MTLResource {
public:
    MTLTextureType textureType() const { return MTLTextureType2D; }
    MTLPixelFormat pixelFormat() const;
    NSUInteger width() const;
    NSUInteger height() const;
    NSUInteger depth() const { return 1; }
    NSUInteger mipmapLevelCount() const;
    NSUInteger arrayLength() const { return 1; }
    NSUInteger sampleCount() const { return 1; }
    MTLTextureUsage usage() const;
    // The texture this one is a view of, or null.
    MTLTexture* parentTexture() const;
    // A view that reads the same texels as another format of the same size (the texture needs the
    // pixel-format-view usage); null with a log line otherwise.
    MTLTexture* newTextureViewWithPixelFormat(MTLPixelFormat format);

protected:
    MTLTexture() = default;
};

// ---------------------------------------------------------------------------------------------------
// Commands

class MTLCommandQueue;
class MTLCommandBuffer;
class MTLBlitCommandEncoder;

using MTLCommandBufferHandler = std::function<void(MTLCommandBuffer*)>;

class MTLCommandEncoder : public NSObject {
public:
    MTLDevice* device() const;
    const std::string& label() const;
    void setLabel(std::string_view label);
    void endEncoding();
    void pushDebugGroup(std::string_view) {}
    void popDebugGroup() {}
    void insertDebugSignpost(std::string_view) {}

protected:
    MTLCommandEncoder() = default;
    virtual jxo::mtl::EncoderBase& encoderBase() const = 0;
    // Records what ends this kind of encoder (a render pass ends its rendering).
    virtual void finishEncoding() {}
};

class MTLBlitCommandEncoder : public MTLCommandEncoder {
public:
    // Buffer to texture; sourceBytesPerRow counts block rows for compressed formats. Depth and stencil
    // of a depth-stencil texture take one aspect each, named by the option.
    void copyFromBuffer(MTLBuffer* source, NSUInteger sourceOffset, NSUInteger sourceBytesPerRow,
                        NSUInteger sourceBytesPerImage, MTLSize sourceSize, MTLTexture* destination,
                        NSUInteger destinationSlice, NSUInteger destinationLevel, MTLOrigin destinationOrigin,
                        MTLBlitOption options = MTLBlitOptionNone);
    // Texture to buffer.
    void copyFromTexture(MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel, MTLOrigin sourceOrigin,
                         MTLSize sourceSize, MTLBuffer* destination, NSUInteger destinationOffset,
                         NSUInteger destinationBytesPerRow, NSUInteger destinationBytesPerImage,
                         MTLBlitOption options = MTLBlitOptionNone);
    // Texture to texture, a region or the whole texture.
    void copyFromTexture(MTLTexture* source, NSUInteger sourceSlice, NSUInteger sourceLevel, MTLOrigin sourceOrigin,
                         MTLSize sourceSize, MTLTexture* destination, NSUInteger destinationSlice,
                         NSUInteger destinationLevel, MTLOrigin destinationOrigin);
    void copyFromTexture(MTLTexture* source, MTLTexture* destination);
    // Buffer to buffer.
    void copyFromBuffer(MTLBuffer* source, NSUInteger sourceOffset, MTLBuffer* destination,
                        NSUInteger destinationOffset, NSUInteger size);
    void fillBuffer(MTLBuffer* buffer, NSRange range, uint8_t value);
    void generateMipmapsForTexture(MTLTexture* texture);
    // Every command is ordered after the ones before it, so fences have nothing to add.
    void updateFence(MTLFence*) {}
    void waitForFence(MTLFence*) {}

protected:
    MTLBlitCommandEncoder() = default;
};

class MTLCommandBuffer : public NSObject {
public:
    MTLDevice* device() const;
    MTLCommandQueue* commandQueue() const;
    const std::string& label() const;
    void setLabel(std::string_view label);

    // Autoreleased; the previous encoder must have ended.
    MTLBlitCommandEncoder* blitCommandEncoder();

    void addScheduledHandler(MTLCommandBufferHandler handler);
    void addCompletedHandler(MTLCommandBufferHandler handler);
    void commit();
    void waitUntilScheduled();
    void waitUntilCompleted();
    MTLCommandBufferStatus status() const;
    // Set when the status is Error.
    NSError* error() const;

    // Host-clock seconds (CACurrentMediaTime) at which the GPU started and finished this buffer, once
    // completed; the kernel times are when it was handed to the GPU queue.
    CFTimeInterval GPUStartTime() const;
    CFTimeInterval GPUEndTime() const;
    CFTimeInterval kernelStartTime() const;
    CFTimeInterval kernelEndTime() const;

    void pushDebugGroup(std::string_view) {}
    void popDebugGroup() {}

protected:
    MTLCommandBuffer() = default;
};

class MTLCommandQueue : public NSObject {
public:
    MTLDevice* device() const;
    const std::string& label() const;
    void setLabel(std::string_view label);
    // Autoreleased.
    MTLCommandBuffer* commandBuffer();

protected:
    MTLCommandQueue() = default;
};

// ---------------------------------------------------------------------------------------------------
// The device

class MTLDevice : public NSObject {
public:
    const std::string& name() const;
    std::string description() const;
    bool hasUnifiedMemory() const;
    bool supportsFamily(MTLGPUFamily family) const;
    bool supportsFeatureSet(MTLFeatureSet set) const;
    bool areRasterOrderGroupsSupported() const { return false; }
    MTLReadWriteTextureTier readWriteTextureSupport() const { return MTLReadWriteTextureTier2; }
    NSUInteger maxBufferLength() const;
    uint64_t registryID() const;

    MTLCommandQueue* newCommandQueue();
    MTLFence* newFence();
    MTLBuffer* newBufferWithLength(NSUInteger length, MTLResourceOptions options);
    MTLBuffer* newBufferWithBytes(const void* bytes, NSUInteger length, MTLResourceOptions options);
    MTLTexture* newTextureWithDescriptor(const MTLTextureDescriptor* descriptor);
    MTLSamplerState* newSamplerStateWithDescriptor(const MTLSamplerDescriptor* descriptor);
    MTLDepthStencilState* newDepthStencilStateWithDescriptor(const MTLDepthStencilDescriptor* descriptor);

protected:
    MTLDevice() = default;
};

// The preferred device (discrete, then integrated, then CPU), owned by the caller; null when no Vulkan
// 1.3 device with the features this library needs exists (each refusal is logged).
MTLDevice* MTLCreateSystemDefaultDevice();
// Every usable device, each owned by the caller.
std::vector<MTLDevice*> MTLCopyAllDevices();

// Validation messages seen since the process started (the validation layer is on with
// JXO_MTL_VALIDATION=1 when it is installed).
long MTLValidationMessageCount();
