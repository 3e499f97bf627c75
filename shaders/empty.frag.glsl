#version 460
// Depth only: nothing is written but the rasterised depth.
void main() {}
