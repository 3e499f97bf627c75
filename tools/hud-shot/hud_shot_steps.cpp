// What each step of the guide names on the map, read off its card's words.
#include "hud_shot_steps.h"

#include <stdio.h>

static const ShotStepNames k_names[] = {
    // "Get Cloud A over the farms.", its tag saying it drifts slowly.
    {QV_COACH_STEP_WELCOME, QV_COACH_CLOUD_A, true, true},
    // The wind taken up to bend Cloud A to the farms.
    {QV_COACH_STEP_GRAB_WIND, QV_COACH_CLOUD_A, true, false},
    // "Click Cloud A, then click the farms."
    {QV_COACH_STEP_AIM_GUST, QV_COACH_CLOUD_A, true, false},
    // "Your gust is bending Cloud A toward the farms."
    {QV_COACH_STEP_WATCH_CLOUD_A, QV_COACH_CLOUD_A, true, false},
    // "Cloud A is over ...", tagged ON TARGET.
    {QV_COACH_STEP_TAKE_RAIN, QV_COACH_CLOUD_A, false, true},
    // "Click Cloud A to preview.", tagged CLICK CLOUD A.
    {QV_COACH_STEP_CLICK_CLOUD_A, QV_COACH_CLOUD_A, false, true},
    // Rain on Cloud A read against the farms.
    {QV_COACH_STEP_CHECK_RAIN, QV_COACH_CLOUD_A, true, false},
    // "Press 1 to rain again": on the cloud the second rain is offered on.
    {QV_COACH_STEP_FULL_DESK, QV_COACH_CLOUD_RAIN_AGAIN, false, false},
    // "Try bending Storm B away from the river.", its tag the instruction.
    {QV_COACH_STEP_EXPERIMENT, QV_COACH_CLOUD_STORM_B, false, true},
    // The cloud over the farms that still has water, tagged so.
    {QV_COACH_STEP_CHANCE, QV_COACH_CLOUD_GAP, false, true},
};

static const char *cloud_name(QvCoachCloud c)
{
    static const char *const names[] = {"no cloud", "Cloud A", "Storm B", "the cloud over the farms' gap",
                                        "the cloud a second rain is offered on"};
    return c < sizeof names / sizeof *names ? names[c] : "an unknown cloud";
}

ShotStepNames shot_step_names(QvCoachStep step)
{
    for (const ShotStepNames &n : k_names)
        if (n.step == step) return n;
    return ShotStepNames{step, QV_COACH_CLOUD_NONE, false, false};
}

void shot_check_step_row(std::vector<std::string> *faults, const QvCoachStepRow &row)
{
    const ShotStepNames n = shot_step_names(row.step);
    const QvCoachCloud kept = row.traits & QV_COACH_KEEPS_CLOUD ? row.cloud : QV_COACH_CLOUD_NONE;
    const bool farms = (row.traits & QV_COACH_KEEPS_FARMS) != 0, tag = row.tag != nullptr;
    char line[192];
    if (kept != n.cloud) {
        snprintf(line, sizeof line, "the guide's row of step %s keeps %s in view, where its words name %s",
                 row.name ? row.name : "?", cloud_name(kept), cloud_name(n.cloud));
        faults->push_back(line);
    }
    if (farms != n.farms) {
        snprintf(line, sizeof line, "the guide's row of step %s %s the farms in view, where its words %s them",
                 row.name ? row.name : "?", farms ? "keeps" : "does not keep", n.farms ? "name" : "do not name");
        faults->push_back(line);
    }
    if (tag != n.tag) {
        snprintf(line, sizeof line, "the guide's row of step %s %s its cloud, where its card %s",
                 row.name ? row.name : "?", tag ? "tags" : "does not tag", n.tag ? "tags it" : "puts no tag");
        faults->push_back(line);
    }
}
