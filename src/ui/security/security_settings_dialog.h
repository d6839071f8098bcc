#pragma once

#include "core/security/security_config.h"

#include <QDialog>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace tvm {

// "Security Settings": the session timeout and the two encryption switches an administrator
// may change. Reads the configuration; the caller writes the chosen values.
class SecuritySettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    struct Settings
    {
        int timeout = SecurityConfig::DEFAULT_SESSION_TIMEOUT_MINUTES; // minutes
        bool encrypt_data = true;
        bool encrypt_videos = false;
    };

    SecuritySettingsDialog(const SecurityConfig &config, QWidget *parent = nullptr);

    Settings get_settings() const;

    QSpinBox *timeout_spin() const { return timeout_spin_; }
    QCheckBox *encrypt_data_check() const { return encrypt_data_check_; }
    QCheckBox *encrypt_videos_check() const { return encrypt_videos_check_; }

private:
    QSpinBox *timeout_spin_ = nullptr;
    QCheckBox *encrypt_data_check_ = nullptr;
    QCheckBox *encrypt_videos_check_ = nullptr;
    QPushButton *save_button_ = nullptr;
    QPushButton *cancel_button_ = nullptr;
};

} // namespace tvm
