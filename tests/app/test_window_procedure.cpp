// The procedure field of the main window: a typed modifier or a stored last modifier
// switches the master case table the statistics come from.
#include "window_fixture.h"
#include "window_probe.h"

#include "core/cases/case_storage.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>

using namespace tvm;

TEST_F(WindowTest, TypedModifierSwitchesTheMasterCaseTable)
{
    auto window = make_window(false);
    EXPECT_EQ(probe(window).master_file, data_.file("Total_Cases/all_cases.csv"));

    ui(window).mod_input->setEditText(QStringLiteral("CC"));
    EXPECT_EQ(probe(window).current_modifier, "CC");
    EXPECT_EQ(probe(window).master_file, data_.file("Total_Cases/all_cases_CC.csv"));
    EXPECT_TRUE(CaseStorage::table_exists(probe(window).master_file));

    ui(window).mod_input->setEditText(QString());
    EXPECT_EQ(probe(window).current_modifier, "");
    EXPECT_EQ(probe(window).master_file, data_.file("Total_Cases/all_cases.csv"));
}

TEST_F(WindowTest, LastModifierIsPutBackAtStartAndStoredAtClose)
{
    settings()->setValue("last_modifier", "CCR");
    {
        auto window = make_window(false);
        EXPECT_EQ(ui(window).mod_input->currentText(), "CCR");
        EXPECT_EQ(probe(window).master_file, data_.file("Total_Cases/all_cases_CCR.csv"));
        ui(window).mod_input->setEditText(QStringLiteral("  PPV "));
        window->close();
    }
    EXPECT_EQ(settings()->value("last_modifier").toString(), "PPV");
}
