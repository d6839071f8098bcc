/*
 * Shows a recovery key in a read-only field and copies it to the clipboard on request. Each copy
 * also starts a separate eraser object that belongs to the application, not to the dialog, so the
 * key is still removed after the dialog has closed. The eraser acts on a timer or when the
 * application quits, whichever comes first, and then disposes of itself.
 */
#include "recovery_key_dialog.h"
#include "ui/common/app_clipboard.h"

#include "ui/common/dialog_style.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tvm {

namespace {

// Removes the key from the clipboard if it is still there; only a digest of the key is kept
// for the comparison, never the key itself.
class ClipboardKeyEraser final : public QObject
{
public:
    ClipboardKeyEraser(const QString &key, int delay_ms)
        : QObject(QCoreApplication::instance())
        , digest_(digest(key))
    {
        // Passing this as context ties the call to the eraser, so it cannot fire on a deleted
        // object. The default delay of 60 * 1000 ms is one minute.
        QTimer::singleShot(delay_ms, this, [this] { erase(); });
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { erase(); });
    }

private:
    static QByteArray digest(const QString &text)
    {
        return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    }
    void erase()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Equal digests mean that the clipboard still holds the key. If the user has copied other
        // text since, the digests differ and that text is left alone.
        if (!clipboard->text().isEmpty() && digest(clipboard->text()) == digest_)
            clipboard->clear();
        // Deletion is deferred because erase runs inside a signal delivered to this object. It
        // also drops the connection that has not fired.
        deleteLater();
    }

    QByteArray digest_;
};

} // namespace

RecoveryKeyDialog::RecoveryKeyDialog(const QString &key, QWidget *parent, int clipboard_clear_ms)
    : QDialog(parent)
    , clipboard_clear_ms_(clipboard_clear_ms)
{
    setWindowTitle(QStringLiteral("IMPORTANT: Save Your Recovery Key"));
    setFixedSize(500, 300);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    auto *text = dialog_style::label(
        this,
        QStringLiteral(
            "Your Recovery Key has been generated. \n\nIf you forget your password, this "
            "is the ONLY way to reset your account. Save this key in a secure location "
            "(e.g., a physical safe or password manager).\n"),
        QStringLiteral("font-weight: bold; color: #d9534f;"));
    text->setWordWrap(true);
    layout->addWidget(text);

    key_field_ = new QLineEdit(key, this);
    key_field_->setReadOnly(true);
    key_field_->setAlignment(Qt::AlignCenter);
    key_field_->setStyleSheet(
        QStringLiteral("font-family: monospace; font-size: 16px; padding: 10px; "
                       "background-color: #f8f9fa;"));
    layout->addWidget(key_field_);

    auto *buttons = new QHBoxLayout;
    copy_button_ = new QPushButton(QStringLiteral("Copy to Clipboard"), this);
    saved_button_ = new QPushButton(QStringLiteral("I have saved this key securely"), this);
    // Keeps Return from triggering a copy, leaving it to the button that confirms the key was
    // saved.
    copy_button_->setAutoDefault(false);
    buttons->addWidget(copy_button_);
    buttons->addWidget(saved_button_);
    layout->addLayout(buttons);
    connect(copy_button_, &QPushButton::clicked, this, &RecoveryKeyDialog::copy_to_clipboard);
    connect(saved_button_, &QPushButton::clicked, this, &QDialog::accept);
}

void RecoveryKeyDialog::copy_to_clipboard()
{
    const QString key = key_field_->text();
    // Clipboard managers that keep a history skip data marked as a secret.
    app_clipboard::put_text(key, true);
    // Lives on after this dialog has closed; deletes itself once done.
    new ClipboardKeyEraser(key, clipboard_clear_ms_);
}

} // namespace tvm
