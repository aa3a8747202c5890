// The scanline drawer: binds a draw to a drawing thread, picks the set-up, scanline and edge
// functions of a draw, and holds the generic functions driven by the draw's key at run time.
#pragma once

#include "GSRasterizerData.h"

class GSDrawScanline
{
public:
	GSDrawScanline() = default;
	virtual ~GSDrawScanline() = default;

	static void* operator new(size_t size);
	static void operator delete(void* p);

	// Points the thread at the draw's constants and, for one level of detail over the whole draw,
	// computes that level's wrap bounds.
	static void BeginDraw(const GSRasterizerData& draw, GSScanlineLocalData& local);
	// Notes the draw's key and stores its three functions in the draw.
	static bool SetupDraw(GSRasterizerData& draw);
	static void GetStaticFunctions(
		GSScanlineSelector sel, SetupPrimFunction& setup, DrawScanlineFunction& scanline, DrawScanlineFunction& edge);
	static void JxoNoteSelector(GSScanlineSelector sel);
	void PrintStats() {}

	// The generic set-up: the per-pixel gradients of one primitive into the local data.
	static void CSetupPrim(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local);
	template <u64 key>
	static void CSetupPrimT(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local);

	// The generic scanline: one span, four pixels at a time, into local memory.
	static void CDrawScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
	template <u64 key>
	static void CDrawScanlineT(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
	// The generic edge: the one four-pixel group of an anti-aliased edge, with the edge's coverage.
	static void CDrawEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
	// Fills a rectangle with the sprite's one depth and colour, whole blocks at a time.
	static void DrawRect(const GSVector4i& rect, const GSVertexSW& vertex, GSScanlineLocalData& local);

	struct ScanlineEntry
	{
		u64 key;
		DrawScanlineFunction function;
	};
	struct SetupEntry
	{
		u64 key;
		SetupPrimFunction function;
	};
	// The specialised functions, each table in ascending key order with a closing entry.
	static const ScanlineEntry s_jxo_static_ds[104];
	static const SetupEntry s_jxo_static_sp[41];
	static constexpr size_t kStaticScanlineCount = 103;
	static constexpr size_t kStaticSetupCount = 40;
	static constexpr u64 kSetupKeyMask = 0x0301803B0009F800ull;

	// True when each table's keys, closing entry included, strictly ascend; otherwise writes the
	// message and returns false.
	static bool JxoCheckTableOrder(const ScanlineEntry* ds, size_t dsCount, const SetupEntry* sp, size_t spCount);
	// The lookup of GetStaticFunctions over given tables and table-order flag.
	static void JxoLookup(const ScanlineEntry* ds, size_t dsCount, const SetupEntry* sp, size_t spCount, bool ordered,
		GSScanlineSelector sel, SetupPrimFunction& setup, DrawScanlineFunction& scanline, DrawScanlineFunction& edge);

	// One body for the generic and specialised functions: Sel is GSScanlineRuntimeKey or
	// GSScanlineStaticKey<key>.
	template <class Sel>
	static void DrawScanlineBody(
		const Sel& sel, int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
	template <class Sel>
	static void SetupPrim(
		const Sel& sel, const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local);
};
