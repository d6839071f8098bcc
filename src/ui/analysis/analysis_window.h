#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

class QLabel;

namespace tvm {

class EncryptionHandler;

// The analysis view of the main window's "Analysis" tab: statistics and charts over every
// case table. Owned by the tab's container. For now it shows where its data come from and
// keeps the interface the main window calls.
class AnalysisWindow : public QWidget
{
    Q_OBJECT

public:
    AnalysisWindow(const QString &master_file, const QStringList &steps,
                   const EncryptionHandler *encryption_handler,
                   nlohmann::ordered_json procedure_presets, QWidget *parent = nullptr);

    // Reads the case tables again and redraws.
    virtual void refresh_data();

    void set_encryption_handler(const EncryptionHandler *handler) { encryption_handler_ = handler; }
    int refresh_count() const { return refresh_count_; }

private:
    QString master_file_;
    QStringList steps_;
    const EncryptionHandler *encryption_handler_ = nullptr;
    nlohmann::ordered_json procedure_presets_;
    QLabel *summary_label_ = nullptr;
    int refresh_count_ = 0;
};

} // namespace tvm
