/*
 * Shows the stored security settings in a modal form and hands the user's choices back as a plain
 * value. The constructor reads the configuration once and fills a spin box and two check boxes,
 * using a default where a stored value has the wrong type. The two buttons just end the dialog as
 * accepted or rejected. Nothing here writes to the configuration, so the caller checks the
 * dialog's result, then takes get_settings() and stores the values itself.
 */
#include "security_settings_dialog.h"

#include "core/security/security_config.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace tvm {

namespace {

// A value that is not a boolean, such as the number 1 or the text "true", gives the fallback;
// nothing is converted.
bool flag(const SecurityConfig &config, const char *key, bool fallback)
{
    const auto v = config.get({QStringLiteral("security"), QString::fromLatin1(key)});
    return v.is_boolean() ? v.get<bool>() : fallback;
}

} // namespace

SecuritySettingsDialog::SecuritySettingsDialog(const SecurityConfig &config, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Security Settings"));
    setMinimumWidth(400);
    setModal(true);
    auto *layout = new QVBoxLayout(this);

    auto *general = new QGroupBox(QStringLiteral("General Security"), this);
    auto *form = new QFormLayout(general);
    timeout_spin_ = new QSpinBox(general);
    timeout_spin_->setRange(1, 1440);
    // The clamp works on the double, before the cast, because casting a double too large for an
    // int is undefined. A stored 0.5 becomes 1, 90.7 becomes 90 and 5000 becomes 1440.
    const auto timeout
        = config.get({QStringLiteral("security"), QStringLiteral("session_timeout_minutes")});
    // Out-of-range values are shown clamped to the spin box's range.
    timeout_spin_->setValue(timeout.is_number()
                                ? static_cast<int>(std::clamp(timeout.get<double>(), 1.0, 1440.0))
                                : SecurityConfig::DEFAULT_SESSION_TIMEOUT_MINUTES);
    form->addRow(QStringLiteral("Session Timeout (minutes):"), timeout_spin_);
    layout->addWidget(general);

    auto *privacy = new QGroupBox(QStringLiteral("Data Privacy"), this);
    auto *privacy_layout = new QVBoxLayout(privacy);
    encrypt_data_check_
        = new QCheckBox(QStringLiteral("Encrypt Patient Data (HIPAA recommended)"), privacy);
    // The fallbacks here, on for patient data and off for videos, match the defaults of the
    // Settings struct; keep the two in step.
    encrypt_data_check_->setChecked(flag(config, "encrypt_patient_data", true));
    encrypt_data_check_->setToolTip(
        QStringLiteral("Saves patient records and CSV files in encrypted format. Recommended for "
                       "HIPAA compliance."));
    encrypt_videos_check_ = new QCheckBox(QStringLiteral("Encrypt Saved Videos"), privacy);
    encrypt_videos_check_->setChecked(flag(config, "encrypt_videos", false));
    privacy_layout->addWidget(encrypt_data_check_);
    privacy_layout->addWidget(encrypt_videos_check_);
    layout->addWidget(privacy);

    auto *note
        = new QLabel(QStringLiteral("Note: Switching encryption of patient data on encrypts the "
                                    "saved cases and names their folders without patient data. "
                                    "\nSwitching it off asks for your password."),
                     this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #888; font-style: italic; font-size: 10px;"));
    layout->addWidget(note);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    save_button_ = new QPushButton(QStringLiteral("Save Settings"), this);
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(save_button_);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);
    connect(save_button_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
}

SecuritySettingsDialog::Settings SecuritySettingsDialog::get_settings() const
{
    // Filled by position, so the order must follow the members of Settings: swapping the two
    // booleans would still compile. The widgets are read as they stand, so edits show up here even
    // after Cancel.
    return {timeout_spin_->value(), encrypt_data_check_->isChecked(),
            encrypt_videos_check_->isChecked()};
}

} // namespace tvm
