/*
 * Draws small offscreen scenes through the Metal API and compares the texels read back with values
 * worked out beforehand. A typical test makes a texture with target(), builds a state with
 * pipeline(), encodes a pass through render(), which waits for the GPU, and fetches the result
 * with read(). The device and queue come from the MetalTest base, while SetUp loads two shader
 * libraries and a sampler that TearDown releases. Helpers hand out autoreleased objects, so tests
 * need not release those. The tests of the pipeline file change state kept for the device and
 * therefore put it back at their end.
 */
#include "metal_test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/support/subprocess.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <thread>

using namespace metal_test;

namespace {

// Side of the default target, 64 texels in all. The tests' pixel coordinates and flat indices are
// written for this size: index 10, for instance, is column 2 of row 1, and clip-space 0 falls
// between columns 3 and 4. Another size would move the expected pixels.
constexpr NSUInteger kSize = 8;

// One rectangle given by two opposite corners in clip space and a depth. drawRect passes the
// struct to the vertex stage byte for byte, so its layout is shared with the vertex function that
// reads it.
struct Rect {
    // Five values and three of padding make 32 bytes. The initialisers in the tests end in {} for
    // the padding, which zeroes it.
    float x0, y0, x1, y1, z, pad[3];
};

// A vertex of the vertex-coloured pipeline: a position and four normalised colour bytes.
struct ColourVertex {
    // The position takes bytes 0 to 7 and the colour bytes 8 to 11, which makes a stride of 12.
    // colourPipeline() writes the offset 8 as a number, so a field added before the colour has to
    // be matched there.
    float x, y;
    uint8_t color[4];
};
// Two triangles: the left one red (vertices 0-2), the right one blue (3-5).
constexpr ColourVertex kLeftRedRightBlue[6] = {
    {-1, -1, {255, 0, 0, 255}}, {0, -1, {255, 0, 0, 255}}, {-1, 1, {255, 0, 0, 255}},
    {0, -1, {0, 0, 255, 255}},  {1, -1, {0, 0, 255, 255}}, {1, 1, {0, 0, 255, 255}},
};

// Holds what the tests share and the helpers they are built from. The library, standIn and sampler
// members are owned references, whereas function(), pipeline() and target() return autoreleased
// objects that a test may use until its pool drains.
class MetalRenderTest : public MetalTest {
protected:
    void SetUp() override
    {
        MetalTest::SetUp();
        // A skip or a fatal assertion in the base SetUp returns from that function alone. Without
        // this check the code below would go on to use a device that may not have been set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        library = device->newLibraryWithFile(METAL_TEST_LIBRARY);
        ASSERT_NE(library, nullptr);
        standIn = device->newLibraryWithFile(METAL_STANDIN_LIBRARY);
        ASSERT_NE(standIn, nullptr);
        // An untouched descriptor gives Metal's defaults, nearest filtering and clamping to the
        // edge. Sampling a texture over a target of the same size then returns whole texels
        // instead of mixtures of neighbours, which the exact comparisons need.
        auto* sd = new MTLSamplerDescriptor;
        sampler = device->newSamplerStateWithDescriptor(sd);
        sd->release();
    }

    // GoogleTest runs this even when SetUp stopped early, so members may still be null. They go
    // before the base class is torn down because its device made them.
    void TearDown() override
    {
        // The element type is spelled out because the three pointers have different types, from
        // which a bare braced list could not deduce one.
        for (NSObject* o : std::initializer_list<NSObject*>{library, standIn, sampler})
            if (o)
                o->release();
        MetalTest::TearDown();
    }

    // Looks a function up in the test library, or in `from` when that is given, specialised with
    // `values` if there are some. A failed lookup records a failure and returns null instead of
    // stopping the test, as GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. The result is autoreleased, so it can be passed straight on to pipeline().
    MTLFunction* function(const char* name, const MTLFunctionConstantValues* values = nullptr,
                          MTLLibrary* from = nullptr)
    {
        NSError* error = nullptr;
        MTLFunction* f = (from ? from : library)->newFunctionWithName(name, values, &error);
        EXPECT_NE(f, nullptr) << name;
        if (f)
            f->autorelease();
        return f;
    }

    // A pipeline of `vs` and `fs` for the given colour formats, optional depth-stencil and blending.
    MTLRenderPipelineState* pipeline(const char* vs, MTLFunction* fs, std::vector<MTLPixelFormat> colors,
                                     bool depthStencil = false,
                                     const std::function<void(MTLRenderPipelineDescriptor*)>& more = {})
    {
        // The vertex function is taken from the test library without constants. A caller that
        // needs one from standIn, or a specialised one, looks it up itself and uses the overload
        // below.
        return pipeline(function(vs), fs, std::move(colors), depthStencil, more);
    }

    // Does the building for both overloads. The formats go to colour attachments 0, 1 and so on in
    // the order given, and have to agree with the textures of the pass the pipeline is used in. On
    // failure the error text is reported and null returned, so a caller that can't go on without
    // the pipeline asserts on it.
    MTLRenderPipelineState* pipeline(MTLFunction* vs, MTLFunction* fs, std::vector<MTLPixelFormat> colors,
                                     bool depthStencil = false,
                                     const std::function<void(MTLRenderPipelineDescriptor*)>& more = {})
    {
        auto* desc = new MTLRenderPipelineDescriptor;
        desc->setVertexFunction(vs);
        desc->setFragmentFunction(fs);
        for (size_t i = 0; i < colors.size(); ++i)
            desc->colorAttachments()[i]->setPixelFormat(colors[i]);
        // The format combines both aspects, so it is named for depth and for stencil. A pass drawn
        // with such a pipeline has to attach a texture of this format for both.
        if (depthStencil) {
            desc->setDepthAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
            desc->setStencilAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
        }
        // Runs after the other settings, so a caller can add to them or replace them. The test is
        // needed because calling an empty std::function throws.
        if (more)
            more(desc);
        NSError* error = nullptr;
        MTLRenderPipelineState* p = device->newRenderPipelineStateWithDescriptor(desc, &error);
        // The descriptor is only input to the creation, so it can go whether or not a pipeline
        // came back.
        desc->release();
        EXPECT_NE(p, nullptr) << (error ? error->localizedDescription() : std::string());
        if (p)
            p->autorelease();
        return p;
    }

    // The vertex-coloured pipeline into RGBA8, of ColourVertex vertices read from buffer 2.
    MTLRenderPipelineState* colourPipeline()
    {
        return pipeline("vs_color", function("fs_color"), {MTLPixelFormatRGBA8Unorm}, false,
                        [](MTLRenderPipelineDescriptor* d) {
                            // The layout mirrors ColourVertex: attribute 0 keeps the default
                            // offset 0, and attribute 1 turns each byte into a fraction, so 255
                            // reaches the shader as 1.0. Draws with this pipeline have to bind
                            // their vertices at index 2 to match.
                            MTLVertexDescriptor* vd = MTLVertexDescriptor::vertexDescriptor();
                            vd->attributes()[0]->setFormat(MTLVertexFormatFloat2);
                            vd->attributes()[0]->setBufferIndex(2);
                            vd->attributes()[1]->setFormat(MTLVertexFormatUChar4Normalized);
                            vd->attributes()[1]->setOffset(8);
                            vd->attributes()[1]->setBufferIndex(2);
                            vd->layouts()[2]->setStride(sizeof(ColourVertex));
                            d->setVertexDescriptor(vd);
                        });
    }

