// The vitreoretinal skills counter: the catalog in the settings store, the table's check
// boxes and buttons, adding, removing and resetting.
#include "ui/drawing/vitreoretinal_skills_widget.h"

#include "drawing_test_support.h"

#include <gtest/gtest.h>

#include "base/app_settings.h"
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

using namespace tvm;
using skills::Json;

namespace {

struct SkillsFixture : ::testing::Test
{
    QTemporaryDir dir;
    AppSettings settings {dir.filePath(QStringLiteral("settings.ini"))};
    test::ScriptedPrompts prompts;
    std::unique_ptr<VitreoretinalSkillsWidget> widget;
    std::unique_ptr<QSignalSpy> changed;

    // Builds the widget over the current settings.
    VitreoretinalSkillsWidget &make()
    {
        widget = std::make_unique<VitreoretinalSkillsWidget>(prompts, settings);
        changed = std::make_unique<QSignalSpy>(widget.get(), &VitreoretinalSkillsWidget::changed);
        return *widget;
    }

    QTableWidget *table() const { return widget->table(); }
    int row_of(const QString &name) const
    {
        for (int row = 0; row < table()->rowCount(); ++row)
            if (table()->item(row, 0)->data(Qt::UserRole).toString() == name)
                return row;
        return -1;
    }
    QCheckBox *performed(const QString &name) const
    {
        return table()->cellWidget(row_of(name), 1)->findChild<QCheckBox *>();
    }
    QPushButton *adjust(const QString &name, int which) const
    {
        return table()->cellWidget(row_of(name), 3)->findChildren<QPushButton *>().at(which);
    }
    QString count_text(const QString &name) const { return table()->item(row_of(name), 2)->text(); }
    QStringList rows() const
    {
        QStringList names;
        for (int row = 0; row < table()->rowCount(); ++row)
            names << table()->item(row, 0)->text();
        return names;
    }
    QString stored() const { return settings.skill_catalog().value_or(QString()); }
};

const QString CORE = QStringLiteral("Core Vitrectomy");

} // namespace

