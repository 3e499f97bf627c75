// An in-memory asset system for the audio tests: clips are registered with their audio file's
// bytes and a state the test moves by hand; references are counted as the real one does.
// Programs link it in place of jx_assets: it defines the asset calls the audio engine makes.
#pragma once

#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"

#include <string>
#include <vector>

struct FakeAsset {
    std::string path;
    u32 state;       // ASSET_STATE_*
    u32 refs;
    u32 generation;  // odd while live
    bool has_data;   // false: ready but without a blob
    AudioClipBlobAsset clip;
    std::vector<u8> bytes; // the audio file
};

struct AssetSystem {
    std::vector<FakeAsset> assets;
    u32 loads = 0;
    u32 releases = 0;
};

// Registers a clip under path in the given state (not referenced yet). Returns its index.
u32 fake_asset_add(AssetSystem *sys, const std::string &path, u32 format,
                   const std::vector<u8> &bytes, u32 state = ASSET_STATE_READY);
FakeAsset *fake_asset_find(AssetSystem *sys, const std::string &path);
