/*
 * Builds the modal window that offers a release and drives its download through AppUpdater. The
 * constructor settles two facts, whether the update is mandatory and whether this copy can update
 * itself, and later steps branch on them. update_now either opens the download page and closes, or
 * starts the download; the updater's signals then lead through on_progress to on_complete or
 * on_failed. Two flags record how far that has come: downloading_ tells the destructor to cancel,
 * and applying_ lets a mandatory dialog close.
 */
#include "update_dialog.h"

#include "base/console.h"
#include "base/error.h"
#include "base/prompts.h"
#include "core/update/app_updater.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace tvm {

namespace {

constexpr double BYTES_PER_MB = 1048576.0;

// Divides in floating point and keeps one decimal: 1572864 bytes give "1.5", and a few thousand
// bytes give "0.0".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / BYTES_PER_MB, 'f', 1);
}

} // namespace

UpdateDialog::UpdateDialog(AppUpdater &updater, Prompts &prompts, const QJsonObject &release,
                           const QString &current_version, UrlOpener open_url, QWidget *parent)
    : QDialog(parent)
    , updater_(updater)
    , prompts_(prompts)
    , release_(release)
    , current_version_(current_version)
    , open_url_(std::move(open_url))
{
    // A version that is missing, not a string or empty becomes "unknown". That word is then shown
    // in the header and also handed to apply_update as the target version.
    const QJsonValue version = release.value(QStringLiteral("version"));
    offered_version_ = version.isString() && !version.toString().isEmpty()
        ? version.toString()
        : QStringLiteral("unknown");
    mandatory_ = AppUpdater::is_mandatory(release, current_version);
    self_update_ = updater.can_update_itself();
    // A required update cannot be forced on a copy that only its package manager updates.
    const bool blocking = mandatory_ && self_update_;

    setWindowTitle(QStringLiteral("Update Available"));
    setMinimumWidth(450);
    setModal(true);
    if (blocking) {
        // CustomizeWindowHint drops the default window decorations, so the title bar has to be
        // asked for again while the close button is left out.
        setWindowFlag(Qt::CustomizeWindowHint, true);
        setWindowFlag(Qt::WindowTitleHint, true);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
    }

    auto *layout = new QVBoxLayout(this);
    // The offered version comes from the network: escaped before it becomes rich text.
    auto *header
        = new QLabel(QStringLiteral("<h3>Tavimora v%1 is available</h3>"
                                    "<p>You are currently running v%2.</p>")
                         .arg(offered_version_.toHtmlEscaped(), current_version_.toHtmlEscaped()),
                     this);
    header->setTextFormat(Qt::RichText);
    header->setWordWrap(true);
    layout->addWidget(header);

    if (mandatory_) {
        auto *required = new QLabel(
            QStringLiteral("<b style='color: #e74c3c;'>This is a required update.</b>"), this);
        required->setTextFormat(Qt::RichText);
        layout->addWidget(required);
    }

    // toString() yields an empty string for a missing or non-string value, so such a release
    // simply gets no "What's new" section.
    const QString changelog = release.value(QStringLiteral("changelog")).toString();
    if (!changelog.isEmpty()) {
        auto *title = new QLabel(QStringLiteral("<b>What's new:</b>"), this);
        title->setTextFormat(Qt::RichText);
        layout->addWidget(title);
        auto *text = new QTextEdit(this);
        text->setReadOnly(true);
        // Set as plain text, so markup inside the downloaded changelog is shown literally and not
        // rendered.
        text->setPlainText(changelog);
        text->setMaximumHeight(150);
        layout->addWidget(text);
    }

    if (!self_update_) {
        auto *advice = new QLabel(
            QStringLiteral("This copy of Tavimora was installed by the system's package manager "
                           "(or another installer) and does not update itself. Update it with "
                           "the package manager, for example \"sudo apt update && sudo apt "
                           "upgrade\", or get the new version from the download page."),
            this);
        advice->setTextFormat(Qt::PlainText);
        advice->setWordWrap(true);
        layout->addWidget(advice);
    }

    // The bar and the status line exist from the start but stay hidden until update_now shows
    // them.
    progress_bar_ = new QProgressBar(this);
    progress_bar_->hide();
    layout->addWidget(progress_bar_);
    status_label_ = new QLabel(this);
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->setWordWrap(true);
    status_label_->hide();
    layout->addWidget(status_label_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    remind_button_ = new QPushButton(QStringLiteral("Remind Me Later"), this);
    remind_button_->setEnabled(!blocking);
    update_button_ = new QPushButton(
        self_update_ ? QStringLiteral("Update Now") : QStringLiteral("Open Download Page"), this);
    update_button_->setDefault(true);
    buttons->addWidget(remind_button_);
    buttons->addWidget(update_button_);
    layout->addLayout(buttons);

    // The button goes through the virtual reject(), so it passes the same check as Escape.
    connect(remind_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(update_button_, &QPushButton::clicked, this, [this] { update_now(); });
}

// updater_ is held by reference and may be called here, so the AppUpdater has to outlive the
// dialog.
UpdateDialog::~UpdateDialog()
{
    // Closed while downloading: nobody will apply that file.
    if (downloading_)
        updater_.cancel_download();
}

void UpdateDialog::reject()
{
    // With mandatory_ and self_update_ both true the dialog stays open until on_complete sets
    // applying_. With either one false it closes at once, even in the middle of a download.
    if (mandatory_ && self_update_ && !applying_)
        return;
    QDialog::reject();
}

void UpdateDialog::update_now()
{
    if (!self_update_) {
        const QUrl page = updater_.options().download_page;
        // The empty opener is tested first because calling an empty std::function throws. The
        // dialog is accepted whether or not the page opened; a failure leaves just the console
        // line with the address.
        if (!open_url_ || !open_url_(page))
            print_line(QStringLiteral("Could not open the download page %1").arg(page.toString()));
        accept();
        return;
    }
    // Once per dialog, so that a second attempt after a failure is handled once.
    if (!connected_) {
        connect(&updater_, &AppUpdater::download_progress, this, &UpdateDialog::on_progress);
        connect(&updater_, &AppUpdater::download_complete, this, &UpdateDialog::on_complete);
        connect(&updater_, &AppUpdater::download_failed, this, &UpdateDialog::on_failed);
        connected_ = true;
    }
    // Both buttons go off so that a second click cannot start another download; on_failed switches
    // them on again.
    remind_button_->setEnabled(false);
    update_button_->setEnabled(false);
    progress_bar_->setRange(0, 0); // busy until the first data tells the size
    progress_bar_->show();
    status_label_->setText(QStringLiteral("Downloading update..."));
    status_label_->show();
    // Set before the call: if the updater reported a failure from inside download_update,
    // on_failed would clear the flag, and setting it afterwards would leave it wrongly true.
    downloading_ = true;
    updater_.download_update(release_);
}

void UpdateDialog::on_progress(qint64 done, qint64 total)
{
    if (total <= 0) { // no Content-Length: the size is unknown
        progress_bar_->setRange(0, 0);
        return;
    }
    status_label_->setText(
        QStringLiteral("Downloading... %1 / %2 MB").arg(megabytes(done), megabytes(total)));
    // A bar counts in int: scale sizes beyond 2 GiB down.
    int shift = 0;
    // For 3 GiB, 3221225472 exceeds INT_MAX, so one shift gives a range of 1610612736. The done
    // count is shifted by the same amount, which keeps the proportion.
    while ((total >> shift) > INT_MAX)
        ++shift;
    progress_bar_->setRange(0, int(total >> shift));
    // QProgressBar ignores a value outside its range, so a done count beyond the total is capped
    // to show a full bar.
    progress_bar_->setValue(int(std::min(done, total) >> shift));
}

void UpdateDialog::on_complete(const QString &path)
{
    downloading_ = false;
    status_label_->setText(QStringLiteral("Download complete. Applying update..."));
    // From here on the application quits; its quit closes this dialog like every window.
    applying_ = true;
    try {
        updater_.apply_update(path, current_version_, offered_version_);
    } catch (const std::exception &e) {
        // Cleared before on_failed asks its question, so that a mandatory dialog refuses to close
        // again.
        applying_ = false;
        print_line(QStringLiteral("Update could not be applied: %1").arg(error_text(e)));
        on_failed(error_text(e));
    }
}

void UpdateDialog::on_failed(const QString &message)
{
    // Reached from the updater's signal and from the catch block in on_complete. The flag and the
    // buttons are put back before the question, so the dialog is ready for another attempt
    // whatever the answer.
    downloading_ = false;
    status_label_->setText(QStringLiteral("Update failed: %1").arg(message));
    update_button_->setEnabled(true);
    // mandatory_ alone is enough here: a copy that cannot update itself returns early from
    // update_now and never connects to the updater.
    remind_button_->setEnabled(!mandatory_);
    const bool manual = prompts_.question(
        this, QStringLiteral("Download Failed"),
        QStringLiteral("The automatic download failed:\n%1\n\nWould you like to download the "
                       "update manually?")
            .arg(message));
    // This opens the releases page, not the download page that update_now uses, and leaves the
    // dialog open.
    if (manual && open_url_)
        open_url_(updater_.options().releases_page);
}

} // namespace tvm
