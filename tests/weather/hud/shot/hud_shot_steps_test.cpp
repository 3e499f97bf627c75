// hud-shot's own list of what each guide step names on the map, against the guide's table: every
// row agrees with it, and a row with a wrong trait is a fault the checks report.
#include "hud_shot_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> faults_of(const QvCoachStepRow &row)
{
    std::vector<std::string> out;
    shot_check_step_row(&out, row);
    return out;
}

} // namespace

TEST(ShotSteps, EveryRowOfTheGuideAgreesWithWhatItsWordsName)
{
    for (u32 step = 0; step < QV_COACH_STEP_COUNT; step++) {
        std::vector<std::string> found = faults_of(qv_coach_row((QvCoachStep)step));
        EXPECT_TRUE(found.empty()) << qv_coach_row((QvCoachStep)step).name << ": " << found[0];
    }
}

// Each trait the card's placement reads, made wrong in a copy of a real row.
TEST(ShotSteps, ARowWithAWrongTraitIsAFault)
{
    struct Case {
        const char *what;
        QvCoachStep step;
        u32 drop, add; // traits taken off and put on
        QvCoachCloud cloud;
        bool untag;
        const char *says;
    } cases[] = {
        {"Storm B left out of view", QV_COACH_STEP_EXPERIMENT, QV_COACH_KEEPS_CLOUD, 0, QV_COACH_CLOUD_STORM_B, false,
         "keeps no cloud in view, where its words name Storm B"},
        {"the aim's cloud taken for Cloud A", QV_COACH_STEP_EXPERIMENT, 0, 0, QV_COACH_CLOUD_A, false,
         "keeps Cloud A in view, where its words name Storm B"},
        {"the farms left out of view", QV_COACH_STEP_CHECK_RAIN, QV_COACH_KEEPS_FARMS, 0, QV_COACH_CLOUD_A, false,
         "does not keep the farms"},
        {"the farms kept where no word names them", QV_COACH_STEP_CLICK_CLOUD_A, 0, QV_COACH_KEEPS_FARMS,
         QV_COACH_CLOUD_A, false, "keeps the farms"},
        {"the chance's tag gone", QV_COACH_STEP_CHANCE, 0, 0, QV_COACH_CLOUD_GAP, true, "does not tag"},
    };
    for (const Case &c : cases) {
        QvCoachStepRow row = qv_coach_row(c.step);
        row.traits = (row.traits & ~c.drop) | c.add;
        row.cloud = c.cloud;
        if (c.untag) row.tag = nullptr;
        std::vector<std::string> found = faults_of(row);
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_NE(found[0].find(c.says), std::string::npos) << c.what << ": " << found[0];
        EXPECT_NE(found[0].find(row.name), std::string::npos) << c.what << ": " << found[0];
    }
}
