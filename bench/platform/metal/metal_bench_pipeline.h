// The benchmarks' draw pipelines: the full-rectangle vertex function of their shader library with one
// of its fragment functions, one colour attachment per format. Null without the library.
#pragma once

#include "platform/metal/Metal.h"

#include <initializer_list>

inline MTLRenderPipelineState* makeRectPipeline(MTLDevice* device, const char* fragment,
                                                std::initializer_list<MTLPixelFormat> formats)
{
    MTLLibrary* library = device->newLibraryWithFile(METAL_BENCH_LIBRARY);
    if (!library)
        return nullptr;
    MTLFunction* vs = library->newFunctionWithName("vs_rect");
    MTLFunction* fs = library->newFunctionWithName(fragment);
    auto* desc = new MTLRenderPipelineDescriptor;
    desc->setVertexFunction(vs);
    desc->setFragmentFunction(fs);
    NSUInteger attachment = 0;
    for (const MTLPixelFormat format : formats)
        desc->colorAttachments()[attachment++]->setPixelFormat(format);
    MTLRenderPipelineState* pipeline = device->newRenderPipelineStateWithDescriptor(desc);
    for (NSObject* o : std::initializer_list<NSObject*>{desc, vs, fs, library})
        o->release();
    return pipeline;
}
