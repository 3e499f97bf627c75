// audio_assets.h: the part of the asset system the audio engine calls, and the cooked clip
// record. Sources request clips by path and read the bytes of the clip's audio file through
// these calls; they never look inside the asset system.
#pragma once

#include "lib/base.h"
#include "lib/blob_asset.h"

struct AssetSystem;
typedef u64 AssetHandle;

enum { ASSET_STATE_QUEUED = 1, ASSET_STATE_LOADING = 2, ASSET_STATE_WAITING = 3,
       ASSET_STATE_READY = 4, ASSET_STATE_FAILED = 5 };

struct AssetReadyInfo;
typedef void (*AssetReadyFn)(const AssetReadyInfo *info);

struct AssetLoadDesc {
    const char *path;
    AssetReadyFn on_ready;
    const char *type_name;
    void *user;
    u64 reserved;
};

AssetHandle asset_load(AssetSystem *system, const AssetLoadDesc *desc);
u32 asset_get_state(AssetSystem *system, AssetHandle handle);
void *asset_get_data(AssetSystem *system, AssetHandle handle);
const void *asset_ref_bytes(AssetSystem *system, const BlobAssetRef *ref, u32 *size);
void asset_release(AssetSystem *system, AssetHandle handle);

enum AudioFileFormat : u32 { AUDIO_FORMAT_WAV = 0, AUDIO_FORMAT_OGG = 1, AUDIO_FORMAT_QOA = 2 };

// A cooked clip: the audio file is a dependency of the clip, named by `audio`.
struct AudioClipBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef audio;
    u32 file_format; // AudioFileFormat
    f32 volume;      // not read by the engine
    u32 loop;        // not read by the engine
    u32 pad0;
};
static_assert(sizeof(AudioClipBlobAsset) == 96 && offsetof(AudioClipBlobAsset, audio) == 56 &&
              offsetof(AudioClipBlobAsset, file_format) == 80);
