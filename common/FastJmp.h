// A minimal non-local jump: saves only the registers a callee must preserve, so it is cheaper than
// setjmp/longjmp, and the value given to the jump is returned unchanged (0 included).
#pragma once

#include "Types.h"

// The stack pointer, the return address and the callee-saved registers rbx, rbp, r12 to r15.
struct fastjmp_context
{
	u64 rsp;
	u64 rip;
	u64 rbx;
	u64 rbp;
	u64 r12;
	u64 r13;
	u64 r14;
	u64 r15;
};

extern "C"
{
	// Returns 0 when called, and again the jump's value each time fastjmp_jmp resumes it.
	[[gnu::returns_twice]] int fastjmp_set(fastjmp_context* ctx);
	// Resumes the fastjmp_set that filled ctx (same thread, its function still running); it then
	// returns `value`.
	[[noreturn]] void fastjmp_jmp(const fastjmp_context* ctx, int value);
}
