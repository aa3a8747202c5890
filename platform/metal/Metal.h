// The Metal interface the graphics device is written against, as C++ classes over Vulkan: classes and
// enums carry Metal's names and values, a method is its selector's first keyword with the other
// keywords as parameters in order, blocks are std::function. Every object is a counted object of the
// object runtime (objc_retain/objc_release work on it); new.../Create.../Copy... return objects the
// caller owns, everything else is autoreleased into the calling thread's pool.
#pragma once

#include "platform/objc/objc_runtime.h"

#include <cstddef>
#include <cstdint>
#include <exception>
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
    MTLCommandBufferErrorTimeout = 2,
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

enum MTLFunctionType : NSUInteger {
    MTLFunctionTypeVertex = 1,
    MTLFunctionTypeFragment = 2,
    MTLFunctionTypeKernel = 3,
};

enum MTLDataType : NSUInteger {
    MTLDataTypeFloat = 3,
    MTLDataTypeInt = 29,
    MTLDataTypeUInt = 33,
    MTLDataTypeBool = 53,
};

enum MTLVertexFormat : NSUInteger {
    MTLVertexFormatInvalid = 0,
    MTLVertexFormatUChar4 = 3,
    MTLVertexFormatUChar4Normalized = 9,
    MTLVertexFormatUShort2 = 13,
    MTLVertexFormatFloat = 28,
    MTLVertexFormatFloat2 = 29,
    MTLVertexFormatFloat3 = 30,
    MTLVertexFormatFloat4 = 31,
    MTLVertexFormatUInt = 36,
};

enum MTLVertexStepFunction : NSUInteger {
    MTLVertexStepFunctionConstant = 0,
    MTLVertexStepFunctionPerVertex = 1,
    MTLVertexStepFunctionPerInstance = 2,
};

enum MTLPrimitiveTopologyClass : NSUInteger {
    MTLPrimitiveTopologyClassUnspecified = 0,
    MTLPrimitiveTopologyClassPoint = 1,
    MTLPrimitiveTopologyClassLine = 2,
    MTLPrimitiveTopologyClassTriangle = 3,
};

enum MTLPrimitiveType : NSUInteger {
    MTLPrimitiveTypePoint = 0,
    MTLPrimitiveTypeLine = 1,
    MTLPrimitiveTypeLineStrip = 2,
    MTLPrimitiveTypeTriangle = 3,
    MTLPrimitiveTypeTriangleStrip = 4,
};

enum MTLIndexType : NSUInteger {
    MTLIndexTypeUInt16 = 0,
    MTLIndexTypeUInt32 = 1,
};

enum MTLBlendFactor : NSUInteger {
    MTLBlendFactorZero = 0,
    MTLBlendFactorOne = 1,
    MTLBlendFactorSourceColor = 2,
    MTLBlendFactorOneMinusSourceColor = 3,
    MTLBlendFactorSourceAlpha = 4,
    MTLBlendFactorOneMinusSourceAlpha = 5,
    MTLBlendFactorDestinationColor = 6,
    MTLBlendFactorOneMinusDestinationColor = 7,
    MTLBlendFactorDestinationAlpha = 8,
    MTLBlendFactorOneMinusDestinationAlpha = 9,
    MTLBlendFactorSourceAlphaSaturated = 10,
    MTLBlendFactorBlendColor = 11,
    MTLBlendFactorOneMinusBlendColor = 12,
    MTLBlendFactorBlendAlpha = 13,
    MTLBlendFactorOneMinusBlendAlpha = 14,
    MTLBlendFactorSource1Color = 15,
    MTLBlendFactorOneMinusSource1Color = 16,
    MTLBlendFactorSource1Alpha = 17,
    MTLBlendFactorOneMinusSource1Alpha = 18,
};

enum MTLBlendOperation : NSUInteger {
    MTLBlendOperationAdd = 0,
    MTLBlendOperationSubtract = 1,
    MTLBlendOperationReverseSubtract = 2,
    MTLBlendOperationMin = 3,
    MTLBlendOperationMax = 4,
};

using MTLColorWriteMask = NSUInteger;
enum : NSUInteger {
    MTLColorWriteMaskNone = 0,
    MTLColorWriteMaskRed = 0x8,
    MTLColorWriteMaskGreen = 0x4,
    MTLColorWriteMaskBlue = 0x2,
    MTLColorWriteMaskAlpha = 0x1,
    MTLColorWriteMaskAll = 0xf,
};

