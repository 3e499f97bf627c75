// gpu_vulkan_pipeline.cpp: graphics and compute pipelines from SPIR-V. The description's
// layout record becomes set 0 (a push-descriptor set where the device has them), the global
// bindless set and a push-constant range; every module is read back and must use only what
// that layout offers, so no Vulkan pipeline is ever made over a mismatched layout. Pipelines
// render with dynamic rendering into the formats the description names. Creation here is
// synchronous (asynchronous compiles come with the compile threads). Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "engine/gpu/gpu_pipeline_cache.h"
#include "engine/gpu/gpu_spirv.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <float.h>
#include <stdlib.h>
#include <string.h>

// ---- Samplers. ----

bool vulkan_samplers_init(void)
{
    VulkanDevice *d = g_gpu;
    // The array index is the sampler type. Layout entries store that same index, and make_layouts
    // takes the address of the matching element, so this must have run before a pipeline with
    // samplers is made.
    for (u32 k = 0; k < GPU_SAMPLER_TYPE_COUNT; k++) {
        VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        bool linear = k != GPU_SAMPLER_NEAREST;
        si.magFilter = si.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
        // The depth sampler filters linearly within a mip level but does not blend between levels.
        si.mipmapMode = linear && k != GPU_SAMPLER_DEPTH ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                          : VK_SAMPLER_MIPMAP_MODE_NEAREST;
        // Only the linear clamp type clamps at the edges; the other types, depth included, repeat.
        VkSamplerAddressMode mode =
            k == GPU_SAMPLER_LINEAR_CLAMP ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
        si.addressModeU = si.addressModeV = si.addressModeW = mode;
        si.maxLod = VK_LOD_CLAMP_NONE;
        si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
        if (k == GPU_SAMPLER_DEPTH) {
            si.compareEnable = VK_TRUE;
            // The comparison passes when the shader's reference value is greater than the stored
            // depth.
            si.compareOp = VK_COMPARE_OP_GREATER;
        }
        if (k == GPU_SAMPLER_ANISO) {
            si.anisotropyEnable = VK_TRUE;
            f32 cap = d->limits.maxSamplerAnisotropy;
            // The requested anisotropy is limited to what the device offers: a request for 16 on a
            // device with a limit of 8 gives 8.
            si.maxAnisotropy = (f32)d->max_anisotropy < cap ? (f32)d->max_anisotropy : cap;
        }
        VkResult r = vkCreateSampler(d->device, &si, nullptr, &d->samplers[k]);
        // Samplers made before the failure stay in d->samplers, where vulkan_samplers_shutdown
        // destroys them.
        if (r != VK_SUCCESS) {
            vulkan_init_failed("vkCreateSampler", r);
            return false;
        }
    }
    return true;
}

// Each slot is cleared after its sampler is destroyed, so a second call finds nothing left. Empty
// slots are skipped, which also covers an init that stopped partway.
void vulkan_samplers_shutdown(void)
{
    for (VkSampler &s : g_gpu->samplers) {
        if (s) vkDestroySampler(g_gpu->device, s, nullptr);
        s = VK_NULL_HANDLE;
    }
}

// ---- Modules. ----

static bool module_valid(const void *code, u32 len)
{
    // A SPIR-V module opens with a header of five 4-byte words, which gives the minimum of 20
    // bytes, and its length is a whole number of words. The tests run in this order so that the
    // first word is read only when it exists. A module in the other byte order fails the
    // comparison.
    if (!code || len < 20 || len % 4 != 0 || ((const u32 *)code)[0] != 0x07230203u) return false;
    return true;
}

static const char *kind_name(SpirvResourceKind k)
{
    switch (k) {
    case SPIRV_UNIFORM_BUFFER: return "uniform buffer";
    case SPIRV_STORAGE_BUFFER: return "storage buffer";
    case SPIRV_SAMPLED_IMAGE: return "sampled image";
    case SPIRV_STORAGE_IMAGE: return "storage image";
    case SPIRV_SAMPLER: return "sampler";
    case SPIRV_COMBINED_IMAGE_SAMPLER: return "combined image sampler";
    default: return "resource";
    }
}

// A combined image sampler has no case here and gets a type that no layout entry carries.
// check_module therefore refuses it; shaders have to declare image and sampler separately.
static VkDescriptorType type_of(SpirvResourceKind k)
{
    switch (k) {
    case SPIRV_UNIFORM_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case SPIRV_STORAGE_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case SPIRV_SAMPLED_IMAGE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case SPIRV_STORAGE_IMAGE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case SPIRV_SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    default: return VK_DESCRIPTOR_TYPE_MAX_ENUM;
    }
}

// The module must be SPIR-V with "main" and use only what the layout offers.
static bool check_module(const char *who, const char *name, const void *code, u32 len, const VulkanLayout *l)
{
    SpirvInterface si;
    // The cheap header test runs before reflection parses the words, and si is read only if
    // reflection succeeded.
    if (!module_valid(code, len) || !spirv_reflect((const u32 *)code, len, &si) || !si.has_main) {
        JX_LOG_ERROR("gpu", "vulkan: pipeline shader bytecode is not a SPIR-V module ('%'); refused",
                     name ? name : "unnamed");
        return false;
    }
    for (u32 i = 0; i < si.resource_count; i++) {
        const SpirvResource &r = si.resources[i];
        bool fits = false;
        if (r.set == 1) {
            // Set 1 has one legal use, the sampled image array at binding 0, and only when the
            // description asked for bindless textures. Its count is not compared.
            fits = l->bindless && r.binding == 0 && r.kind == SPIRV_SAMPLED_IMAGE;
        } else if (r.set == 0) {
            const VulkanLayoutBinding *b = vulkan_layout_find(l, r.binding);
            // The shader's array may be smaller than the described one but not larger: against 8
            // described textures, 4 pass and 9 are refused. Resources in sets other than 0 and 1
            // leave fits false.
            fits = b && b->type == type_of(r.kind) && r.count != 0 && r.count <= b->count;
        }
        if (!fits) {
            JX_LOG_ERROR("gpu", "%: '%' shader uses set % binding % (%), which its description lacks; refused", who,
                         name, r.set, r.binding, kind_name(r.kind));
            return false;
        }
    }
    // A range that was described but goes unused is accepted; a module that uses push constants
    // without one is not.
    if (si.push_constants && l->push_size == 0) {
        JX_LOG_ERROR("gpu", "%: '%' shader uses push constants, which its description lacks; refused", who, name);
        return false;
    }
    return true;
}

