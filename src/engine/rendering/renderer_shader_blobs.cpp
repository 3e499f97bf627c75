// renderer_shader_blobs.cpp: the reflected shader formats and the variant reader.
#include "engine/rendering/renderer_shader_blobs.h"

#include "lib/string.h"

#include <string.h>

// Describes the cooked shader records field by field for the reflection system, then turns a
// cooked graphics variant into the pipeline description the GPU layer takes. The element records
// are described first, because the variant's and tables' blob arrays refer to those descriptors.
// The reader checks each array's element type and size as it fetches it, copies small records into
// the description's fixed arrays, and leaves shader code and buffer names in the blob. A filled
// description therefore borrows from the variant, which must stay loaded as long as the
// description is in use.
JX_TYPE_DEFINE(GpuUniformBlockDesc,
    JX_FIELD_KIND(GpuUniformBlockDesc, stage, FIELD_U32),
    JX_FIELD(GpuUniformBlockDesc, size),
    JX_FIELD(GpuUniformBlockDesc, binding),
    JX_FIELD_BOOL(GpuUniformBlockDesc, per_pass),
    JX_FIELD(GpuUniformBlockDesc, name_hash));

// Both srv_buffers and uav_buffers of a variant use this record, so a change of layout here
// affects graphics and compute data alike.
JX_TYPE_DEFINE(GpuStructuredBufferDesc,
    JX_FIELD_KIND(GpuStructuredBufferDesc, stage, FIELD_U32),
    JX_FIELD(GpuStructuredBufferDesc, binding),
    JX_FIELD_BOOL(GpuStructuredBufferDesc, readonly),
    JX_FIELD(GpuStructuredBufferDesc, element_stride),
    JX_FIELD(GpuStructuredBufferDesc, name_hash));

// The stage and bind_mode fields are given an explicit u32 kind, so their stored width is stated
// here rather than deduced from the member's type.
JX_TYPE_DEFINE(GpuTextureBindingDesc,
    JX_FIELD_KIND(GpuTextureBindingDesc, stage, FIELD_U32),
    JX_FIELD(GpuTextureBindingDesc, texture_binding),
    JX_FIELD(GpuTextureBindingDesc, register_space),
    JX_FIELD(GpuTextureBindingDesc, array_size),
    JX_FIELD_KIND(GpuTextureBindingDesc, bind_mode, FIELD_U32),
    JX_FIELD_BOOL(GpuTextureBindingDesc, is_depth),
    JX_FIELD(GpuTextureBindingDesc, wgsl_sample_type),
    JX_FIELD(GpuTextureBindingDesc, name_hash));

JX_TYPE_DEFINE(GpuSamplerBindingDesc,
    JX_FIELD_KIND(GpuSamplerBindingDesc, stage, FIELD_U32),
    JX_FIELD_KIND(GpuSamplerBindingDesc, sampler_type, FIELD_U32),
    JX_FIELD(GpuSamplerBindingDesc, binding),
    JX_FIELD(GpuSamplerBindingDesc, register_space));

JX_TYPE_DEFINE(GpuVertexAttr,
    JX_FIELD_KIND(GpuVertexAttr, format, FIELD_U32),
    JX_FIELD(GpuVertexAttr, offset),
    JX_FIELD(GpuVertexAttr, shader_location));

