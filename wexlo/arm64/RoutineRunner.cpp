// The routine runner: direct on arm64, simulated elsewhere.
#include "wexlo/arm64/RoutineRunner.h"

#if defined(__aarch64__)

void armRunRoutine(const void* code, void* x0, const void* x1)
{
	using Routine = void (*)(void*, const void*);
	reinterpret_cast<Routine>(const_cast<void*>(code))(x0, x1);
}

#else

#include <aarch64/decoder-aarch64.h>
#include <aarch64/simulator-aarch64.h>

#include <cstdio>
#include <memory>

namespace
{
	// A simulator costs a stack and a decoder to build: each thread builds one on first use.
	struct ThreadSimulator
	{
		vixl::aarch64::Decoder decoder;
		vixl::aarch64::Simulator simulator{&decoder, stderr};
	};

	ThreadSimulator& ThisThreadsSimulator()
	{
		thread_local std::unique_ptr<ThreadSimulator> s_sim = std::make_unique<ThreadSimulator>();
		return *s_sim;
	}
} // namespace

void armRunRoutine(const void* code, void* x0, const void* x1)
{
	using vixl::aarch64::Simulator;
	Simulator& sim = ThisThreadsSimulator().simulator;
	sim.WriteXRegister(0, static_cast<int64_t>(reinterpret_cast<uintptr_t>(x0)));
	sim.WriteXRegister(1, static_cast<int64_t>(reinterpret_cast<uintptr_t>(x1)));
	// The routine's return ends the run.
	sim.WriteLr(Simulator::kEndOfSimAddress);
	sim.RunFrom(static_cast<const vixl::aarch64::Instruction*>(code));
}

#endif