    // Asks for both usages, so one texture can be drawn into by one pass and sampled by a later
    // one. Its contents are not set here; a clear, a full-target draw or an upload has to come
    // before they are read.
    MTLTexture* target(MTLPixelFormat format, NSUInteger w = kSize, NSUInteger h = kSize)
    {
        MTLTexture* t = texture(format, w, h, 1, MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        EXPECT_NE(t, nullptr);
        if (t)
            t->autorelease();
        return t;
    }

    // Clears every colour attachment to the same value, opaque black unless told otherwise. Depth
    // and stencil are left unattached, so a test that wants them adds them to the descriptor
    // returned.
    MTLRenderPassDescriptor* pass(std::vector<MTLTexture*> colors, MTLClearColor clear = {0, 0, 0, 1})
    {
        MTLRenderPassDescriptor* d = MTLRenderPassDescriptor::renderPassDescriptor();
        for (size_t i = 0; i < colors.size(); ++i) {
            d->colorAttachments()[i]->setTexture(colors[i]);
            d->colorAttachments()[i]->setLoadAction(MTLLoadActionClear);
            d->colorAttachments()[i]->setClearColor(clear);
        }
        return d;
    }

    // Encodes a pass, commits and waits.
    void render(MTLRenderPassDescriptor* d, const std::function<void(MTLRenderCommandEncoder*)>& draw)
    {
        MTLCommandBuffer* cb = queue->commandBuffer();
        MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(d);
        // A failure here leaves render() but not the test that called it. That test goes on to
        // read a target nothing was drawn into, so its later failures may follow from this one.
        ASSERT_NE(enc, nullptr);
        draw(enc);
        enc->endEncoding();
        cb->commit();
        // After the wait the texels can be read back, and the test may release the buffers its
        // draws used.
        cb->waitUntilCompleted();
        EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
    }

    // The texels of a texture (one aspect of depth-stencil), row after row.
    std::vector<uint8_t> read(MTLTexture* t, size_t texelBytes, MTLBlitOption aspect = MTLBlitOptionNone)
    {
        // Rows are packed without padding, so texel (x, y) starts at (y * width + x) * texelBytes.
        // The caller gives the size for the format or aspect: from a combined depth-stencil
        // texture 4 bytes for depth but 1 for stencil. An 8-wide RGBA8 target has a pitch of 32.
        const size_t pitch = t->width() * texelBytes;
        MTLBuffer* b = sharedBuffer(pitch * t->height());
        blitAndWait([&](MTLBlitCommandEncoder* blit) {
            blit->copyFromTexture(t, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(t->width(), t->height(), 1), b, 0, pitch,
                                  0, aspect);
        });
        // Copies the bytes out while the buffer is still alive, since its contents pointer is of
        // no use after the release below.
        std::vector<uint8_t> out(static_cast<uint8_t*>(b->contents()),
                                 static_cast<uint8_t*>(b->contents()) + b->length());
        b->release();
        return out;
    }

    // Picks four bytes in memory order, so for a BGRA8 target the first one is blue. Texel (3, 5)
    // of an 8-wide target starts at (5 * 8 + 3) * 4 = 172. Targets of another width have to pass
    // `w`, or the row is computed wrongly.
    static std::array<uint8_t, 4> rgba(const std::vector<uint8_t>& px, NSUInteger x, NSUInteger y, NSUInteger w = kSize)
    {
        const size_t i = (y * w + x) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }

    // Draws with whatever pipeline and fragment bindings the encoder holds at that moment, so they
    // have to be set first. No vertex buffer is bound: the bytes go to vertex index 0 and the four
    // strip vertices form two triangles. setVertexBytes copies its data, so the local `r` may go
    // out of scope at once.
    static void drawRect(MTLRenderCommandEncoder* enc, Rect r)
    {
        enc->setVertexBytes(&r, sizeof(r), 0);
        enc->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
    }

    // Sets the four floats at fragment index 0. The binding stays on the encoder for later draws
    // until something else is set at that index.
    static void fragmentColor(MTLRenderCommandEncoder* enc, float r, float g, float b, float a)
    {
        const float c[4] = {r, g, b, a};
        enc->setFragmentBytes(c, sizeof(c), 0);
    }

    // These start as null so that TearDown can tell what SetUp got round to making.
    MTLLibrary* library = nullptr;
    MTLLibrary* standIn = nullptr; // the stand-in's own functions
    MTLSamplerState* sampler = nullptr;
};

using Px = std::array<uint8_t, 4>;

TEST_F(MetalRenderTest, ClearsEveryTargetKind)
{
    MTLTexture* rgba8 = target(MTLPixelFormatRGBA8Unorm);
    MTLTexture* bgra8 = target(MTLPixelFormatBGRA8Unorm);
    MTLTexture* r32u = target(MTLPixelFormatR32Uint);
    MTLTexture* a8 = target(MTLPixelFormatA8Unorm);
    MTLTexture* ds = target(MTLPixelFormatDepth32Float_Stencil8);
    // The empty callback draws nothing: the load action of the pass is what is under test. In
    // eight bits 0.2, 0.4 and 0.6 become 51, 102 and 153, and the three differ so that swapped
    // channels would show.
    render(pass({rgba8, bgra8}, {0.2, 0.4, 0.6, 1.0}), [](MTLRenderCommandEncoder*) {});
    // One clear colour has to serve two kinds of target. The integer one takes red as the whole
    // number 7, the A8 one takes alpha, 0.6 * 255 = 153.
    MTLRenderPassDescriptor* d = pass({r32u, a8}, {7, 0, 0, 0.6});
    d->depthAttachment()->setTexture(ds);
    d->depthAttachment()->setLoadAction(MTLLoadActionClear);
    d->depthAttachment()->setClearDepth(0.25);
    d->stencilAttachment()->setTexture(ds);
    d->stencilAttachment()->setLoadAction(MTLLoadActionClear);
    d->stencilAttachment()->setClearStencil(9);
    render(d, [](MTLRenderCommandEncoder*) {});
    EXPECT_EQ(rgba(read(rgba8, 4), 3, 5), (Px{51, 102, 153, 255}));
    // The same clear colour as in the RGBA8 target, but stored blue first.
    EXPECT_EQ(rgba(read(bgra8, 4), 7, 7), (Px{153, 102, 51, 255}));
    const auto u = read(r32u, 4);
    // The first byte of the first texel, which holds the 7 because the integer is stored with its
    // low byte first.
    EXPECT_EQ(u[0], 7);
    EXPECT_EQ(read(a8, 1)[9], 153) << "an A8 target clears to the clear colour's alpha";
    const auto depth = read(ds, 4, MTLBlitOptionDepthFromDepthStencil);
    float z;
    // Texel 10 at four bytes each. The value is copied out because the byte vector promises no
    // float alignment, and 0.25 is exact in binary, so plain equality will do.
    std::memcpy(&z, depth.data() + 4 * 10, 4);
    EXPECT_EQ(z, 0.25f);
    EXPECT_EQ(read(ds, 1, MTLBlitOptionStencilFromDepthStencil)[10], 9);
}

// The colour-clip clear: the stand-in's full-screen triangle with "ps_clear" fills the scissored area
// with the colour passed as fragment bytes at index 1, exactly on a 16-bit target.
TEST_F(MetalRenderTest, StandInClearWritesTheColourOfItsBytes)
{
    // Taken from standIn directly instead of through function(), so these two are owned and
    // released at the end of the test together with the pipeline and its descriptor.
    MTLFunction* vs = standIn->newFunctionWithName("fs_triangle");
    MTLFunction* fs = standIn->newFunctionWithName("ps_clear");
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(fs, nullptr);
    auto* desc = new MTLRenderPipelineDescriptor;
    desc->setVertexFunction(vs);
    desc->setFragmentFunction(fs);
    desc->colorAttachments()[0]->setPixelFormat(MTLPixelFormatRGBA16Unorm);
    NSError* error = nullptr;
    MTLRenderPipelineState* p = device->newRenderPipelineStateWithDescriptor(desc, &error);
    ASSERT_NE(p, nullptr) << (error ? error->localizedDescription() : std::string());
    MTLTexture* t = target(MTLPixelFormatRGBA16Unorm);
    render(pass({t}, {0, 0, 0, 0}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(p);
        // Each value is a 16-bit step divided by 65535, so storing it as 16-bit unorm gives the
        // same step back. Colours that had passed through eight bits on the way would not come out
        // as 1000, 20000 and 40000.
        const float c[4] = {1000 / 65535.0f, 20000 / 65535.0f, 40000 / 65535.0f, 1.0f};
        enc->setFragmentBytes(c, sizeof(c), 1);
        // Origin (2, 2) and size 4 by 4 cover columns and rows 2 to 5. Texel (5, 5) is therefore
        // the last one inside and (6, 2) just past the right edge, while (1, 1) lies just before
        // the corner.
        enc->setScissorRect({2, 2, 4, 4});
        enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
    });
    const auto px = read(t, 8);
    // A texel is four 16-bit channels, 8 bytes, which is why rgba() can't be used here.
    auto texel = [&](NSUInteger x, NSUInteger y) {
        std::array<uint16_t, 4> v;
        std::memcpy(v.data(), px.data() + (y * kSize + x) * 8, 8);
        return v;
    };
    EXPECT_EQ(texel(2, 2), (std::array<uint16_t, 4>{1000, 20000, 40000, 65535}));
    EXPECT_EQ(texel(5, 5), (std::array<uint16_t, 4>{1000, 20000, 40000, 65535}));
    EXPECT_EQ(texel(1, 1), (std::array<uint16_t, 4>{0, 0, 0, 0})) << "outside the scissor";
    EXPECT_EQ(texel(6, 2), (std::array<uint16_t, 4>{0, 0, 0, 0})) << "outside the scissor";
    for (NSObject* o : std::initializer_list<NSObject*>{p, desc, vs, fs})
        o->release();
}

// Clip-space y points up, as in Metal: the rectangle at y > 0 lands in the top rows; setViewport keeps
// that within its rectangle.
TEST_F(MetalRenderTest, DrawsInMetalsOrientation)
{
    MTLTexture* t = target(MTLPixelFormatRGBA8Unorm);
    MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_bytes"), {MTLPixelFormatRGBA8Unorm});
    render(pass({t}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(p);
        fragmentColor(enc, 1, 0, 0, 1);
        drawRect(enc, {-1, 0, 0, 1, 0.5f, {}}); // top-left quarter
        // Clip space now maps onto columns and rows 4 to 7, counted from the top-left corner. The
        // next rectangle covers y from 0 to 1, the upper half of that, so rows 4 and 5 turn green
        // and row 6 stays black.
        enc->setViewport({4, 4, 4, 4, 0, 1});   // bottom-right quarter of the target
        fragmentColor(enc, 0, 1, 0, 1);
        drawRect(enc, {-1, 0, 1, 1, 0.5f, {}}); // the viewport's top half
    });
    const auto px = read(t, 4);
    const Px red{255, 0, 0, 255}, green{0, 255, 0, 255}, black{0, 0, 0, 255};
    EXPECT_EQ(rgba(px, 0, 0), red);
    EXPECT_EQ(rgba(px, 3, 3), red);
    // Column 4 and row 4 are the first ones past the red quarter. With y flipped, red would land
    // in rows 4 to 7 and the check of (0, 4) would fail.
    EXPECT_EQ(rgba(px, 4, 3), black);
    EXPECT_EQ(rgba(px, 0, 4), black);
    EXPECT_EQ(rgba(px, 4, 4), green);
    EXPECT_EQ(rgba(px, 7, 5), green);
    EXPECT_EQ(rgba(px, 7, 6), black);
}

TEST_F(MetalRenderTest, DepthAndStencilTests)
{
    MTLTexture* t = target(MTLPixelFormatRGBA8Unorm);
    MTLTexture* ds = target(MTLPixelFormatDepth32Float_Stencil8);
    MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_bytes"), {MTLPixelFormatRGBA8Unorm}, true);
    // Builds an autoreleased state for one draw. Without `stencil` neither face gets a descriptor,
    // which leaves the stencil test off and the stencil values alone. Inside the lambda the
    // parameter `pass` hides the fixture's helper of that name.
    auto state = [&](MTLCompareFunction depth, bool write, bool stencil, MTLCompareFunction sf,
                     MTLStencilOperation pass) {
        auto* d = new MTLDepthStencilDescriptor;
        d->setDepthCompareFunction(depth);
        d->setDepthWriteEnabled(write);
        if (stencil) {
            auto* s = new MTLStencilDescriptor;
            s->setStencilCompareFunction(sf);
            s->setDepthStencilPassOperation(pass);
            // Both faces get the same rule, so the winding of the rectangle's triangles makes no
            // difference.
            d->setFrontFaceStencil(s);
            d->setBackFaceStencil(s);
            s->release();
        }
        MTLDepthStencilState* st = device->newDepthStencilStateWithDescriptor(d);
        d->release();
        st->autorelease();
        return st;
    };
    MTLRenderPassDescriptor* d = pass({t});
    d->depthAttachment()->setTexture(ds);
    d->depthAttachment()->setLoadAction(MTLLoadActionClear);
    // Every draw is measured against this 0.5 or what an earlier draw replaced it with. No clear
    // value is given for the stencil below, so it takes Metal's default of 0, which is what the
    // right half still holds at the end.
    d->depthAttachment()->setClearDepth(0.5);
    d->stencilAttachment()->setTexture(ds);
    d->stencilAttachment()->setLoadAction(MTLLoadActionClear);
    render(d, [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(p);
        // Left half nearer (0.25), marking stencil 3.
        enc->setDepthStencilState(
            state(MTLCompareFunctionLess, true, true, MTLCompareFunctionAlways, MTLStencilOperationReplace));
        // The reference value stays set on the encoder. This draw writes it through the Replace
        // operation, and the third draw compares against it with Equal.
        enc->setStencilReferenceValue(3);
        fragmentColor(enc, 1, 0, 0, 1);
        drawRect(enc, {-1, -1, 0, 1, 0.25f, {}});
        // The whole target at 0.4 with Less: passes only where depth is still 0.5.
        enc->setDepthStencilState(
            state(MTLCompareFunctionLess, true, false, MTLCompareFunctionAlways, MTLStencilOperationKeep));
        fragmentColor(enc, 0, 1, 0, 1);
        // On the left 0.4 is not less than the 0.25 stored there, so red and its depth remain. On
        // the right 0.4 is less than 0.5, so green is drawn and 0.4 stored.
        drawRect(enc, {-1, -1, 1, 1, 0.4f, {}});
        // The whole target where stencil is 3, whatever the depth.
        enc->setDepthStencilState(
            state(MTLCompareFunctionAlways, false, true, MTLCompareFunctionEqual, MTLStencilOperationKeep));
        fragmentColor(enc, 0, 0, 1, 1);
        // Depth 0.9 would fail a Less test everywhere, so blue on the left shows that Always was
        // applied. Depth writes are off, which is why 0.25 and 0.4 are still there when read back.
        drawRect(enc, {-1, -1, 1, 1, 0.9f, {}});
    });
    const auto px = read(t, 4);
    EXPECT_EQ(rgba(px, 1, 2), (Px{0, 0, 255, 255}));
    EXPECT_EQ(rgba(px, 6, 5), (Px{0, 255, 0, 255}));
    const auto depth = read(ds, 4, MTLBlitOptionDepthFromDepthStencil);
    const auto stencil = read(ds, 1, MTLBlitOptionStencilFromDepthStencil);
    float left, right;
    // Texel (1, 2) is number 17, at byte 68. It lies in the left half and (6, 2) in the right one.
    std::memcpy(&left, depth.data() + 4 * (2 * kSize + 1), 4);
    std::memcpy(&right, depth.data() + 4 * (2 * kSize + 6), 4);
    EXPECT_EQ(left, 0.25f);
    EXPECT_EQ(right, 0.4f);
    EXPECT_EQ(stencil[2 * kSize + 1], 3);
    EXPECT_EQ(stencil[2 * kSize + 6], 0);
}

TEST_F(MetalRenderTest, DualSourceBlending)
{
    MTLTexture* t = target(MTLPixelFormatRGBA8Unorm);
    MTLRenderPipelineState* p =
        pipeline("vs_rect", function("fs_dual"), {MTLPixelFormatRGBA8Unorm}, false, [](MTLRenderPipelineDescriptor* d) {
            auto* c = d->colorAttachments()[0];
            c->setBlendingEnabled(true);
            // The second fragment output acts as a factor per channel: the result is source *
            // factor + target * (1 - factor). A single alpha could not replace it here, because
            // red, green and blue each use a different factor.
            c->setSourceRGBBlendFactor(MTLBlendFactorSource1Color);
            c->setDestinationRGBBlendFactor(MTLBlendFactorOneMinusSource1Color);
            c->setSourceAlphaBlendFactor(MTLBlendFactorOne);
            c->setDestinationAlphaBlendFactor(MTLBlendFactorZero);
            // Alpha is left out, so the pixel keeps the 0 it was cleared to although the shader's
            // alpha is 1.
            c->setWriteMask(MTLColorWriteMaskRed | MTLColorWriteMaskGreen | MTLColorWriteMaskBlue);
        });
    render(pass({t}, {0, 0, 1, 0}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(p);
        const float colors[8] = {1, 1, 1, 1, 1, 0, 0.5f, 1}; // src0, then the factor src1
        enc->setFragmentBytes(colors, sizeof(colors), 0);
        drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
    });
    // r = 1*1 + 0*0, g = 1*0 + 0*1, b = 1*0.5 + 1*0.5; alpha masked off.
    const Px px = rgba(read(t, 4), 4, 4);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    // One step of tolerance allows for rounding in the two halves that add up to full blue.
    EXPECT_NEAR(px[2], 255, 1);
    EXPECT_EQ(px[3], 0);
}

TEST_F(MetalRenderTest, FragmentStageSeesPrimitiveIds)
{
    MTLTexture* t = target(MTLPixelFormatR32Uint);
    MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_primid"), {MTLPixelFormatR32Uint});
    render(pass({t}, {0, 0, 0, 0}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(p);
        drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
    });
    const auto px = read(t, 4);
    // Pixel (0, 7) is the bottom-left corner and (7, 0) the top-right one, far from the diagonal
    // the two triangles share. The expected numbers 1 and 2 both differ from the cleared 0, so a
    // pixel that was never drawn can't pass.
    uint32_t bottomLeft, topRight;
    std::memcpy(&bottomLeft, px.data() + 4 * (7 * kSize + 0), 4);
    std::memcpy(&topRight, px.data() + 4 * (0 * kSize + 7), 4);
    // The strip's first triangle holds the bottom-left corner, its second the top-right one.
    EXPECT_EQ(bottomLeft, 1u);
    EXPECT_EQ(topRight, 2u);
}

// A function that declares the stand-in's integer-mask constant keeps the bits its target holds, with
// the same function and constant values for every target format.
TEST_F(MetalRenderTest, IntegerMaskConstantFollowsTheTargetFormat)
{
    // One target format with the bytes a texel takes and the number expected in it.
    struct Case {
        MTLPixelFormat format;
        size_t bytes;
        uint32_t expect;
    };
    // The three expectations are the low 8, 16 and 32 bits of 0x12345678. A value clamped to the
    // target's range instead of masked would give 0xff in the first case.
    for (const Case& c : {Case{MTLPixelFormatR8Uint, 1, 0x78}, Case{MTLPixelFormatR16Uint, 2, 0x5678},
                          Case{MTLPixelFormatR32Uint, 4, 0x12345678}}) {
        SCOPED_TRACE(c.bytes);
        MTLTexture* t = target(c.format);
        MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_integer_mask"), {c.format});
        render(pass({t}, {0, 0, 0, 0}), [&](MTLRenderCommandEncoder* enc) {
            enc->setRenderPipelineState(p);
            drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
        });
        const auto px = read(t, c.bytes);
        // Starts at zero because the copy fills just the low one, two or four bytes. The rest then
        // stays zero and the comparison works for each width.
        uint32_t v = 0;
        std::memcpy(&v, px.data() + c.bytes * (3 * kSize + 5), c.bytes);
        EXPECT_EQ(v, c.expect);
    }
}

// The destination alpha test by primitive IDs: a pixel is drawn only while bit 7 of its alpha matches
// DATM. The four marking functions, by their DATM and whether the target keeps alpha in doubled form.
struct DestAlphaMode {
    // Name of the marking function, looked up in the standIn library.
    const char* init;
    // The value bit 7 of the alpha needs to have for the pixel to be drawn.
    bool datm;
    bool doubled;
};
constexpr DestAlphaMode kDestAlphaModes[] = {
    {"ps_primid_init_datm0", false, false},
    {"ps_primid_init_datm1", true, false},
    {"ps_primid_rta_init_datm0", false, true},
    {"ps_primid_rta_init_datm1", true, true},
};
// The two marks lie on either side of the primitive numbers, which start at 0, so Min blending
// treats them as needed. An open pixel takes the first number offered, min(max, 5) = 5, and a
// closed one is not changed, min(-1, 5) = -1.
constexpr float kMarkOpen = std::numeric_limits<float>::max();
constexpr float kMarkClosed = -1.0f;

// Bit 7 of the alpha a stored byte stands for: the byte itself, or in doubled form half of it (128 and
// above all store 255).
bool alphaBit(uint8_t stored, bool doubled) { return doubled ? stored == 255 : stored >= 128; }

// Every stored alpha byte (one per texel of a 16 x 16 target) gets its mark, with and without the depth
// attachment of the draw's pass (whose contents the marking ignores).
TEST_F(MetalRenderTest, PrimitiveIdInitMarksEachPixelByItsAlphaBit)
{
    // 16 * 16 is 256, so each possible alpha byte gets exactly one texel and the texel's index is
    // its alpha.
    constexpr NSUInteger kSide = 16;
    MTLTexture* colour = target(MTLPixelFormatRGBA8Unorm, kSide, kSide);
    MTLTexture* ds = target(MTLPixelFormatDepth32Float_Stencil8, kSide, kSide);
    MTLBuffer* texels = sharedBuffer(kSide * kSide * 4);
    auto* bytes = static_cast<uint8_t*>(texels->contents());
    for (size_t i = 0; i < kSide * kSide; ++i) {
        bytes[4 * i] = uint8_t(255 - i); // colour that says nothing about the mark
        bytes[4 * i + 3] = uint8_t(i);
    }
    blitAndWait([&](MTLBlitCommandEncoder* blit) {
        blit->copyFromBuffer(texels, 0, kSide * 4, 0, MTLSizeMake(kSide, kSide, 1), colour, 0, 0,
                             MTLOriginMake(0, 0, 0));
    });
    texels->release();
    for (const DestAlphaMode& mode : kDestAlphaModes) {
        for (bool withDepth : {false, true}) {
            SCOPED_TRACE(std::string(mode.init) + (withDepth ? " with depth" : " without depth"));
            MTLTexture* marks = target(MTLPixelFormatR32Float, kSide, kSide);
            MTLRenderPipelineState* p =
                pipeline(function("fs_triangle", nullptr, standIn), function(mode.init, nullptr, standIn),
                         {MTLPixelFormatR32Float}, false, [&](MTLRenderPipelineDescriptor* d) {
                             // Sets the depth format alone, unlike the depthStencil argument of
                             // pipeline(), because the pass below attaches no stencil.
                             if (withDepth)
                                 d->setDepthAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
                         });
            ASSERT_NE(p, nullptr);
            MTLRenderPassDescriptor* d = MTLRenderPassDescriptor::renderPassDescriptor();
            d->colorAttachments()[0]->setTexture(marks);
            // The old contents may be dropped, as the draw is expected to write a mark to every
            // texel. The readback checks all 256 of them.
            d->colorAttachments()[0]->setLoadAction(MTLLoadActionDontCare);
            if (withDepth) {
                d->depthAttachment()->setTexture(ds);
                // Gives the depth attachment a definite value. The draw sets no depth state, and
                // the encoder's default one lets every fragment pass.
                d->depthAttachment()->setLoadAction(MTLLoadActionClear);
                d->depthAttachment()->setClearDepth(1.0);
            }
            render(d, [&](MTLRenderCommandEncoder* enc) {
                enc->setRenderPipelineState(p);
                enc->setFragmentTexture(colour, 0);
                enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
            });
            const auto px = read(marks, 4);
            for (unsigned a = 0; a < kSide * kSide; ++a) {
                float mark;
                std::memcpy(&mark, px.data() + 4 * a, 4);
                // The conditional picks the expected mark: open when the alpha's bit equals the
                // mode's datm. Alpha 200 with datm false is closed in plain form, as 200 is at
                // least 128, but open in doubled form, where just 255 counts as set.
                EXPECT_EQ(mark, alphaBit(uint8_t(a), mode.doubled) == mode.datm ? kMarkOpen : kMarkClosed)
                    << "alpha " << a;
            }
        }
    }
}

// A whole draw tested by primitive IDs, as the device runs it: one pass marks the pixels (the init
// function, then the draw's geometry closing pixels under Min blending), the next draws what the marks
// let through. The target must come out as the test done primitive by primitive leaves it, with and
// without a depth test (a primitive hidden by depth closes nothing); the marks hold the primitive numbers
// that the device's probe function reports.
TEST_F(MetalRenderTest, DrawTestedByPrimitiveIdsKeepsTheDestinationAlphaRule)
{
    // One rectangle of the draw, which becomes two triangles. The right and bottom edges are
    // exclusive, so {0, 0, 6, 6} covers pixels 0 to 5 both ways.
    struct Prim {
        int x0, y0, x1, y1; // pixels, top-left origin
        float z;
        uint8_t r, g, b;
        bool closes; // the alpha it writes fails the test
    };
    // The rectangles overlap so that their order matters. Pixel (2, 6) starts out passing: the
    // second turns it green, then without a depth test the third turns it blue and closes it to
    // the fourth. With the depth test the third is hidden, the pixel stays open and ends up
    // yellow.
    const Prim prims[] = {
        {0, 0, 6, 6, 0.75f, 255, 0, 0, true},
        {2, 2, 8, 8, 0.75f, 0, 255, 0, false},
        {1, 3, 5, 7, 0.25f, 0, 0, 255, true}, // behind the depth buffer's 0.5
        {0, 0, 8, 8, 0.75f, 255, 255, 0, false},
    };
    constexpr size_t kPrims = std::size(prims);
    // The vertex descriptor below repeats this layout by hand: x and y at 0, z at 8, the colour at
    // 12, 16 bytes in all.
    struct Vertex {
        float x, y, z;
        uint8_t color[4];
    };
    // Maps pixel edges to clip space: 0 becomes -1, 6 becomes 0.5 and 8 becomes 1. clipY runs the
    // other way because clip-space y points up while rows are counted downwards.
    auto clipX = [](int px) { return float(px) / float(kSize) * 2.0f - 1.0f; };
    auto clipY = [](int py) { return 1.0f - float(py) / float(kSize) * 2.0f; };
    auto covers = [](const Prim& p, NSUInteger x, NSUInteger y) {
        return int(x) >= p.x0 && int(x) < p.x1 && int(y) >= p.y0 && int(y) < p.y1;
    };
    MTLVertexDescriptor* vd = MTLVertexDescriptor::vertexDescriptor();
    vd->attributes()[0]->setFormat(MTLVertexFormatFloat2);
    vd->attributes()[0]->setBufferIndex(2);
    vd->attributes()[1]->setFormat(MTLVertexFormatFloat);
    vd->attributes()[1]->setOffset(8);
    vd->attributes()[1]->setBufferIndex(2);
    vd->attributes()[2]->setFormat(MTLVertexFormatUChar4Normalized);
    vd->attributes()[2]->setOffset(12);
    vd->attributes()[2]->setBufferIndex(2);
    vd->layouts()[2]->setStride(sizeof(Vertex));

    // The triangle number of each pixel within its rectangle (0 or 1), from the probe function.
    std::vector<std::vector<uint8_t>> triangleOf;
    {
        // Which triangle owns a pixel on the shared diagonal is up to the rasteriser. The test
        // asks the device instead of working it out, and so does not depend on the tie-breaking
        // rule.
        MTLRenderPipelineState* probe =
            pipeline("vs_dest_alpha", function("primid_test", nullptr, standIn), {MTLPixelFormatR8Uint}, false,
                     [&](MTLRenderPipelineDescriptor* d) { d->setVertexDescriptor(vd); });
        ASSERT_NE(probe, nullptr);
        std::vector<Vertex> v;
        for (const Prim& p : prims) {
            const float x0 = clipX(p.x0), x1 = clipX(p.x1), y0 = clipY(p.y0), y1 = clipY(p.y1);
            // Six corners for two triangles that share the edge from top right to bottom left. The
            // final draw below builds its vertices in the same order, so the triangle numbers
            // found here apply to it too.
            for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}})
                v.push_back({x, y, 0.5f, {0, 0, 0, 0}});
        }
        MTLBuffer* vb = device->newBufferWithBytes(v.data(), v.size() * sizeof(Vertex), MTLResourceStorageModeShared);
        for (size_t i = 0; i < kPrims; ++i) {
            MTLTexture* ids = target(MTLPixelFormatR8Uint);
            // Cleared to 9, which is neither triangle number, so a pixel outside the rectangle
            // can't be taken for one of triangle 0.
            render(pass({ids}, {9, 0, 0, 0}), [&](MTLRenderCommandEncoder* enc) {
                enc->setRenderPipelineState(probe);
                enc->setVertexBuffer(vb, 0, 2);
                // A separate draw for each rectangle makes the primitive IDs start again at 0, so
                // the target holds 0 or 1 and not a number that runs through the whole list.
                enc->drawPrimitives(MTLPrimitiveTypeTriangle, 6 * i, 6);
            });
            triangleOf.push_back(read(ids, 1));
        }
        vb->release();
    }
    ASSERT_EQ(triangleOf.size(), kPrims);

    for (const DestAlphaMode& mode : kDestAlphaModes) {
        for (bool depthTest : {false, true}) {
            SCOPED_TRACE(std::string(mode.init) + (depthTest ? " with depth test" : " without depth test"));
            // Alpha bytes that pass or fail the test in this mode.
            const uint8_t high = mode.doubled ? 255 : 0xC0, low = mode.doubled ? 0x80 : 0x40;
            // In doubled form the low value is 0x80, whose own bit 7 is set although it stands for
            // an alpha with the bit clear. A test of the raw byte would go wrong there. With datm
            // true and doubled, 255 passes and 0x80 fails.
            const uint8_t passing = mode.datm ? high : low, failing = mode.datm ? low : high;

            // The target before the draw: black, 2 x 2 blocks alternately passing and failing.
            std::vector<uint8_t> expected(kSize * kSize * 4, 0);
            // The block pattern gives each rectangle pixels of both kinds. Texel (2, 0) has 1 + 0,
            // which is odd, and fails from the start, while (2, 2) has 1 + 1 and passes.
            for (NSUInteger y = 0; y < kSize; ++y)
                for (NSUInteger x = 0; x < kSize; ++x)
                    expected[(y * kSize + x) * 4 + 3] = ((x / 2 + y / 2) & 1) ? failing : passing;
            MTLTexture* colour = target(MTLPixelFormatRGBA8Unorm);
            // Has to be filled here, because the loop further down turns `expected` from the
            // starting image into the finished one.
            MTLBuffer* initial =
                device->newBufferWithBytes(expected.data(), expected.size(), MTLResourceStorageModeShared);
            blitAndWait([&](MTLBlitCommandEncoder* blit) {
                blit->copyFromBuffer(initial, 0, kSize * 4, 0, MTLSizeMake(kSize, kSize, 1), colour, 0, 0,
                                     MTLOriginMake(0, 0, 0));
            });
            initial->release();

            // The rule, primitive by primitive, and the marks it implies.
            std::vector<float> marks(kSize * kSize);
            // Taken from the starting alpha, before any primitive changes it, as the init function
            // sees it too.
            for (NSUInteger i = 0; i < kSize * kSize; ++i)
                marks[i] = alphaBit(expected[4 * i + 3], mode.doubled) == mode.datm ? kMarkOpen : kMarkClosed;
            for (size_t n = 0; n < kPrims; ++n) {
                const Prim& p = prims[n];
                for (NSUInteger y = 0; y < kSize; ++y)
                    for (NSUInteger x = 0; x < kSize; ++x) {
                        uint8_t* px = &expected[(y * kSize + x) * 4];
                        // A pixel is left alone if the rectangle misses it, if depth hides it, or
                        // if the alpha it holds by now fails the test. Checking the current alpha
                        // is what lets an earlier rectangle shut out a later one. Less than 0.5 is
                        // the reverse of the GreaterEqual state set up below.
                        if (!covers(p, x, y) || (depthTest && p.z < 0.5f) || alphaBit(px[3], mode.doubled) != mode.datm)
                            continue;
                        px[0] = p.r, px[1] = p.g, px[2] = p.b, px[3] = p.closes ? failing : passing;
                        // Happens at most once per pixel, since the failing alpha just written
                        // stops the later rectangles. The mark is thus the lowest closing
                        // primitive, the same one Min blending keeps. With two triangles to a
                        // rectangle, the third one (n = 2) gives 4 or 5.
                        if (p.closes)
                            marks[y * kSize + x] = float(2 * n + triangleOf[n][y * kSize + x]);
                    }
            }

            std::vector<Vertex> v;
            for (const Prim& p : prims) {
                const float x0 = clipX(p.x0), x1 = clipX(p.x1), y0 = clipY(p.y0), y1 = clipY(p.y1);
                const uint8_t a = p.closes ? failing : passing;
                for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}})
                    v.push_back({x, y, p.z, {p.r, p.g, p.b, a}});
            }
            MTLBuffer* vb =
                device->newBufferWithBytes(v.data(), v.size() * sizeof(Vertex), MTLResourceStorageModeShared);
            auto* values = new MTLFunctionConstantValues;
            values->setConstantValue(&mode.datm, MTLDataTypeBool, 0);
            values->setConstantValue(&mode.doubled, MTLDataTypeBool, 1);
            // Shared by the closing and drawing pipelines. The depth format is declared just for
            // the runs with a depth test, since a pipeline has to agree with the attachments of
            // its pass.
            auto withDepth = [&](MTLRenderPipelineDescriptor* d) {
                d->setVertexDescriptor(vd);
                if (depthTest)
                    d->setDepthAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
            };
            MTLRenderPipelineState* init =
                pipeline(function("fs_triangle", nullptr, standIn), function(mode.init, nullptr, standIn),
                         {MTLPixelFormatR32Float}, false, [&](MTLRenderPipelineDescriptor* d) {
                             if (depthTest)
                                 d->setDepthAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
                         });
            MTLRenderPipelineState* close =
                pipeline("vs_dest_alpha", function("fs_dest_alpha_close", values), {MTLPixelFormatR32Float}, false,
                         [&](MTLRenderPipelineDescriptor* d) {
                             withDepth(d);
                             auto* c = d->colorAttachments()[0];
                             c->setBlendingEnabled(true);
                             // Min keeps the smallest number written to a pixel whichever fragment
                             // comes first. Metal ignores the blend factors for this operation.
                             c->setRgbBlendOperation(MTLBlendOperationMin);
                             c->setSourceRGBBlendFactor(MTLBlendFactorOne);
                             c->setDestinationRGBBlendFactor(MTLBlendFactorOne);
                             c->setWriteMask(MTLColorWriteMaskRed);
                         });
            MTLRenderPipelineState* draw = pipeline("vs_dest_alpha", function("fs_dest_alpha_draw", values),
                                                    {MTLPixelFormatRGBA8Unorm}, false, withDepth);
            values->release();
            ASSERT_TRUE(init && close && draw);
            MTLDepthStencilState* depthState = nullptr;
            MTLTexture* ds = nullptr;
            if (depthTest) {
                auto* dd = new MTLDepthStencilDescriptor;
                // Depth writes stay off, which is the default, so 0.5 holds through both passes.
                // Were the first pass to write depth, the second would test against other values
                // and could let through different fragments. Rectangles at 0.75 pass and the one
                // at 0.25 is hidden.
                dd->setDepthCompareFunction(MTLCompareFunctionGreaterEqual);
                depthState = device->newDepthStencilStateWithDescriptor(dd);
                dd->release();
                depthState->autorelease();
                ds = target(MTLPixelFormatDepth32Float_Stencil8);
                // A pass without colour attachments or draws, just to fill the depth buffer once
                // before the two passes that load it.
                MTLRenderPassDescriptor* clear = MTLRenderPassDescriptor::renderPassDescriptor();
                clear->depthAttachment()->setTexture(ds);
                clear->depthAttachment()->setLoadAction(MTLLoadActionClear);
                clear->depthAttachment()->setClearDepth(0.5);
                render(clear, [](MTLRenderCommandEncoder*) {});
            }
            auto attachDepth = [&](MTLRenderPassDescriptor* d) {
                // The texture exists just when the depth test is on. Loading instead of clearing
                // keeps the 0.5 set above.
                if (ds) {
                    d->depthAttachment()->setTexture(ds);
                    d->depthAttachment()->setLoadAction(MTLLoadActionLoad);
                }
            };

            MTLTexture* markTarget = target(MTLPixelFormatR32Float);
            MTLRenderPassDescriptor* marking = MTLRenderPassDescriptor::renderPassDescriptor();
            marking->colorAttachments()[0]->setTexture(markTarget);
            marking->colorAttachments()[0]->setLoadAction(MTLLoadActionDontCare);
            attachDepth(marking);
            render(marking, [&](MTLRenderCommandEncoder* enc) {
                // The full-screen triangle has to come first, as it gives the pixels the marks
                // that the closing draw then lowers. It runs before the depth state is set, so
                // depth can't keep it from any pixel.
                enc->setRenderPipelineState(init);
                enc->setFragmentTexture(colour, 0);
                enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
                if (depthState)
                    enc->setDepthStencilState(depthState);
                enc->setRenderPipelineState(close);
                enc->setVertexBuffer(vb, 0, 2);
                // One draw for all 24 vertices, so the primitive IDs run from 0 to 7 across the
                // rectangles and agree with 2 * n plus the triangle number.
                enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, v.size());
            });
            MTLRenderPassDescriptor* drawing = MTLRenderPassDescriptor::renderPassDescriptor();
            drawing->colorAttachments()[0]->setTexture(colour);
            // Keeps the starting image, which pixels rejected by the marks have to show unchanged.
            drawing->colorAttachments()[0]->setLoadAction(MTLLoadActionLoad);
            attachDepth(drawing);
            render(drawing, [&](MTLRenderCommandEncoder* enc) {
                if (depthState)
                    enc->setDepthStencilState(depthState);
                enc->setRenderPipelineState(draw);
                // The marks are finished in the pass before and are just read here, while `colour`
                // changes from a texture being read to the target. Neither is read and drawn to
                // within one pass.
                enc->setFragmentTexture(markTarget, 4);
                enc->setVertexBuffer(vb, 0, 2);
                // The same vertices in the same order as in the marking pass. Other counts or
                // another order would give the primitives numbers that don't fit the marks.
                enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, v.size());
            });
            vb->release();

            const auto gotMarks = read(markTarget, 4);
            const auto got = read(colour, 4);
            for (NSUInteger y = 0; y < kSize; ++y)
                for (NSUInteger x = 0; x < kSize; ++x) {
                    float mark;
                    // The marks are -1, small whole numbers or the largest float, which a 32-bit
                    // float target holds exactly, so they are compared without tolerance.
                    std::memcpy(&mark, gotMarks.data() + 4 * (y * kSize + x), 4);
                    EXPECT_EQ(mark, marks[y * kSize + x]) << "mark at " << x << "," << y;
                    EXPECT_EQ(rgba(got, x, y), rgba(expected, x, y)) << "pixel " << x << "," << y;
                }
        }
    }
}

