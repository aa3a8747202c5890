// A fixture for the Metal stand-in's tests: the default device and a queue, an autorelease pool per
// test, and the validation layer's messages counted (any message fails the test). Without a Vulkan
// device the tests are skipped.
#pragma once

#include "platform/metal/Metal.h"
#include "platform/objc/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace metal_test {

class MetalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pool = objc_autoreleasePoolPush();
        m_liveBefore = MTLLiveObjectCount();
        m_messagesBefore = MTLValidationMessageCount();
        device = MTLCreateSystemDefaultDevice();
        if (!device)
            GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
        queue = device->newCommandQueue();
        ASSERT_NE(queue, nullptr);
    }

    void TearDown() override
    {
        if (queue)
            queue->release();
        const bool hadDevice = device != nullptr;
        if (device)
            device->release();
        objc_autoreleasePoolPop(m_pool);
        // Without a device the loader's own complaints (no driver found) are all there is to hear.
        if (hadDevice) {
            EXPECT_EQ(MTLValidationMessageCount(), m_messagesBefore) << "the validation layer reported a message";
        }
        EXPECT_EQ(MTLLiveObjectCount(), m_liveBefore) << "objects of the stand-in outlived the test";
    }

    MTLBuffer* sharedBuffer(size_t size, uint8_t fill = 0)
    {
        MTLBuffer* b = device->newBufferWithLength(size, MTLResourceStorageModeShared);
        if (b)
            std::memset(b->contents(), fill, size);
        return b;
    }

    MTLTexture* texture(MTLPixelFormat format, NSUInteger w, NSUInteger h, NSUInteger levels = 1,
                        MTLTextureUsage usage = MTLTextureUsageShaderRead)
    {
        MTLTextureDescriptor* d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, w, h, false);
        d->setMipmapLevelCount(levels);
        d->setUsage(usage);
        return device->newTextureWithDescriptor(d);
    }

    // Runs `record` on a blit encoder of a fresh command buffer, commits and waits.
    template <typename F>
    MTLCommandBuffer* blitAndWait(F record)
    {
        MTLCommandBuffer* cb = queue->commandBuffer();
        MTLBlitCommandEncoder* blit = cb->blitCommandEncoder();
        record(blit);
        blit->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        return cb;
    }

    MTLDevice* device = nullptr;
    MTLCommandQueue* queue = nullptr;

private:
    void* m_pool = nullptr;
    long m_liveBefore = 0;
    long m_messagesBefore = 0;
};

} // namespace metal_test
