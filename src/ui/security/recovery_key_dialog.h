#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace tvm {

// Shows a freshly issued recovery key once ("IMPORTANT: Save Your Recovery Key"), with a
// button that copies it to the clipboard. Holds the key only while it is open.
class RecoveryKeyDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit RecoveryKeyDialog(const QString &key, QWidget *parent = nullptr);

    QLineEdit *key_field = nullptr;
    QPushButton *copy_button = nullptr;
    QPushButton *saved_button = nullptr;
};

} // namespace tvm
