#include "GS.h"

#include "GSRenderer.h"

#include <cstdint>
#include <cstring>
#include <vector>

std::unique_ptr<GSRenderer> g_gs_renderer;
GSRendererType GSCurrentRenderer = GSRendererType::Auto;

bool GSIsHardwareRenderer()
{
	return GSCurrentRenderer != GSRendererType::SW;
}

void GSgifTransfer(const u8* mem, u32 size)
{
	if (!g_gs_renderer)
		return;
	// The walker reads quadwords in place; a packet that is not 16-byte aligned is copied first.
	if (reinterpret_cast<std::uintptr_t>(mem) & 15)
	{
		static std::vector<GSVector4i> s_aligned;
		s_aligned.resize(size);
		std::memcpy(s_aligned.data(), mem, static_cast<size_t>(size) * 16);
		g_gs_renderer->Transfer(reinterpret_cast<const u8*>(s_aligned.data()), size);
		return;
	}
	g_gs_renderer->Transfer(mem, size);
}
