#include "window_fixture.h"

#include "app/onboarding_dialog.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

using namespace tvm;

TEST(OnboardingDialog, NavigatesThreePagesAndFinishesOnTheLast)
{
    OnboardingDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Welcome to Tavimora");
    EXPECT_EQ(dialog.size(), QSize(520, 420));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);

    struct Expect
    {
        const char *title;
        const char *step;
        bool back_enabled;
        const char *next;
    };
    const Expect pages[] = {
        {"Your account", "Step 1 of 3", false, "Next \u2192"},
        {"Choose a procedure type", "Step 2 of 3", true, "Next \u2192"},
        {"Record your first case", "Step 3 of 3", true, "Finish"},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dialog.current_index(), i);
        EXPECT_EQ(dialog.stack()->currentIndex(), i);
        EXPECT_EQ(dialog.title_label()->text(), QString::fromUtf8(pages[i].title));
        EXPECT_EQ(dialog.step_label()->text(), QString::fromUtf8(pages[i].step));
        EXPECT_EQ(dialog.back_btn()->isEnabled(), pages[i].back_enabled);
        EXPECT_EQ(dialog.next_btn()->text(), QString::fromUtf8(pages[i].next));
        if (i < 2)
            dialog.next_btn()->click();
    }
    dialog.back_btn()->click();
    EXPECT_EQ(dialog.current_index(), 1);
    dialog.back_btn()->click();
    dialog.go_back(); // nothing before the first page
    EXPECT_EQ(dialog.current_index(), 0);

    dialog.show_page(2);
    dialog.next_btn()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(OnboardingDialog, PagesCarryTheirRichTextBodies)
{
    OnboardingDialog dialog;
    QStringList texts;
    for (QLabel *label : dialog.stack()->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("\U0001f511")));
    EXPECT_TRUE(texts.join('\n').contains(
        "Choose <b>Cataract</b> or <b>Vitreoretinal</b> in the <b>Surgical Mode</b> menu."));
    EXPECT_TRUE(texts.join('\n').contains("use <b>Results \u2192 save case</b> to keep"));
}

class OnboardingTest : public WindowTest
{
};

TEST_F(OnboardingTest, ShownOncePerDataDirectoryHoweverItIsClosed)
{
    QWidget parent;
    parent.show();
    test::ScriptedPrompts scripted;
    // Closed on its first page with the title-bar button: counts as done.
    scripted.push_dialog([](QDialog &dialog) {
        EXPECT_EQ(static_cast<OnboardingDialog &>(dialog).current_index(), 0);
        dialog.reject();
        return int(QDialog::Rejected);
    });
    EXPECT_TRUE(is_first_run());
    EXPECT_TRUE(maybe_show_onboarding(&parent, false, scripted));
    EXPECT_FALSE(is_first_run());
    EXPECT_TRUE(QFile::exists(data_.file("first_run_complete.flag")));
    EXPECT_EQ(test::read_file(data_.file("first_run_complete.flag")), QByteArray());

    EXPECT_FALSE(maybe_show_onboarding(&parent, false, scripted));
    EXPECT_EQ(scripted.asked().size(), 1u);
    EXPECT_EQ(scripted.asked()[0].title, "Welcome to Tavimora");

    // Deleting the flag brings it back.
    QFile::remove(data_.file("first_run_complete.flag"));
    EXPECT_TRUE(maybe_show_onboarding(&parent, false, scripted));

    // Another data directory has its own first run.
    test::ScopedDataDir other;
    EXPECT_TRUE(is_first_run());
}

TEST_F(OnboardingTest, NotShownOverAClosingOrHiddenWindowAndShownNextTime)
{
    {
        auto window = make_window(false); // hidden, e.g. behind the lock screen
        tvm::maybe_show_onboarding(window.get());
        EXPECT_TRUE(prompts->asked().empty());
    }
    {
        auto window = make_window();
        window->close();
        tvm::maybe_show_onboarding(window.get());
        EXPECT_TRUE(prompts->asked().empty());
    }
    EXPECT_TRUE(is_first_run());

    auto window = make_window();
    tvm::maybe_show_onboarding(window.get());
    ASSERT_EQ(prompts->asked().size(), 1u);
    EXPECT_EQ(prompts->asked()[0].kind, "dialog");
    EXPECT_FALSE(is_first_run());
}
