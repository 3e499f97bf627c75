// Gradient colour from a paint record's rows; the includer defines ui_paint_row(record, row).
// A gradient's colour at p, pixels from the centre of the box it paints.
vec4 ui_gradient(int r, vec2 p)
{
    vec4 stops = ui_paint_row(r, 4), shape = ui_paint_row(r, 5), info = ui_paint_row(r, 6);
    float t = info.x == 2.0 ? length((p - shape.xy) / shape.zw) * shape.z : dot(p, shape.xy) + shape.z;
    int n = clamp(int(info.z), 1, 4);
    float first = stops[0], last = stops[n - 1];
    if (ui_paint_row(r, 7).z > 0.5 && last > first) t = first + mod(t - first, last - first);
    vec4 c = ui_paint_row(r, 0);
    for (int k = 1; k < n; k++) {
        float a = stops[k - 1], b = stops[k];
        if (t > a) c = b > a ? mix(ui_paint_row(r, k - 1), ui_paint_row(r, k), clamp((t - a) / (b - a), 0.0, 1.0))
                             : ui_paint_row(r, k);
    }
    return c;
}