// Each blob array names its element descriptor, and the reader below asks for the same type by
// string, such as "u8" for bytecode. Changing an element type here means changing that string and
// the destination array too. The static_assert beside the struct pins the layout at 264 bytes, so
// a field added or moved shows up at compile time.
JX_TYPE_DEFINE(ShaderVariantBlobAsset,
    JX_FIELD(ShaderVariantBlobAsset, header),
    JX_FIELD(ShaderVariantBlobAsset, has_vs),
    JX_FIELD(ShaderVariantBlobAsset, has_fs),
    JX_FIELD(ShaderVariantBlobAsset, has_cs),
    JX_FIELD(ShaderVariantBlobAsset, push_constants_stage),
    JX_FIELD(ShaderVariantBlobAsset, vertex_stride),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, vs_bytecode, jx_type_u8),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, fs_bytecode, jx_type_u8),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, cs_bytecode, jx_type_u8),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, uniform_blocks, jx_type_GpuUniformBlockDesc),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, srv_buffers, jx_type_GpuStructuredBufferDesc),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, srv_names, jx_type_StringBlob),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, texture_bindings, jx_type_GpuTextureBindingDesc),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, sampler_bindings, jx_type_GpuSamplerBindingDesc),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, vertex_attributes, jx_type_GpuVertexAttr),
    JX_FIELD_BLOB_ARRAY(ShaderVariantBlobAsset, uav_buffers, jx_type_GpuStructuredBufferDesc),
    JX_FIELD(ShaderVariantBlobAsset, push_constants_size),
    JX_FIELD(ShaderVariantBlobAsset, push_constants_binding),
    JX_FIELD_BOOL(ShaderVariantBlobAsset, push_constants_base_instance),
    JX_FIELD_BOOL(ShaderVariantBlobAsset, has_srv_heap),
    JX_FIELD(ShaderVariantBlobAsset, fs_output_mask),
    JX_FIELD_BOOL(ShaderVariantBlobAsset, uses_view_index),
    JX_FIELD(ShaderVariantBlobAsset, tile_input),
    JX_FIELD(ShaderVariantBlobAsset, thread_group_x),
    JX_FIELD(ShaderVariantBlobAsset, thread_group_y),
    JX_FIELD(ShaderVariantBlobAsset, thread_group_z));

// The pad members are left out of the list. They sit at bytes 9, 13 and 17 to 19 of the 20-byte
// record, keeping offset and array_count on even addresses.
JX_TYPE_DEFINE(MaterialShaderPropertyBlob,
    JX_FIELD(MaterialShaderPropertyBlob, name),
    JX_FIELD(MaterialShaderPropertyBlob, type),
    JX_FIELD(MaterialShaderPropertyBlob, offset),
    JX_FIELD(MaterialShaderPropertyBlob, default_texture),
    JX_FIELD(MaterialShaderPropertyBlob, array_count),
    JX_FIELD(MaterialShaderPropertyBlob, texture_kind));

// Both material_data_size and each property's offset count words, not bytes.
JX_TYPE_DEFINE(MaterialShaderBlobAsset,
    JX_FIELD(MaterialShaderBlobAsset, header),
    JX_FIELD(MaterialShaderBlobAsset, material_data_size),
    JX_FIELD_BLOB_ARRAY(MaterialShaderBlobAsset, properties, jx_type_MaterialShaderPropertyBlob));

JX_TYPE_DEFINE(GpuTierEntryBlob,
    JX_FIELD(GpuTierEntryBlob, name),
    JX_FIELD(GpuTierEntryBlob, model),
    JX_FIELD(GpuTierEntryBlob, fps_1080p),
    JX_FIELD_BOOL(GpuTierEntryBlob, mobile));

JX_TYPE_DEFINE(GpuTierTableBlob,
    JX_FIELD(GpuTierTableBlob, header),
    JX_FIELD_BLOB_ARRAY(GpuTierTableBlob, entries, jx_type_GpuTierEntryBlob));

// Copies an array read through the checked accessor; returns its element count (capped).
template <typename T>
static u32 copy_array(const BlobPtr *p, const char *type_name, T *out, u32 cap)
{
    // The accessor is given sizeof(T) along with the name, so a record whose size differs from the
    // cooked one is caught before any bytes are copied.
    BlobView v = blob_ptr_get(p, type_name, sizeof(T));
    // Elements past cap are dropped without a message: 40 blocks read into a 32-slot array give
    // 32. The returned count always fits the destination.
    u32 n = v.count < cap ? v.count : cap;
    // An empty array skips the copy, so its data pointer is not used.
    if (n) memcpy(out, v.data, (u64)n * sizeof(T));
    return n;
}