// Returns a null handle on failure, which vulkan_pipeline_work_run tests for. code must be
// word-aligned SPIR-V that has passed check_module.
static VkShaderModule make_module(const void *code, u32 len)
{
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = len;
    ci.pCode = (const u32 *)code;
    VkShaderModule m = VK_NULL_HANDLE;
    vkCreateShaderModule(g_gpu->device, &ci, nullptr, &m);
    return m;
}

// ---- Layouts. ----

static VkResult make_layouts(const VulkanLayout *l, VkDescriptorSetLayout *set0, VkPipelineLayout *layout)
{
    VulkanDevice *d = g_gpu;
    VkDescriptorSetLayoutBinding b[VULKAN_LAYOUT_MAX];
    u32 descriptors = 0;
    for (u32 i = 0; i < l->count; i++) {
        const VulkanLayoutBinding &x = l->bindings[i];
        // Samplers are baked into the set layout as immutable samplers, so no sampler has to be
        // written when a set is bound. Other bindings carry UINT32_MAX and get a null pointer.
        b[i] = VkDescriptorSetLayoutBinding{x.binding, x.type, x.count, x.stages,
                                            x.sampler != UINT32_MAX ? &d->samplers[x.sampler] : nullptr};
        // The push-descriptor limit counts descriptors, not bindings, so a table of 8 textures
        // plus one uniform block counts as 9.
        descriptors += x.count;
    }
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // A push-descriptor set when it fits; otherwise sets are allocated per bind.
    if (d->push_descriptors && descriptors <= d->max_push_descriptors) {
        ci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    }
    ci.bindingCount = l->count;
    ci.pBindings = b;
    VkResult r = vkCreateDescriptorSetLayout(d->device, &ci, nullptr, set0);
    if (r != VK_SUCCESS) return r;
    // The position in this array is the set number that shaders use, so the bindless layout has to
    // stay at index 1. With no bindless use the count below is 1 and the second element is
    // ignored.
    VkDescriptorSetLayout sets[2] = {*set0, d->bindless_layout};
    VkPushConstantRange push{l->push_stages, 0, l->push_size};
    VkPipelineLayoutCreateInfo pi{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pi.setLayoutCount = l->bindless ? 2 : 1;
    pi.pSetLayouts = sets;
    pi.pushConstantRangeCount = l->push_size ? 1 : 0;
    pi.pPushConstantRanges = &push;
    r = vkCreatePipelineLayout(d->device, &pi, nullptr, layout);
    if (r != VK_SUCCESS) {
        // Undoes the first half, so a failed call leaves no Vulkan object behind. The creation
        // functions rely on this and free just their own layout record.
        vkDestroyDescriptorSetLayout(d->device, *set0, nullptr);
        *set0 = VK_NULL_HANDLE;
    }
    return r;
}

// Queues a Vulkan object for destruction instead of destroying it at once, because frames already
// submitted may still use it. Null handles are ignored, so a pipeline without a twin needs no test
// at the call.
static void release_object(VkObjectType type, u64 handle)
{
    if (!handle) return;
    VulkanRelease r{};
    r.kind = VULKAN_RELEASE_OBJECT;
    r.type = type;
    r.handle = handle;
    vulkan_defer_release(&r);
}

// ---- Graphics state. ----

static const VkBlendFactor k_factors[10] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,       VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
};
// Values beyond the table become ONE. The table is indexed by the engine's own factor numbers, so
// its order has to change together with them.
static VkBlendFactor factor(u32 f) { return f < 10 ? k_factors[f] : VK_BLEND_FACTOR_ONE; }
static VkBlendOp blend_op(u32 o)
{
    return o == GPU_BLEND_OP_SUBTRACT ? VK_BLEND_OP_SUBTRACT
           : o == GPU_BLEND_OP_REVERSE_SUBTRACT ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
}
// Indexed by the description's depth_compare. Entry 0 is GREATER, so a zeroed description tests
// with greater, and create_graphics uses the same entry for values of 8 and above.
static const VkCompareOp k_compare[8] = {VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NEVER, VK_COMPARE_OP_EQUAL,
                                         VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_LESS,
                                         VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_LESS_OR_EQUAL,
                                         VK_COMPARE_OP_ALWAYS};

