// The UI's drawing rules on the CPU: corner radii, transforms, clip-path inside tests and
// records, tile regions, dirty rectangles, the content-hash diff and layer groups.
#include "engine/ui/ui_draw.h"
#include "lib/memory.h"

#include <gtest/gtest.h>

#include <math.h>
#include <vector>

namespace {

// These tests check the UI's drawing helpers as plain functions: each builds a few inputs by hand,
// calls the helper and compares the result with numbers that can be worked out on paper. Clip
// outlines go through polygon and record_of, so those tests look at records in the form the
// drawing code uses. The hash diff and the layer grouping need scratch memory, which
// ArenaAllocator provides and gives back when the test's scope ends. Its arena member is declared
// first because the constructor body needs it already made. No state passes from one test to
// another.
struct ArenaAllocator {
    Arena *arena = arena_create(JX_MB(8), JX_KB(64), __FILE__, __LINE__);
    Allocator al;
    ArenaAllocator() { arena_allocator(&al, arena); }
    ~ArenaAllocator() { arena_destroy(arena); }
};

// The parent is a one-based index into the node array, with 0 for none, so a parent of 1 means
// nodes[0]. The caller keeps the list within the node's points array.
LayoutClipPathNode polygon(std::initializer_list<LayoutVector2> pts, i32 parent = 0)
{
    LayoutClipPathNode n{};
    for (LayoutVector2 p : pts) n.points[n.point_count++] = p;
    n.parent_node = parent;
    // The identity has to be set explicitly: the zeroed transform would collapse every point onto
    // the origin.
    n.world_transform = LayoutAffine{1, 0, 0, 1, 0, 0};
    return n;
}

UIClipPathRecord record_of(const LayoutClipPathNode &n, f32 ratio = 1.0f)
{
    UIClipPathRecord r;
    ui_clip_records_build(&n, 1, ratio, &r);
    return r;
}

} // namespace

TEST(UIDraw, corner_radii_are_clamped_to_the_box)
{
    struct Case {
        f32 radii[4], w, h, sx, sy, ratio, want[4];
    } cases[] = {
        {{30, 30, 30, 30}, 100, 40, 1, 1, 1, {20, 20, 20, 20}},  // the short side limits: 40 / 60
        {{10, 0, 0, 0}, 100, 40, 1, 1, 2, {20, 0, 0, 0}},        // fits: only the pixel ratio applies
        {{0, 0, 0, 0}, 0, 0, 1, 1, 1, {0, 0, 0, 0}},             // no radius, no division by zero
        {{30, 30, 30, 30}, 100, 40, 2, 1, 1, {20, 20, 20, 20}},  // uneven scale uses the average
        {{30, 30, 30, 30}, -5, 40, 1, 1, 1, {0, 0, 0, 0}},       // a negative size gives no corners
    };
    for (const Case &c : cases) {
        f32 out[4];
        // The uneven case shows that scaling comes before the clamp: 30 times the average scale
        // 1.5 is 45, two such corners need 90 on a side of 40, and 45 * 40 / 90 gives 20 again.
        ui_clamp_radii(c.radii, c.w, c.h, c.sx, c.sy, c.ratio, out);
        for (u32 i = 0; i < 4; i++) EXPECT_NEAR(out[i], c.want[i], 1e-4f) << c.w << "x" << c.h << " corner " << i;
    }
}

