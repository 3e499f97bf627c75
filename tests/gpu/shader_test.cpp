// Every embedded test module is valid SPIR-V that the driver turns into a shader module.
#include "gpu/gpu_fixture.h"
#include "gpu_shader_test_shaders.h"

using ShaderTest = GpuTest;

// Looks up each embedded module by name, checks its SPIR-V framing and has the driver create a
// shader module from it.
TEST_F(ShaderTest, embedded_modules_become_shader_modules)
{
    init_headless();
    const char *names[] = {"triangle.vert", "flat.frag", "bindless.frag", "multiview.vert",
                           "fill.comp"};
    for (const char *name : names) {
        const JxShaderCode *code = jx_shaders_gpu_shader_test(name);
        ASSERT_NE(code, nullptr) << name;
        // The header alone is five words, 20 bytes.
        ASSERT_GE(code->size, 20u);
        EXPECT_EQ(code->size % 4, 0u);
        EXPECT_EQ(code->words[0], 0x07230203u);
        VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        ci.codeSize = code->size;
        ci.pCode = code->words;
        VkShaderModule module = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateShaderModule(g_gpu->device, &ci, nullptr, &module), VK_SUCCESS) << name;
        // Vulkan accepts a null handle here, so a creation that failed, which EXPECT_EQ only
        // reports, needs no branch.
        vkDestroyShaderModule(g_gpu->device, module, nullptr);
    }
    EXPECT_EQ(jx_shaders_gpu_shader_test("missing.vert"), nullptr);
}
