/*
 * Plays shifts by setting request fields on the game and ticking it in 0.1 s frames until its
 * phase reads closed; a last helper goes on ticking a closed one. Planned orders pass through the
 * single auto_file slot, so the next order waits until the game has cleared the slot. The frame
 * caps end a loop whose shift never closes, without reporting it.
 */
#include "support/shift_play.h"

#include "weather/rules/qv_solution.h"

void shift_play_solution(QvGame *g)
{
    qv_open_case_file(g, 1);
    g->start_request = 1;
    g->speed = 1;
    u32 n = 0;
    QvScriptedOrder next{};
    bool have = qv_solution_order(1, 1, n, &next) != 0;
    for (u32 frame = 0; frame < 8000 && g->phase != QV_PHASE_CLOSED; frame++) {
        if (have && g->phase == QV_PHASE_RUNNING && !g->auto_file &&
            qv_solution_due_tick(&g->world, &next) <= g->world.tick) {
            QvOrder o{};
            if (qv_resolve_order_aim(g, &next, 0, 0, &o)) {
                g->auto_file = 1;
                g->auto_file_order = o;
            }
            // The script moves on even when the aim did not resolve, so an order for a missing
            // target is dropped, not retried each frame.
            have = qv_solution_order(1, 1, ++n, &next) != 0;
        }
        qv_tick(g, 0.1f);
    }
}

void shift_play_first_shift(QvGame *g)
{
    struct Planned {
        u32 tick;
        i32 cloud;
    } static const plan[] = {{900, 0}, {1800, 1}, {2900, 1}};
    qv_open_case_file(g, 0);
    g->start_request = 1;
    g->speed = 4;
    u32 n = 0;
    for (u32 f = 0; f < 8000 && g->phase != QV_PHASE_CLOSED; f++) {
        if (n < 3 && g->phase == QV_PHASE_RUNNING && !g->auto_file && plan[n].tick <= g->world.tick) {
            g->auto_file = 1;
            g->auto_file_order = QvOrder{QV_ORDER_RAIN, plan[n].cloud, 0, 0, 0, 0};
            n++;
        }
        qv_tick(g, 0.1f);
    }
}

void shift_play_without_orders(QvGame *g)
{
    g->start_request = 1;
    g->speed = 4;
    for (u32 f = 0; f < 2000 && g->phase != QV_PHASE_CLOSED; f++) qv_tick(g, 0.1f);
}

void shift_finish_review(QvGame *g)
{
    for (u32 f = 0; f < 2000 && g->phase == QV_PHASE_CLOSED &&
                    (g->review.review_running || g->lesson.state == QV_LESSON_RUNNING);
         f++)
        qv_tick(g, 0.1f);
}