// After memoryBarrierWithScope the pass reads what its first half drew, in the same pass.
TEST_F(MetalRenderTest, BarrierSplitsThePass)
{
    MTLTexture* out = target(MTLPixelFormatRGBA8Unorm);
    MTLTexture* scratch = target(MTLPixelFormatRGBA8Unorm);
    // Both pipelines name both formats because they run in one pass that has both targets
    // attached. Each then masks off the target it is not meant to change.
    const std::vector<MTLPixelFormat> formats{MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Unorm};
    MTLRenderPipelineState* first =
        pipeline("vs_rect", function("fs_split_first"), formats, false,
                 [](MTLRenderPipelineDescriptor* d) { d->colorAttachments()[0]->setWriteMask(MTLColorWriteMaskNone); });
    MTLRenderPipelineState* second =
        pipeline("vs_rect", function("fs_split_second"), formats, false,
                 [](MTLRenderPipelineDescriptor* d) { d->colorAttachments()[1]->setWriteMask(MTLColorWriteMaskNone); });
    render(pass({out, scratch}, {0, 0, 0, 1}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(first);
        drawRect(enc, {-1, 0, 1, 1, 0.5f, {}}); // the top half of the scratch target turns red
        // Makes the first draw's writes to `scratch` visible to the fragment stage of the draws
        // that follow. Without it the second draw could sample the texture before red had arrived.
        enc->memoryBarrierWithScope(MTLBarrierScopeRenderTargets, MTLRenderStageFragment, MTLRenderStageFragment);
        enc->setRenderPipelineState(second);
        enc->setFragmentTexture(scratch, 0);
        enc->setFragmentSamplerState(sampler, 0);
        drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
    });
    const auto px = read(out, 4);
    // A pixel from the half the first draw turned red, followed by one from the half that still
    // has the clear colour.
    EXPECT_EQ(rgba(px, 2, 1), (Px{255, 0, 0, 255}));
    EXPECT_EQ(rgba(px, 5, 6), (Px{0, 0, 0, 255}));
}