enum MTLLoadAction : NSUInteger {
    MTLLoadActionDontCare = 0,
    MTLLoadActionLoad = 1,
    MTLLoadActionClear = 2,
};

enum MTLStoreAction : NSUInteger {
    MTLStoreActionDontCare = 0,
    MTLStoreActionStore = 1,
};

using MTLBarrierScope = NSUInteger;
enum : NSUInteger {
    MTLBarrierScopeBuffers = 1,
    MTLBarrierScopeTextures = 2,
    MTLBarrierScopeRenderTargets = 4,
};

using MTLRenderStages = NSUInteger;
enum : NSUInteger {
    MTLRenderStageVertex = 1,
    MTLRenderStageFragment = 2,
};

struct MTLClearColor {
    double red, green, blue, alpha;
};
inline MTLClearColor MTLClearColorMake(double r, double g, double b, double a) { return {r, g, b, a}; }

struct MTLViewport {
    double originX, originY, width, height, znear, zfar;
};

struct MTLScissorRect {
    NSUInteger x, y, width, height;
};

// A plain property: getter `name()`, setter `setName(value)`.
#define JXO_MTL_PROPERTY(Type, name, Name, init)                                                                       \
public:                                                                                                                \
    Type name() const { return m_##name; }                                                                             \
    void set##Name(Type value) { m_##name = value; }                                                                   \
                                                                                                                       \
private:                                                                                                               \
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
    const std::string& label() const;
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
// Shader libraries and pipelines

class MTLFunctionConstantValues : public NSObject {
public:
    // Bool, UInt, Int and Float values (4 bytes each) by constant index.
    void setConstantValue(const void* value, MTLDataType type, NSUInteger index);
    void reset() { m_values.clear(); }
    struct Value {
        NSUInteger index;
        MTLDataType type;
        uint32_t bits;
    };
    const std::vector<Value>& values() const { return m_values; }

private:
    std::vector<Value> m_values;
};

class MTLFunction : public NSObject {
public:
    const std::string& name() const;
    MTLFunctionType functionType() const;
    MTLDevice* device() const;

protected:
    MTLFunction() = default;
};

class MTLLibrary : public NSObject {
public:
    MTLDevice* device() const;
    std::vector<std::string> functionNames() const;
    // The function as built (its constants at their defaults), or null when the library has none of
    // that name. Owned by the caller.
    MTLFunction* newFunctionWithName(std::string_view name);
    // The function specialised with `values`; null with *error set when it is missing.
    MTLFunction* newFunctionWithName(std::string_view name, const MTLFunctionConstantValues* values, NSError** error);

protected:
    MTLLibrary() = default;
};

class MTLVertexAttributeDescriptor : public NSObject {
    JXO_MTL_PROPERTY(MTLVertexFormat, format, Format, MTLVertexFormatInvalid)
    JXO_MTL_PROPERTY(NSUInteger, offset, Offset, 0)
    JXO_MTL_PROPERTY(NSUInteger, bufferIndex, BufferIndex, 0)
};

class MTLVertexBufferLayoutDescriptor : public NSObject {
    JXO_MTL_PROPERTY(NSUInteger, stride, Stride, 0)
    JXO_MTL_PROPERTY(MTLVertexStepFunction, stepFunction, StepFunction, MTLVertexStepFunctionPerVertex)
    JXO_MTL_PROPERTY(NSUInteger, stepRate, StepRate, 1)
};

// A fixed array of owned element descriptors, indexed as Metal's descriptor arrays are.
template <typename T, size_t N>
class MTLDescriptorArray {
public:
    MTLDescriptorArray()
    {
        for (auto& e : m_items)
            e = new T;
    }
    ~MTLDescriptorArray()
    {
        for (auto* e : m_items)
            e->release();
    }
    MTLDescriptorArray(const MTLDescriptorArray&) = delete;
    MTLDescriptorArray& operator=(const MTLDescriptorArray&) = delete;
    T* operator[](size_t i) const { return m_items[i]; }
    static constexpr size_t size() { return N; }

private:
    T* m_items[N];
};

class MTLVertexDescriptor : public NSObject {
public:
    static constexpr size_t kAttributes = 16;
    static constexpr size_t kBuffers = 8;
    // Autoreleased.
    static MTLVertexDescriptor* vertexDescriptor();
    const MTLDescriptorArray<MTLVertexAttributeDescriptor, kAttributes>& attributes() const { return m_attributes; }
    const MTLDescriptorArray<MTLVertexBufferLayoutDescriptor, kBuffers>& layouts() const { return m_layouts; }
    void reset();

private:
    MTLDescriptorArray<MTLVertexAttributeDescriptor, kAttributes> m_attributes;
    MTLDescriptorArray<MTLVertexBufferLayoutDescriptor, kBuffers> m_layouts;
};

class MTLRenderPipelineColorAttachmentDescriptor : public NSObject {
    JXO_MTL_PROPERTY(MTLPixelFormat, pixelFormat, PixelFormat, MTLPixelFormatInvalid)
    JXO_MTL_PROPERTY(MTLColorWriteMask, writeMask, WriteMask, MTLColorWriteMaskAll)
    JXO_MTL_PROPERTY(bool, blendingEnabled, BlendingEnabled, false)
    JXO_MTL_PROPERTY(MTLBlendOperation, rgbBlendOperation, RgbBlendOperation, MTLBlendOperationAdd)
    JXO_MTL_PROPERTY(MTLBlendOperation, alphaBlendOperation, AlphaBlendOperation, MTLBlendOperationAdd)
    JXO_MTL_PROPERTY(MTLBlendFactor, sourceRGBBlendFactor, SourceRGBBlendFactor, MTLBlendFactorOne)
    JXO_MTL_PROPERTY(MTLBlendFactor, sourceAlphaBlendFactor, SourceAlphaBlendFactor, MTLBlendFactorOne)
    JXO_MTL_PROPERTY(MTLBlendFactor, destinationRGBBlendFactor, DestinationRGBBlendFactor, MTLBlendFactorZero)
    JXO_MTL_PROPERTY(MTLBlendFactor, destinationAlphaBlendFactor, DestinationAlphaBlendFactor, MTLBlendFactorZero)
};

class MTLRenderPipelineDescriptor : public NSObject {
public:
    MTLRenderPipelineDescriptor();
    ~MTLRenderPipelineDescriptor() override;
    static constexpr size_t kColorAttachments = 2;
    const MTLDescriptorArray<MTLRenderPipelineColorAttachmentDescriptor, kColorAttachments>& colorAttachments() const
    {
        return m_colorAttachments;
    }
    MTLFunction* vertexFunction() const { return m_vertex; }
    MTLFunction* fragmentFunction() const { return m_fragment; }
    MTLVertexDescriptor* vertexDescriptor() const { return m_vertexDescriptor; }
    // The setters retain.
    void setVertexFunction(MTLFunction* f);
    void setFragmentFunction(MTLFunction* f);
    void setVertexDescriptor(MTLVertexDescriptor* d);
    void reset();
    JXO_MTL_PROPERTY(MTLPixelFormat, depthAttachmentPixelFormat, DepthAttachmentPixelFormat, MTLPixelFormatInvalid)
    JXO_MTL_PROPERTY(MTLPixelFormat, stencilAttachmentPixelFormat, StencilAttachmentPixelFormat, MTLPixelFormatInvalid)
    JXO_MTL_PROPERTY(MTLPrimitiveTopologyClass, inputPrimitiveTopology, InputPrimitiveTopology,
                     MTLPrimitiveTopologyClassUnspecified)
    JXO_MTL_PROPERTY(std::string, label, Label, {})

private:
    MTLDescriptorArray<MTLRenderPipelineColorAttachmentDescriptor, kColorAttachments> m_colorAttachments;
    MTLFunction* m_vertex = nullptr;
    MTLFunction* m_fragment = nullptr;
    MTLVertexDescriptor* m_vertexDescriptor = nullptr;
};

class MTLRenderPipelineState : public NSObject {
public:
    MTLDevice* device() const;
    const std::string& label() const;

protected:
    MTLRenderPipelineState() = default;
};

class MTLComputePipelineDescriptor : public NSObject {
public:
    ~MTLComputePipelineDescriptor() override;
    MTLFunction* computeFunction() const { return m_function; }
    // Retains.
    void setComputeFunction(MTLFunction* f);
    JXO_MTL_PROPERTY(std::string, label, Label, {})

private:
    MTLFunction* m_function = nullptr;
};

using MTLPipelineOption = NSUInteger;
enum : NSUInteger {
    MTLPipelineOptionNone = 0,
};

class MTLComputePipelineState : public NSObject {
public:
    MTLDevice* device() const;
    const std::string& label() const;
    // The workgroup size the function was built with.
    MTLSize threadExecutionWidth() const;

protected:
    MTLComputePipelineState() = default;
};

// ---------------------------------------------------------------------------------------------------
// Render passes

class MTLRenderPassAttachmentDescriptor : public NSObject {
public:
    ~MTLRenderPassAttachmentDescriptor() override;
    MTLTexture* texture() const { return m_texture; }
    void setTexture(MTLTexture* t);
    JXO_MTL_PROPERTY(NSUInteger, level, Level, 0)
    JXO_MTL_PROPERTY(MTLLoadAction, loadAction, LoadAction, MTLLoadActionDontCare)
    JXO_MTL_PROPERTY(MTLStoreAction, storeAction, StoreAction, MTLStoreActionStore)

private:
    MTLTexture* m_texture = nullptr;
};

class MTLRenderPassColorAttachmentDescriptor : public MTLRenderPassAttachmentDescriptor {
    JXO_MTL_PROPERTY(MTLClearColor, clearColor, ClearColor, (MTLClearColor{0, 0, 0, 1}))
};

class MTLRenderPassDepthAttachmentDescriptor : public MTLRenderPassAttachmentDescriptor {
    JXO_MTL_PROPERTY(double, clearDepth, ClearDepth, 1.0)
};

class MTLRenderPassStencilAttachmentDescriptor : public MTLRenderPassAttachmentDescriptor {
    JXO_MTL_PROPERTY(uint32_t, clearStencil, ClearStencil, 0)
};

class MTLRenderPassDescriptor : public NSObject {
public:
    MTLRenderPassDescriptor();
    ~MTLRenderPassDescriptor() override;
    // Autoreleased.
    static MTLRenderPassDescriptor* renderPassDescriptor();
    static constexpr size_t kColorAttachments = 2;
    const MTLDescriptorArray<MTLRenderPassColorAttachmentDescriptor, kColorAttachments>& colorAttachments() const
    {
        return m_colorAttachments;
    }
    MTLRenderPassDepthAttachmentDescriptor* depthAttachment() const { return m_depth; }
    MTLRenderPassStencilAttachmentDescriptor* stencilAttachment() const { return m_stencil; }
    // Only for passes without attachments.
    JXO_MTL_PROPERTY(NSUInteger, renderTargetWidth, RenderTargetWidth, 0)
    JXO_MTL_PROPERTY(NSUInteger, renderTargetHeight, RenderTargetHeight, 0)
    // Samples per pixel of a pass without attachments (this library renders one).
    JXO_MTL_PROPERTY(NSUInteger, defaultRasterSampleCount, DefaultRasterSampleCount, 0)

private:
    MTLDescriptorArray<MTLRenderPassColorAttachmentDescriptor, kColorAttachments> m_colorAttachments;
    MTLRenderPassDepthAttachmentDescriptor* m_depth;
    MTLRenderPassStencilAttachmentDescriptor* m_stencil;
};

// ---------------------------------------------------------------------------------------------------
// Commands

class MTLCommandQueue;
class MTLCommandBuffer;
class CAMetalDrawable;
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

// Slots as Metal numbers them: 8 buffers per stage, 8 fragment textures and samplers. A binding stays
// until replaced, across draws and across the splits of memoryBarrierWithScope.
class MTLRenderCommandEncoder : public MTLCommandEncoder {
public:
    static constexpr NSUInteger kBufferSlots = 8;
    static constexpr NSUInteger kTextureSlots = 8;
    void setRenderPipelineState(MTLRenderPipelineState* pipeline);
    void setDepthStencilState(MTLDepthStencilState* state);
    void setStencilReferenceValue(uint32_t value);
    void setBlendColor(float red, float green, float blue, float alpha);
    void setViewport(MTLViewport viewport);
    void setScissorRect(MTLScissorRect rect);
    void setVertexBuffer(MTLBuffer* buffer, NSUInteger offset, NSUInteger index);
    void setVertexBufferOffset(NSUInteger offset, NSUInteger index);
    void setVertexBytes(const void* bytes, NSUInteger length, NSUInteger index);
    void setFragmentBuffer(MTLBuffer* buffer, NSUInteger offset, NSUInteger index);
    void setFragmentBytes(const void* bytes, NSUInteger length, NSUInteger index);
    void setFragmentTexture(MTLTexture* texture, NSUInteger index);
    void setFragmentSamplerState(MTLSamplerState* sampler, NSUInteger index);
    void drawPrimitives(MTLPrimitiveType type, NSUInteger vertexStart, NSUInteger vertexCount,
                        NSUInteger instanceCount = 1);
    void drawIndexedPrimitives(MTLPrimitiveType type, NSUInteger indexCount, MTLIndexType indexType,
                               MTLBuffer* indexBuffer, NSUInteger indexBufferOffset, NSUInteger instanceCount = 1,
                               NSInteger baseVertex = 0, NSUInteger baseInstance = 0);
    // Orders what the pass drew before against what it draws after: the pass is split there.
    void memoryBarrierWithScope(MTLBarrierScope scope, MTLRenderStages after, MTLRenderStages before);
    void updateFence(MTLFence*, MTLRenderStages) {}
    void waitForFence(MTLFence*, MTLRenderStages) {}

protected:
    MTLRenderCommandEncoder() = default;
};

class MTLComputeCommandEncoder : public MTLCommandEncoder {
public:
    void setComputePipelineState(MTLComputePipelineState* pipeline);
    void setBuffer(MTLBuffer* buffer, NSUInteger offset, NSUInteger index);
    void setBytes(const void* bytes, NSUInteger length, NSUInteger index);
    void setTexture(MTLTexture* texture, NSUInteger index);
    // threadsPerThreadgroup must be the size the function was built with.
    void dispatchThreadgroups(MTLSize threadgroups, MTLSize threadsPerThreadgroup);
    void updateFence(MTLFence*) {}
    void waitForFence(MTLFence*) {}

protected:
    MTLComputeCommandEncoder() = default;
};

class MTLCommandBuffer : public NSObject {
public:
    MTLDevice* device() const;
    MTLCommandQueue* commandQueue() const;
    const std::string& label() const;
    void setLabel(std::string_view label);

    // Autoreleased; the previous encoder must have ended.
    MTLBlitCommandEncoder* blitCommandEncoder();
    MTLRenderCommandEncoder* renderCommandEncoderWithDescriptor(const MTLRenderPassDescriptor* descriptor);
    MTLComputeCommandEncoder* computeCommandEncoder();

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

    // Shows the drawable once this buffer has completed (and not before `time`, in
    // CACurrentMediaTime seconds); before commit only.
    void presentDrawable(CAMetalDrawable* drawable);
    void presentDrawable(CAMetalDrawable* drawable, CFTimeInterval time);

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
    // A library file of this system's format; null with a log line (and *error) on any fault.
    MTLLibrary* newLibraryWithFile(const std::string& path, NSError** error = nullptr);
    MTLRenderPipelineState* newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor* descriptor,
                                                                 NSError** error = nullptr);
    MTLComputePipelineState* newComputePipelineStateWithFunction(MTLFunction* function, NSError** error = nullptr);
    // As above, labelled with the descriptor's label; no reflection is offered.
    MTLComputePipelineState* newComputePipelineStateWithDescriptor(const MTLComputePipelineDescriptor* descriptor,
                                                                   MTLPipelineOption options, void* reflection,
                                                                   NSError** error = nullptr);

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

// Foundation's exception for programming errors, a C++ exception here: a name and a reason.
class NSException : public std::exception {
public:
    NSException(std::string name, std::string reason) : m_name(std::move(name)), m_reason(std::move(reason)) {}
    [[noreturn]] static void raise(std::string name, std::string reason)
    {
        throw NSException(std::move(name), std::move(reason));
    }
    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_reason.c_str(); }

private:
    std::string m_name;
    std::string m_reason;
};

