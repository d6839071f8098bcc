#include "recovery_key_dialog.h"

#include "ui/common/dialog_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tvm {

RecoveryKeyDialog::RecoveryKeyDialog(const QString &key, QWidget *parent)
    : QDialog(parent)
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

    key_field = new QLineEdit(key, this);
    key_field->setReadOnly(true);
    key_field->setAlignment(Qt::AlignCenter);
    key_field->setStyleSheet(
        QStringLiteral("font-family: monospace; font-size: 16px; padding: 10px; "
                       "background-color: #f8f9fa;"));
    layout->addWidget(key_field);

    auto *buttons = new QHBoxLayout;
    copy_button = new QPushButton(QStringLiteral("Copy to Clipboard"), this);
    saved_button = new QPushButton(QStringLiteral("I have saved this key securely"), this);
    copy_button->setAutoDefault(false);
    buttons->addWidget(copy_button);
    buttons->addWidget(saved_button);
    layout->addLayout(buttons);
    connect(copy_button, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(key_field->text()); });
    connect(saved_button, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace tvm
