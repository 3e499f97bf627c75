// The physical sky's and the clouds' per-frame CPU work without a device: the atmosphere's
// record and the sun's 40-step transmittance, the _JxClouds fill with the transmittance at the
// clouds' mid height, and the march's three-cascade fit.
#include "engine/rendering/features/atmosphere_maths.h"
#include "engine/rendering/features/clouds_maths.h"

#include <benchmark/benchmark.h>

namespace {

// Times the maths of the atmosphere, the clouds and the cascade fit, using only local values and
// no device. Each loop nudges one input per iteration, the camera height, the time or the camera
// position, so the work cannot be reduced to one constant result. The cloud benchmark also draws
// on the atmosphere: it takes the planet radius from it and uses its transmittance to light the
// cloud record.
void BM_AtmosphereFrame(benchmark::State &state)
{
    const SkyAtmosphereParams p = atmosphere_defaults();
    AtmosphereFrame f{};
    f.has_light = 1;
    f.light_direction = v3{0.3f, -0.5f, 0.2f};
    f.light_color = v3{1, 0.95f, 0.9f};
    f.light_intensity = 120000;
    f.sky_view_width = 192, f.sky_view_height = 108;
    f.samples_max = 14;
    AtmosphereRecord r;
    for (auto _ : state) {
        f.camera_y_m += 0.01f;
        atmosphere_record(&p, &f, &r);
        benchmark::DoNotOptimize(r);
        // Uses the same moved height as the record above, so both results belong to one frame.
        v3 t = atmosphere_main_light_factor(&p, f.light_direction, f.camera_y_m);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_AtmosphereFrame);

void BM_CloudsRecordWithMidHeightTransmittance(benchmark::State &state)
{
    const SkyAtmosphereParams atmosphere = atmosphere_defaults();
    const CloudsParams p = clouds_defaults();
    CloudsFrame f{};
    f.sun_direction = v3{0.3f, 0.8f, 0.2f};
    // The atmosphere stores its radius in kilometres and the cloud frame takes metres.
    f.planet_radius_m = atmosphere.bottom_radius_km * 1000.0f;
    f.camera = v3{100, 40, -20};
    CloudsRecord r;
    for (auto _ : state) {
        f.time += 0.016f;
        f32 bottom, top, s[3], e[3];
        clouds_layer_gaps(&p, &bottom, &top, s, e);
        // The middle of the layer, turned from metres into kilometres above the planet's centre:
        // with a bottom of 1000 and a top of 3000 it adds 0.5 * 4000 * 0.001 = 2 km to the radius.
        const f32 r_km = atmosphere.bottom_radius_km + 0.5f * (bottom + top) * 0.001f;
        const v3 t = atmosphere_transmittance(&atmosphere, r_km, f.sun_direction.y);
        // Has to be set before clouds_record, which reads the frame. The factor 1000 scales the
        // unitless transmittance of each colour channel.
        f.sun_illuminance = v3{t.x * 1000.0f, t.y * 1000.0f, t.z * 1000.0f};
        clouds_record(&p, &f, &r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CloudsRecordWithMidHeightTransmittance);

void BM_MarchThreeCascadeFit(benchmark::State &state)
{
    // The arrays have four entries although the call below asks for three cascades.
    mat4 m[4];
    f32 splits[4];
    v3 camera{100, 30, -50};
    for (auto _ : state) {
        camera.x += 0.01f;
        clouds_fit_cascades(3, 512, 0.5f, 50000.0f, 1.3f, 2.3f, camera, v3{0, -0.2f, -1}, v3{0.3f, 0.8f, 0.2f}, m,
                            splits);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MarchThreeCascadeFit);

}  // namespace
