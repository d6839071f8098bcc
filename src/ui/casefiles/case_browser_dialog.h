#pragma once

#include "core/casefiles/saved_cases.h"

#include <QDialog>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tvm {

// "load saved case": the saved cases of the data directory, read from their (decrypted) case
// files, with a search box; "Open" (or a double click) chooses one, "Other File..." asks for
// a case file elsewhere instead. Shown by the main window for one load; its case names never
// leave the dialog (no settings, no history).
class CaseBrowserDialog final : public QDialog
{
    Q_OBJECT

public:
    // The result code of "Other File...".
    static constexpr int OTHER_FILE = 2;

    CaseBrowserDialog(std::vector<SavedCase> cases, int unreadable, QWidget *parent = nullptr);

    // The case file of the chosen case after "Open"; empty otherwise.
    QString chosen_case_file() const { return chosen_; }

    QLineEdit *search() const { return search_; }
    QTableWidget *table() const { return table_; }
    QPushButton *open_button() const { return open_button_; }
    QPushButton *other_button() const { return other_button_; }

private:
    void fill();
    void open_selected();

    QLineEdit *search_ = nullptr;
    QTableWidget *table_ = nullptr;
    QLabel *note_ = nullptr;
    QPushButton *open_button_ = nullptr;
    QPushButton *other_button_ = nullptr;
    QPushButton *cancel_button_ = nullptr;

    std::vector<SavedCase> cases_;
    QString chosen_;
};

} // namespace tvm