TEST_F(SkillsFixture, DefaultCatalogIsShownWithoutBeingStored)
{
    make();
    EXPECT_EQ(rows(), skills::default_catalog());
    EXPECT_FALSE(settings.skill_catalog().has_value());
    EXPECT_EQ(table()->columnCount(), 4);
    EXPECT_EQ(table()->horizontalHeaderItem(1)->text(), QLatin1String("Performed"));
    EXPECT_FALSE(table()->verticalHeader()->isVisible());
    EXPECT_EQ(table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(widget->total_label()->text(), QLatin1String("Total skills performed: <b>0</b>"));
    EXPECT_EQ(widget->skill_input()->placeholderText(), QStringLiteral("Add another skill…"));
    EXPECT_EQ(adjust(CORE, 0)->text(), QStringLiteral("\u2212"));
    EXPECT_EQ(adjust(CORE, 0)->toolTip(), QLatin1String("Decrease Core Vitrectomy"));
    EXPECT_EQ(adjust(CORE, 1)->toolTip(), QLatin1String("Increase Core Vitrectomy"));
    EXPECT_EQ(adjust(CORE, 1)->width(), 38);
    EXPECT_EQ(performed(CORE)->toolTip(), QLatin1String("Mark Core Vitrectomy as performed once"));
    EXPECT_EQ(widget->document()["counts"].size(), 26u);
}

TEST_F(SkillsFixture, StoredCatalogIsReadWithItsRules)
{
    const std::pair<const char *, QStringList> cases[] = {
        {"[]", skills::default_catalog()},
        {"not json", skills::default_catalog()},
        {R"({"a": 1})", skills::default_catalog()},
        {R"(["Trocars", " Trocars ", "Scleral Fixation"])",
         {QStringLiteral("Trocars"), QStringLiteral("Scleral Fixation")}},
    };
    for (const auto &[setting, expected] : cases) {
        settings.set_skill_catalog(QString::fromLatin1(setting));
        make();
        EXPECT_EQ(rows(), expected) << setting;
        EXPECT_EQ(widget->catalog(), expected) << setting;
    }
}

TEST_F(SkillsFixture, CheckBoxesAndButtonsChangeTheCounts)
{
    make();
    widget->load_document(Json::parse(R"({"counts": {"FAX": 4}})"));
    EXPECT_TRUE(performed(QStringLiteral("FAX"))->isChecked());

    adjust(CORE, 0)->click(); // "−" at 0
    EXPECT_EQ(count_text(CORE), QLatin1String("0"));
    EXPECT_FALSE(performed(CORE)->isChecked());
    EXPECT_EQ(changed->count(), 0);

    performed(CORE)->click(); // checking a skill at 0 gives 1
    EXPECT_EQ(count_text(CORE), QLatin1String("1"));
    adjust(CORE, 1)->click();
    adjust(CORE, 1)->click();
    EXPECT_EQ(count_text(CORE), QLatin1String("3"));
    EXPECT_EQ(widget->total_label()->text(), QLatin1String("Total skills performed: <b>7</b>"));

    performed(QStringLiteral("FAX"))->click(); // unchecking a skill at 4 gives 0
    EXPECT_EQ(count_text(QStringLiteral("FAX")), QLatin1String("0"));
    adjust(CORE, 0)->click();
    adjust(CORE, 0)->click();
    adjust(CORE, 0)->click();
    EXPECT_FALSE(performed(CORE)->isChecked()) << "unchecked once the count is back at 0";
    adjust(CORE, 1)->click();
    EXPECT_TRUE(performed(CORE)->isChecked());
    EXPECT_EQ(widget->counts().count(CORE), 1);
    EXPECT_EQ(changed->count(), 8);
    EXPECT_EQ(widget->document()["counts"]["Core Vitrectomy"], 1);
}

TEST_F(SkillsFixture, AddingASkillTypedDifferentlyFromAListedOneIsRefused)
{
    make();
    widget->skill_input()->setText(QStringLiteral("  core   vitrectomy "));
    widget->add_btn()->click();
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, QLatin1String("Skill already listed"));
    EXPECT_EQ(prompts.asked()[0].text, QLatin1String("Core Vitrectomy is already in the list."));
    EXPECT_EQ(prompts.asked()[0].icon, Box::Information);
    EXPECT_EQ(widget->skill_input()->text(), QLatin1String("  core   vitrectomy "));
    EXPECT_EQ(rows().size(), 26);
    EXPECT_FALSE(settings.skill_catalog().has_value());
    EXPECT_EQ(changed->count(), 0);

    widget->skill_input()->setText(QStringLiteral("   "));
    widget->add_btn()->click();
    EXPECT_EQ(prompts.asked().size(), 1u);
}

TEST_F(SkillsFixture, AddingANewSkillStoresTheCatalog)
{
    make();
    widget->skill_input()->setText(QStringLiteral(" Scleral \t Fixation "));
    emit widget->skill_input()->returnPressed();
    EXPECT_EQ(rows().back(), QLatin1String("Scleral Fixation"));
    EXPECT_TRUE(widget->skill_input()->text().isEmpty());
    EXPECT_EQ(changed->count(), 1);
    QStringList expected = skills::default_catalog();
    expected << QStringLiteral("Scleral Fixation");
    EXPECT_EQ(stored(), skills::catalog_setting_text(expected));
    EXPECT_TRUE(stored().startsWith(QLatin1String(R"(["Trocars", "Suture Sclerotomies", )")));

    widget->skill_input()->setText(QStringLiteral("Réapplication"));
    widget->add_skill();
    EXPECT_TRUE(stored().endsWith(QLatin1String(R"("R\u00e9application"])")));

    // A later case starts from the stored catalog.
    VitreoretinalSkillsWidget later(prompts, settings);
    EXPECT_EQ(later.catalog().size(), 28);
}

