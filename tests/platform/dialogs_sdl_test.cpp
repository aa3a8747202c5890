// The launcher's own dialog drawing: text from the dialog font, and the progress window's label, bar
// and Cancel button as drawn into its window (SDL's offscreen video driver, no display needed).
#include "platform/dialog_text.h"
#include "platform/dialogs.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using jxo::platform::DialogFont;
using jxo::platform::TextMask;

int inkOf(const TextMask& mask)
{
    int ink = 0;
    for (std::uint8_t c : mask.coverage)
        ink += c > 128;
    return ink;
}

TEST(DialogFont, RendersTextAndMarksWhatIsNotUtf8)
{
    DialogFont font;
    ASSERT_TRUE(font.load(QUOREL_DIALOG_FONT));
    const TextMask cancel = font.render("Cancel", 16.0f);
    EXPECT_GT(cancel.width, 20);
    EXPECT_LT(cancel.width, 80);
    EXPECT_GE(cancel.height, 16);
    EXPECT_LE(cancel.height, 18);
    EXPECT_GT(inkOf(cancel), 40);
    EXPECT_EQ(font.render("Cancel Cancel", 16.0f).height, cancel.height);
    EXPECT_GT(font.render("Cancel Cancel", 16.0f).width, 2 * cancel.width);

    // A lone byte that is not UTF-8, and a sequence cut off at the end, show as U+FFFD.
    const TextMask replacement = font.render("\xEF\xBF\xBD", 16.0f);
    ASSERT_GT(replacement.width, 0);
    for (const char* text : {"\xFF", "\xE2\x80", "\x80"}) {
        const TextMask got = font.render(text, 16.0f);
        EXPECT_EQ(got.width, replacement.width) << "byte " << static_cast<int>(static_cast<unsigned char>(text[0]));
        EXPECT_EQ(got.coverage, replacement.coverage);
    }
    // The ellipsis of the progress label is one glyph, not three replacements.
    EXPECT_LT(font.render("\xE2\x80\xA6", 16.0f).width, 3 * replacement.width);

    EXPECT_EQ(font.render("", 16.0f).width, 0);
    DialogFont none;
    EXPECT_FALSE(none.load("/nonexistent/font.ttf"));
    EXPECT_FALSE(none.loaded());
    EXPECT_TRUE(none.render("Cancel", 16.0f).coverage.empty());
}

struct Box {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
};

// The dark (text) pixels of a region of an ARGB8888 surface.
Box darkPixels(SDL_Surface* s, int x0, int y0, int x1, int y1)
{
    Box box;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Uint32 p = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
            if (((p >> 16) & 0xFF) < 110 && ((p >> 8) & 0xFF) < 110 && (p & 0xFF) < 110) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
        }
    return box;
}

TEST(ProgressWindow, DrawsItsLabelBarAndCancelText)
{
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The window's own framebuffer, not one of a GPU renderer (whose drivers would be loaded for it).
    ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    auto window = jxo::platform::dialogs().progress("Quorel", "Unpacking your game files\u2026");
    SDL_Window* shown = nullptr;
    for (Uint32 id = 1; id < 64 && !shown; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id)) {
            int width = 0, height = 0;
            SDL_GetWindowSize(w, &width, &height);
            if (width == 440 && height == 130)
                shown = w;
        }
    if (!shown)
        GTEST_SKIP() << "SDL's offscreen video driver is not available: " << SDL_GetError();
    window->set(0.5);
    SDL_Surface* drawn = SDL_GetWindowSurface(shown);
    ASSERT_NE(drawn, nullptr) << SDL_GetError();
    SDL_Surface* s = SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_ARGB8888, 0);
    ASSERT_NE(s, nullptr) << SDL_GetError();

    // The label, left-aligned in its frame 20, 24, 400 x 20 (from the top left).
    const Box label = darkPixels(s, 0, 0, 440, 50);
    EXPECT_GT(label.count, 300);
    EXPECT_GE(label.left, 20);
    EXPECT_LE(label.left, 23);
    EXPECT_GE(label.top, 24);
    EXPECT_LE(label.bottom, 43);
    EXPECT_GT(label.right, 150);

    // The bar at 20, 52, 400 x 20, filled to its middle.
    const auto at = [&](int x, int y) { return static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFF; };
    EXPECT_EQ(at(30, 62), 0x286EDCu);
    EXPECT_EQ(at(210, 62), 0x286EDCu);
    EXPECT_EQ(at(230, 62), 0xC8C8C8u);

    // "Cancel", centred in the button at 330, 84, 90 x 32.
    const Box cancel = darkPixels(s, 331, 85, 419, 115);
    EXPECT_GT(cancel.count, 40);
    EXPECT_NEAR((cancel.left + cancel.right) / 2.0, 375.0, 2.0);
    EXPECT_NEAR((cancel.top + cancel.bottom) / 2.0, 100.0, 3.0);
    EXPECT_EQ(darkPixels(s, 0, 76, 320, 130).count, 0); // nothing else is written below the bar
    SDL_FreeSurface(s);
    window.reset();
    jxo::platform::dialogs().close();
}

} // namespace
