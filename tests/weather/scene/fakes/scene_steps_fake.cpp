// The start-up stages and per-frame steps that live in the renderer-facing scene library, as
// no-ops for the driver tests, which link the scene's core over the recording fake.
#include "weather/present/qv_present.h"

void qv_present_world_meshes(QvPresent *) {}
void qv_present_scene_resources(QvPresent *, const QvGame *) {}
void qv_present_land_sky_resources(QvPresent *) {}
void qv_present_prop_pools(QvPresent *) {}
void qv_present_sky_update(QvPresent *, const Camera *, f32) {}
void qv_present_clouds_update(QvPresent *, const Camera *, const QvGame *, f32, f32) {}
void qv_present_map_tint(QvPresent *, const QvWorld *) {}
void qv_present_weather_effects(QvPresent *, const Camera *, const QvGame *, f32, f32) {}
void qv_present_overlay(QvPresent *, const QvGame *, f32, f32) {}
void qv_present_water_update(QvPresent *, const QvGame *, f32) {}
void qv_present_flood_debris(QvPresent *, const QvWorld *, f32) {}
void qv_present_cell_lean(QvPresent *, const QvWorld *, f32, f32) {}
void qv_present_crop_update(QvPresent *, const QvWorld *, f32) {}
void qv_present_staged_builds(QvPresent *, const QvGame *) {}
void qv_present_town_state_apply(QvPresent *) {}