// Metal's one-byte A8Unorm is alpha: sampled it reads (0, 0, 0, a), and a draw into it stores the
// output's alpha, blended and masked as alpha.
TEST_F(MetalRenderTest, A8TexturesHoldAlpha)
{
    MTLTexture* a8 = target(MTLPixelFormatA8Unorm);
    // The bytes run from 1 to 63 * 3 + 1 = 190, so none wraps round and none is zero. A sample
    // that returned nothing could not pass for a stored value.
    std::vector<uint8_t> bytes(kSize * kSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 3 + 1);
    MTLBuffer* upload = sharedBuffer(bytes.size());
    std::memcpy(upload->contents(), bytes.data(), bytes.size());
    blitAndWait([&](MTLBlitCommandEncoder* blit) {
        blit->copyFromBuffer(upload, 0, kSize, 0, MTLSizeMake(kSize, kSize, 1), a8, 0, 0, MTLOriginMake(0, 0, 0));
    });
    upload->release();
    MTLTexture* rgba8 = target(MTLPixelFormatRGBA8Unorm);
    MTLRenderPipelineState* sample = pipeline("vs_rect", function("fs_sample"), {MTLPixelFormatRGBA8Unorm});
    render(pass({rgba8}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(sample);
        enc->setFragmentTexture(a8, 0);
        enc->setFragmentSamplerState(sampler, 0);
        drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
    });
    const auto sampled = read(rgba8, 4);
    // Looks at columns and rows 0, 3 and 6, nine texels with different values, which also shows
    // that the rows were uploaded in order.
    for (NSUInteger y = 0; y < kSize; y += 3)
        for (NSUInteger x = 0; x < kSize; x += 3)
            EXPECT_EQ(rgba(sampled, x, y), (Px{0, 0, 0, bytes[y * kSize + x]})) << x << "," << y;

    // One blend or write-mask setting and the alpha byte it should leave. An empty `state` makes
    // pipeline() keep its defaults.
    struct Draw {
        const char* what;
        std::function<void(MTLRenderPipelineDescriptor*)> state;
        uint8_t expected; // over a target cleared to alpha 0.2 (51), drawing alpha 0.4 and red 0.9
    };
    const Draw draws[] = {
        {"plain", {}, 102},
        {"alpha masked",
         [](MTLRenderPipelineDescriptor* d) { d->colorAttachments()[0]->setWriteMask(MTLColorWriteMaskRed); }, 51},
        {"colour only masked",
         [](MTLRenderPipelineDescriptor* d) { d->colorAttachments()[0]->setWriteMask(MTLColorWriteMaskAlpha); }, 102},
        {"added",
         [](MTLRenderPipelineDescriptor* d) {
             MTLRenderPipelineColorAttachmentDescriptor* c = d->colorAttachments()[0];
             c->setBlendingEnabled(true);
             // Zero colour factors with alpha factors of one tell the two apart. Blended as alpha
             // the result is 0.2 + 0.4 = 0.6, stored as 153; treated as colour it would be 0.
             c->setSourceRGBBlendFactor(MTLBlendFactorZero);
             c->setDestinationRGBBlendFactor(MTLBlendFactorZero);
             c->setSourceAlphaBlendFactor(MTLBlendFactorOne);
             c->setDestinationAlphaBlendFactor(MTLBlendFactorOne);
         },
         153},
    };
    for (const Draw& d : draws) {
        MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_bytes"), {MTLPixelFormatA8Unorm}, false, d.state);
        // The other channels are cleared to 0.7 and drawn as 0.9, 0.1 and 0.3, so a target that
        // stored one of them instead of alpha would show a different byte.
        render(pass({a8}, {0.7, 0.7, 0.7, 0.2}), [&](MTLRenderCommandEncoder* enc) {
            enc->setRenderPipelineState(p);
            fragmentColor(enc, 0.9f, 0.1f, 0.3f, 0.4f);
            drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
        });
        EXPECT_EQ(read(a8, 1)[17], d.expected) << d.what;
    }

    // Beside a colour target, written a channel at a time; the colour target keeps all four.
    MTLRenderPipelineState* pair =
        pipeline("vs_rect", function("fs_alpha_pair"), {MTLPixelFormatRGBA8Unorm, MTLPixelFormatA8Unorm});
    render(pass({rgba8, a8}, {0, 0, 0, 0}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(pair);
        drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
    });
    EXPECT_EQ(read(a8, 1)[40], 51);
    // The four channels all differ, so a target that lost or swapped one because of the A8 target
    // beside it would be noticed.
    EXPECT_EQ(rgba(read(rgba8, 4), 1, 1), (Px{51, 102, 153, 204}));
}