enum MTLCaptureDestination : NSInteger {
    MTLCaptureDestinationDeveloperTools = 1,
    MTLCaptureDestinationGPUTraceDocument = 2,
};

// What a GPU capture covers and where it goes.
class MTLCaptureDescriptor : public NSObject {
public:
    MTLCaptureDescriptor() = default;
    void setCaptureObject(MTLDevice* device) { m_device = device; }
    void setDestination(MTLCaptureDestination destination) { m_destination = destination; }
    void setOutputURL(std::string path) { m_output = std::move(path); }
    MTLDevice* captureObject() const { return m_device; }
    MTLCaptureDestination destination() const { return m_destination; }
    const std::string& outputURL() const { return m_output; }

private:
    MTLDevice* m_device = nullptr;
    MTLCaptureDestination m_destination = MTLCaptureDestinationDeveloperTools;
    std::string m_output;
};

// The process's GPU capture manager (never released). This platform has no capture tool: no
// destination is supported and a capture never starts.
class MTLCaptureManager {
public:
    static MTLCaptureManager* sharedCaptureManager();
    bool supportsDestination(MTLCaptureDestination destination) const;
    // False with `error` set when the capture cannot start.
    bool startCaptureWithDescriptor(MTLCaptureDescriptor* descriptor, NSError** error);
    void stopCapture();
    bool isCapturing() const { return false; }

private:
    MTLCaptureManager() = default;
};

