// material_texture_assets.cpp: one GPU texture per texture asset, kept while the renderer
// lives. Apart from the other material sources so that only its callers need the asset system.
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_internal.h"

#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"
#include "os/os_log.h"

// Searches the list in the renderer's material state for the asset, and on a miss reads its blob,
// creates the texture and appends the pair. Failures return a texture with id 0 and are not
// recorded, so a later call for the same asset tries again. Raw R16 data takes its dimensions from
// the asset; encoded data is handed over with only its size and the sRGB flag.
GpuTexture renderer_texture_for_asset(RendererState *r, AssetSystem *assets, u64 asset)
{
    RendererMaterialState *ms = r->materials;
    for (u32 i = 0; i < ms->texture_asset_count; i++) {
        if (ms->texture_assets[i].asset == asset) return ms->texture_assets[i].texture;
    }
    const TextureBlobAsset *tex = (const TextureBlobAsset *)asset_get_data_as(assets, asset, "TextureBlobAsset");
    if (!tex) return GpuTexture{0};
    u32 size = 0;
    const void *bytes = asset_ref_bytes(assets, (const BlobAssetRef *)&tex->image, &size);
    if (!bytes || !size) return GpuTexture{0};
    GpuTextureDesc d{};
    d.data = bytes;
    d.data_size = size;
    if (tex->format == TEX_FORMAT_RAW_R16) {
        // Two bytes per texel, so 4x4 needs 32. The 64-bit product matters: 65536 x 32768 x 2
        // would wrap to 0 in 32 bits.
        if ((u64)size != (u64)tex->width * tex->height * 2) {
            JX_LOG_ERROR("rendering", "renderer: R16 texture is % bytes, expected %x%", size, tex->width, tex->height);
            return GpuTexture{0};
        }
        d.data_type = GPU_TEXTURE_DATA_R16;
        d.width = tex->width;
        d.height = tex->height;
    } else {
        d.data_type = GPU_TEXTURE_DATA_ENCODED;
        d.srgb = tex->is_srgb != 0;
    }
    d.label = "renderer: texture asset";
    GpuTexture t = gpu_make_texture(&d);
    if (!t.id) return t;
    // Growing happens before the append and updates the capacity through its pointer.
    if (ms->texture_asset_count == ms->texture_asset_capacity) {
        ms->texture_assets = (RendererTextureAsset *)renderer_grow_array(
            &r->allocator, ms->texture_assets, &ms->texture_asset_capacity, ms->texture_asset_count + 1,
            ms->texture_asset_max, sizeof(RendererTextureAsset));
    }
    ms->texture_assets[ms->texture_asset_count++] = RendererTextureAsset{asset, t};
    return t;
}