TEST(UIDraw, transforms_split_into_scale_offset_and_rotation)
{
    LayoutAffine plain{2, 0, 0, 3, 10, 20};
    UICommandTransform t = ui_command_transform(&plain);
    EXPECT_TRUE(t.valid && !t.rotated);
    EXPECT_EQ(t.sx, 2.0f);
    EXPECT_EQ(t.oy, 20.0f);

    // 90 degrees about the origin then moved: the offset is carried back through the rotation.
    LayoutAffine turn{0, 1, -1, 0, 5, 7};
    // This matrix sends (x, y) to (-y + 5, x + 7). Undoing the rotation on the offset turns (5, 7)
    // into (7, -5), the offset to apply before rotating.
    t = ui_command_transform(&turn);
    ASSERT_TRUE(t.valid && t.rotated);
    EXPECT_NEAR(t.sx, 1.0f, 1e-6f);
    EXPECT_NEAR(t.ox, 7.0f, 1e-5f);
    EXPECT_NEAR(t.oy, -5.0f, 1e-5f);

    // The determinant is 1 * 2 - 1 * 2 = 0, so the whole plane lands on one line and no scale or
    // rotation can be recovered.
    LayoutAffine flat{1, 1, 2, 2, 0, 0};
    EXPECT_FALSE(ui_command_transform(&flat).valid);

    // The corners turn to (0, 0), (7.07, 7.07), (0, 14.14) and (-7.07, 7.07), so the bounds reach
    // left of the origin although the box did not.
    f32 rot45[4] = {0.70710678f, 0.70710678f, -0.70710678f, 0.70710678f};
    UIRect b = ui_rotated_bounds(UIRect{0, 0, 10, 10}, 0, rot45);
    EXPECT_NEAR(b.x0, -7.0710678f, 1e-4f);
    EXPECT_NEAR(b.y0, 0.0f, 1e-4f);
    EXPECT_NEAR(b.y1, 14.142136f, 1e-4f);
}

TEST(UIDraw, colours_convert_from_srgb)
{
    EXPECT_EQ(ui_srgb_to_linear(0), 0.0f);
    // 10 / 255 is about 0.039, below sRGB's 0.04045 threshold, so the straight segment of the
    // curve applies; 128 tests the power segment.
    EXPECT_NEAR(ui_srgb_to_linear(10), 10.0f / 255 / 12.92f, 1e-7f);
    EXPECT_NEAR(ui_srgb_to_linear(128), 0.2158605f, 1e-6f);
    EXPECT_NEAR(ui_srgb_to_linear(255), 1.0f, 1e-6f);
}