// Unlisted formats become 32-bit float depth. fill_state stores the result, so the cache key, the
// pipeline record and the pipeline all see the format after any substitution.
static VkFormat depth_format_of(u32 f)
{
    VulkanDevice *d = g_gpu;
    VkFormat want = f == GPU_DEPTH_FORMAT_D16_UNORM ? VK_FORMAT_D16_UNORM
                    : f == GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT ? VK_FORMAT_D24_UNORM_S8_UINT
                    : f == GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT ? VK_FORMAT_D32_SFLOAT_S8_UINT
                    : VK_FORMAT_D32_SFLOAT;
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(d->physical_device, want, &p);
    // D24S8 is not on every device: the wider depth with stencil stands in.
    if (!(p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
        return want == VK_FORMAT_D24_UNORM_S8_UINT ? VK_FORMAT_D32_SFLOAT_S8_UINT : want;
    }
    return want;
}

// The format the swapchain has, or would take when there is none.
static VkFormat swapchain_format(void)
{
    // VK_FORMAT_UNDEFINED is 0, so a plain truth test tells whether a swapchain format has been
    // chosen.
    return g_gpu && g_gpu->swapchain_format ? g_gpu->swapchain_format : VK_FORMAT_B8G8R8A8_SRGB;
}

// Zero means the field was left unset and gives all four channels. Bit 0x10 is the explicit way to
// write nothing, and it outranks the channel bits: 0x10 gives 0, 0 gives 0xF, 0x7 gives red, green
// and blue.
static u8 write_mask(u8 m)
{
    if (m & 0x10) return 0;
    if (m == 0) return 0xF;
    return m & 0xF;
}

// The attachment state worked out from a description. gpu_make_pipeline uses it for the record and
// the key, and vulkan_pipeline_work_run derives it again for the real pipeline, so fill_state is
// the one place where these choices are made.
struct GraphicsState {
    u32 color_count;
    VkFormat formats[8];
    VkFormat depth;
    VkPipelineColorBlendAttachmentState blends[8];
    // 0 is an ordinary pipeline, 1 one that draws into the tile targets, and 2 one that reads the
    // tile input or is a tile stage inside a tile pass.
    u32 tile_mode;
};

static void fill_state(const GpuPipelineDesc *d, GraphicsState *g)
{
    *g = GraphicsState{};
    g->tile_mode = (d->tile_input || (d->tile_pass && d->tile_stage)) ? 2 : (d->tile_pass ? 1 : 0);
    if (d->color_attachment_count) {
        g->color_count = d->color_attachment_count;
        for (u32 i = 0; i < g->color_count; i++) g->formats[i] = (VkFormat)gpu_native_texture_format(d->color_formats[i]);
    } else if (!d->color_write_disabled) {
        g->color_count = 1;
        g->formats[0] = swapchain_format();
    }
    // Inside a tile pass, target 0 takes the tile format whatever was chosen above, and coverage
    // adds an 8-bit second target. This has to come after the attachment list is read, because it
    // overrides it.
    if (g->tile_mode == 1) {
        g->formats[0] = (VkFormat)gpu_native_texture_format(d->tile_format);
        if (g->color_count == 0) g->color_count = 1;
        if (d->tile_coverage) {
            g->color_count = 2;
            g->formats[1] = VK_FORMAT_R8_UNORM;
        }
    }
    // Mode 2 pipelines get no depth format even if the description asks for a depth test.
    // create_graphics then turns off both the test and the writes.
    g->depth = d->depth_test && g->tile_mode != 2 ? depth_format_of(d->depth_format) : VK_FORMAT_UNDEFINED;
    for (u32 i = 0; i < g->color_count; i++) {
        // Without independent blending, target 0's mask and the shared blend state apply to each
        // target; the per-target arrays are not read.
        const GpuBlendState &b = d->independent_blend ? d->blend_attachments[i] : d->blend;
        VkPipelineColorBlendAttachmentState &a = g->blends[i];
        a.blendEnable = b.enabled ? VK_TRUE : VK_FALSE;
        a.srcColorBlendFactor = factor(b.src_factor);
        a.dstColorBlendFactor = factor(b.dst_factor);
        a.colorBlendOp = blend_op(b.op);
        a.srcAlphaBlendFactor = factor(b.src_factor_alpha);
        a.dstAlphaBlendFactor = factor(b.dst_factor_alpha);
        a.alphaBlendOp = blend_op(b.op_alpha);
        u8 mask = d->independent_blend ? d->color_write_mask[i] : d->color_write_mask[0];
        a.colorWriteMask = d->color_write_disabled ? 0 : write_mask(mask);
    }
}

// Translates the description and the derived state into one Vulkan pipeline. It expects a
// description that vulkan_build_layout accepted, as that is where the attribute count is held to
// 8. It takes no ownership: modules, layout and cache stay with the caller, whatever the result.
static VkResult create_graphics(const GpuPipelineDesc *d, const GraphicsState &g, VkPipelineLayout layout,
                                VkShaderModule vs, VkShaderModule fs, u32 views, VkPipelineCache cache,
                                VkPipeline *out)
{
    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main", nullptr},
    };
    VkVertexInputBindingDescription vb{0, d->vertex_layout.stride, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription va[8];
    static const VkFormat k_vertex[5] = {VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                         VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_UINT, VK_FORMAT_R8G8B8A8_UINT};
    u32 na = d->vertex_layout.attr_count;
    for (u32 i = 0; i < na; i++) {
        const GpuVertexAttr &a = d->vertex_layout.attrs[i];
        // Formats outside the five in the table are read as four floats.
        va[i] = {a.shader_location, 0, a.format < 5 ? k_vertex[a.format] : VK_FORMAT_R32G32B32A32_SFLOAT, a.offset};
    }
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // A pipeline without attributes declares no vertex buffer either, so its stride is ignored.
    vi.vertexBindingDescriptionCount = na ? 1 : 0;
    vi.pVertexBindingDescriptions = &vb;
    vi.vertexAttributeDescriptionCount = na;
    vi.pVertexAttributeDescriptions = va;
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = d->primitive == GPU_PRIMITIVE_LINES    ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                  : d->primitive == GPU_PRIMITIVE_POINTS ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                                                         : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Viewport and scissor counts stay at zero because both are set while recording, through the
    // WITH_COUNT dynamic states below. Vulkan requires zero here when those states are used.
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // In Vulkan, enabling depth clamp is what switches off clipping against the near and far
    // planes.
    rs.depthClampEnable = d->depth_clip_disable ? VK_TRUE : VK_FALSE;
    rs.polygonMode = d->wireframe ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    rs.cullMode = d->cull_mode == GPU_CULL_NONE    ? VK_CULL_MODE_NONE
                  : d->cull_mode == GPU_CULL_FRONT ? VK_CULL_MODE_FRONT_BIT
                                                   : VK_CULL_MODE_BACK_BIT;
    rs.frontFace = d->face_winding == GPU_FACE_CW ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // Either bias value switches the state on. The constant part is cut to a whole number, so 1.75
    // becomes 1, while the slope part keeps its fraction.
    rs.depthBiasEnable = d->depth_bias != 0.0f || d->slope_scaled_depth_bias != 0.0f;
    rs.depthBiasConstantFactor = (f32)(i32)d->depth_bias;
    rs.depthBiasSlopeFactor = d->slope_scaled_depth_bias;
    rs.lineWidth = 1.0f;
    u32 samples = d->sample_count ? d->sample_count : 1;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = (VkSampleCountFlagBits)samples;
    // Alpha to coverage is dropped for single-sample pipelines and for those without a colour
    // target, since it has nothing to act on there.
    ms.alphaToCoverageEnable = d->alpha_to_coverage && samples > 1 && g.color_count > 0;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    bool depth = g.depth != VK_FORMAT_UNDEFINED;
    ds.depthTestEnable = depth;
    ds.depthWriteEnable = depth && d->depth_write;
    ds.depthCompareOp = k_compare[(u32)d->depth_compare < 8 ? (u32)d->depth_compare : 0u];
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = g.color_count;
    cb.pAttachments = g.blends;
    VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
                             VK_DYNAMIC_STATE_FRAGMENT_SHADING_RATE_KHR};
    // On devices with rate attachments every pipeline can render in a pass that binds one.
    bool rate = g_gpu->shading_rate;
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    // The third dynamic state is counted only where the device has shading rate support.
    dy.dynamicStateCount = rate ? 3 : 2;
    dy.pDynamicStates = dyn;
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    // One bit per view: 2 views give binary 11. Below 2 the mask is 0, which turns multiview off
    // rather than rendering one view through it.
    ri.viewMask = views >= 2 ? (1u << views) - 1 : 0;
    ri.colorAttachmentCount = g.color_count;
    ri.pColorAttachmentFormats = g.formats;
    ri.depthAttachmentFormat = g.depth;
    // For a combined format the stencil attachment must name the same format as depth. The plain
    // depth formats leave it undefined.
    if (g.depth == VK_FORMAT_D24_UNORM_S8_UINT || g.depth == VK_FORMAT_D32_SFLOAT_S8_UINT) {
        ri.stencilAttachmentFormat = g.depth;
    }
    // The rendering info hangs on pNext and takes the place of a render pass, so its formats have
    // to match the attachments of the pass the pipeline is used in.
    VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &ri};
    if (rate) pi.flags = VK_PIPELINE_CREATE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR;
    pi.stageCount = 2;
    pi.pStages = stages;
    pi.pVertexInputState = &vi;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pDepthStencilState = &ds;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &dy;
    pi.layout = layout;
    return vkCreateGraphicsPipelines(g_gpu->device, cache, 1, &pi, nullptr, out);
}

