#include "analysis_window.h"

#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace tvm {

AnalysisWindow::AnalysisWindow(const QString &master_file, const QStringList &steps,
                               const EncryptionHandler *encryption_handler,
                               nlohmann::ordered_json procedure_presets, QWidget *parent)
    : QWidget(parent)
    , master_file_(master_file)
    , steps_(steps)
    , encryption_handler_(encryption_handler)
    , procedure_presets_(std::move(procedure_presets))
{
    auto *layout = new QVBoxLayout(this);
    summary_label_ = new QLabel(this);
    summary_label_->setAlignment(Qt::AlignCenter);
    summary_label_->setWordWrap(true);
    layout->addWidget(summary_label_, 1);
    refresh_data();
}

void AnalysisWindow::refresh_data()
{
    ++refresh_count_;
    summary_label_->setText(
        tr("Case table: %1\n%2 steps").arg(QFileInfo(master_file_).fileName()).arg(steps_.size()));
}

} // namespace tvm
