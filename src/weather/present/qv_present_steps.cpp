// qv_present_steps.cpp: the start-up stages and per-frame steps of the scene Parts still to be
// built, with their final signatures. Each is replaced when its Part lands.
#include "weather/present/qv_present.h"

#include "engine/rendering/renderer.h"
#include "weather/present/qv_present_resources.h"

void qv_present_staged_builds(QvPresent *, const QvGame *) {}
void qv_present_town_state_apply(QvPresent *) {}
void qv_present_cell_lean(QvPresent *, const QvWorld *, f32, f32) {}
void qv_present_crop_update(QvPresent *, const QvWorld *, f32) {}
u32 qv_cell_prop_variant(const QvTile *, u32, u32) { return 20; }
void qv_cell_prop_place(QvPresent *, u32, u32, u32, f32) {}
