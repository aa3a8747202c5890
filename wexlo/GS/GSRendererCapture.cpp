// The renderer's start and stop of a video capture.
#include "GSRenderer.h"

#include "GSCapture.h"
#include "GSDevice.h"

bool GSRenderer::BeginCapture(std::string filename, const GSVector2i& size)
{
	// One zero component replaces both: 1280 x 0 is not kept as a width of 1280.
	GSVector2i capture_size = size;
	if (capture_size.x == 0 || capture_size.y == 0)
	{
		if (GSConfig.VideoCaptureAutoResolution)
		{
			float scale = 1.0f;
			int y_offset = 0;
			// Only the texture's size is used here; scale and offset are filled in because
			// GetOutput demands them. Without a texture, the internal resolution stands in.
			const GSTexture* output = GetOutput(-1, scale, y_offset);
			capture_size = output ? GSVector2i(output->GetWidth(), output->GetHeight()) : GetInternalResolution();
		}
		else
		{
			capture_size = GSVector2i(GSConfig.VideoCaptureWidth, GSConfig.VideoCaptureHeight);
		}
	}
	return GSCapture::BeginCapture(GetTvRefreshRate(), capture_size, GetDisplayAspectRatio(capture_size), std::move(filename));
}

void GSRenderer::EndCapture()
{
	GSCapture::EndCapture();
}
