// Edge coverage, sharp or blurred, shared by the quad and text shaders.
float ui_erf(float x)
{
    float x2 = x * x;
    float a = 0.147;
    return sign(x) * sqrt(1.0 - exp(-x2 * (1.2732395 + a * x2) / (1.0 + a * x2)));
}

// Coverage of a shape at signed distance d, blurred by a Gaussian of sigma (0: one-pixel edge).
float ui_blurred_coverage(float d, float sigma)
{
    if (sigma <= 0.0) return clamp(0.5 - d, 0.0, 1.0);
    return 0.5 - 0.5 * ui_erf(d / (sigma * 1.4142136));
}
