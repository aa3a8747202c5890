#include "GSDrawScanline.h"
#include "GSSetupPrim.inl"

#include "common/AlignedMalloc.h"

#include <cstdio>
#include <cstring>
#include <new>

u32 GSRasterizerData::s_counter = 0;

GSRasterizerData::GSRasterizerData()
	: clipRect(GSVector4i::zero())
	, bounds(GSVector4i::zero())
	, serial(s_counter++)
{
	std::memset(static_cast<void*>(&constants), 0, sizeof(constants));
	constants.log2Coefficients = GSVector4(0.204446f, -1.0491306f, 2.2833028f, 1.0f);
}

GSRasterizerData::~GSRasterizerData()
{
	if (block)
		FreeBlock(block);
}

void GSRasterizerData::FreeBlock(void* p)
{
	_aligned_free(p);
}

std::string GSScanlineSelector::to_string() const
{
	char buf[1024];
	std::snprintf(buf, sizeof(buf),
		"fpsm:%d zpsm:%d ztst:%d ztest:%d atst:%d afail:%d iip:%d rfb:%d fb:%d zb:%d zw:%d tfx:%d tcc:%d fst:%d "
		"ltf:%d tlu:%d wms:%d wmt:%d mmin:%d lcm:%d tw:%d fba:%d cclamp:%d date:%d datm:%d prim:%d abe:%d "
		"%d%d%d%d fge:%d dthe:%d notest:%d pabe:%d aa1:%d fwrite:%d ftest:%d zoverflow:%d zequal:%d zclamp:%d "
		"edge:%d",
		int(fpsm), int(zpsm), int(ztst), int(ztest), int(atst), int(afail), int(iip), int(rfb), int(fb), int(zb),
		int(zw), int(tfx), int(tcc), int(fst), int(ltf), int(tlu), int(wms), int(wmt), int(mmin), int(lcm), int(tw),
		int(fba), int(cclamp), int(date), int(datm), int(prim), int(abe), int(blenda), int(blendb), int(blendc),
		int(blendd), int(fge), int(dthe), int(notest), int(pabe), int(aa1), int(fwrite), int(ftest), int(zoverflow),
		int(zequal), int(zclamp), int(edge));
	return buf;
}

void* GSDrawScanline::operator new(size_t size)
{
	void* p = _aligned_malloc(size, 32);
	if (!p)
		throw std::bad_alloc();
	return p;
}

void GSDrawScanline::operator delete(void* p)
{
	_aligned_free(p);
}

void GSDrawScanline::BeginDraw(const GSRasterizerData& draw, GSScanlineLocalData& local)
{
	const GSScanlineConstants& c = draw.constants;
	local.constants = &c;
	if (c.selector.mmin && c.selector.lcm)
	{
		const GSVector4i bounds = GSVector4i::loadl(c.wrapBounds).srl16(c.lodLevel.x);
		// {u, v, U, V} -> {u x4, v x4} and {U x4, V x4}
		const GSVector4i pairs = bounds.upl16(bounds); // u u v v U U V V
		local.levelWrapMin = pairs.xxyy();
		local.levelWrapMax = pairs.zzww();
	}
}

bool GSDrawScanline::SetupDraw(GSRasterizerData& draw)
{
	const GSScanlineSelector sel = draw.constants.selector;
	JxoNoteSelector(sel);
	GetStaticFunctions(sel, draw.setupPrim, draw.drawScanline, draw.drawEdge);
	return true;
}

void GSDrawScanline::CSetupPrim(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local)
{
	SetupPrim(GSScanlineRuntimeKey{local.constants->selector.key}, vertices, index, dscan, local);
}