// ---- Description helpers. ----

static bool keeps_destination(const GpuBlendState &b)
{
    // With source times 0 plus destination times 1, the result is the old destination value, for
    // colour and alpha alike. Such a target can be masked off without changing the picture.
    return b.enabled && b.src_factor == GPU_BLEND_ZERO && b.dst_factor == GPU_BLEND_ONE && b.op == GPU_BLEND_OP_ADD &&
           b.src_factor_alpha == GPU_BLEND_ZERO && b.dst_factor_alpha == GPU_BLEND_ONE &&
           b.op_alpha == GPU_BLEND_OP_ADD;
}

// Turns targets that end up unchanged into targets with no write mask, editing the caller's
// description in place. gpu_make_pipeline runs it before the state and key are derived, so they
// see the final masks.
void gpu_pipeline_desc_normalize_blend(GpuPipelineDesc *d)
{
    if (d->color_write_disabled) return;
    u32 n = d->color_attachment_count ? d->color_attachment_count : 1;
    // The per-target arrays hold 8 entries, and the cap also keeps the shifts below within 32
    // bits.
    if (n > 8) n = 8;
    u32 unwritten = 0;
    // An output mask of 0 is taken as no information, not as a shader that writes nothing. With 2
    // targets, a mask of binary 01 marks target 1 as unwritten.
    if (d->fs_output_mask) {
        for (u32 i = 0; i < n; i++) {
            if (!(d->fs_output_mask & (1u << i))) unwritten |= 1u << i;
        }
    }
    if (d->independent_blend) {
        for (u32 i = 0; i < n; i++) {
            if (keeps_destination(d->blend_attachments[i])) unwritten |= 1u << i;
        }
    } else if (keeps_destination(d->blend)) {
        unwritten |= (1u << n) - 1;
    }
    if (!unwritten) return;
    // Per-target masks are read only with independent blending, so the shared state is first
    // copied to each target. Without the copy, the targets that stay written would lose their
    // blend state when the mode changes.
    if (!d->independent_blend) {
        for (u32 i = 0; i < n; i++) d->blend_attachments[i] = d->blend;
        for (u32 i = 1; i < n; i++) d->color_write_mask[i] = d->color_write_mask[0];
        d->independent_blend = 1;
    }
    for (u32 i = 0; i < n; i++) {
        // The value has to be 0x10: a mask of 0 would be read by write_mask as all channels.
        if (unwritten & (1u << i)) d->color_write_mask[i] = 0x10;
    }
}

// Prepares a description for rendering several views at once, switching to the multiview modules
// when the current ones do not use the view index. Returns 0 with the description untouched when
// there is no such module. Counts of 0 and 1 are both stored as 0.
b32 gpu_pipeline_desc_set_view_count(GpuPipelineDesc *d, u32 views)
{
    if (views < 2) {
        d->view_count = 0;
        return 1;
    }
    if (!d->uses_view_index) {
        if (!d->multiview_vs_code && !d->multiview_fs_code) return 0;
        if (d->multiview_vs_code) d->vs_code = d->multiview_vs_code, d->vs_code_len = d->multiview_vs_code_len;
        if (d->multiview_fs_code) {
            d->fs_code = d->multiview_fs_code, d->fs_code_len = d->multiview_fs_code_len;
            // The replacement module may write other targets, so its mask goes with it. A mask of
            // 0 keeps the old one.
            if (d->multiview_fs_output_mask) d->fs_output_mask = d->multiview_fs_output_mask;
        }
        // Marks the swap as done, so a later call with another count keeps these modules and
        // changes just the count.
        d->uses_view_index = 1;
    }
    d->view_count = views;
    return 1;
}

// Swaps in the layered module when layered is set. It succeeds without a change when the module is
// already selected, so calling it twice does no harm, and returns 0 with the description untouched
// when there is no layered module.
b32 gpu_compute_desc_select_multiview(GpuComputePipelineDesc *d, b32 layered)
{
    if (!layered || d->multiview_code == d->code) return 1;
    if (!d->multiview_code) return 0;
    d->code = d->multiview_code;
    d->code_len = d->multiview_code_len;
    return 1;
}

// A count of 0 is treated as one view for the comparison, but the log line prints the number as it
// was given.
b32 gpu_check_view_count(u32 views, const char *caller, const char *name)
{
    u32 limit = gpu_max_view_count();
    u32 v = views ? views : 1;
    if (v > limit) {
        JX_LOG_ERROR("gpu", "%: '%' asks for % views, gpu_max_view_count() is %; refused", caller, name ? name : "?",
                     views, limit);
        return 0;
    }
    return 1;
}

// ---- Making pipeline state (any thread). ----

