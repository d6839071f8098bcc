#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace tvm {

// Shows a freshly issued recovery key once ("IMPORTANT: Save Your Recovery Key"), with a
// button that copies it to the clipboard. Holds the key only while it is open. A copied key is
// taken off the clipboard after a minute (or when the application quits), unless the
// clipboard holds something else by then.
class RecoveryKeyDialog final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int CLIPBOARD_CLEAR_MS = 60 * 1000;

    explicit RecoveryKeyDialog(const QString &key, QWidget *parent = nullptr,
                               int clipboard_clear_ms = CLIPBOARD_CLEAR_MS);

    // Puts the key on the clipboard (marked for password managers' history to skip) and
    // arranges its removal.
    void copy_to_clipboard();

    QLineEdit *key_field() const { return key_field_; }
    QPushButton *copy_button() const { return copy_button_; }
    QPushButton *saved_button() const { return saved_button_; }

private:
    QLineEdit *key_field_ = nullptr;
    QPushButton *copy_button_ = nullptr;
    QPushButton *saved_button_ = nullptr;

    int clipboard_clear_ms_;
};

} // namespace tvm
