// Clip paths as every UI shader tests them; the includer declares _ClipPaths.
vec2 ui_clip_point(UIClipPathRecord r, int i)
{
    vec4 row = i < 2 ? r.points01 : i < 4 ? r.points23 : i < 6 ? r.points45 : r.points67;
    return (i & 1) == 0 ? row.xy : row.zw;
}

float ui_clip_rounded_distance(UIClipPathRecord r, vec2 p)
{
    vec2 o = ui_clip_point(r, 0), u = ui_clip_point(r, 1) - o, v = ui_clip_point(r, 3) - o;
    float lu = max(length(u), 1e-6), lv = max(length(v), 1e-6);
    float qu = dot(p - o, u) / lu - lu * 0.5, qv = dot(p - o, v) / lv - lv * 0.5;
    vec4 radii = r.points45;
    float rad = qv < 0.0 ? (qu < 0.0 ? radii.x : radii.y) : (qu < 0.0 ? radii.z : radii.w);
    float du = abs(qu) - lu * 0.5 + rad, dv = abs(qv) - lv * 0.5 + rad;
    return length(max(vec2(du, dv), 0.0)) + min(max(du, dv), 0.0) - rad;
}

bool ui_clip_contains(UIClipPathRecord r, vec2 p)
{
    if (r.info.z > 0.5) return ui_clip_rounded_distance(r, p) < 0.0;
    int n = int(clamp(r.info.x, 0.0, 8.0));
    int winding = 0;
    for (int i = 0; i < n; i++) {
        vec2 a = ui_clip_point(r, i), b = ui_clip_point(r, (i + 1) % n);
        float cross = (p.y - a.y) * (b.x - a.x) - (b.y - a.y) * (p.x - a.x);
        if (a.y <= p.y) {
            if (b.y > p.y && cross > 0.0) winding++;
        } else if (b.y <= p.y && cross < 0.0) {
            winding--;
        }
    }
    return winding != 0;
}

// 1 inside every clip path of the chain starting at reference ref (1-based), else 0.
float ui_clip_chain(float ref, vec2 p)
{
    for (int step = 0; step < 16 && ref > 0.5; step++) {
        UIClipPathRecord r = _ClipPaths.c[int(ref) - 1];
        if (!ui_clip_contains(r, p)) return 0.0;
        if (r.info.y <= 0.0) break;
        ref -= r.info.y;
    }
    return 1.0;
}
