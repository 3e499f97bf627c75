/*
 * Keeps clips in a vector and answers the asset calls over it. A handle holds a slot's generation
 * above its index, and lookup accepts it only while that generation is odd and unchanged, so it
 * goes stale when the last reference is released. Loading takes a reference and releasing gives it
 * back, while a clip's state stays as the test set it.
 */
#include "audio/fake_assets.h"

#include <string.h>

static AssetHandle handle_of(const AssetSystem *sys, const FakeAsset *a)
{
    return ((u64)a->generation << 32) | (u64)(a - sys->assets.data());
}

static FakeAsset *lookup(AssetSystem *sys, AssetHandle h)
{
    u32 index = (u32)h, gen = (u32)(h >> 32);
    if (!(gen & 1) || index >= sys->assets.size() || sys->assets[index].generation != gen)
        return nullptr;
    return &sys->assets[index];
}

u32 fake_asset_add(AssetSystem *sys, const std::string &path, u32 format,
                   const std::vector<u8> &bytes, u32 state)
{
    FakeAsset a{};
    a.path = path;
    a.state = state;
    a.generation = 0;
    a.has_data = true;
    a.clip.header.asset_type_hash = fnv1a32("AudioClipBlobAsset");
    a.clip.file_format = format;
    a.bytes = bytes;
    sys->assets.push_back(a);
    u32 index = (u32)sys->assets.size() - 1;
    // asset_ref_bytes uses this as the slot number to find the bytes.
    sys->assets[index].clip.audio.handle_lo = index; // which file the clip's reference names
    return index;
}

FakeAsset *fake_asset_find(AssetSystem *sys, const std::string &path)
{
    for (FakeAsset &a : sys->assets)
        if (a.path == path) return &a;
    return nullptr;
}

AssetHandle asset_load(AssetSystem *sys, const AssetLoadDesc *desc)
{
    sys->loads++;
    FakeAsset *a = fake_asset_find(sys, desc->path);
    if (!a) {
        fake_asset_add(sys, desc->path, AUDIO_FORMAT_WAV, {}, ASSET_STATE_FAILED);
        // Adding may move the vector's storage, so the pointer is taken afresh; pointers from
        // earlier finds are no longer valid.
        a = &sys->assets.back();
    }
    if (strcmp(desc->type_name ? desc->type_name : "", "AudioClipBlobAsset") != 0) return 0;
    // The first reference makes the generation odd: 0 becomes 1, the last release makes it 2, and
    // the next load 3.
    if (a->refs == 0) a->generation += (a->generation & 1) ? 2 : 1;
    a->refs++;
    return handle_of(sys, a);
}

u32 asset_get_state(AssetSystem *sys, AssetHandle h)
{
    FakeAsset *a = lookup(sys, h);
    return a ? a->state : 0;
}

void *asset_get_data(AssetSystem *sys, AssetHandle h)
{
    FakeAsset *a = lookup(sys, h);
    return a && a->state == ASSET_STATE_READY && a->has_data ? &a->clip : nullptr;
}

void *asset_ref_bytes(AssetSystem *sys, const BlobAssetRef *ref, u32 *size)
{
    if (size) *size = 0;
    u64 handle;
    memcpy(&handle, (const u8 *)ref + offsetof(BlobAssetRef, handle), sizeof handle);
    if (handle >= sys->assets.size()) return nullptr;
    FakeAsset &a = sys->assets[handle];
    if (a.bytes.empty()) return nullptr;
    if (size) *size = (u32)a.bytes.size();
    return a.bytes.data();
}

void asset_release(AssetSystem *sys, AssetHandle h)
{
    FakeAsset *a = lookup(sys, h);
    if (!a) return;
    sys->releases++;
    if (--a->refs == 0) a->generation++;
}
