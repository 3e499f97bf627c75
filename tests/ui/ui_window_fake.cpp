/*
 * Copies records in and out of one function-local static that lives as long as the process, so
 * values carry over between tests until one resets them.
 */
#include "ui/ui_window_fake.h"

UIWindowFake &ui_window_fake(void)
{
    static UIWindowFake fake;
    return fake;
}

JxWindowMetrics *jx_window_metrics(JxWindowMetrics *out)
{
    *out = ui_window_fake().metrics;
    return out;
}

JxWindowChrome *jx_window_chrome(JxWindowChrome *out)
{
    *out = ui_window_fake().chrome;
    return out;
}

void jx_window_set_title_bar_rects(const JxTitleBarRect *items, u32 count)
{
    UIWindowFake &f = ui_window_fake();
    f.rects.assign(items, items + count);
    f.rect_calls++;
}
