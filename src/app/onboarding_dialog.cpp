#include "onboarding_dialog.h"

#include "base/app_paths.h"
#include "base/prompts.h"
#include "redazivu_dozev.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tvm {

namespace {

const char *const PAGE_EMOJIS[] = {"\U0001f511", "\U0001f4cb", "\U0001f3ac"};

const char *const PAGE_BODIES[] = {
    "Your account and records stay on this computer. Keep your password and complete backups of "
    "your records and original videos.",
    "Tavimora ships with a built-in <b>Cataract Surgery</b> step template, but you can customize "
    "the steps for your procedure.<br><br>Choose <b>Cataract</b> or <b>Vitreoretinal</b> in the "
    "<b>Surgical Mode</b> menu.<br><br>In <b>Setup</b>, select a <b>procedure</b>. Use the gear "
    "button beside it to manage presets.<br><br>You can always update this later \u2014 your "
    "timing data is stored per-preset.",
    "You're ready to record your first case.<br><br>In <b>Setup</b>, enter the case details and "
    "click <b>load video parts</b>. Choose your video, then use the timeline to review it.<br><br>"
    "Mark the procedure steps while reviewing your video, then use <b>Results \u2192 save "
    "case</b> to keep the completed case.<br><br>After a few cases you'll see performance trends "
    "and analytics in the <b>Analysis</b> tab.",
};

QString flag_path()
{
    return app_paths::data_path(QString::fromLatin1(FIRST_RUN_FLAG));
}

} // namespace

OnboardingDialog::OnboardingDialog(QWidget *parent)
    : QDialog(parent)
    , page_titles_ {tr("Your account"), tr("Choose a procedure type"), tr("Record your first case")}
{
    setWindowTitle(tr("Welcome to Tavimora"));
    setModal(true);
    setFixedSize(520, 420);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("onboarding_header"));
    header->setFixedHeight(72);
    header->setStyleSheet(QStringLiteral("#onboarding_header { background-color: #0d9488; }"));
    auto *header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(24, 0, 24, 0);
    title_label_ = new QLabel(header);
    title_label_->setStyleSheet(QStringLiteral(
        "color: white; font-size: 18px; font-weight: bold; background: transparent;"));
    step_label_ = new QLabel(header);
    step_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    step_label_->setStyleSheet(QStringLiteral(
        "color: rgba(255, 255, 255, 70%); font-size: 12px; background: transparent;"));
    header_row->addWidget(title_label_);
    header_row->addStretch(1);
    header_row->addWidget(step_label_);
    layout->addWidget(header);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("onboarding_pages"));
    // Every widget of the pages, so that the main window's theme does not show through.
    stack_->setStyleSheet(QStringLiteral("QWidget { background-color: #1e293b; }"));
    for (int i = 0; i < PAGE_COUNT; ++i)
        stack_->addWidget(
            make_page(QString::fromUtf8(PAGE_EMOJIS[i]), QString::fromUtf8(PAGE_BODIES[i])));
    layout->addWidget(stack_, 1);

    auto *nav = new QWidget(this);
    nav->setObjectName(QStringLiteral("onboarding_nav"));
    nav->setFixedHeight(60);
    nav->setStyleSheet(QStringLiteral(
        "#onboarding_nav { background-color: #0f172a; border-top: 1px solid #334155; }"));
    auto *nav_row = new QHBoxLayout(nav);
    nav_row->setContentsMargins(24, 0, 24, 0);
    back_btn_ = new QPushButton(tr("Back"), nav);
    back_btn_->setFixedWidth(90);
    back_btn_->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #94a3b8; border: 1px solid #475569; "
        "border-radius: 6px; padding: 6px; }"
        "QPushButton:hover { color: white; border-color: #94a3b8; }"));
    next_btn_ = new QPushButton(nav);
    next_btn_->setFixedWidth(90);
    next_btn_->setDefault(true);
    next_btn_->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0d9488; color: white; font-weight: bold; border: none; "
        "border-radius: 6px; padding: 6px; }"
        "QPushButton:hover { background-color: #0f766e; }"));
    connect(back_btn_, &QPushButton::clicked, this, &OnboardingDialog::go_back);
    connect(next_btn_, &QPushButton::clicked, this, &OnboardingDialog::go_next);
    nav_row->addWidget(back_btn_);
    nav_row->addStretch(1);
    nav_row->addWidget(next_btn_);
    layout->addWidget(nav);

    show_page(0);
}

QWidget *OnboardingDialog::make_page(const QString &emoji, const QString &body)
{
    auto *page = new QWidget(stack_);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(36, 28, 36, 20);
    column->setSpacing(16);
    auto *icon = new QLabel(emoji, page);
    icon->setStyleSheet(QStringLiteral("font-size: 36px; background: transparent;"));
    auto *text = new QLabel(body, page);
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setStyleSheet(
        QStringLiteral("color: #cbd5e1; font-size: 13px; background: transparent;"));
    column->addWidget(icon);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

void OnboardingDialog::show_page(int index)
{
    if (index < 0 || index >= PAGE_COUNT)
        return;
    current_index_ = index;
    stack_->setCurrentIndex(index);
    title_label_->setText(page_titles_.at(index));
    step_label_->setText(tr("Step %1 of %2").arg(index + 1).arg(PAGE_COUNT));
    back_btn_->setEnabled(index > 0);
    next_btn_->setText(index == PAGE_COUNT - 1 ? tr("Finish") : tr("Next \u2192"));
}

void OnboardingDialog::go_back()
{
    if (current_index_ > 0)
        show_page(current_index_ - 1);
}

void OnboardingDialog::go_next()
{
    if (current_index_ < PAGE_COUNT - 1)
        show_page(current_index_ + 1);
    else
        accept();
}

bool is_first_run()
{
    return !QFileInfo::exists(flag_path());
}

void mark_first_run_complete()
{
    try {
        const QString path = flag_path();
        if (QFileInfo::exists(path))
            return;
        QFile file(path);
        file.open(QIODevice::WriteOnly); // a failure shows the wizard again next time
    } catch (const std::exception &) { }
}

bool maybe_show_onboarding(QWidget *parent, bool parent_closing, Prompts &prompts)
{
    if (parent && (parent_closing || !parent->isVisible()))
        return false;
    try {
        if (!is_first_run())
            return false;
    } catch (const std::exception &) {
        return false;
    }
    OnboardingDialog dialog(parent);
    prompts.exec_dialog(dialog);
    mark_first_run_complete();
    return true;
}

void RedazivuDozev::maybe_show_onboarding()
{
    tvm::maybe_show_onboarding(this, closing_, *prompts_);
}

} // namespace tvm
