// The vitreoretinal skills counter: the catalog in the settings store, the table's check
// boxes and buttons of its rows, adding, removing and resetting, and reaching every control
// with the keyboard.
#include "ui/drawing/vitreoretinal_skills_widget.h"

#include "drawing_test_support.h"

#include <gtest/gtest.h>

#include "base/app_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tvm;
using skills::Json;

namespace {

// Members are destroyed in reverse order, so the spy goes before the widget it watches, and the
// widget goes before the prompts and settings it was built with. Keep that order when adding
// members. A test has to call make() before it uses the helpers, because `widget` and `changed`
// are null until then.
struct SkillsFixture : ::testing::Test
{
    QTemporaryDir dir;
    // The store is a file in the temporary folder, so each test starts with no saved catalog.
    // `dir` has to be declared first, because its path is used here.
    AppSettings settings {dir.filePath(QStringLiteral("settings.ini"))};
    test::ScriptedPrompts prompts;
    std::unique_ptr<VitreoretinalSkillsWidget> widget;
    std::unique_ptr<QSignalSpy> changed;

    // Builds the widget over the current settings.
    VitreoretinalSkillsWidget &make()
    {
        // A second call destroys the earlier widget, so row pointers taken from it are no longer
        // valid. The spy is attached after the constructor has returned, so its count starts at 0
        // whatever the constructor sends.
        widget = std::make_unique<VitreoretinalSkillsWidget>(prompts, settings);
        changed = std::make_unique<QSignalSpy>(widget.get(), &VitreoretinalSkillsWidget::changed);
        return *widget;
    }

    QCheckBox *performed(const QString &name) const { return widget->performed_box(name); }
    // Zero picks the "−" button of the row and any other value picks "+".
    QPushButton *adjust(const QString &name, int which) const
    {
        return which == 0 ? widget->decrease_button(name) : widget->increase_button(name);
    }
    QString count_text(const QString &name) const { return widget->count_label(name)->text(); }
    QStringList rows() const { return widget->listed_skills(); }
    bool listed(const QString &name) const { return rows().contains(name); }
    // An unset catalog and a stored empty string both read as empty here, so tests that need to
    // tell them apart ask has_value() instead.
    QString stored() const { return settings.skill_catalog().value_or(QString()); }
};

const QString CORE = QStringLiteral("Core Vitrectomy");

} // namespace

TEST_F(SkillsFixture, DefaultCatalogIsShownWithoutBeingStored)
{
    make();
    EXPECT_EQ(rows(), skills::default_catalog());
    // Showing the defaults must not write them to the store, or an untouched catalog would look
    // like one the user had chosen.
    EXPECT_FALSE(settings.skill_catalog().has_value());
    EXPECT_EQ(widget->column_titles(), (QStringList {"Skill", "Performed", "Count", "Adjust"}));
    EXPECT_EQ(widget->total_label()->text(), QLatin1String("Total skills performed: <b>0</b>"));
    EXPECT_EQ(widget->skill_input()->placeholderText(), QStringLiteral("Add another skill…"));
    EXPECT_EQ(adjust(CORE, 0)->text(), QStringLiteral("\u2212"));
    EXPECT_EQ(adjust(CORE, 0)->toolTip(), QLatin1String("Decrease Core Vitrectomy"));
    EXPECT_EQ(adjust(CORE, 1)->toolTip(), QLatin1String("Increase Core Vitrectomy"));
    EXPECT_EQ(adjust(CORE, 1)->width(), 38);
    EXPECT_EQ(performed(CORE)->toolTip(), QLatin1String("Mark Core Vitrectomy as performed once"));
    // The document holds an entry for every default skill, including those at 0, so its size is 26
    // although nothing has been counted.
    EXPECT_EQ(widget->document()["counts"].size(), 26u);
}

TEST_F(SkillsFixture, StoredCatalogIsReadWithItsRules)
{
    // An empty array, text that does not parse and JSON that is not an array all fall back to the
    // default catalog. In the last case " Trocars " is trimmed first and then dropped as a
    // duplicate, so three entries give two skills.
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
        // No document is loaded here, so the rows and the catalog must be the same list; they
        // differ once a case brings skills of its own.
        EXPECT_EQ(widget->catalog(), expected) << setting;
    }
}