TEST(UIDraw, clip_path_inside_tests)
{
    UIClipPathRecord square = record_of(polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    // The L lacks the quarter where both x and y exceed 40, which lets a box lie within the
    // bounding box and still be outside the outline.
    UIClipPathRecord ell = record_of(polygon({{0, 0}, {100, 0}, {100, 40}, {40, 40}, {40, 100}, {0, 100}}));
    LayoutClipPathNode rr = polygon({{0, 0}, {100, 0}, {100, 50}, {0, 50}});
    rr.rounded_rect = 1;
    for (f32 &r : rr.radii) r = 20;
    UIClipPathRecord rounded = record_of(rr);
    UIClipPathRecord two_points = record_of(polygon({{0, 0}, {100, 100}}));

    struct Case {
        const char *what;
        const UIClipPathRecord *r;
        f32 x0, y0, x1, y1;
        bool inside;
    } boxes[] = {
        {"box well inside the square", &square, 45, 45, 55, 55, true},
        {"box touching 99.5: the pixel of growth crosses the edge", &square, 89.5f, 45, 99.5f, 55, false},
        {"box wholly outside", &square, 120, 120, 130, 130, false},
        {"box in the L's notch, centre inside its bounding box", &ell, 60, 60, 90, 90, false},
        {"box in the L's foot", &ell, 5, 50, 30, 90, true},
        {"box inside the rounded rectangle", &rounded, 30, 10, 70, 40, true},
        {"box reaching a rounded corner", &rounded, 1, 1, 20, 20, false},
        {"a two-point polygon holds nothing", &two_points, 40, 40, 60, 60, false},
    };
    // The box is grown by a pixel before the test, so an edge at 99.5 reaches 100.5 and fails
    // against the side at 100. A false answer means only that the box is not wholly inside; it may
    // still be partly covered.
    for (const Case &c : boxes) EXPECT_EQ(ui_clip_path_contains_rect(c.r, c.x0, c.y0, c.x1, c.y1), c.inside) << c.what;

    // The corner's arc is centred on (20, 20) with radius 20. (2, 2) is about 25.5 from that
    // centre, so it lies outside the shape though inside the rectangle.
    EXPECT_FALSE(ui_clip_path_contains_point(&rounded, 2, 2));
    EXPECT_TRUE(ui_clip_path_contains_point(&rounded, 20, 20));
    // The distance is signed, negative inside: the centre of a 100 x 50 box is 25 from its nearest
    // edges.
    EXPECT_NEAR(ui_clip_rounded_rect_distance(&rounded, 50, 25), -25.0f, 1e-4f);
    EXPECT_TRUE(ui_clip_path_contains_point(&ell, 20, 80));
    EXPECT_FALSE(ui_clip_path_contains_point(&ell, 80, 80));
    // Clockwise and counter-clockwise outlines hold the same points.
    UIClipPathRecord reversed = record_of(polygon({{0, 100}, {100, 100}, {100, 0}, {0, 0}}));
    EXPECT_TRUE(ui_clip_path_contains_point(&reversed, 50, 50));
}

TEST(UIDraw, clip_path_records)
{
    // The L's full-width rectangle spans its width and stops where the polygon narrows; no
    // rectangle spans its full height through the centre.
    UIClipPathRecord ell = record_of(polygon({{0, 0}, {100, 0}, {100, 60}, {40, 60}, {40, 100}, {0, 100}}));
    // The rectangles are stored as x0, y0, x1, y1, and the sides here sit 1.5 pixels within the
    // outline.
    EXPECT_FLOAT_EQ(ell.inscribed_wide[0], 1.5f);
    EXPECT_FLOAT_EQ(ell.inscribed_wide[2], 98.5f);
    EXPECT_LT(ell.inscribed_wide[1], 2.0f);
    EXPECT_LE(ell.inscribed_wide[3], 59.0f);
    EXPECT_GT(ell.inscribed_wide[3], 58.0f);
    // A minimum greater than its maximum marks a missing rectangle. At the centre x of 50 the
    // polygon covers only y 0 to 60 of its 100.
    EXPECT_GT(ell.inscribed_tall[0], ell.inscribed_tall[2]);
    // Fewer than 3 points: no inscribed rectangles.
    UIClipPathRecord line = record_of(polygon({{0, 0}, {100, 100}}));
    EXPECT_GT(line.inscribed_wide[0], line.inscribed_wide[2]);

    // Points are transformed and scaled; radii scale with the transform's area; parents are
    // reached by distance.
    std::vector<LayoutClipPathNode> nodes = {polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
                                               polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
                                               polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1)};
    nodes[1].rounded_rect = 1;
    nodes[1].radii[0] = 3;
    nodes[1].world_transform = LayoutAffine{2, 0, 0, 2, 5, 0};
    std::vector<UIClipPathRecord> out(3);
    ui_clip_records_build(nodes.data(), 3, 1.5f, out.data());
    // Node 2 names parent 1, which is nodes[0], so the stored distance is 2 - 0 = 2. A distance of
    // 0 means no parent.
    EXPECT_EQ(out[2].info[1], 2.0f);
    EXPECT_EQ(out[0].info[1], 0.0f);
    EXPECT_EQ(out[1].info[2], 1.0f);
    // points01 packs the first two points, so index 2 is the second point's x: (2 * 10 + 5) * 1.5
    // = 37.5.
    EXPECT_FLOAT_EQ(out[1].points01[2], (2 * 10 + 5) * 1.5f);
    // A rounded rectangle needs four points, and its radii take the slots after them. The
    // transform's area factor is 4 and a length grows by its square root, 2, giving 3 * 2 * 1.5 =
    // 9.
    EXPECT_FLOAT_EQ(out[1].points45[0], 3 * 2 * 1.5f);
    EXPECT_EQ(out[0].info[0], 4.0f);
}

