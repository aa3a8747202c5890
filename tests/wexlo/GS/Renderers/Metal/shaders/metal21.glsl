// A library of the oldest generation the device accepts: its marker and nothing else.
#version 450

#if defined(metal_version_21)
layout(local_size_x = 1) in;
void metal_version_21() {}
#endif
