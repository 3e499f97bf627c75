#version 460
// Writes its index into every element of a storage buffer (set 0, binding 64).
layout(local_size_x = 64) in;
layout(set = 0, binding = 64) buffer Out { uint values[]; } o;
void main() { o.values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x; }