TEST(UIDraw, tile_regions_snap_to_64_pixels)
{
    struct Case {
        UIRect in, want;
    } cases[] = {
        {{10, 10, 50, 50}, {0, 0, 64, 64}},
        {{64, 64, 128, 128}, {0, 0, 192, 192}},      // a pixel of margin crosses both tile edges
        {{100, 100, 300, 250}, {64, 64, 256, 240}},  // the target's edge caps the far side
    };
    for (const Case &c : cases) {
        // In the last case the margin gives 99 to 301 across and 99 to 251 down. Snapping outwards
        // gives 64 to 320 and 64 to 256, which the 256 x 240 target then cuts.
        UIRect r = ui_tile_region(c.in, 256, 240);
        EXPECT_EQ(r.x0, c.want.x0);
        EXPECT_EQ(r.y0, c.want.y0);
        EXPECT_EQ(r.x1, c.want.x1);
        EXPECT_EQ(r.y1, c.want.y1);
    }
    // An empty rectangle must stay empty; neither the margin nor the snapping may turn it into a
    // tile to redraw.
    EXPECT_TRUE(ui_rect_is_empty(ui_tile_region(ui_rect_empty(), 256, 240)));
}

TEST(UIDraw, dirty_rectangles_merge)
{
    UIRect region{0, 0, 1024, 1024};
    UIDirtySet set{};
    // Eight apart, then a ninth that merges with the one it grows least.
    for (u32 i = 0; i < 8; i++) ui_dirty_add(&set, UIRect{i * 100.0f + 10, 10, i * 100.0f + 20, 20}, region);
    ASSERT_EQ(set.count, 8u);
    // With its margin this becomes x 704 to 713, y 29 to 41. It overlaps nothing, but the set is
    // full at eight, so it joins the nearest one, stored as x 709 to 721, y 9 to 21.
    ui_dirty_add(&set, UIRect{705, 30, 712, 40}, region);
    EXPECT_EQ(set.count, 8u);
    bool merged = false;
    for (u32 i = 0; i < set.count; i++) {
        if (set.rects[i].x0 == 704 && set.rects[i].y0 == 9 && set.rects[i].y1 == 41) merged = true;
    }
    EXPECT_TRUE(merged);
    // Overlapping rectangles become their union; one outside the region is ignored.
    UIDirtySet two{};
    ui_dirty_add(&two, UIRect{10, 10, 20, 20}, region);
    ui_dirty_add(&two, UIRect{15, 15, 30, 30}, region);
    ASSERT_EQ(two.count, 1u);
    EXPECT_EQ(two.rects[0].x0, 9.0f);
    EXPECT_EQ(two.rects[0].x1, 31.0f);
    ui_dirty_add(&two, UIRect{2000, 2000, 2010, 2010}, region);
    EXPECT_EQ(two.count, 1u);
    UIDirtySet all{};
    // Once everything is to be redrawn, single rectangles are no longer collected.
    all.redraw_all = 1;
    ui_dirty_add(&all, UIRect{10, 10, 20, 20}, region);
    EXPECT_EQ(all.count, 0u);
}

TEST(UIDraw, hash_diff_finds_kept_records)
{
    ArenaAllocator a;
    // Only the first hash value differs between records, so it alone decides which ones match.
    auto list = [](std::initializer_list<u64> hashes) {
        std::vector<UIContentHash> v;
        for (u64 h : hashes) v.push_back(UIContentHash{h, {}, 0, 0});
        return v;
    };
    // Kept records must appear in the same order in both lists, so a moved record counts as one
    // removal and one addition: 4 is unkept on both sides while 1, 2, 3 and 5 stay. The found
    // result says that the diff completed, not that anything matched, hence true for the all-new
    // lists.
    struct Case {
        const char *what;
        std::vector<UIContentHash> old_list, new_list;
        bool found;
        std::vector<u8> old_kept, new_kept;
    } cases[] = {
        {"equal lists", list({1, 2, 3}), list({1, 2, 3}), true, {1, 1, 1}, {1, 1, 1}},
        {"one changed in the middle", list({1, 2, 3}), list({1, 9, 3}), true, {1, 0, 1}, {1, 0, 1}},
        {"one inserted", list({1, 2, 3}), list({1, 2, 7, 3}), true, {1, 1, 1}, {1, 1, 0, 1}},
        {"moved record", list({1, 2, 3, 4, 5}), list({1, 4, 2, 3, 5}), true, {1, 1, 1, 0, 1}, {1, 0, 1, 1, 1}},
        {"all new", list({1, 2}), list({5, 6}), true, {0, 0}, {0, 0}},
        {"empty before", list({}), list({4}), true, {}, {0}},
    };
    for (Case &c : cases) {
        std::vector<u8> ok(c.old_list.size()), nk(c.new_list.size());
        EXPECT_EQ(ui_diff_hashes(c.old_list.data(), (u32)c.old_list.size(), c.new_list.data(), (u32)c.new_list.size(),
                                 ok.data(), nk.data(), &a.al),
                  c.found)
            << c.what;
        EXPECT_EQ(ok, c.old_kept) << c.what;
        EXPECT_EQ(nk, c.new_kept) << c.what;
    }
    // Over 128 edits between a common prefix and suffix: no match.
    std::vector<UIContentHash> old_list, new_list;
    old_list.push_back({42, {}, 0, 0});
    new_list.push_back({42, {}, 0, 0});
    // 70 removals and 70 additions make 140 edits, over the limit of 128.
    for (u64 i = 0; i < 70; i++) old_list.push_back({1000 + i, {}, 0, 0}), new_list.push_back({5000 + i, {}, 0, 0});
    std::vector<u8> ok(old_list.size()), nk(new_list.size());
    EXPECT_FALSE(ui_diff_hashes(old_list.data(), (u32)old_list.size(), new_list.data(), (u32)new_list.size(),
                                ok.data(), nk.data(), &a.al));
    new_list.resize(51); // 70 removed and 50 added: 120 edits
    std::vector<u8> ok2(old_list.size()), nk2(new_list.size());
    EXPECT_TRUE(ui_diff_hashes(old_list.data(), (u32)old_list.size(), new_list.data(), (u32)new_list.size(),
                               ok2.data(), nk2.data(), &a.al));
}