TEST_F(MetalRenderTest, IndexedDrawsHonourBaseVertex)
{
    const ColourVertex* vertices = kLeftRedRightBlue;
    const uint16_t indices[3] = {0, 1, 2};
    MTLBuffer* vb = device->newBufferWithBytes(vertices, sizeof(kLeftRedRightBlue), MTLResourceStorageModeShared);
    MTLBuffer* ib = device->newBufferWithBytes(indices, sizeof(indices), MTLResourceStorageModeShared);
    MTLTexture* t = target(MTLPixelFormatRGBA8Unorm);
    MTLRenderPipelineState* p = colourPipeline();
    render(pass({t}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(p);
        enc->setVertexBuffer(vb, 0, 2);
        // One instance, with base vertex 3 and base instance 0. The base is added to each index
        // after it is read, so indices 0, 1 and 2 fetch vertices 3, 4 and 5, the blue triangle.
        enc->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, 3, MTLIndexTypeUInt16, ib, 0, 1, 3, 0);
    });
    const auto px = read(t, 4);
    EXPECT_EQ(rgba(px, 7, 1), (Px{0, 0, 255, 255})) << "vertices 3-5 were drawn";
    EXPECT_EQ(rgba(px, 0, 6), (Px{0, 0, 0, 255})) << "vertices 0-2 were not";
    vb->release();
    ib->release();
}