static VkPipelineCache seeded_cache(u64 key, bool *hit)
{
    const u8 *data = nullptr;
    u32 size = 0;
    *hit = vulkan_pipeline_cache_find(key, &data, &size);
    VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    // The stored bytes are a starting point for the driver. On a miss the cache starts empty, and
    // file_cache can later read back what compilation added.
    ci.initialDataSize = *hit ? size : 0;
    ci.pInitialData = *hit ? data : nullptr;
    VkPipelineCache cache = VK_NULL_HANDLE;
    // A driver ignores data it cannot use; a refused cache only means no cache.
    if (vkCreatePipelineCache(g_gpu->device, &ci, nullptr, &cache) != VK_SUCCESS && *hit) {
        ci.initialDataSize = 0;
        ci.pInitialData = nullptr;
        vkCreatePipelineCache(g_gpu->device, &ci, nullptr, &cache);
    }
    return cache;
}

// Files what the driver put in cache under key, unless it came from the file already.
static void file_cache(VkPipelineCache cache, u64 key, bool hit)
{
    if (!cache) return;
    // Entries that were found are not written back. On a miss, the first query gets the size and
    // the second the bytes.
    if (!hit && g_cache && g_cache->enabled) {
        size_t size = 0;
        if (vkGetPipelineCacheData(g_gpu->device, cache, &size, nullptr) == VK_SUCCESS && size) {
            void *data = malloc(size);
            if (data && vkGetPipelineCacheData(g_gpu->device, cache, &size, data) == VK_SUCCESS) {
                vulkan_pipeline_cache_add(key, data, size);
            }
            free(data);
        }
    }
    // Compile threads can get here at the same time, so the counter is atomic. Relaxed order is
    // enough because no other data depends on it.
    if (hit && g_cache) __atomic_add_fetch(&g_cache->hits, 1, __ATOMIC_RELAXED);
    // This function takes over the cache handle and ends its life. Callers destroy the handle
    // themselves only when pipeline creation failed and they did not come here.
    vkDestroyPipelineCache(g_gpu->device, cache, nullptr);
}

// Compiles one graphics or compute pipeline, either directly from the creation functions or on a
// compile thread through pipeline_job. Results go into w: pipeline, twin_pipeline and result. The
// layouts are never freed here, on success or failure; that stays with whoever created them or
// collects the job.
bool vulkan_pipeline_work_run(VulkanPipelineWork *w)
{
    VulkanDevice *d = g_gpu;
    bool hit = false;
    // The modules are checked here, on whichever thread compiles, so an asynchronous pipeline
    // reports a bad module through its status.
    const char *name = w->name ? w->name : (w->kind ? "unnamed" : "?");
    bool ok = w->kind == 1 ? check_module("gpu_make_compute_pipeline", name, w->cdesc.code, w->cdesc.code_len,
                                          &w->bindings)
                           : check_module("gpu_make_pipeline", name, w->desc.vs_code, w->desc.vs_code_len,
                                          &w->bindings) &&
                                 check_module("gpu_make_pipeline", name, w->desc.fs_code, w->desc.fs_code_len,
                                              &w->bindings);
    if (!ok) {
        // check_module has already logged the reason, and this flag stops the synchronous callers
        // from logging a second error for the same failure.
        w->bad_module = 1;
        w->result = VK_ERROR_INITIALIZATION_FAILED;
        return false;
    }
    if (w->kind == 1) {
        VkShaderModule cs = make_module(w->cdesc.code, w->cdesc.code_len);
        VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, cs,
                    "main", nullptr};
        ci.layout = w->layout;
        VkPipelineCache cache = seeded_cache(w->key, &hit);
        // A null module skips the driver call and is reported as a failed initialisation, so
        // w->result has a meaning on each path.
        w->result = cs ? vkCreateComputePipelines(d->device, cache, 1, &ci, nullptr, &w->pipeline)
                       : VK_ERROR_INITIALIZATION_FAILED;
        if (w->result == VK_SUCCESS) file_cache(cache, w->key, hit);
        else if (cache) vkDestroyPipelineCache(d->device, cache, nullptr);
        if (cs) vkDestroyShaderModule(d->device, cs, nullptr);
        return w->result == VK_SUCCESS;
    }
    GraphicsState g;
    fill_state(&w->desc, &g);
    VkShaderModule vs = make_module(w->desc.vs_code, w->desc.vs_code_len);
    VkShaderModule fs = make_module(w->desc.fs_code, w->desc.fs_code_len);
    VkPipelineCache cache = seeded_cache(w->key, &hit);
    w->result = vs && fs ? create_graphics(&w->desc, g, w->layout, vs, fs, w->views, cache, &w->pipeline)
                         : VK_ERROR_INITIALIZATION_FAILED;
    if (w->result == VK_SUCCESS) file_cache(cache, w->key, hit);
    else if (cache) vkDestroyPipelineCache(d->device, cache, nullptr);
    if (w->result == VK_SUCCESS && w->twin) {
        // The twin writes the colour target alone, with target 0's blend and write mask.
        GraphicsState twin = g;
        // Dropping to one target removes the coverage output. The same change is made in
        // gpu_make_pipeline when it computes twin_key, and the two have to stay alike, or cache
        // data would be filed under a key for different state.
        twin.color_count = 1;
        twin.formats[1] = VK_FORMAT_UNDEFINED;
        VkPipelineCache tc = seeded_cache(w->twin_key, &hit);
        w->result = create_graphics(&w->desc, twin, w->layout, vs, fs, w->views, tc, &w->twin_pipeline);
        if (w->result == VK_SUCCESS) {
            file_cache(tc, w->twin_key, hit);
        } else {
            if (tc) vkDestroyPipelineCache(d->device, tc, nullptr);
            // A twin that fails takes the main pipeline with it, so the caller gets both or
            // neither.
            vkDestroyPipeline(d->device, w->pipeline, nullptr);
            w->pipeline = VK_NULL_HANDLE;
        }
    }
    // Vulkan needs the modules only during creation. They are kept until here because the twin is
    // built from the same two.
    if (vs) vkDestroyShaderModule(d->device, vs, nullptr);
    if (fs) vkDestroyShaderModule(d->device, fs, nullptr);
    return w->result == VK_SUCCESS;
}