TEST_F(SkillsFixture, CheckBoxesAndButtonsChangeTheCounts)
{
    make();
    // Starting with FAX at 4 gives the test a checked row whose count is above 1, and adds 4 to
    // the total checked below.
    widget->load_document(Json::parse(R"({"counts": {"FAX": 4}})"));
    EXPECT_TRUE(performed(QStringLiteral("FAX"))->isChecked());

    adjust(CORE, 0)->click(); // "−" at 0
    EXPECT_EQ(count_text(CORE), QLatin1String("0"));
    EXPECT_FALSE(performed(CORE)->isChecked());
    // A count already at 0 stays there, and since nothing changed no signal is sent.
    EXPECT_EQ(changed->count(), 0);

    performed(CORE)->click(); // checking a skill at 0 gives 1
    EXPECT_EQ(count_text(CORE), QLatin1String("1"));
    adjust(CORE, 1)->click();
    adjust(CORE, 1)->click();
    EXPECT_EQ(count_text(CORE), QLatin1String("3"));
    // The total is the sum over the rows: 3 for Core Vitrectomy plus 4 for FAX.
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
    // The eight signals are one for checking Core Vitrectomy, two for "+", one for unchecking FAX,
    // three for "−" and one for the last "+". Loading the document and pressing "−" at 0 add none.
    EXPECT_EQ(changed->count(), 8);
    EXPECT_EQ(widget->document()["counts"]["Core Vitrectomy"], 1);
}

TEST_F(SkillsFixture, AddingASkillTypedDifferentlyFromAListedOneIsRefused)
{
    make();
    // The comparison ignores case, outer spaces and repeated inner spaces, so this text matches
    // "Core Vitrectomy". The message uses the listed spelling, not the typed one.
    widget->skill_input()->setText(QStringLiteral("  core   vitrectomy "));
    widget->add_btn()->click();
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, QLatin1String("Skill already listed"));
    EXPECT_EQ(prompts.asked()[0].text, QLatin1String("Core Vitrectomy is already in the list."));
    EXPECT_EQ(prompts.asked()[0].icon, Box::Information);
    // A refused name stays in the field as typed, so the user can correct it.
    EXPECT_EQ(widget->skill_input()->text(), QLatin1String("  core   vitrectomy "));
    EXPECT_EQ(rows().size(), 26);
    EXPECT_FALSE(settings.skill_catalog().has_value());
    EXPECT_EQ(changed->count(), 0);

    // Blank text is ignored without a message: the number of prompts is still 1 from the refusal
    // above.
    widget->skill_input()->setText(QStringLiteral("   "));
    widget->add_btn()->click();
    EXPECT_EQ(prompts.asked().size(), 1u);
}

TEST_F(SkillsFixture, AddingANewSkillStoresTheCatalog)
{
    make();
    // The outer spaces are trimmed and the space, tab, space run in the middle becomes one space.
    // Emitting returnPressed takes the same path as pressing Enter in the field.
    widget->skill_input()->setText(QStringLiteral(" Scleral \t Fixation "));
    emit widget->skill_input()->returnPressed();
    EXPECT_EQ(rows().back(), QLatin1String("Scleral Fixation"));
    EXPECT_TRUE(widget->skill_input()->text().isEmpty());
    EXPECT_EQ(changed->count(), 1);
    QStringList expected = skills::default_catalog();
    expected << QStringLiteral("Scleral Fixation");
    EXPECT_EQ(stored(), skills::catalog_setting_text(expected));
    // The setting text puts a space after each comma, and its exact form is part of what is
    // checked.
    EXPECT_TRUE(stored().startsWith(QLatin1String(R"(["Trocars", "Suture Sclerotomies", )")));

    widget->skill_input()->setText(QStringLiteral("Réapplication"));
    widget->add_skill();
    // In a raw string the backslash sequence is six plain characters, so this expects the accented
    // letter to be stored as an ASCII escape.
    EXPECT_TRUE(stored().endsWith(QLatin1String(R"("R\u00e9application"])")));

    // A later case starts from the stored catalog.
    VitreoretinalSkillsWidget later(prompts, settings);
    // The size is the 26 defaults plus the two skills added above.
    EXPECT_EQ(later.catalog().size(), 28);
}

