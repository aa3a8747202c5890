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
	static void GetStaticFunctions(GSScanlineSelector sel, SetupPrimFunction& setup, DrawScanlineFunction& scanline,
		DrawScanlineFunction& edge);
	static void JxoNoteSelector(GSScanlineSelector sel);
	void PrintStats() {}

	// The generic set-up: the per-pixel gradients of one primitive into the local data.
	static void CSetupPrim(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local);
	template <u64 key>
	static void CSetupPrimT(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local);

	// One body for both: Sel is GSScanlineRuntimeKey or GSScanlineStaticKey<key>.
	template <class Sel>
	static void SetupPrim(const Sel& sel, const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan,
		GSScanlineLocalData& local);
};
