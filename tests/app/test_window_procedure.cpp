// The procedure field of the main window: a typed modifier or a stored last modifier
// switches the master case table the statistics come from.
#include "window_fixture.h"
#include "window_probe.h"

#include "core/cases/case_storage.h"
#include "ui/timing/case_results_panel.h"
#include "ui/timing/case_timing_controller.h"
#include "ui/timing/goal_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace tvm;

TEST_F(WindowTest, TypedModifierSwitchesTheMasterCaseTable)
{
    auto window = make_window(false);
    EXPECT_EQ(probe(window).definition().master_file, data_.file("Total_Cases/all_cases.csv"));

    ui(window).mod_input->setEditText(QStringLiteral("CC"));
    EXPECT_EQ(probe(window).definition().current_modifier, "CC");
    EXPECT_EQ(probe(window).definition().master_file, data_.file("Total_Cases/all_cases_CC.csv"));
    EXPECT_TRUE(CaseStorage::table_exists(probe(window).definition().master_file));

    ui(window).mod_input->setEditText(QString());
    EXPECT_EQ(probe(window).definition().current_modifier, "");
    EXPECT_EQ(probe(window).definition().master_file, data_.file("Total_Cases/all_cases.csv"));
}

TEST_F(WindowTest, LastModifierIsPutBackAtStartAndStoredAtClose)
{
    settings()->setValue("last_modifier", "CCR");
    {
        auto window = make_window(false);
        EXPECT_EQ(ui(window).mod_input->currentText(), "CCR");
        EXPECT_EQ(probe(window).definition().master_file,
                  data_.file("Total_Cases/all_cases_CCR.csv"));
        ui(window).mod_input->setEditText(QStringLiteral("  PPV "));
        window->close();
    }
    EXPECT_EQ(settings()->value("last_modifier").toString(), "PPV");
}

// The goal field keeps a goal per procedure: switching the procedure brings its own goal (or
// none) into the field and the timing, and a new start finds it again.
TEST_F(WindowTest, GoalIsRememberedPerProcedure)
{
    {
        auto window = make_window(false);
        ui(window).mod_input->setEditText(QStringLiteral("CC"));
        QLineEdit *goal = ui(window).goal_field->input();
        goal->setText(QStringLiteral("18:30"));
        emit goal->editingFinished();
        ASSERT_TRUE(probe(window).timing().goal_plan());
        EXPECT_EQ(probe(window).timing().goal_plan()->goal, 1110.0);

        ui(window).mod_input->setEditText(QStringLiteral("PPV"));
        EXPECT_EQ(goal->text(), "");
        EXPECT_FALSE(probe(window).timing().goal_plan());
        ui(window).mod_input->setEditText(QStringLiteral("CC"));
        EXPECT_EQ(goal->text(), "18:30");
        window->close();
    }
    EXPECT_EQ(settings()->value("goals/CC").toDouble(), 1110.0);
    auto window = make_window(false);
    EXPECT_EQ(ui(window).mod_input->currentText(), "CC");
    EXPECT_EQ(ui(window).goal_field->input()->text(), "18:30");
    EXPECT_EQ(probe(window).timing().goal_plan()->goal, 1110.0);
}

// The Results tab marks the case on screen and lists the marks; the save and the no-video
// log take them from there.
TEST_F(WindowTest, ResultsTabMarksTheCaseAtypical)
{
    auto window = make_window(false);
    prompts->push(QStringLiteral("Whole case"), "get_item");
    prompts->push(QStringLiteral("torn capsule"), "get_text");
    ui(window).case_results->mark_atypical_btn()->click();
    EXPECT_EQ(ui(window).case_results->atypical_label()->text(), "Atypical case: torn capsule");
    EXPECT_EQ(probe(window).workspace().snapshot().atypical.case_reason, "torn capsule");
    EXPECT_EQ(ui(window).case_results->report_mrn_check()->isChecked(), false);
}
