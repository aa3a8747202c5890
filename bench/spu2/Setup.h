// The load the SPU2 benchmarks run: 48 voices keyed on looping ADPCM samples with their envelopes
// and volume sweeps running, and optionally the reverb of both cores.
#pragma once

namespace spu2bench
{

	void SetUpVoices();
	void SetUpReverb();

} // namespace spu2bench