TEST(UIDraw, layer_groups)
{
    ArenaAllocator a;
    auto item = [](u32 kind, u32 immediate, UIRect b) {
        UILayerItem it{};
        it.kind = kind;
        it.immediate = immediate;
        it.bounds = b;
        return it;
    };
    // A panel, a backdrop, a panel; an image drawn directly under a later panel that overlaps it.
    std::vector<UILayerItem> items = {item(0, 0, {0, 0, 100, 100}), item(4, 1, {0, 0, 200, 200}),
                                      item(0, 0, {10, 10, 50, 50}), item(0, 1, {60, 60, 90, 90}),
                                      item(0, 0, {80, 80, 120, 120}), item(0, 0, {150, 0, 160, 10})};
    UILayerGroups g;
    // The backdrop closes group 0, so the next panel opens group 1. The image at 60 to 90 is drawn
    // directly in group 1, and the panel starting at 80 overlaps it, so that panel must go into
    // group 2 to end up on top. The last panel overlaps neither of them but stays in the current
    // group.
    ui_assign_layer_groups(items.data(), (u32)items.size(), 640, 480, &a.al, &g);
    EXPECT_EQ(items[0].group, 0u);
    EXPECT_EQ(items[1].group, 0u);
    EXPECT_EQ(items[2].group, 1u);
    EXPECT_EQ(items[3].group, 1u);
    EXPECT_EQ(items[4].group, 2u);
    EXPECT_EQ(items[5].group, 2u);
    EXPECT_EQ(g.group_count, 3u);
    EXPECT_EQ(g.layer_count, 3u);
    EXPECT_EQ(items[4].immediate, 0u);

    // More than 32 groups: the rest is drawn directly.
    std::vector<UILayerItem> many;
    for (u32 i = 0; i < 40; i++) {
        many.push_back(item(0, 0, {i * 10.0f, 0, i * 10.0f + 5, 5}));
        many.push_back(item(4, 1, {0, 0, 1, 1}));
    }
    // Each pair is a panel at an even index and a backdrop that forces a new group. Panel 31, at
    // index 62, gets the last of the 32 layers; panel 32, at index 64, is switched to direct
    // drawing.
    ui_assign_layer_groups(many.data(), (u32)many.size(), 640, 480, &a.al, &g);
    EXPECT_EQ(g.layer_count, 32u);
    EXPECT_EQ(many[62].immediate, 0u);
    EXPECT_EQ(many[64].immediate, 1u);
    EXPECT_EQ(many[65].immediate, 1u); // backdrop items stay as they were made
}
