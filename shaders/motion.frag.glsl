#version 460
// Screen-space motion from last frame's clip position to this frame's (unjittered).
layout(location = 5) in vec4 v_clip;
layout(location = 6) in vec4 v_prev_clip;
layout(location = 0) out vec4 o_motion;
void main() { o_motion = vec4((v_clip.xy / v_clip.w - v_prev_clip.xy / v_prev_clip.w) * 0.5, 0.0, 0.0); }