// A pipeline destroyed while its job waited in the queue is not made at all: a renderer torn down
// right after it started leaves some two hundred such jobs.
static u32 pipeline_job(VulkanCompileJob *j)
{
    // 2 stands for no pipeline and 1 for success, the value vulkan_compile_collect_pipeline tests
    // for. Layouts of an orphaned job are still freed there, not here.
    if (j->orphaned.load()) return 2;
    return vulkan_pipeline_work_run(&j->work) ? 1 : 2;
}

// The state a key covers: everything that shapes the pipeline, no pointers.
struct KeyState {
    GraphicsState g;
    u32 primitive, cull, winding, compare, depth_write, clip_off, wireframe, samples, a2c;
    f32 bias, slope;
    GpuVertexLayout vertex;
};

// Chains the hash from the layout seed through both modules, their entry point names, the fixed
// state and the view count. The modules go in by content, so the same bytes at another address
// give the same key.
static u64 graphics_key(u64 seed, const GpuPipelineDesc *d, const GraphicsState &g, u32 views)
{
    KeyState k{};
    k.g = g;
    k.primitive = d->primitive, k.cull = d->cull_mode, k.winding = d->face_winding, k.compare = d->depth_compare;
    k.depth_write = d->depth_write, k.clip_off = d->depth_clip_disable, k.wireframe = d->wireframe;
    k.samples = d->sample_count, k.a2c = d->alpha_to_coverage, k.bias = d->depth_bias;
    k.slope = d->slope_scaled_depth_bias, k.vertex = d->vertex_layout;
    u64 h = vulkan_fnv64(seed, d->vs_code, d->vs_code_len);
    h = vulkan_fnv64(h, "main", 4);
    h = vulkan_fnv64(h, d->fs_code, d->fs_code_len);
    h = vulkan_fnv64(h, "main", 4);
    h = vulkan_fnv64(h, &k, sizeof k);
    // One view adds nothing to the key. From two upward the count is mixed in, because it changes
    // the view mask built into the pipeline.
    if (views >= 2) h = vulkan_fnv64(h, &views, 4);
    return h;
}

// ---- Collection. ----

void vulkan_compile_collect_pipeline(VulkanCompileJob *j)
{
    VulkanDevice *d = g_gpu;
    VulkanPipelineWork &w = j->work;
    // Hands a finished job's result to the pipeline record that was waiting for it. The handle is
    // looked up afresh, and a record that is gone ends the matter.
    bool ok = j->result.load() == 1;
    if (j->orphaned) {
        // Nothing ever used these: they go at once, with the layout the pipeline left behind.
        if (w.pipeline) vkDestroyPipeline(d->device, w.pipeline, nullptr);
        if (w.twin_pipeline) vkDestroyPipeline(d->device, w.twin_pipeline, nullptr);
        if (w.layout) vkDestroyPipelineLayout(d->device, w.layout, nullptr);
        if (w.set0) vkDestroyDescriptorSetLayout(d->device, w.set0, nullptr);
        return;
    }
    char code[9];
    vulkan_result_code(w.result, code);
    if (w.kind == 0) {
        VulkanPipeline *p = handle_array_get(&d->pipelines, j->handle);
        if (!p) return;
        // Clearing the job number marks the record as settled: status queries stop polling, and a
        // later destroy releases the objects itself instead of leaving them to the job.
        p->compile_job = 0;
        p->pipeline = w.pipeline;
        p->twin = w.twin_pipeline;
        // The pipeline handle is null here. Without the failed flag the status query would take
        // that for a compile still in progress.
        if (!ok) {
            p->failed = 1;
            JX_LOG_ERROR("gpu", "gpu_make_%pipeline: '%' failed to compile (VkResult 0x%)", "",
                         p->name ? p->name : "unnamed", code);
        }
    } else {
        // The same steps for the compute array, which has no twin. The inserted word in the log
        // line makes it read gpu_make_compute_pipeline.
        VulkanComputePipeline *p = handle_array_get(&d->compute_pipelines, j->handle);
        if (!p) return;
        p->compile_job = 0;
        p->pipeline = w.pipeline;
        if (!ok) {
            p->failed = 1;
            JX_LOG_ERROR("gpu", "gpu_make_%pipeline: '%' failed to compile (VkResult 0x%)", "compute_",
                         p->name ? p->name : "unnamed", code);
        }
    }
}

// Queues work on a compile thread; false when every job slot is busy (compile here then).
static bool submit_async(VulkanPipelineWork *w, const void *const *code, const u32 *lens, u32 count, u64 *job_out)
{
    u32 job = gpu_compile_job_alloc();
    if (job == UINT32_MAX) return false;
    VulkanCompileJob *j = &g_compile->jobs[job];
    u64 total = 0;
    for (u32 i = 0; i < count; i++) total += lens[i];
    // The copy is shallow, and its shader pointers still lead to the caller's memory. They are
    // replaced below, because the caller may free its bytecode as soon as creation returns.
    j->work = *w;
    // One block holds all the modules end to end: lengths 400 and 600 give 1000 bytes, with the
    // second module at offset 400. At least one byte is requested because malloc(0) may return
    // null, which would look like a failure.
    j->work.code = (u8 *)malloc(total ? total : 1);
    if (!j->work.code) {
        // Gives the job slot back and undoes the live count, so that the caller can compile in
        // place as if no slot had been taken.
        j->in_use = 0;
        g_compile->live_jobs--;
        return false;
    }
    u64 at = 0;
    const void *copies[2] = {};
    for (u32 i = 0; i < count; i++) {
        if (code[i] && lens[i]) memcpy(j->work.code + at, code[i], lens[i]);
        copies[i] = j->work.code + at;
        at += lens[i];
    }
    // A missing module stays missing, so the check reports it as such.
    if (w->kind == 0) {
        j->work.desc.vs_code = code[0] ? copies[0] : nullptr;
        j->work.desc.fs_code = code[1] ? copies[1] : nullptr;
    } else {
        j->work.cdesc.code = code[0] ? copies[0] : nullptr;
    }
    // The job is filled in but not yet submitted. The caller still has to store the pipeline's
    // handle in it, and that handle exists only after the record is inserted.
    j->fn = pipeline_job;
    *job_out = job;
    return true;
}

// ---- Creation fronts. ----

