// Guest execution held for a block of host code: the scopes through which a host thread takes the
// runtime's guest execution (the baton and the guest-execution mutex), hands it back for a blocking wait,
// or suppresses the back-edge yield.
#pragma once

#include <cstdint>

class PS2Runtime;

// Takes one level of guest execution for the calling thread (the baton at the outermost level, then the
// guest-execution mutex) and gives it back when it ends. A null runtime does nothing.
class PS2GuestExecutionScope {
public:
    explicit PS2GuestExecutionScope(PS2Runtime* runtime);
    ~PS2GuestExecutionScope();
    PS2GuestExecutionScope(const PS2GuestExecutionScope&) = delete;
    PS2GuestExecutionScope& operator=(const PS2GuestExecutionScope&) = delete;

private:
    PS2Runtime* m_runtime;
};

// Hands the calling thread's whole nesting back for a blocking host wait and takes it again, to the same
// depth, when it ends.
class PS2GuestExecutionReleaseScope {
public:
    explicit PS2GuestExecutionReleaseScope(PS2Runtime* runtime);
    ~PS2GuestExecutionReleaseScope();
    PS2GuestExecutionReleaseScope(const PS2GuestExecutionReleaseScope&) = delete;
    PS2GuestExecutionReleaseScope& operator=(const PS2GuestExecutionReleaseScope&) = delete;

private:
    PS2Runtime* m_runtime;
    std::uint32_t m_releasedDepth = 0;
};

// Raises the calling thread's back-edge yield suppression depth for as long as it lives.
class PS2BackEdgeYieldSuppressionScope {
public:
    PS2BackEdgeYieldSuppressionScope();
    ~PS2BackEdgeYieldSuppressionScope();
    PS2BackEdgeYieldSuppressionScope(const PS2BackEdgeYieldSuppressionScope&) = delete;
    PS2BackEdgeYieldSuppressionScope& operator=(const PS2BackEdgeYieldSuppressionScope&) = delete;
};
