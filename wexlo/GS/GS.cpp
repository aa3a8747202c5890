/*
 * Holds the state the GS entry points share: the renderer object, its kind, and the fix settings
 * with their counters. A packet goes from GSgifTransfer to the renderer, or nowhere while none
 * exists. Settings are kept in g_jxo_fixes, and several setters also zero the counter of their
 * fix, so that a count covers the time since the last setting. The counters are relaxed atomics:
 * exact in themselves, but giving no order against other data.
 */
#include "GS.h"

#include "GSJxoFixes.h"
#include "GSRenderer.h"
#include "wexlo/GS/GSHwHackNames.h"

#include <cstdint>
#include <atomic>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

std::unique_ptr<GSRenderer> g_gs_renderer;
GSJxoFixes g_jxo_fixes;
GSRendererType GSCurrentRenderer = GSRendererType::Auto;

namespace
{
	std::atomic<u64> s_jxo_direct_present_count{0};
	std::unordered_set<u64> s_jxo_aligned_sprites;
} // namespace

GSRendererType GSGetCurrentRenderer()
{
	return GSCurrentRenderer;
}

void GSJxoResetDirectPresentCount()
{
	s_jxo_direct_present_count.store(0, std::memory_order_relaxed);
}

void GSJxoRecordDirectPresent()
{
	s_jxo_direct_present_count.fetch_add(1, std::memory_order_relaxed);
}

u64 GSJxoGetDirectPresentCount()
{
	return s_jxo_direct_present_count.load(std::memory_order_relaxed);
}

void GSJxoSetFieldOfyCanonical(u32 from, u32 to)
{
	// The low 16 bits are kept: 0x12345 is stored as 0x2345.
	g_jxo_fixes.ofy_from = from & 0xFFFF;
	g_jxo_fixes.ofy_to = to & 0xFFFF;
	g_jxo_fixes.ofy_canonical_count.store(0, std::memory_order_relaxed);
}

u64 GSJxoGetFieldOfyCanonicalCount()
{
	return g_jxo_fixes.ofy_canonical_count.load(std::memory_order_relaxed);
}

void GSJxoSetRoundSpriteUOnly(bool enabled)
{
	g_jxo_fixes.round_sprite_u_only = enabled;
}

void GSJxoMarkAlignedSprite(u64 key)
{
	s_jxo_aligned_sprites.insert(key);
}

bool GSJxoIsAlignedSprite(u64 key)
{
	// The empty test comes first, so that a lookup without marked sprites needs no hashing.
	return !s_jxo_aligned_sprites.empty() && s_jxo_aligned_sprites.count(key) != 0;
}

void GSJxoClearAlignedSprites()
{
	s_jxo_aligned_sprites.clear();
}

void GSJxoSetNativeBlurCopy(u32 block)
{
	g_jxo_fixes.native_blur_block = block;
	g_jxo_fixes.native_blur_draws[0].store(0, std::memory_order_relaxed);
	g_jxo_fixes.native_blur_draws[1].store(0, std::memory_order_relaxed);
}

u32 GSJxoNativeBlurCopyBlock()
{
	return g_jxo_fixes.native_blur_block;
}

u64 GSJxoGetNativeBlurCopyCount(int pass)
{
	if (pass != 1 && pass != 2)
		return 0;
	// Passes are numbered from 1, the counters from 0.
	return g_jxo_fixes.native_blur_draws[pass - 1].load(std::memory_order_relaxed);
}

void GSJxoSetSpriteCoverage(bool enabled)
{
	g_jxo_fixes.sprite_coverage = enabled;
	g_jxo_fixes.sprite_coverage_draws.store(0, std::memory_order_relaxed);
}

u64 GSJxoGetSpriteCoverageDraws()
{
	return g_jxo_fixes.sprite_coverage_draws.load(std::memory_order_relaxed);
}

void GSJxoSetDropLargeSTTriangles(bool enabled)
{
	g_jxo_fixes.drop_large_st_triangles = enabled;
	g_jxo_fixes.dropped_large_st_triangles.store(0, std::memory_order_relaxed);
}

u64 GSJxoGetDroppedLargeSTTriangles()
{
	return g_jxo_fixes.dropped_large_st_triangles.load(std::memory_order_relaxed);
}

bool GSIsHardwareRenderer()
{
	// Auto counts as hardware too, and is the value before a renderer is created.
	return GSCurrentRenderer != GSRendererType::SW;
}

void GSgifTransfer(const u8* mem, u32 size)
{
	if (!g_gs_renderer)
		return;
	// The walker reads quadwords in place; a packet that is not 16-byte aligned is copied first.
	if (reinterpret_cast<std::uintptr_t>(mem) & 15)
	{
		// Static so that its capacity is reused from packet to packet; calls must therefore come
		// from one thread at a time. The size counts quadwords, one 16-byte GSVector4i each.
		static std::vector<GSVector4i> s_aligned;
		s_aligned.resize(size);
		std::memcpy(s_aligned.data(), mem, static_cast<size_t>(size) * 16);
		g_gs_renderer->Transfer(reinterpret_cast<const u8*>(s_aligned.data()), size);
		return;
	}
	g_gs_renderer->Transfer(mem, size);
}

s32 GSLookupGetSkipCountFunctionId(std::string_view name)
{
	return GSHwHackNames::Find(GSHwHackNames::skip_count, name);
}

s32 GSLookupBeforeDrawFunctionId(std::string_view name)
{
	return GSHwHackNames::Find(GSHwHackNames::before_draw, name);
}

s32 GSLookupMoveHandlerFunctionId(std::string_view name)
{
	return GSHwHackNames::Find(GSHwHackNames::move_handler, name);
}
