#include "GSDrawScanline.h"

void GSDrawScanline::GetStaticFunctions(GSScanlineSelector, SetupPrimFunction& setup, DrawScanlineFunction& scanline,
	DrawScanlineFunction& edge)
{
	setup = &GSDrawScanline::CSetupPrim;
	scanline = nullptr;
	edge = nullptr;
}

void GSDrawScanline::JxoNoteSelector(GSScanlineSelector)
{
}
