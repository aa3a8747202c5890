#!/usr/bin/env python3
"""The EE counters' video timing for every video mode, computed on its own from the timing rules.

Writes one line per case: mode, whether the GS registers set up an interlaced output (SMODE1's CMOD
non-zero and SYNCV bit 0), the BIOS's interlace flag, then the timing record's fields in their order
(frame rate, timed mode, field visible, field blank, flip delay, line error, line visible, line
blank, frame lines). The counters' test reads the checked-in output (video_timing.txt):

    python3 video_timing.py > video_timing.txt

With the argument "user-rates" it writes the NTSC-like modes at a few user NTSC rates instead, each
line led by the rate; at these rates a scanline's or a field's rounding error lands just on the
carry into a whole cycle (video_timing_user_rates.txt):

    python3 video_timing.py user-rates > video_timing_user_rates.txt
"""
import math
import struct
import sys

EE_CLOCK_TIMES_10000 = 2949120000000.0
NTSC_SETTING = 59.94  # single-precision settings at their defaults
PAL_SETTING = 50.0
# NTSC rates at which the line error (30.77, 42.22) or the field's (33.42) is 10,000 to 10,015.
USER_NTSC_RATES = (30.77, 33.42, 42.22)

NTSC_LIKE = (2, 10)
PAL_LIKE = (3, 11)
FULL_LINES = NTSC_LIKE + PAL_LIKE + (8,)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def vertical_frequency(mode, interlaced):
    if mode in NTSC_LIKE:
        return f32(NTSC_SETTING) - (0.0 if interlaced else 0.11)
    if mode in PAL_LIKE:
        return f32(PAL_SETTING) - (0.0 if interlaced else 0.24)
    if mode in (0, 4, 6, 7, 8, 9):
        return 60.0
    return 59.94  # mode 5, the unknown mode 1 and anything above 11


def scanlines(mode, bios_interlaced):
    if mode in PAL_LIKE:
        return 625 if bios_interlaced else 628
    if mode in (4, 5, 6, 7):
        return 525
    if mode in (8, 9):
        return 1125
    return 525 if bios_interlaced else 526


def timing(mode, interlaced, bios_interlaced):
    vertical = vertical_frequency(mode, interlaced)
    frame_rate = vertical * 0.5
    lines = scanlines(mode, bios_interlaced)
    frame = math.floor(EE_CLOCK_TIMES_10000 / frame_rate)
    scan = frame // lines
    # The render part of a scanline is a single-precision product.
    h_render = math.floor(f32(f32(float(scan)) * f32(0.83682984)))
    h_blank = scan - h_render
    if mode not in FULL_LINES:
        h_render //= 2
        h_blank //= 2
    p = 0.0 if interlaced else 1.0
    if mode in PAL_LIKE:
        gs_blank = math.floor((3.0 + 1.5 * p) * float(scan))
        blank = math.floor((24.5 + 1.5 * p) * float(scan))
    else:
        gs_blank = math.floor((3.5 + 0.5 * p) * float(scan))
        blank = math.floor((22.5 + 0.5 * p) * float(scan))
    render = frame // 2 - blank

    field_visible = render // 10000 + (1 if (render % 10000 + blank % 10000) // 16 > 624 else 0)
    err = h_render % 10000 + h_blank % 10000
    line_visible = h_render // 10000 + (1 if err // 16 > 624 else 0)
    carried = err - 10000 if err // 16 >= 625 else err
    shift = 1 if mode in FULL_LINES else 0
    line_error = carried * (lines >> shift) // 10000
    return (frame_rate, mode, field_visible, blank // 10000, gs_blank // 10000, line_error, line_visible,
            h_blank // 10000, lines)


def user_rates():
    global NTSC_SETTING
    for rate in USER_NTSC_RATES:
        NTSC_SETTING = rate
        for mode in NTSC_LIKE:
            for interlaced in (0, 1):
                for bios_interlaced in (0, 1):
                    t = timing(mode, interlaced, bios_interlaced)
                    print(rate, mode, interlaced, bios_interlaced, repr(t[0]), *t[1:])


def main():
    if sys.argv[1:] == ["user-rates"]:
        user_rates()
        return
    for mode in range(13):
        for interlaced in (0, 1):
            for bios_interlaced in (0, 1):
                t = timing(mode, interlaced, bios_interlaced)
                print(mode, interlaced, bios_interlaced, repr(t[0]), *t[1:])


if __name__ == "__main__":
    main()
