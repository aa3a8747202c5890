/*
 * Breaks message text into lines by counting characters, and turns a single line into a coverage
 * mask with stb_truetype. wrapLines and dialogColumns need no font. DialogFont keeps the font
 * file's bytes and the parsed font together, and load must succeed before width and render give
 * more than an empty result. Both decode the text to code points and place them with layOut, so
 * the measured width and the drawn one agree.
 */
#include "platform/dialog_text.h"

#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace jxo::platform {

std::string wrapLines(std::string_view text, std::size_t columns)
{
    // At least 8 columns, so each cut below takes characters off the line and the inner loop ends
    // even for a limit of 0.
    columns = std::max<std::size_t>(columns, 8);
    std::string out;
    std::size_t start = 0;
    // The test is <= because a text that ends in a line feed needs one more pass for its empty
    // last line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        for (;;) {
            // The byte offset just past `columns` characters, and the last places a break may go.
            std::size_t count = 0, at = 0, blank = std::string_view::npos, slash = std::string_view::npos;
            while (at < line.size()) {
                // Only bytes that start a character are counted. The scan therefore stops on a
                // first byte, and a cut at the limit splits no UTF-8 sequence.
                if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80) {
                    if (count == columns)
                        break;
                    ++count;
                }
                if (line[at] == ' ')
                    blank = at;
                else if (line[at] == '/' && at > 0)
                    slash = at + 1;
                ++at;
            }
            if (at >= line.size()) {
                out += line;
                break;
            }
            // A blank just past the limit is a break as good as one inside it.
            if (line[at] == ' ')
                blank = at;
            // With 8 columns, "hello big world" stops at the g (offset 8) with blank 5 and gives
            // "hello"; "big world" stops at its d with blank 3 and gives "big"; "world" fits
            // whole.
            std::size_t cut = at, next = at;
            // A blank at offset 0 is no break, since it would give an empty line.
            if (blank != std::string_view::npos && blank > 0) {
                cut = blank;
                next = blank + 1;
            } else if (slash != std::string_view::npos && slash < at) {
                // slash is the offset after the "/", which thus stays on the upper line. A slash
                // that ends right at the limit needs no case, as cut is already there.
                cut = next = slash;
            }
            out += line.substr(0, cut);
            out += '\n';
            line = line.substr(next);
            while (!line.empty() && line.front() == ' ')
                line.remove_prefix(1);
        }
        if (end == text.size())
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::size_t dialogColumns(int pixelWidth)
{
    // About 8 pixels a character in the system dialog's font, with room for its icon and margins.
    const int columns = (pixelWidth - 240) / 9;
    // A width of 800 gives 560 / 9 = 62 columns. Below 564 pixels the result stays at 36, and from
    // 1050 up at 90.
    return static_cast<std::size_t>(std::clamp(columns, 36, 90));
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte tells how many continuation bytes follow, and each of those adds six bits: E2 82
// AC gives 2, then 82, then 20AC in hex.
std::u32string decodeUtf8(const std::string& text)
{
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = p[i];
        int extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Tested before the loop below reads p[i + k], which must not run past the end. One
        // replacement character stands for all that is left.
        if (i + static_cast<std::size_t>(extra) >= n && extra > 0) { // cut off at the end
            out.push_back(kReplacement);
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (!ok) {
            out.push_back(kReplacement);
            // Only the lead byte is passed over, so a character that interrupts a sequence still
            // shows: C3 41 gives the replacement character, then A.
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

} // namespace

// info points into data instead of copying it, so the two must live equally long.
struct DialogFont::Impl {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
};

// Defined here, not in the header, because unique_ptr can delete Impl only where the type is
// complete.
DialogFont::DialogFont() = default;
DialogFont::~DialogFont() = default;

bool DialogFont::load(const std::string& path)
{
    // The old font goes first, so a failed load leaves loaded() false rather than the earlier font
    // in use.
    m_impl.reset();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    auto impl = std::make_unique<Impl>();
    impl->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The length is tested first because stb_truetype is given no size and reads the header at
    // once. The offset test admits only a font that starts at byte 0; a font collection gives
    // another offset and is refused.
    if (impl->data.size() < 12 || stbtt_GetFontOffsetForIndex(impl->data.data(), 0) != 0
        || !stbtt_InitFont(&impl->info, impl->data.data(), 0))
        return false;
    m_impl = std::move(impl);
    return true;
}

bool DialogFont::loaded() const { return m_impl != nullptr; }

namespace {

// The pen position of every character of `text` and the width of the line (its ink and its advances).
int layOut(const stbtt_fontinfo* font, const std::u32string& text, float scale, std::vector<float>& pen)
{
    pen.assign(text.size(), 0.0f);
    float x = 0;
    int right = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        pen[i] = x;
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(font, static_cast<int>(text[i]), &advance, &bearing);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(font, static_cast<int>(text[i]), scale, scale, &x0, &y0, &x1, &y1);
        // Ink may reach past the advance, as in a slanted last letter, so its right edge is
        // tracked apart from the pen. The pen is rounded down as in render: a pen at 10.6 and a
        // box ending at 9 give an edge of 19.
        right = std::max(right, static_cast<int>(std::floor(x)) + x1);
        x += advance * scale;
        if (i + 1 < text.size())
            x += scale * stbtt_GetCodepointKernAdvance(font, static_cast<int>(text[i]), static_cast<int>(text[i + 1]));
    }
    return std::max(right, static_cast<int>(std::ceil(x)));
}

} // namespace

int DialogFont::width(const std::string& utf8, float pixelHeight) const
{
    const std::u32string text = decodeUtf8(utf8);
    // Written as !(pixelHeight > 0) so that NaN is turned away too.
    if (!m_impl || text.empty() || !(pixelHeight > 0))
        return 0;
    std::vector<float> pen;
    return std::max(0, layOut(&m_impl->info, text, stbtt_ScaleForPixelHeight(&m_impl->info, pixelHeight), pen));
}

TextMask DialogFont::render(const std::string& utf8, float pixelHeight) const
{
    TextMask mask;
    const std::u32string text = decodeUtf8(utf8);
    if (!m_impl || text.empty() || !(pixelHeight > 0))
        return mask;
    const stbtt_fontinfo* font = &m_impl->info;
    const float scale = stbtt_ScaleForPixelHeight(font, pixelHeight);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(font, &ascent, &descent, &gap);
    // With ascent 1900, descent -500 and 15 pixels the scale is 15 / 2400 = 0.00625, which puts
    // the baseline at 11.875, rounded to row 12.
    const int baseline = static_cast<int>(std::lround(ascent * scale));
    mask.height = std::max(1, static_cast<int>(std::ceil((ascent - descent) * scale)));

    // Pen positions first, so that the mask is as wide as the ink and the advances.
    std::vector<float> pen;
    mask.width = layOut(font, text, scale, pen);
    if (mask.width <= 0)
        return TextMask{};
    mask.coverage.assign(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height), 0);

    // Each glyph on its own, kept where it is darker: boxes of neighbours may overlap.
    for (std::size_t i = 0; i < text.size(); ++i) {
        int w = 0, h = 0, xoff = 0, yoff = 0;
        unsigned char* glyph =
            stbtt_GetCodepointBitmap(font, scale, scale, static_cast<int>(text[i]), &w, &h, &xoff, &yoff);
        // A glyph without ink, such as a blank, has no bitmap; the pen positions already hold its
        // advance.
        if (!glyph)
            continue;
        const int left = static_cast<int>(std::floor(pen[i])) + xoff;
        const int top = baseline + yoff;
        for (int gy = 0; gy < h; ++gy) {
            const int my = top + gy;
            // A glyph may reach above the ascent or below the descent; such rows are dropped, as
            // are columns left of the first pen position.
            if (my < 0 || my >= mask.height)
                continue;
            for (int gx = 0; gx < w; ++gx) {
                const int mx = left + gx;
                if (mx < 0 || mx >= mask.width)
                    continue;
                std::uint8_t& cell = mask.coverage[static_cast<std::size_t>(my) * mask.width + mx];
                cell = std::max<std::uint8_t>(cell, glyph[gy * w + gx]);
            }
        }
        stbtt_FreeBitmap(glyph, nullptr);
    }
    return mask;
}

} // namespace jxo::platform
