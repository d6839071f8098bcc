// The real dialogs behind the prompts interface, answered as a user would: keys posted to the
// modal dialog that is open, or its close button.
#include "test_support.h"
#include "ui/common/widget_prompts.h"

#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace tvm;

namespace {

// Runs `act` on the next modal dialog as soon as it is open and holds the keyboard focus (a
// key typed before the focus arrives would land in the window behind it). A dialog without a
// control that takes the focus is answered once it has been open for a moment.
void when_modal(std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act), ticks = 0]() mutable {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        QWidget *focus = QApplication::focusWidget();
        const bool focused = focus && (focus == modal || modal->isAncestorOf(focus));
        if (!focused && ++ticks < 30)
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// Types into whatever has the focus in the dialog, as a keyboard does.
void type(QWidget *modal, const QString &text)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : modal;
    QTest::keyClicks(target, text);
}

void key(QWidget *modal, Qt::Key k)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : modal;
    QTest::keyClick(target, k);
}

class WidgetPromptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window_.resize(400, 300);
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_, tvm::test::PATIENCE_MS));
    }

    QMainWindow window_;
    WidgetPrompts widget_prompts_;
    Prompts &prompts_ = widget_prompts_; // the defaults of the interface apply
};

TEST_F(WidgetPromptsTest, MessageBoxesAnswerWithTheirButtons)
{
    when_modal([](QWidget *m) { key(m, Qt::Key_Return); });
    EXPECT_EQ(prompts_.message(&window_, Box::Question, "Q", "Sure?", Box::Yes | Box::No, Box::No),
              Box::No);
    when_modal([](QWidget *m) { key(m, Qt::Key_Escape); });
    EXPECT_EQ(
        prompts_.message(&window_, Box::Question, "Q", "Sure?", Box::Yes | Box::No | Box::Cancel),
        Box::Cancel);
    when_modal([](QWidget *m) {
        auto *box = qobject_cast<QMessageBox *>(m);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->detailedText(), QStringLiteral("the details"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        key(m, Qt::Key_Return);
    });
    prompts_.critical(&window_, "Save Error", "It failed.", "the details");
    when_modal(
        [](QWidget *m) { qobject_cast<QMessageBox *>(m)->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(prompts_.question(&window_, "Q", "Sure?"));
}

// "Save Trimmed Video" and every other box of own buttons: Escape and the close button choose
// "Cancel"; a disabled choice is shown greyed out.
TEST_F(WidgetPromptsTest, OwnButtonsCancelOnEscapeAndClose)
{
    const QStringList buttons = {"Replace original video", "Save both", "Cancel"};
    for (const bool by_close : {false, true}) {
        bool replace_enabled = true;
        when_modal([&](QWidget *m) {
            for (auto *b : m->findChildren<QPushButton *>())
                if (b->text() == buttons[0])
                    replace_enabled = b->isEnabled();
            if (by_close)
                m->close();
            else
                key(m, Qt::Key_Escape);
        });
        EXPECT_EQ(prompts_.choose(&window_, Box::Question, "Save Trimmed Video", "Which?", buttons,
                                  1, {0}),
                  2)
            << (by_close ? "close button" : "Escape");
        EXPECT_FALSE(replace_enabled);
    }
    when_modal([](QWidget *m) { key(m, Qt::Key_Return); });
    EXPECT_EQ(prompts_.choose(&window_, Box::Question, "Save Trimmed Video", "Which?", buttons, 1),
              1);
}

TEST_F(WidgetPromptsTest, InputBoxesGiveTheTypedValueOrNothing)
{
    when_modal([](QWidget *m) {
        type(m, "MRN 7");
        key(m, Qt::Key_Return);
    });
    EXPECT_EQ(prompts_.get_text(&window_, "Note", "Text:", Box::Normal, {}),
              QStringLiteral("MRN 7"));
    when_modal([](QWidget *m) {
        auto *line = m->findChild<QLineEdit *>();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->echoMode(), QLineEdit::Password);
        type(m, "secret");
        key(m, Qt::Key_Escape);
    });
    EXPECT_EQ(prompts_.get_text(&window_, "Password", "Password:", Box::Password, {}),
              std::nullopt);

    when_modal([](QWidget *m) {
        type(m, "two");
        key(m, Qt::Key_Return); // a new line, not the OK button
        type(m, "lines");
        m->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(prompts_.get_multiline_text(&window_, "Note", "Text:", {}),
              QStringLiteral("two\nlines"));

    when_modal([](QWidget *m) {
        key(m, Qt::Key_Up);
        key(m, Qt::Key_Return);
    });
    EXPECT_EQ(prompts_.get_int(&window_, "Steps", "Count:", 5, 1, 10), 6);

    when_modal([](QWidget *m) { key(m, Qt::Key_Escape); });
    EXPECT_EQ(prompts_.get_item(&window_, "Pick", "Item:", {"a", "b"}, 1, false), std::nullopt);
    when_modal([](QWidget *m) { key(m, Qt::Key_Return); });
    EXPECT_EQ(prompts_.get_item(&window_, "Pick", "Item:", {"a", "b"}, 1, false),
              QStringLiteral("b"));

    when_modal([](QWidget *m) { key(m, Qt::Key_Return); });
    EXPECT_EQ(prompts_.get_color(&window_, QColor(Qt::red), "Colour"), QColor(Qt::red));
    when_modal([](QWidget *m) { key(m, Qt::Key_Escape); });
    EXPECT_EQ(prompts_.get_color(&window_, QColor(Qt::red), "Colour"), std::nullopt);
}

TEST_F(WidgetPromptsTest, FileDialogsGiveNothingWhenCancelled)
{
    when_modal([](QWidget *m) { key(m, Qt::Key_Escape); });
    EXPECT_EQ(prompts_.open_file(&window_, "Open", QDir::tempPath(), "Videos (*.mp4)"), QString());
    when_modal([](QWidget *m) { key(m, Qt::Key_Escape); });
    EXPECT_EQ(prompts_.save_file(&window_, "Save", QDir::tempPath(), "PNG (*.png)"), QString());
    when_modal([](QWidget *m) { key(m, Qt::Key_Escape); });
    EXPECT_TRUE(prompts_.open_files(&window_, "Open", QDir::tempPath(), "*").isEmpty());
    when_modal([](QWidget *m) { key(m, Qt::Key_Escape); });
    EXPECT_EQ(prompts_.existing_directory(&window_, "Folder", QDir::tempPath()), QString());
}

// Qt's file dialog writes its history and last folder to "QtProject.conf" as it closes; a case
// folder (date, MRN, eye in its name) must not stay there, other folders may.
TEST_F(WidgetPromptsTest, FileDialogsLeaveNoCaseFolderInQtsDialogSettings)
{
    QTemporaryDir settings_dir, outside;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    test::ScopedDataDir data;
    const QString case_folder
        = data.file(QStringLiteral("Surgery_Analyses/ 2026-12-15 MRN4711[OD]"));
    ASSERT_TRUE(QDir().mkpath(case_folder));
    const QString case_file = case_folder + QStringLiteral("/ 2026-12-15 MRN4711[OD].casedata");
    const QString video = outside.filePath(QStringLiteral("theatre-recording.mp4"));
    test::write_file(case_file, "{}");
    test::write_file(video, "x");

    const auto choose = [this](const QString &dir, const QString &file) {
        when_modal([file](QWidget *m) {
            EXPECT_TRUE(qobject_cast<QFileDialog *>(m)) << "Qt's own dialog, not the system's";
            type(m, file);
            key(m, Qt::Key_Return);
        });
        return prompts_.open_file(&window_, QStringLiteral("Load Case File"), dir,
                                  QStringLiteral("All Files (*)"));
    };
    EXPECT_EQ(choose(outside.path(), video), video);
    EXPECT_EQ(choose(case_folder, case_file), case_file);

    const QByteArray conf
        = test::read_file(settings_dir.filePath(QStringLiteral("QtProject.conf")));
    EXPECT_FALSE(conf.contains("MRN4711")) << conf.toStdString();
    EXPECT_FALSE(conf.contains("Surgery_Analyses")) << conf.toStdString();
    EXPECT_TRUE(conf.contains(QFileInfo(outside.path()).fileName().toUtf8())) << conf.toStdString();
}

// A dialog of our own runs modally; when it closes the window it was opened over has the
// keyboard again (nothing else gives it back where no window manager runs).
TEST_F(WidgetPromptsTest, OwnDialogsRunAndTheWindowGetsTheFocusBack)
{
    QDialog dialog(&window_);
    when_modal([](QWidget *m) { key(m, Qt::Key_Escape); });
    EXPECT_EQ(prompts_.exec_dialog(dialog), int(QDialog::Rejected));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window_; },
                                tvm::test::PATIENCE_MS));

    when_modal([](QWidget *m) {
        QApplication::setActiveWindow(nullptr);
        key(m, Qt::Key_Return);
    });
    prompts_.information(&window_, "Save Complete", "Saved.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window_; },
                                tvm::test::PATIENCE_MS));
}

} // namespace