TEST_F(SkillsFixture, LoadingADocumentKeepsCaseOnlySkillsOutOfTheCatalog)
{
    make();
    widget->load_document(Json::parse(
        R"({"version": 1, "counts": {"Pneumatic retinopexy": "3", "FAX": -2, "Yamane": "lots"}})"));
    EXPECT_EQ(rows().back(), QLatin1String("Pneumatic retinopexy"));
    EXPECT_EQ(count_text(QStringLiteral("Pneumatic retinopexy")), QLatin1String("3"));
    EXPECT_EQ(count_text(QStringLiteral("FAX")), QLatin1String("0"));
    EXPECT_EQ(count_text(QStringLiteral("Yamane")), QLatin1String("0"));
    EXPECT_EQ(widget->catalog(), skills::default_catalog());
    EXPECT_EQ(changed->count(), 0);

    // Removing the case-only skill stores the catalog as it was.
    table()->selectRow(row_of(QStringLiteral("Pneumatic retinopexy")));
    prompts.push(static_cast<int>(Box::Yes));
    widget->remove_btn()->click();
    EXPECT_EQ(prompts.asked().back().title, QLatin1String("Remove skill"));
    EXPECT_EQ(prompts.asked().back().text,
              QLatin1String("Remove 'Pneumatic retinopexy' from this case?"));
    EXPECT_EQ(rows(), skills::default_catalog());
    EXPECT_EQ(stored(), skills::catalog_setting_text(skills::default_catalog()));

    // A new case drops it too.
    widget->load_document(Json::parse(R"({"counts": {"Pneumatic retinopexy": 1}})"));
    widget->reset_counts();
    EXPECT_EQ(rows(), skills::default_catalog());
    EXPECT_TRUE(widget->counts().all_zero());
}

TEST_F(SkillsFixture, RemovingASkillAsksAndChangesTheSharedCatalog)
{
    make();
    widget->remove_btn()->click(); // nothing selected
    EXPECT_TRUE(prompts.asked().empty());

    table()->selectRow(row_of(QStringLiteral("Akreos")));
    prompts.push(static_cast<int>(Box::No));
    widget->remove_btn()->click();
    EXPECT_EQ(prompts.asked().size(), 1u);
    EXPECT_NE(row_of(QStringLiteral("Akreos")), -1);
    EXPECT_FALSE(settings.skill_catalog().has_value());

    table()->selectRow(row_of(QStringLiteral("Akreos")));
    prompts.push(static_cast<int>(Box::Yes));
    widget->remove_btn()->click();
    EXPECT_EQ(row_of(QStringLiteral("Akreos")), -1);
    EXPECT_FALSE(skills::parse_catalog(stored()).contains(QStringLiteral("Akreos")));
    EXPECT_EQ(skills::parse_catalog(stored()).size(), 25);
    EXPECT_EQ(changed->count(), 1);
}

TEST_F(SkillsFixture, ResetAsksOnlyWhenSomethingIsCounted)
{
    make();
    widget->reset_btn()->click();
    EXPECT_TRUE(prompts.asked().empty());

    adjust(CORE, 1)->click();
    prompts.push(static_cast<int>(Box::No));
    widget->reset_btn()->click();
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, QLatin1String("Reset skill counts"));
    EXPECT_EQ(prompts.asked()[0].text, QLatin1String("Set every skill count to zero?"));
    EXPECT_EQ(widget->counts().count(CORE), 1);

    prompts.push(static_cast<int>(Box::Yes));
    widget->reset_btn()->click();
    EXPECT_TRUE(widget->counts().all_zero());
    EXPECT_EQ(rows().size(), 26);
    EXPECT_FALSE(settings.skill_catalog().has_value());
    EXPECT_EQ(changed->count(), 2);
}
