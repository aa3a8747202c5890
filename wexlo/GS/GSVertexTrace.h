// Bounds and colour and texture ranges of the batch being flushed. The trace itself is computed by
// the flush; the GS state constructs it with itself.
#pragma once

#include "GSVector.h"

class GSState;

class GSVertexTrace
{
public:
	explicit GSVertexTrace(const GSState* state) : m_state(state) {}

	struct VertexAlpha
	{
		int min, max;
		bool valid;
	};

	GSVector4 m_min{GSVector4::zero()};
	GSVector4 m_max{GSVector4::zero()};
	VertexAlpha m_alpha{0, 0, false};

private:
	const GSState* m_state;
};
