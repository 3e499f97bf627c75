// qv_present_steps.cpp: the start-up stages and per-frame steps of the scene Parts still to be
// built, with their final signatures. Each is replaced when its Part lands.
#include "weather/present/qv_present.h"

#include "engine/rendering/renderer.h"

void qv_present_map_tint(QvPresent *, const QvWorld *) {}
void qv_present_water_update(QvPresent *, const QvWorld *, f32) {}
void qv_present_flood_debris(QvPresent *, const QvWorld *, f32) {}
void qv_present_weather_effects(QvPresent *, const Camera *, const QvWorld *, f32, f32) {}
void qv_present_overlay(QvPresent *, const QvGame *, f32, f32) {}