// Draws of one pass that each change one binding (the texture, the bytes, the pipeline and back)
// each see what they were given.
TEST_F(MetalRenderTest, EachDrawOfAPassSeesTheBindingsItChanged)
{
    MTLTexture* red = target(MTLPixelFormatRGBA8Unorm);
    MTLTexture* green = target(MTLPixelFormatRGBA8Unorm);
    // Passes that do nothing but clear are enough to make the two single-coloured source textures.
    render(pass({red}, {1, 0, 0, 1}), [](MTLRenderCommandEncoder*) {});
    render(pass({green}, {0, 1, 0, 1}), [](MTLRenderCommandEncoder*) {});
    MTLTexture* out = target(MTLPixelFormatRGBA8Unorm);
    MTLRenderPipelineState* sample = pipeline("vs_rect", function("fs_sample"), {MTLPixelFormatRGBA8Unorm});
    MTLRenderPipelineState* bytes = pipeline("vs_rect", function("fs_bytes"), {MTLPixelFormatRGBA8Unorm});
    render(pass({out}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(sample);
        // Set once for the whole pass. The last draw uses it too, so the sampler has to survive
        // the change to the other pipeline and back, just as the green texture does.
        enc->setFragmentSamplerState(sampler, 0);
        enc->setFragmentTexture(red, 0);
        drawRect(enc, {-1, 0, 0, 1, 0.5f, {}}); // top left
        enc->setFragmentTexture(green, 0);
        drawRect(enc, {0, 0, 1, 1, 0.5f, {}}); // top right
        enc->setRenderPipelineState(bytes);
        fragmentColor(enc, 0, 0, 1, 1);
        drawRect(enc, {-1, -1, 0, 0, 0.5f, {}}); // bottom left
        enc->setRenderPipelineState(sample);
        drawRect(enc, {0, -1, 1, 0, 0.5f, {}}); // bottom right, the green texture still bound
    });
    const auto px = read(out, 4);
    EXPECT_EQ(rgba(px, 1, 1), (Px{255, 0, 0, 255}));
    EXPECT_EQ(rgba(px, 6, 1), (Px{0, 255, 0, 255}));
    EXPECT_EQ(rgba(px, 1, 6), (Px{0, 0, 255, 255}));
    EXPECT_EQ(rgba(px, 6, 6), (Px{0, 255, 0, 255}));
}