GpuPipeline gpu_make_pipeline(GpuPipelineDesc *desc)
{
    VulkanDevice *d = g_gpu;
    // The description is checked for null and its view count against the device limit before
    // anything is allocated. An empty handle is the failure result throughout.
    if (!desc || !gpu_check_view_count(desc->view_count, "gpu_make_pipeline", desc->name)) return GpuPipeline{};
    if (!d || d->lost) return GpuPipeline{};
    const char *name = desc->name ? desc->name : "?";
    // Has to come before the state and key are derived. It changes the caller's description, which
    // keeps the new masks afterwards.
    gpu_pipeline_desc_normalize_blend(desc);
    // The record is allocated separately because the pipeline keeps a pointer to it for its whole
    // life. gpu_destroy_pipeline frees it, and so does each failure path here.
    VulkanLayout *layout = (VulkanLayout *)calloc(1, sizeof(VulkanLayout));
    if (!vulkan_build_layout(desc, layout)) {
        free(layout);
        return GpuPipeline{};
    }
    VulkanPipeline p{};
    p.name = desc->name;
    p.bindings = layout;
    p.view_count = desc->view_count ? desc->view_count : 1;
    p.sample_count = desc->sample_count ? desc->sample_count : 1;
    p.push_base_instance = desc->push_constants_base_instance;
    for (u32 i = 0; i < desc->uniform_block_count; i++) {
        // Indexed by shader register, so a uniform block's name hash can be found from the
        // register it is bound to.
        if (desc->uniform_blocks[i].binding < 32) p.uniform_hash[desc->uniform_blocks[i].binding] = desc->uniform_blocks[i].name_hash;
    }
    p.frame_block_count = UINT32_MAX;
    VkResult r = make_layouts(layout, &p.set0, &p.layout);
    if (r != VK_SUCCESS) {
        char code[9];
        vulkan_result_code(r, code);
        JX_LOG_ERROR("gpu", "gpu_make_pipeline: vkCreatePipelineLayout failed (VkResult: 0x%)", code);
        free(layout);
        return GpuPipeline{};
    }
    GraphicsState g;
    fill_state(desc, &g);
    p.tile_mode = g.tile_mode;
    // Coverage is recorded for both tile modes but not for an ordinary pipeline, even if the
    // description sets the flag.
    p.tile_coverage = g.tile_mode && desc->tile_coverage;
    p.color_count = g.color_count;
    memcpy(p.color_formats, g.formats, sizeof g.formats);
    p.depth_format = g.depth;
    p.topology = desc->primitive;

    VulkanPipelineWork w{};
    w.kind = 0;
    w.desc = *desc;
    w.layout = p.layout;
    w.views = p.view_count;
    // A tile pipeline that writes coverage gets a second version without that target. Mode 2
    // pipelines get none.
    w.twin = g.tile_mode == 1 && desc->tile_coverage;
    u64 seed = vulkan_layout_hash(layout);
    w.key = graphics_key(seed, desc, g, p.view_count);
    if (w.twin) {
        GraphicsState twin = g;
        twin.color_count = 1;
        twin.formats[1] = VK_FORMAT_UNDEFINED;
        w.twin_key = graphics_key(seed, desc, twin, p.view_count);
    }
    w.name = desc->name;
    // Copied by value, so the job does not depend on the pipeline's own record, which is freed if
    // the pipeline is destroyed during the compile.
    w.bindings = *layout;
    u64 job = 0;
    const void *code[2] = {desc->vs_code, desc->fs_code};
    const u32 lens[2] = {desc->vs_code_len, desc->fs_code_len};
    // If no job slot or memory is to be had, submit_async returns false and the pipeline is
    // compiled right here, so an asynchronous request can still finish before the call returns.
    if (desc->compile_async && submit_async(&w, code, lens, 2, &job)) {
        // The job number is stored plus one, so that 0 can mean no job: job 0 is kept as 1.
        p.compile_job = (u32)job + 1;
        Handle h = handle_array_insert(&d->pipelines, p);
        // The handle goes into the job before it is submitted, because collection uses it to find
        // the record that gets the result.
        g_compile->jobs[job].handle = h;
        gpu_compile_submit((u32)job);
        vulkan_frame_stats_pipelines(1);
        gpu_pending_pipeline_add(h, 0, gpu_pipeline_status(GpuPipeline{h}));
        return GpuPipeline{h};
    }
    if (!vulkan_pipeline_work_run(&w)) {
        char code_text[9];
        vulkan_result_code(w.result, code_text);
        if (!w.bad_module) {
            JX_LOG_ERROR("gpu", "gpu_make_pipeline: vkCreateGraphicsPipelines failed for '%', % views (VkResult: 0x%)",
                         name, p.view_count, code_text);
        }
        // These layouts have never been used by the GPU, so they are destroyed at once and not
        // through the deferred list.
        vkDestroyPipelineLayout(d->device, p.layout, nullptr);
        vkDestroyDescriptorSetLayout(d->device, p.set0, nullptr);
        free(layout);
        return GpuPipeline{};
    }
    p.pipeline = w.pipeline;
    p.twin = w.twin_pipeline;
    Handle h = handle_array_insert(&d->pipelines, p);
    vulkan_frame_stats_pipelines(1);
    return GpuPipeline{h};
}

