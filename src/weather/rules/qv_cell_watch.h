// qv_cell_watch.h: what a forecast watches per cell while it steps its world: the rain added
// up and the highest risk of any tick. The tick can fill it in its last pass over the cells,
// where each group's kinds, flags and fire are at hand already.
#pragma once

#include "weather/rules/qv_lanes8.h"

struct QvCellWatch {
    f32 *rain_sum;   // QV_CELLS, row-major
    f32 *peak_risk;  // QV_CELLS, row-major
};

// The risk every river, bridge and exposed cell takes from the gauge, 0..1.
static inline f32 qv_gauge_risk(f32 gauge)
{
    f32 v = (gauge - 90.0f) * 0.033333335f;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// One tick's rain into the sums and its risk into the peaks for cells at..at+7. A cell
// without rain adds +0, which leaves its sum as it was; a dry, calm cell off the river takes
// no risk, so its peak is kept.
QV_AVX2 void qv_watch_cells8(const QvCellWatch *watch, u32 at, F8 rain, F8 fire, F8 water, __m256i kinds,
                             __m256i flags, F8 gauge_risk)
{
    const F8 zero = f8(0.0f);
    _mm256_storeu_ps(&watch->rain_sum[at], add8(_mm256_loadu_ps(&watch->rain_sum[at]), rain));
    F8 gauge_cell = or8(or8(is_kind8(kinds, QV_TILE_RIVER), is_kind8(kinds, QV_TILE_BRIDGE)),
                        has_flags8(flags, QV_TILE_EXPOSED));
    F8 at_risk = or8(or8(gt8(fire, zero), gt8(water, zero)), and8(gauge_cell, gt8(gauge_risk, zero)));
    if (!bits8(at_risk)) return;
    // fmaxf: the larger of the two, and the fire's share when the water's is not a number.
    F8 burn = mul8(fire, f8(0.01f));
    F8 flood = max8(zero, min8(f8(1.0f), mul8(f8(0.1f), water)));  // clamp01
    F8 risk = select8(nan8(flood), burn, select8(nan8(burn), flood, max8(burn, flood)));
    risk = select8(and8(gauge_cell, lt8(risk, gauge_risk)), gauge_risk, risk);
    F8 peak = _mm256_loadu_ps(&watch->peak_risk[at]);
    _mm256_storeu_ps(&watch->peak_risk[at], select8(and8(at_risk, gt8(risk, peak)), risk, peak));
}
