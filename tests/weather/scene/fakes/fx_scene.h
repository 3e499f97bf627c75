// A scene after its start-up stages over the recording fake: world meshes, resources, the land
// and sky objects and the prop pools, with a zeroed game whose gauge reads 85 unless given.
#pragma once

#include <stdlib.h>

#include "fakes/fx_fake.h"
#include "weather/present/qv_present_resources.h"

struct FxScene {
    QvPresent *p = (QvPresent *)calloc(1, sizeof(QvPresent));
    QvGame *game = (QvGame *)calloc(1, sizeof(QvGame));
    Arena *arena = arena_create(JX_MB(64), JX_MB(1), __FILE__, __LINE__);
    Camera camera{};
    FxScene()
    {
        fx_reset();
        p->renderer = fx_renderer();
        p->assets = fx_assets();
        arena_allocator(&p->allocator, arena);
    }
    ~FxScene()
    {
        arena_destroy(arena);
        free(game);
        free(p);
    }
    FxScene(const FxScene &) = delete;
    FxScene &operator=(const FxScene &) = delete;
    void start(f32 gauge = 85)
    {
        game->world.gauge = gauge;
        qv_present_world_meshes(p);
        qv_present_scene_resources(p, game);
        qv_present_land_sky_resources(p);
        qv_present_prop_pools(p);
    }
    // A camera that sees the whole map from above the south edge.
    void look_at_map()
    {
        CameraDesc d{};
        d.position = vec3{80, 160, 190};
        d.target = vec3{80, 0, 48};
        d.fov = 50;
        camera_init(&camera, &d);
        camera_update(&camera, 1280, 720);
    }
};
