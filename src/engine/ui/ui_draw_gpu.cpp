// ui_draw_gpu.cpp: the UI's uploads of clip paths, and the growth asked of a full buffer.
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_system.h"

#include "os/os_log.h"

void ui_buffer_ask_room(UIBuffer *b, u32 count)
{
    u64 want = (u64)count + b->capacity;
    if (want < 2ull * b->capacity) want = 2ull * b->capacity;
    if (b->request < want) b->request = (u32)want;
}

u32 ui_upload_clip_paths(UISystem *ui)
{
    ui->clip_records = nullptr;
    ui->clip_record_count = 0;
    ui->clip_first = 0;
    u32 count = ui->clip_node_count > 0 ? (u32)ui->clip_node_count : 0;
    if (!count) return 1;
    UIBuffer *b = &ui->clip_paths;
    u32 bytes = count * UI_CLIP_PATH_RECORD_BYTES;
    if (gpu_buffer_would_overflow(b->buffer, bytes)) {
        ui_buffer_ask_room(b, count);
        if (!ui->clip_path_full_warned) {
            ui->clip_path_full_warned = 1;
            JX_LOG_WARN("ui", "ui: clip-path buffer full (capacity %), drawing this frame unclipped", b->capacity);
        }
        return 0;
    }
    UIClipPathRecord *records = (UIClipPathRecord *)ui_frame_alloc(bytes);
    if (!records) return 0;
    ui_clip_records_build(ui->clip_nodes, count, ui->pixel_ratio, records);
    ui->clip_gpu_frame = gpu_get_frame_index();
    ui->clip_first = gpu_append_buffer(b->buffer, records, bytes) / UI_CLIP_PATH_RECORD_BYTES;
    b->last_write = ui->clip_gpu_frame;
    ui->clip_records = records;
    ui->clip_record_count = count;
    return 1;
}

bool ui_resize_atlas_pair(GpuRenderTarget atlas, GpuRenderTarget blur, u32 width, u32 height)
{
    // Both are tried: one that grew stays grown (asked again, it has the size), the other is
    // tried again next time.
    bool a = gpu_resize_render_target(atlas, width, height);
    bool b = gpu_resize_render_target(blur, width, height);
    return a && b;
}
