#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>

class QLabel;

namespace tvm {

// The retinal drawing of the "Retinal Drawing" tab. Created by the main window at start in
// both surgical modes and owned by it for the life of the window; the tab only shows it.
// This version keeps the document and eye and renders a plain fundus outline.
class RetinalDrawingWidget : public QWidget
{
    Q_OBJECT

public:
    explicit RetinalDrawingWidget(QWidget *parent = nullptr);

    // The drawing document (a JSON object stored in the case file).
    nlohmann::ordered_json document() const;
    void load_document(const nlohmann::ordered_json &document);
    // An empty drawing for the given eye.
    void clear_document(const QString &eye);

    // "OD" or "OS"; other text is kept as given.
    void set_eye(const QString &eye);
    const QString &eye() const { return eye_; }

    // The drawing rendered as a PNG image.
    QByteArray png_bytes();

    // Gives the default file name of "Export PNG"; set by the main window.
    std::function<QString()> export_path_provider;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    nlohmann::ordered_json document_;
    QString eye_ = QStringLiteral("OD");
};

} // namespace tvm
