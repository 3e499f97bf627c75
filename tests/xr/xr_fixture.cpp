#include "xr_fixture.h"

#include "lib/memory.h"
#include "support/temp_folder.h"
#include "support/xr_validation.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

// The system loader leaks its instance record (1.0.20): kept loaded, the leak checker can name it
// and the suppression file can let it pass. Null where it is not installed.
static void *system_loader()
{
    static void *pinned = dlopen("libopenxr_loader.so.1", RTLD_NOW);
    return pinned;
}

bool xr_loader_lists_layer(const char *name)
{
    void *loader = system_loader();
    auto enumerate = loader ? (PFN_xrEnumerateApiLayerProperties)dlsym(loader, "xrEnumerateApiLayerProperties")
                            : nullptr;
    u32 count = 0;
    if (!enumerate || XR_FAILED(enumerate(0, &count, nullptr))) return false;
    std::vector<XrApiLayerProperties> layers(count, XrApiLayerProperties{XR_TYPE_API_LAYER_PROPERTIES});
    if (XR_FAILED(enumerate(count, &count, layers.data()))) return false;
    layers.resize(std::min<size_t>(count, layers.size()));
    return std::any_of(layers.begin(), layers.end(),
                       [name](const XrApiLayerProperties &l) { return strcmp(l.layerName, name) == 0; });
}

FakeXr::~FakeXr()
{
    if (library_) dlclose(library_);
}

void FakeXr::open(XrLoader loader)
{
    const char *file = loader == XrLoader::stand_in ? JX_FAKE_XR_LOADER : JX_FAKE_XR_RUNTIME;
    if (library_) dlclose(library_);
    library_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    script_ = (PFN_fake_xr_script)dlsym(library_, "fake_xr_script");
    log_ = (PFN_fake_xr_log)dlsym(library_, "fake_xr_log");
    live_ = (PFN_fake_xr_live_instances)dlsym(library_, "fake_xr_live_instances");
    seen_ = (PFN_fake_xr_vulkan_seen)dlsym(library_, "fake_xr_vulkan_seen");
    raise_ = (PFN_fake_xr_raise_message)dlsym(library_, "fake_xr_raise_message");
    live_state_ = (PFN_fake_xr_live)dlsym(library_, "fake_xr_live");
    push_ = (PFN_fake_xr_push_event)dlsym(library_, "fake_xr_push_event");
    auto reset = (PFN_fake_xr_reset)dlsym(library_, "fake_xr_reset");
    ASSERT_TRUE(script_ && log_ && live_ && seen_ && raise_ && live_state_ && push_ && reset);
    reset();
    if (loader == XrLoader::system) system_loader();
    xr_test_set_loader_name(loader == XrLoader::stand_in ? JX_FAKE_XR_LOADER : nullptr);
}

u32 FakeXr::count(const std::string &needle) const
{
    std::string text = log();
    u32 n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

void FakeXr::offer(std::initializer_list<const char *> names) const
{
    FakeXrScript *s = script();
    s->offered_count = 0;
    for (const char *name : names) s->offered[s->offered_count++] = name;
}

// The layer's file: named before the layer reads the name at its first instance (the names stay
// set, as the environment guard allows), in a folder that goes with the program. A case run in a
// process of its own inherits the name; the layer appends, so its messages reach the parent's
// check.
static std::string g_validation_file;

bool XrValidation::on() { return xr_validation_layer_on(); }

void XrValidation::begin()
{
    expected_.clear();
    if (!on()) return;
    const char *inherited = getenv("XR_CORE_VALIDATION_FILE_NAME");
    if (g_validation_file.empty() && inherited && *inherited) g_validation_file = inherited;
    if (g_validation_file.empty()) {
        static TempFolder folder;
        g_validation_file = folder / "xr_validation.txt";
        setenv("XR_CORE_VALIDATION_EXPORT_TYPE", "text", 1);
        setenv("XR_CORE_VALIDATION_FILE_NAME", g_validation_file.c_str(), 1);
    }
    from_ = read_text_file(g_validation_file).size();
}

// What the layer wrote since begin; "" where no layer writes.
std::string XrValidation::written() const
{
    if (!on()) return "";
    std::string text = read_text_file(g_validation_file);
    text.erase(0, std::min(from_, text.size()));
    return text;
}

void XrValidation::end()
{
    if (!on()) return;
    EXPECT_EQ(xr_validation_errors(written(), expected_), "") << "OpenXR validation";
}

u32 XrValidation::reported(const char *id) const { return xr_validation_reported(written(), id); }

const XrLayerCase k_xr_layer_cases[3] = {
    {"the system loader and its layers", XrLoader::system, 0, -1},
    {"the runtime refuses it", XrLoader::system, 1, 1},
    {"no layer in between", XrLoader::stand_in, 0, 0},
};

void XrTest::SetUp()
{
    tctx_create(&ctx_, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
    tctx_bind(&ctx_);
    validation_.begin();
}

void XrTest::TearDown()
{
    validation_.end();
    xr_test_set_loader_name(nullptr);
    tctx_bind(nullptr);
}

XrState *XrTest::boot(XrDesc desc)
{
    reason_ = -1;
    desc.failure_reason = &reason_;
    return xr_init(&desc);
}

u32 XrTest::xr_arenas()
{
    u32 n = 0;
    for (u32 i = 0; i < mem_registry_slot_count(); i++) {
        MemRegistryEntry e{};
        if (mem_registry_get(i, &e) && e.name && strcmp(e.name, "xr") == 0) n++;
    }
    return n;
}