// Handles the graphics side of a variant; the compute bytecode, writable buffers and thread group
// sizes are not read. The name pointer is stored as given, so the caller must keep that string
// alive as well.
void renderer_pipeline_desc_from_variant(const ShaderVariantBlobAsset *variant, const char *name,
                                         const ShaderPipelineStateBlob *state, GpuPipelineDesc *desc)
{
    *desc = GpuPipelineDesc{};
    desc->name = name;
    // Code is referenced in place, not copied. Its elements are single bytes, so the element count
    // is also the length in bytes. A stage whose flag is zero keeps the pointer and length from
    // the reset above.
    if (variant->has_vs) {
        BlobView code = blob_ptr_get(&variant->vs_bytecode, "u8", 1);
        desc->vs_code = code.data;
        desc->vs_code_len = code.count;
    }
    if (variant->has_fs) {
        BlobView code = blob_ptr_get(&variant->fs_bytecode, "u8", 1);
        desc->fs_code = code.data;
        desc->fs_code_len = code.count;
    }
    // With a null state, culling and depth keep the values GpuPipelineDesc starts with.
    if (state) {
        desc->cull_mode = (GpuCullMode)state->cull_mode;
        desc->depth_test = state->depth_test;
        desc->depth_write = state->depth_write;
    }
    desc->uniform_block_count =
        copy_array(&variant->uniform_blocks, "GpuUniformBlockDesc", desc->uniform_blocks, 32);

    u32 n = copy_array(&variant->srv_buffers, "GpuStructuredBufferDesc", desc->srv_buffers, 32);
    BlobView names = blob_ptr_get(&variant->srv_names, "StringBlob", sizeof(StringBlob));
    for (u32 i = 0; i < n; i++) {
        // Names pair with buffers by cooked index, so they must be attached before the sort. A
        // names array shorter than the buffer array, or an empty name, gives null instead of
        // reading past the end.
        const StringBlob *s = i < names.count ? (const StringBlob *)names.data + i : nullptr;
        desc->srv_names[i] = s && s->len ? blob_string_view(s).value : nullptr;
    }
    // Stable insertion sort by binding; the names move with their buffers.
    for (u32 i = 1; i < n; i++) {
        // The entry and its name are held aside because the shifts below overwrite slot i.
        GpuStructuredBufferDesc b = desc->srv_buffers[i];
        const char *bn = desc->srv_names[i];
        u32 j = i;
        // The strict comparison keeps equal bindings in cooked order. Bindings 3, 1, 1 become 1,
        // 3, 1 after the first pass; in the second, the last 1 moves past 3 and stops at the equal
        // 1.
        for (; j > 0 && desc->srv_buffers[j - 1].binding > b.binding; j--) {
            desc->srv_buffers[j] = desc->srv_buffers[j - 1];
            desc->srv_names[j] = desc->srv_names[j - 1];
        }
        desc->srv_buffers[j] = b;
        desc->srv_names[j] = bn;
    }
    desc->srv_buffer_count = n;

    desc->texture_binding_count =
        copy_array(&variant->texture_bindings, "GpuTextureBindingDesc", desc->texture_bindings, 32);
    desc->sampler_binding_count =
        copy_array(&variant->sampler_bindings, "GpuSamplerBindingDesc", desc->sampler_bindings, 16);
    desc->vertex_layout.stride = variant->vertex_stride;
    // At most 8 attributes are kept, the capacity passed for attrs.
    desc->vertex_layout.attr_count =
        copy_array(&variant->vertex_attributes, "GpuVertexAttr", desc->vertex_layout.attrs, 8);

    desc->push_constants_size = variant->push_constants_size;
    // The blob stores the stage as one byte, hence the cast back to the enum.
    desc->push_constants_stage = (GpuShaderStage)variant->push_constants_stage;
    desc->push_constants_binding = variant->push_constants_binding;
    desc->push_constants_base_instance = variant->push_constants_base_instance;
    desc->has_srv_heap = variant->has_srv_heap;
    desc->fs_output_mask = variant->fs_output_mask;
    desc->uses_view_index = variant->uses_view_index;
    desc->tile_input = variant->tile_input;
}