namespace jxo::mtl {
// For tests: the command buffer, not yet committed, ends in Error with this error (its work still
// runs), as one does when the GPU fails it.
void failCommandBufferForTest(MTLCommandBuffer* commandBuffer, MTLCommandBufferError code, std::string description);
// For tests: the command buffer, not yet committed, does not start on the GPU until
// releaseStalledCommandBufferForTest (as if the GPU hung on it); everything after it waits too.
void stallCommandBufferForTest(MTLCommandBuffer* commandBuffer);
// For tests: the device's set-up submissions from now on never run (as if the GPU hung on them).
void stallSetUpsForTest(MTLDevice* device);
void releaseStalledCommandBufferForTest(MTLCommandBuffer* commandBuffer);
// For tests: how long a wait for a set-up submission (a texture's initialisation, a capture's
// read-back) lasts before its waiter goes on without it; ten seconds unless set.
void setSetUpWaitForTest(double seconds);
// For tests: what this code does when it is unloaded (or the process ends), ahead of time: every
// queue's completion thread is told to stop and joined; work the GPU has not finished a second later
// ends in Error and its device is left to the driver as it is.
void joinCompletionThreadsForTest();
// For tests: how many completion threads of queues that ended on their own thread wait for that join.
size_t parkedCompletionThreadsForTest();

// For tests, off by default: while on, render encoders note what they are asked to do, one line
// each: "pass c=L d=C s=-" (load actions Load, Clear, DontCare; - without the attachment; then
// " clear=R,G,B,A", " depth=D" for clears and " size=WxH" without attachments), "label NAME",
// "pipeline LABEL", "depth-stencil LABEL", "stencil-ref N", "vertex-buffer INDEX OFFSET",
// "vertex-offset INDEX OFFSET", "vertex-bytes INDEX LENGTH", "fragment-bytes INDEX LENGTH" followed by
// "fragment-data INDEX HEX" (the bytes, two hex digits each), "draw START COUNT", "draw-indexed COUNT
// OFFSET" (then " base=N" for a base vertex other than 0), "barrier", "scissor X Y W H", "texture INDEX",
// "sampler INDEX LABEL"; compute encoders note "compute-bytes INDEX LENGTH", "compute-data INDEX HEX"
// and "dispatch X Y Z" (thread groups).
void setCommandRecording(bool on);
// The lines noted since the last call.
std::vector<std::string> takeRecordedCommands();

// Keeps the device's pipelines for later runs in the file `path` (its folder must exist): the
// driver's pipeline cache and the specialised shaders of `library`'s functions, which the driver
// compiles many times faster than the whole functions. The file is read now; one that is damaged, or
// was written for another driver or another shader library, is ignored with one line on standard
// error. It is written by savePipelineFile, and when the device goes if it holds anything new.
void usePipelineFile(MTLDevice* device, MTLLibrary* library, const std::string& path);
bool savePipelineFile(MTLDevice* device);
// Bytes of the device's user kept in the same file (what it compiles ahead at its next start).
std::vector<uint8_t> pipelineFileNotes(MTLDevice* device);
void setPipelineFileNotes(MTLDevice* device, std::vector<uint8_t> notes);
// How many render pipelines the device drew with once as it made them, as their first draws in the
// pipeline file's earlier run had them bound (so that the driver compiles what those draws need
// before the run's own first draws).
uint64_t pipelinesDrawnAhead(MTLDevice* device);

// For tests: a render pipeline's colour attachment as its descriptor described it.
struct PipelineColorState {
    MTLPixelFormat pixelFormat;
    MTLColorWriteMask writeMask;
    bool blendingEnabled;
    MTLBlendOperation rgbBlendOperation;
    MTLBlendFactor sourceRGB, destinationRGB, sourceAlpha, destinationAlpha;
};
PipelineColorState describePipelineColor(const MTLRenderPipelineState* pipeline, size_t attachment);
// Whether the pipeline reads vertices through a vertex descriptor, and its input topology class.
bool pipelineHasVertexDescriptor(const MTLRenderPipelineState* pipeline);
} // namespace jxo::mtl