// Indexed draws read their indices from the offset given, in the buffer given, draw after draw.
TEST_F(MetalRenderTest, IndexedDrawsReadTheirOwnBufferFromTheirOffset)
{
    const ColourVertex* vertices = kLeftRedRightBlue;
    // The first draw takes the right triangle from the first buffer's second half, the second the
    // left one from the other buffer's second half: a draw that read from the start of its buffer,
    // or from the first buffer again, leaves one side empty.
    const uint16_t first[6] = {0, 1, 2, 3, 4, 5};
    const uint16_t second[6] = {0, 1, 2, 0, 1, 2};
    MTLBuffer* vb = device->newBufferWithBytes(vertices, sizeof(kLeftRedRightBlue), MTLResourceStorageModeShared);
    MTLBuffer* ib1 = device->newBufferWithBytes(first, sizeof(first), MTLResourceStorageModeShared);
    MTLBuffer* ib2 = device->newBufferWithBytes(second, sizeof(second), MTLResourceStorageModeShared);
    MTLTexture* t = target(MTLPixelFormatRGBA8Unorm);
    MTLRenderPipelineState* p = colourPipeline();
    render(pass({t}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(p);
        enc->setVertexBuffer(vb, 0, 2);
        // The offset counts bytes: 6 bytes are three 16-bit indices, so reading starts at the
        // fourth entry and yields 3, 4 and 5.
        enc->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, 3, MTLIndexTypeUInt16, ib1, 6, 1, 0, 0);
        // The offset and count are the same as in the first draw and just the buffer differs. If
        // the change of buffer were missed, the right triangle would be drawn again and the left
        // pixel would stay black.
        enc->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, 3, MTLIndexTypeUInt16, ib2, 6, 1, 0, 0);
    });
    const auto px = read(t, 4);
    EXPECT_EQ(rgba(px, 7, 1), (Px{0, 0, 255, 255}));
    EXPECT_EQ(rgba(px, 0, 6), (Px{255, 0, 0, 255}));
    vb->release();
    ib1->release();
    ib2->release();
}

// A boolean constant picks one of two vectors; a uint constant is an integer in the expression.
TEST_F(MetalRenderTest, ConstantsSpecialiseFunctions)
{
    for (bool select : {true, false}) {
        SCOPED_TRACE(select);
        auto* values = new MTLFunctionConstantValues;
        // A different number for each round, so a function kept from the first round with its
        // constant 17 could not pass in the second, which expects 99.
        const uint32_t green = select ? 17 : 99;
        values->setConstantValue(&select, MTLDataTypeBool, 0);
        values->setConstantValue(&green, MTLDataTypeUInt, 1);
        MTLTexture* t = target(MTLPixelFormatRGBA8Unorm);
        MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_select", values), {MTLPixelFormatRGBA8Unorm});
        // The function has been made by now and the constants are no longer needed.
        values->release();
        render(pass({t}), [&](MTLRenderCommandEncoder* enc) {
            enc->setRenderPipelineState(p);
            drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
        });
        EXPECT_EQ(rgba(read(t, 4), 3, 3), select ? (Px{255, 17, 0, 255}) : (Px{0, 99, 255, 255}));
    }
}

// The pipeline file keeps the specialised functions and its user's notes for the next run, which
// draws the same with them; a file that is damaged, cut short, of another driver or another shader
// set, or no pipeline file at all is ignored with one line.
TEST_F(MetalRenderTest, PipelineFileOutlivesTheRunAndIgnoresWhatIsNotItsOwn)
{
    const std::string path =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/metal_pipeline_file.bin";
    // Removes a file left by an earlier run, so that the first use starts without one.
    std::remove(path.c_str());
    // Makes the function and pipeline anew on each call instead of keeping them. The call after a
    // reload therefore goes through the file then in use.
    auto draw = [&] {
        auto* values = new MTLFunctionConstantValues;
        const bool select = true;
        const uint32_t green = 17;
        values->setConstantValue(&select, MTLDataTypeBool, 0);
        values->setConstantValue(&green, MTLDataTypeUInt, 1);
        MTLTexture* t = target(MTLPixelFormatRGBA8Unorm);
        MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_select", values), {MTLPixelFormatRGBA8Unorm});
        values->release();
        render(pass({t}), [&](MTLRenderCommandEncoder* enc) {
            enc->setRenderPipelineState(p);
            drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
        });
        return rgba(read(t, 4), 3, 3);
    };
    jxo::mtl::usePipelineFile(device, library, path);
    // The draw comes before the save so that there is a specialised function to put in the file.
    EXPECT_EQ(draw(), (Px{255, 17, 0, 255}));
    jxo::mtl::setPipelineFileNotes(device, {1, 2, 3});
    ASSERT_TRUE(jxo::mtl::savePipelineFile(device));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cases below change byte 16 and the middle byte and cut off nine bytes, all of which need
    // a file of some length.
    ASSERT_GT(whole.size(), 64u);

    // A way to alter the saved file or the library it is opened for, and the message that should
    // follow.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool otherLibrary;
        const char* line; // null: the file is taken
    };
    const Case cases[] = {
        {"whole", [](std::vector<uint8_t>&) {}, false, nullptr},
        {"a byte changed", [](std::vector<uint8_t>& f) { f[f.size() / 2] ^= 0x40; }, false, "it is damaged"},
        {"cut short", [](std::vector<uint8_t>& f) { f.resize(f.size() - 9); }, false, "it is damaged"},
        {"another driver", [](std::vector<uint8_t>& f) { f[16] ^= 1; }, false, "it is of another driver"},
        {"another shader set", [](std::vector<uint8_t>&) {}, true, "it is of another shader set"},
        {"not one",
         [](std::vector<uint8_t>& f) {
             f.assign({'h', 'e', 'l', 'l', 'o'});
         },
         false, "it is not a pipeline file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that the changes don't add up.
        std::vector<uint8_t> bytes = whole;
        c.change(bytes);
        // The stream is a temporary and closes at the end of the statement. The bytes are thus
        // written out before usePipelineFile opens the path.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Captures just the output of opening the file. That lets the good case demand complete
        // silence and the others exactly one line.
        testing::internal::CaptureStderr();
        jxo::mtl::usePipelineFile(device, c.otherLibrary ? standIn : library, path);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.line) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(jxo::mtl::pipelineFileNotes(device), (std::vector<uint8_t>{1, 2, 3}));
            // Drawn with the specialised function from the file.
            EXPECT_EQ(draw(), (Px{255, 17, 0, 255}));
        } else {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(std::string("is ignored: ") + c.line), std::string::npos) << err;
            // The first case loaded the notes 1, 2, 3, so an empty result also shows that a
            // refused file leaves none of the previous file's notes behind.
            EXPECT_TRUE(jxo::mtl::pipelineFileNotes(device).empty());
        }
    }
    // Nothing kept for the tests after this one.
    jxo::mtl::usePipelineFile(device, library, "");
    std::remove(path.c_str());
}

// A pipeline's first draw of a run is noted in the pipeline file with what it had bound; the next run
// draws once with each pipeline it makes that an earlier run drew with, as that draw did (here a
// texture and sampler, and a depth-stencil target and state), and its own draws come out as before.
// A pipeline no earlier run drew with is not drawn ahead.
TEST_F(MetalRenderTest, ANextRunDrawsAheadWithThePipelinesAnEarlierRunDrewWith)
{
    const std::string path =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/metal_pipeline_ahead.bin";
    std::remove(path.c_str());
    jxo::mtl::usePipelineFile(device, library, path);
    MTLTexture* red = target(MTLPixelFormatRGBA8Unorm);
    render(pass({red}, {1, 0, 0, 1}), [](MTLRenderCommandEncoder*) {});
    // Less-or-equal with writes on. The rectangle at 0.5 passes against the cleared depth of 1.0,
    // so the depth test does not hide the colour being checked.
    auto* dd = new MTLDepthStencilDescriptor;
    dd->setDepthCompareFunction(MTLCompareFunctionLessEqual);
    dd->setDepthWriteEnabled(true);
    MTLDepthStencilState* depthState = device->newDepthStencilStateWithDescriptor(dd);
    dd->release();
    // Makes a new pipeline of the same description at each call. Making one is what can trigger a
    // draw ahead, so the number of calls matters to the counts below.
    auto sampled = [&] { return pipeline("vs_rect", function("fs_sample"), {MTLPixelFormatRGBA8Unorm}, true); };
    auto drawWith = [&](MTLRenderPipelineState* p) {
        MTLTexture* out = target(MTLPixelFormatRGBA8Unorm);
        MTLTexture* ds = target(MTLPixelFormatDepth32Float_Stencil8);
        MTLRenderPassDescriptor* d = pass({out});
        d->depthAttachment()->setTexture(ds);
        d->depthAttachment()->setLoadAction(MTLLoadActionClear);
        d->depthAttachment()->setClearDepth(1.0);
        d->stencilAttachment()->setTexture(ds);
        render(d, [&](MTLRenderCommandEncoder* enc) {
            enc->setRenderPipelineState(p);
            enc->setDepthStencilState(depthState);
            enc->setFragmentTexture(red, 0);
            enc->setFragmentSamplerState(sampler, 0);
            drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
        });
        return rgba(read(out, 4), 3, 3);
    };
    // Comparisons are relative to this value because the count belongs to the device and need not
    // be zero at this point.
    const uint64_t before = jxo::mtl::pipelinesDrawnAhead(device);
    EXPECT_EQ(drawWith(sampled()), (Px{255, 0, 0, 255}));
    EXPECT_EQ(jxo::mtl::pipelinesDrawnAhead(device), before) << "no earlier run drew with it";
    ASSERT_TRUE(jxo::mtl::savePipelineFile(device));

    // Opening the saved file again in the same process plays the part of a second run.
    jxo::mtl::usePipelineFile(device, library, path); // the next run
    MTLRenderPipelineState* again = sampled();
    // Checked before the test draws with it, so the increase comes from making the pipeline alone.
    EXPECT_EQ(jxo::mtl::pipelinesDrawnAhead(device), before + 1);
    EXPECT_EQ(drawWith(again), (Px{255, 0, 0, 255}));
    // Each of these two differs from the noted pipeline in one respect, the first in having no
    // depth-stencil format, the second in its fragment function. A match on just part of the
    // description would raise the count.
    pipeline("vs_rect", function("fs_sample"), {MTLPixelFormatRGBA8Unorm}, false);
    pipeline("vs_rect", function("fs_bytes"), {MTLPixelFormatRGBA8Unorm}, true);
    EXPECT_EQ(jxo::mtl::pipelinesDrawnAhead(device), before + 1) << "pipelines no earlier run drew with";

    // A pipeline let go before its draw ahead has run (here queued behind work the GPU has not run
    // yet) lives until the draw has.
    MTLCommandBuffer* stuck = queue->commandBuffer();
    // The test's own reference, given back after the wait below.
    stuck->retain();
    // The stall is set before the commit, so this buffer holds up the queue from the moment it is
    // submitted.
    jxo::mtl::stallCommandBufferForTest(stuck);
    stuck->commit();
    // pipeline() returns an autoreleased object. Draining an inner pool drops that reference while
    // the draw ahead is still waiting behind the stalled buffer, which is the situation to be
    // tested.
    void* pool = objc_autoreleasePoolPush();
    sampled();
    objc_autoreleasePoolPop(pool);
    // The count goes up as soon as the draw has been queued, even though the GPU can't have run it
    // yet.
    EXPECT_EQ(jxo::mtl::pipelinesDrawnAhead(device), before + 2);
    jxo::mtl::releaseStalledCommandBufferForTest(stuck);
    stuck->waitUntilCompleted();
    stuck->release();
    // Drawing once more after the stall shows that the device still works and that the early
    // release did no harm to later pipelines.
    EXPECT_EQ(drawWith(sampled()), (Px{255, 0, 0, 255}));
    depthState->release();
    jxo::mtl::usePipelineFile(device, library, "");
    std::remove(path.c_str());
}

