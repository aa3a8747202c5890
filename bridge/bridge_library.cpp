// The shared library's own unit: every export lives in the bridge's static library, which the shared
// library takes whole.
