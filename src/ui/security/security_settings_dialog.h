#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace tvm {

class SecurityConfig;

// "Security Settings": the session timeout and the two encryption switches an administrator
// may change. Reads the configuration; the caller writes the chosen values.
class SecuritySettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    struct Settings
    {
        int timeout = 15; // minutes
        bool encrypt_data = true;
        bool encrypt_videos = false;
    };

    SecuritySettingsDialog(const SecurityConfig &config, QWidget *parent = nullptr);

    Settings get_settings() const;

    QSpinBox *timeout_spin = nullptr;
    QCheckBox *encrypt_data_check = nullptr;
    QCheckBox *encrypt_videos_check = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *cancel_button = nullptr;
};

} // namespace tvm
