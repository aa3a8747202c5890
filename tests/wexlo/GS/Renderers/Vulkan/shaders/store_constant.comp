#version 450
// Stores its boolean specialisation constant 0 as 0 or 1.
layout(local_size_x = 1) in;
layout(constant_id = 0) const bool VALUE = false;
layout(std430, set = 0, binding = 0) buffer Result { uint value; } result;
void main()
{
    result.value = VALUE ? 1u : 0u;
}
