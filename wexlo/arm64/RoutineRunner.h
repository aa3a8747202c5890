// Runs an emitted routine with its two pointer arguments in x0 and x1: a direct call on an arm64
// host; elsewhere in the assembler library's AArch64 simulator, one per thread, kept for reuse.
#pragma once

// `code` ends with a return and touches nothing but memory through its arguments (and absolute
// addresses it was emitted with).
void armRunRoutine(const void* code, void* x0, const void* x1);
