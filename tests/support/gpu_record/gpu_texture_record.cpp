/*
 * Keeps textures in CPU memory behind the GPU layer's texture calls and counts those calls. Making
 * a texture appends an entry whose position gives the handle's slot; updates and destroys find it
 * again through lookup. Entries are not removed before a reset, so slots are not reused and
 * destroyed texels stay in the record.
 */
#include "support/gpu_record/gpu_texture_record.h"

#include <string.h>

static GpuTextureRecord g_record;

void gpu_record_reset(void) { g_record = GpuTextureRecord{}; }

const GpuTextureRecord &gpu_record(void) { return g_record; }

static GpuRecordedTexture *lookup(GpuTexture texture)
{
    u32 slot = gpu_handle_slot(texture.id);
    // Slots count from 1, so slot 0 is no texture and slot 1 is textures[0].
    if (slot == 0 || slot > g_record.textures.size()) return nullptr;
    GpuRecordedTexture *t = &g_record.textures[slot - 1];
    return t->live ? t : nullptr;
}

const GpuRecordedTexture *gpu_record_texture(GpuTexture texture) { return lookup(texture); }

u32 gpu_record_live_count(void)
{
    u32 n = 0;
    for (const GpuRecordedTexture &t : g_record.textures) n += t.live;
    return n;
}

GpuTexture gpu_make_texture(const GpuTextureDesc *desc)
{
    ++g_record.makes;
    GpuRecordedTexture t;
    t.width = desc->width;
    t.height = desc->height;
    t.live = true;
    t.texels.assign((size_t)desc->width * desc->height * 4, 0);
    // Data shorter than width * height * 4 bytes is not copied at all, and the texels stay zero.
    if (desc->data && desc->data_size >= t.texels.size())
        memcpy(t.texels.data(), desc->data, t.texels.size());
    g_record.textures.push_back(std::move(t));
    // Generation 1 (odd): a live object in the GPU layer's handle layout.
    return GpuTexture{(u64)1 << 32 | (u64)g_record.textures.size()};
}

b32 gpu_update_texture_region(GpuTexture texture, u32 x, u32 y, u32 width, u32 height,
                              const void *rgba8)
{
    ++g_record.updates;
    // Logged before the checks below, so a refused update still shows up in the count and the log.
    g_record.update_log.push_back({texture.id, x, y, width, height});
    GpuRecordedTexture *t = lookup(texture);
    if (!t || x + width > t->width || y + height > t->height) return 0;
    // Source rows are packed at width * 4 bytes, while the texture's rows are t->width * 4 apart,
    // so the copy goes row by row.
    for (u32 r = 0; r < height; ++r)
        memcpy(t->texels.data() + ((size_t)(y + r) * t->width + x) * 4,
               (const u8 *)rgba8 + (size_t)r * width * 4, (size_t)width * 4);
    return 1;
}

void gpu_destroy_texture(GpuTexture texture)
{
    ++g_record.destroys;
    // The texels stay for tests that look after the owner is gone.
    if (GpuRecordedTexture *t = lookup(texture)) t->live = false;
}