// A function made with its constants set to their defaults is the function made without them: it
// draws the same and takes the specialised module that one left in the pipeline file, which does
// not grow by a second.
TEST_F(MetalRenderTest, ConstantsAtTheirDefaultsMakeTheFunctionWithoutThem)
{
    const std::string path =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/metal_pipeline_defaults.bin";
    std::remove(path.c_str());
    jxo::mtl::usePipelineFile(device, library, path);
    // Draws with the select function, saves the pipeline file and returns its size in bytes, by
    // which the two rounds are compared.
    auto drawAndSave = [&](bool givenDefaults) {
        MTLFunctionConstantValues* values = nullptr;
        if (givenDefaults) {
            values = new MTLFunctionConstantValues;
            // False and 0 stand for leaving the constants unset. In the test of specialised
            // constants false gives red 0 and blue 255 with the constant as green, so here 0, 0,
            // 255 is expected.
            const bool select = false;
            const uint32_t green = 0;
            values->setConstantValue(&select, MTLDataTypeBool, 0);
            values->setConstantValue(&green, MTLDataTypeUInt, 1);
        }
        MTLTexture* t = target(MTLPixelFormatRGBA8Unorm);
        MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_select", values), {MTLPixelFormatRGBA8Unorm});
        if (values)
            values->release();
        render(pass({t}), [&](MTLRenderCommandEncoder* enc) {
            enc->setRenderPipelineState(p);
            drawRect(enc, {-1, -1, 1, 1, 0.5f, {}});
        });
        EXPECT_EQ(rgba(read(t, 4), 3, 3), (Px{0, 0, 255, 255}));
        EXPECT_TRUE(jxo::mtl::savePipelineFile(device));
        // Opened at its end, so the position is the file's size. If the file can't be opened,
        // tellg returns -1, which the size check below catches.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        return static_cast<long long>(in.tellg());
    };
    const long long without = drawAndSave(false);
    ASSERT_GT(without, 64);
    // The order matters: the round without constants has put its module in the file, and the round
    // with defaults has to find it there. A second copy would make the file longer.
    EXPECT_EQ(drawAndSave(true), without);
    jxo::mtl::usePipelineFile(device, library, "");
    std::remove(path.c_str());
}

TEST_F(MetalRenderTest, SpecialisedKernelWritesABuffer)
{
    auto* values = new MTLFunctionConstantValues;
    const uint32_t step = 7;
    values->setConstantValue(&step, MTLDataTypeUInt, 2);
    MTLFunction* f = function("cs_write", values);
    values->release();
    NSError* error = nullptr;
    MTLComputePipelineState* p = device->newComputePipelineStateWithFunction(f, &error);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->threadExecutionWidth().width, 4u);
    // Room for 64 values with every byte set to 0xff, so an entry that was never written can be
    // recognised.
    MTLBuffer* out = sharedBuffer(64 * 4, 0xff);
    MTLCommandBuffer* cb = queue->commandBuffer();
    MTLComputeCommandEncoder* enc = cb->computeCommandEncoder();
    enc->setComputePipelineState(p);
    const uint32_t base = 1000;
    enc->setBytes(&base, 4, 0);
    enc->setBuffer(out, 0, 1);
    testing::internal::CaptureStderr();
    // Had this run, it would have started 16 * 8 = 128 threads, twice as many as the buffer has
    // entries.
    enc->dispatchThreadgroups(MTLSizeMake(16, 1, 1), MTLSizeMake(8, 1, 1)); // refused: built for 4
    EXPECT_NE(testing::internal::GetCapturedStderr().find("threads per group"), std::string::npos);
    // 15 groups of 4 make 60 threads, each writing 1000 + 7 * its index; the last, number 59,
    // writes 1413.
    enc->dispatchThreadgroups(MTLSizeMake(15, 1, 1), MTLSizeMake(4, 1, 1));
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const auto* v = static_cast<const uint32_t*>(out->contents());
    for (uint32_t i = 0; i < 60; ++i)
        EXPECT_EQ(v[i], base + i * step) << i;
    // The last four entries have to stay as they were filled. That shows both that the refused
    // dispatch wrote nothing and that the second one stopped at 60.
    for (uint32_t i = 60; i < 64; ++i)
        EXPECT_EQ(v[i], 0xffffffffu) << "past the dispatch";
    out->release();
    p->release();
}

// A scene of every draw kind, as hexadecimal texels on standard output: the parent test compares the
// software rasteriser on one thread with it on all of them.
TEST_F(MetalRenderTest, DISABLED_SceneForRasteriserThreads)
{
    constexpr NSUInteger kScene = 64;
    MTLTexture* t = target(MTLPixelFormatRGBA8Unorm, kScene, kScene);
    MTLRenderPipelineState* p = pipeline("vs_rect", function("fs_bytes"), {MTLPixelFormatRGBA8Unorm}, false,
                                         [](MTLRenderPipelineDescriptor* d) {
                                             auto* c = d->colorAttachments()[0];
                                             // Blending makes a pixel depend on the order of the
                                             // draws that cover it, so a rasteriser that let
                                             // threads finish them out of order would change the
                                             // picture.
                                             c->setBlendingEnabled(true);
                                             c->setSourceRGBBlendFactor(MTLBlendFactorSourceAlpha);
                                             c->setDestinationRGBBlendFactor(MTLBlendFactorOneMinusSourceAlpha);
                                         });
    render(pass({t}), [&](MTLRenderCommandEncoder* enc) {
        enc->setRenderPipelineState(p);
        // The colour and alpha cycles of 5, 7, 3 and 4 steps repeat together after 420 draws at
        // the earliest, so the 40 rectangles all have different colours. They drift to the right
        // and shrink in height, with edges that fall at uneven positions between pixels.
        for (int i = 0; i < 40; ++i) {
            fragmentColor(enc, float(i % 5) / 4.0f, float(i % 7) / 6.0f, float(i % 3) / 2.0f,
                          0.3f + float(i % 4) * 0.2f);
            const float a = float(i) * 0.37f;
            drawRect(
                enc,
                {-1.0f + 0.03f * float(i), -0.9f + 0.01f * a, 0.2f + 0.019f * float(i), 0.95f - 0.02f * a, 0.5f, {}});
        }
    });
    const auto px = read(t, 4);
    std::string hex;
    // Two hexadecimal digits and the terminating null.
    char b[3];
    for (uint8_t v : px) {
        std::snprintf(b, sizeof(b), "%02x", v);
        hex += b;
    }
    // The parent test searches for the word SCENE and takes the rest of that line, so both tests
    // have to change together if this format does.
    std::printf("SCENE %s\n", hex.c_str());
}

TEST_F(MetalRenderTest, SameTexelsOnOneRasteriserThreadAndOnAll)
{
    // Runs this same test program again as a child, so that the thread setting is in its
    // environment from the start. The filter picks the scene alone, and the extra flag is needed
    // because GoogleTest skips tests whose names begin with DISABLED_.
    auto scene = [](const std::string& threads) {
        quorel::testing::ProcessOptions options;
        options.env["LP_NUM_THREADS"] = threads;
        options.env["JXO_MTL_VALIDATION"] = "0";
        const auto r = quorel::testing::runProgram(
            "/proc/self/exe",
            {"--gtest_also_run_disabled_tests", "--gtest_filter=MetalRenderTest.DISABLED_SceneForRasteriserThreads"},
            options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const size_t at = r.out.find("SCENE ");
        // Skips the six characters of the marker and its space and stops before the newline.
        // Without a marker the result is empty, which the size check below turns into a failure.
        return at == std::string::npos ? std::string() : r.out.substr(at + 6, r.out.find('\n', at) - at - 6);
    };
    const std::string one = scene("0");
    // hardware_concurrency may return 0 or 1. At least 2 are requested so that the second run
    // really uses several threads and isn't compared with its own like.
    const std::string all = scene(std::to_string(std::max(2u, std::thread::hardware_concurrency())));
    // 64 by 64 texels of 4 bytes with two digits each, 32768 characters. This has to hold before
    // the comparison, since two empty strings would be equal as well.
    ASSERT_EQ(one.size(), 64u * 64u * 4u * 2u);
    EXPECT_EQ(one, all);
    bool varied = false;
    // Steps through the texels, 8 digits at a time, until one differs from the first. A scene of a
    // single colour would look the same on any number of threads and prove nothing.
    for (size_t i = 8; i + 8 <= one.size() && !varied; i += 8)
        varied = one.compare(i, 8, one, 0, 8) != 0;
    EXPECT_TRUE(varied) << "the scene is more than one colour";
}

} // namespace