// Takes the same path as gpu_make_pipeline with one module, no attachment state and no twin:
// layout record, Vulkan layouts, then an asynchronous job or a compile in place. On failure, what
// was made so far is released and an empty handle comes back.
GpuComputePipeline gpu_make_compute_pipeline(GpuComputePipelineDesc *desc)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !desc) return GpuComputePipeline{};
    VulkanLayout *layout = (VulkanLayout *)calloc(1, sizeof(VulkanLayout));
    if (!vulkan_build_compute_layout(desc, layout)) {
        free(layout);
        return GpuComputePipeline{};
    }
    VulkanComputePipeline p{};
    p.name = desc->name;
    p.bindings = layout;
    VkResult r = make_layouts(layout, &p.set0, &p.layout);
    if (r != VK_SUCCESS) {
        JX_LOG_ERROR("gpu", "gpu_make_compute_pipeline: vkCreatePipelineLayout failed");
        free(layout);
        return GpuComputePipeline{};
    }
    VulkanPipelineWork w{};
    w.kind = 1;
    w.cdesc = *desc;
    w.layout = p.layout;
    w.views = 1;
    // A compute pipeline has no fixed state, so its layout and its code are all that the key has
    // to cover.
    w.key = vulkan_fnv64(vulkan_layout_hash(layout), desc->code, desc->code_len);
    w.name = desc->name;
    w.bindings = *layout;
    u64 job = 0;
    const void *code[1] = {desc->code};
    const u32 lens[1] = {desc->code_len};
    if (desc->compile_async && submit_async(&w, code, lens, 1, &job)) {
        p.compile_job = (u32)job + 1;
        Handle h = handle_array_insert(&d->compute_pipelines, p);
        g_compile->jobs[job].handle = h;
        gpu_compile_submit((u32)job);
        vulkan_frame_stats_pipelines(1);
        // The 1 marks a compute handle here and in the matching removal on destroy; graphics
        // pipelines pass 0.
        gpu_pending_pipeline_add(h, 1, gpu_compute_pipeline_status(GpuComputePipeline{h}));
        return GpuComputePipeline{h};
    }
    if (!vulkan_pipeline_work_run(&w)) {
        if (!w.bad_module) JX_LOG_ERROR("gpu", "gpu_make_compute_pipeline: vkCreateComputePipelines failed");
        vkDestroyPipelineLayout(d->device, p.layout, nullptr);
        vkDestroyDescriptorSetLayout(d->device, p.set0, nullptr);
        free(layout);
        return GpuComputePipeline{};
    }
    p.pipeline = w.pipeline;
    vulkan_frame_stats_pipelines(1);
    return GpuComputePipeline{handle_array_insert(&d->compute_pipelines, p)};
}

// A pipeline destroyed while compiling leaves its layouts to the job, which frees them with
// whatever it made once it finishes.
static bool orphan(u32 compile_job, VkPipelineLayout layout, VkDescriptorSetLayout set0)
{
    // Zero means there is no job, because the pipeline was compiled in place or its job was
    // already collected. The caller then releases the objects itself; on true it must leave them
    // alone, or they would be freed twice.
    if (!compile_job) return false;
    VulkanCompileJob *j = &g_compile->jobs[compile_job - 1];
    j->orphaned = 1;
    j->work.layout = layout;
    j->work.set0 = set0;
    return true;
}

// Removes the pipeline at once from the caller's view, while its Vulkan objects go through the
// deferred list or stay with a running job. An unknown handle gives a warning, and a compute
// handle passed here trips the assert.
void gpu_destroy_pipeline(GpuPipeline pipeline)
{
    VulkanDevice *d = g_gpu;
    if (!d) return;
    VulkanPipeline *p = handle_array_get(&d->pipelines, pipeline.id);
    if (!p) {
        JX_ASSERTF(!handle_array_get(&d->compute_pipelines, pipeline.id),
                   "assert triggered: gpu_destroy_pipeline called with compute pipeline - use "
                   "gpu_destroy_compute_pipeline instead");
        JX_LOG_WARN("gpu", "gpu_destroy_pipeline: invalid pipeline handle");
        return;
    }
    gpu_pending_pipeline_remove(pipeline.id, 0);
    if (!orphan(p->compile_job, p->layout, p->set0)) {
        release_object(VK_OBJECT_TYPE_PIPELINE, (u64)p->pipeline);
        release_object(VK_OBJECT_TYPE_PIPELINE, (u64)p->twin);
        release_object(VK_OBJECT_TYPE_PIPELINE_LAYOUT, (u64)p->layout);
        release_object(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, (u64)p->set0);
    }
    // Freed directly even if the compile is still running, since the job works from its own copy
    // and the GPU never sees this memory.
    free(p->bindings);
    handle_array_remove(&d->pipelines, pipeline.id);
    vulkan_frame_stats_pipelines(-1);
}

// The same order as for graphics pipelines: off the pending list, objects released or left to the
// job, then the record removed. There is no twin to release.
void gpu_destroy_compute_pipeline(GpuComputePipeline pipeline)
{
    VulkanDevice *d = g_gpu;
    if (!d) return;
    VulkanComputePipeline *p = handle_array_get(&d->compute_pipelines, pipeline.id);
    if (!p) {
        JX_ASSERTF(!handle_array_get(&d->pipelines, pipeline.id),
                   "assert triggered: gpu_destroy_compute_pipeline called with graphics pipeline - use "
                   "gpu_destroy_pipeline instead");
        JX_LOG_WARN("gpu", "gpu_destroy_compute_pipeline: invalid pipeline handle");
        return;
    }
    gpu_pending_pipeline_remove(pipeline.id, 1);
    if (!orphan(p->compile_job, p->layout, p->set0)) {
        release_object(VK_OBJECT_TYPE_PIPELINE, (u64)p->pipeline);
        release_object(VK_OBJECT_TYPE_PIPELINE_LAYOUT, (u64)p->layout);
        release_object(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, (u64)p->set0);
    }
    free(p->bindings);
    handle_array_remove(&d->compute_pipelines, pipeline.id);
    vulkan_frame_stats_pipelines(-1);
}

// Returns 0 while compiling, 1 when ready and 2 when the compile failed or the handle is unknown.
// Asking has an effect: it polls the job, which is how a finished compile can show up here.
u32 gpu_pipeline_status(GpuPipeline pipeline)
{
    VulkanPipeline *p = g_gpu ? handle_array_get(&g_gpu->pipelines, pipeline.id) : nullptr;
    if (p && p->compile_job) {
        vulkan_compile_poll(p->compile_job - 1);
        // The poll may have completed the job, so the record is fetched again rather than read
        // through the older pointer.
        p = handle_array_get(&g_gpu->pipelines, pipeline.id);
    }
    // Failure is tested before the pipeline handle, because a failed compile also has a null
    // handle and would otherwise look pending.
    if (!p || p->failed) return 2;
    return p->pipeline ? 1 : 0;
}

// Same values and same polling as gpu_pipeline_status, for the compute array. Without a device the
// answer is 2.
u32 gpu_compute_pipeline_status(GpuComputePipeline pipeline)
{
    VulkanComputePipeline *p = g_gpu ? handle_array_get(&g_gpu->compute_pipelines, pipeline.id) : nullptr;
    if (p && p->compile_job) {
        vulkan_compile_poll(p->compile_job - 1);
        p = handle_array_get(&g_gpu->compute_pipelines, pipeline.id);
    }
    if (!p || p->failed) return 2;
    return p->pipeline ? 1 : 0;
}
