// grade_map.h: where a colour lands in the 1024 x 32 grade table, for the bake, the final pass
// and the C++ side alike. The table is a 32^3 grid: red along x inside a 32-texel block, blue
// picks the block, green along y. Each channel is shaped so that the grid spends its points
// where the eye needs them: zero stays at grid point 0, GRADE_RANGE at point 31.
#ifndef GRADE_MAP_H
#define GRADE_MAP_H

#ifdef __cplusplus
#include <math.h>
#define GRADE_FN static inline
#define GRADE_LOG2 log2f
#define GRADE_EXP2 exp2f
#define GRADE_UNIT(x) fminf(fmaxf(x, 0.0f), 1.0f)
#define GRADE_MAX0(x) fmaxf(x, 0.0f)
#else
#define GRADE_FN
#define GRADE_LOG2 log2
#define GRADE_EXP2 exp2
#define GRADE_UNIT(x) clamp(x, 0.0f, 1.0f)
#define GRADE_MAX0(x) max(x, 0.0f)
#endif

#define GRADE_GRID 32
#define GRADE_SHAPE 32.0f
#define GRADE_RANGE 64.0f
// log2(1 + GRADE_SHAPE * GRADE_RANGE)
#define GRADE_SPAN 11.000704f

// Linear channel value to its grid coordinate in 0..1.
GRADE_FN float grade_encode(float c)
{
    return GRADE_UNIT(GRADE_LOG2(1.0f + GRADE_SHAPE * GRADE_MAX0(c)) / GRADE_SPAN);
}

// Grid coordinate in 0..1 back to the linear channel value.
GRADE_FN float grade_decode(float t)
{
    return (GRADE_EXP2(t * GRADE_SPAN) - 1.0f) / GRADE_SHAPE;
}

#define GRADE_TEXEL_X(r, g, b) ((r) + GRADE_GRID * (b))
#define GRADE_TEXEL_Y(r, g, b) (g)

#endif
