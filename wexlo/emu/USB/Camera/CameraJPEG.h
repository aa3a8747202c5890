// The camera's JPEG frames: RGB24 to a baseline 4:2:2 JPEG image.
#pragma once

#include "common/Types.h"

#include <vector>

// Replaces `out` with the JPEG image of `rgb` (width × height pixels, three bytes each, rows
// without padding). The encoder writes into `out` from its first byte and grows it as it fills, so
// a vector reused between frames keeps its capacity. False, with `out` empty and the reason
// logged, when the library refuses the image or a row.
bool CompressCamJPEG(std::vector<u8>* out, const u8* rgb, unsigned int width, unsigned int height, int quality);
