// The destination alpha test by primitive IDs, shared by the functions that take part in it.
//
// A pixel is drawn only while bit 7 of its alpha in the target matches DATM. A draw that tests it this
// way first fills a 32-bit float target with one mark per pixel (ps_primid_init_*): CLOSED where the
// pixel fails before the draw, OPEN where it passes. The draw's geometry then writes, under Min blending,
// its primitive number where the alpha it leaves would fail, so each pixel keeps the first primitive that
// closes it; the draw itself keeps a fragment of primitive p only where dest_alpha_primid_passes().
#ifndef DEST_ALPHA_GLSL
#define DEST_ALPHA_GLSL

// Above every primitive number: nothing has closed the pixel.
const float DEST_ALPHA_PRIMID_OPEN = 3.402823466e+38;
// Below every primitive number: the pixel failed before the draw.
const float DEST_ALPHA_PRIMID_CLOSED = -1.0;

// Bit 7 of the alpha the target holds. A target kept in doubled form stores alpha x 255 / 128 to the
// nearest, at most 255, so every alpha from 128 up reads as 1.0 and 127 as 253/255.
bool dest_alpha_bit(float stored, bool doubled)
{
    return stored > (doubled ? 254.5 / 255.0 : 127.5 / 255.0);
}

bool dest_alpha_passes(float stored, bool datm, bool doubled)
{
    return dest_alpha_bit(stored, doubled) == datm;
}

// The primitive that closes a pixel is still drawn there; those after it are not.
bool dest_alpha_primid_passes(float mark, int primitive)
{
    return float(primitive) <= mark;
}

#endif