TEST_F(SkillsFixture, LoadingADocumentKeepsCaseOnlySkillsOutOfTheCatalog)
{
    make();
    // Counts are read leniently: the string "3" becomes 3, while the negative number and the word
    // become 0. The skill that is not in the catalog gets a row after the catalog's rows.
    widget->load_document(Json::parse(
        R"({"version": 1, "counts": {"Pneumatic retinopexy": "3", "FAX": -2, "Yamane": "lots"}})"));
    EXPECT_EQ(rows().back(), QLatin1String("Pneumatic retinopexy"));
    EXPECT_EQ(count_text(QStringLiteral("Pneumatic retinopexy")), QLatin1String("3"));
    EXPECT_EQ(count_text(QStringLiteral("FAX")), QLatin1String("0"));
    EXPECT_EQ(count_text(QStringLiteral("Yamane")), QLatin1String("0"));
    EXPECT_EQ(widget->catalog(), skills::default_catalog());
    // Loading is not an edit, so it must not send the signal.
    EXPECT_EQ(changed->count(), 0);

    // Removing the case-only skill stores the catalog as it was.
    widget->select_skill(QStringLiteral("Pneumatic retinopexy"));
    // The answer is queued before the click, because the question is asked and answered while
    // click() runs.
    prompts.push(static_cast<int>(Box::Yes));
    widget->remove_btn()->click();
    EXPECT_EQ(prompts.asked().back().title, QLatin1String("Remove skill"));
    EXPECT_EQ(prompts.asked().back().text,
              QLatin1String("Remove 'Pneumatic retinopexy' from this case?"));
    EXPECT_EQ(rows(), skills::default_catalog());
    EXPECT_EQ(stored(), skills::catalog_setting_text(skills::default_catalog()));

    // A new case drops it too.
    widget->load_document(Json::parse(R"({"counts": {"Pneumatic retinopexy": 1}})"));
    // Calling reset_counts() directly skips the question that the reset button asks.
    widget->reset_counts();
    EXPECT_EQ(rows(), skills::default_catalog());
    EXPECT_TRUE(widget->counts().all_zero());
}

TEST_F(SkillsFixture, RemovingASkillAsksAndChangesTheSharedCatalog)
{
    make();
    widget->remove_btn()->click(); // nothing selected
    EXPECT_TRUE(prompts.asked().empty());

    widget->select_skill(QStringLiteral("Akreos"));
    prompts.push(static_cast<int>(Box::No));
    widget->remove_btn()->click();
    EXPECT_EQ(prompts.asked().size(), 1u);
    EXPECT_TRUE(listed(QStringLiteral("Akreos")));
    // Answering No leaves the row in place and the store unset.
    EXPECT_FALSE(settings.skill_catalog().has_value());

    // Clicking a row selects it, as the focus moving into it does.
    QTest::mouseClick(widget->count_label(QStringLiteral("Akreos")), Qt::LeftButton);
    EXPECT_EQ(widget->selected_skill(), QStringLiteral("Akreos"));
    prompts.push(static_cast<int>(Box::Yes));
    widget->remove_btn()->click();
    EXPECT_FALSE(listed(QStringLiteral("Akreos")));
    EXPECT_TRUE(widget->selected_skill().isEmpty());
    // The stored text is parsed again, so this checks what a later case would read and not just
    // the rows on screen.
    EXPECT_FALSE(skills::parse_catalog(stored()).contains(QStringLiteral("Akreos")));
    EXPECT_EQ(skills::parse_catalog(stored()).size(), 25);
    // One signal for the confirmed removal; selecting a row and the refused removal send none.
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
    // A reset clears counts but does not touch the catalog, so with no added or removed skill the
    // store stays unset.
    EXPECT_FALSE(settings.skill_catalog().has_value());
    // The two signals come from the "+" click and the confirmed reset. The refused one sends
    // nothing.
    EXPECT_EQ(changed->count(), 2);
}

// Every row's check box and buttons are reached with Tab, as a keyboard user moves; Space
// presses the focused "+" and the row with the focus is the selected one.
TEST_F(SkillsFixture, EveryControlIsReachedWithTheKeyboard)
{
    make();
    widget->resize(420, 300);
    widget->show();
    widget->activateWindow();
    // Qt reports a focus widget only while one of the application's windows is active, so the loop
    // below depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
    widget->skill_input()->setFocus();
    QSet<QWidget *> visited;
    // Each of the 26 rows has three controls, which makes 78 stops. With the input and three
    // buttons that is 82, so 86 presses cover a full round with four to spare.
    for (int i = 0; i < 3 * 26 + 8; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        visited.insert(focus);
        // The key goes to the widget that has the focus now, and the next pass asks again where
        // the focus went.
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    for (QWidget *w :
         {static_cast<QWidget *>(widget->skill_input()), static_cast<QWidget *>(widget->add_btn()),
          static_cast<QWidget *>(widget->remove_btn()),
          static_cast<QWidget *>(widget->reset_btn())})
        EXPECT_TRUE(visited.contains(w)) << w->objectName().toStdString();
    for (const QString &name : widget->listed_skills()) {
        EXPECT_TRUE(visited.contains(performed(name))) << name.toStdString();
        EXPECT_TRUE(visited.contains(adjust(name, 0))) << name.toStdString();
        EXPECT_TRUE(visited.contains(adjust(name, 1))) << name.toStdString();
    }

    adjust(CORE, 1)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(count_text(CORE), QLatin1String("1"));
    EXPECT_EQ(widget->selected_skill(), CORE);
    // Moving the focus selects rows without sending the signal, so the one signal comes from
    // Space.
    EXPECT_EQ(changed->count(), 1);
}
