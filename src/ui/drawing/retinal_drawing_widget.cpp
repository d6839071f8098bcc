#include "retinal_drawing_widget.h"

#include <QBuffer>
#include <QPainter>
#include <QPixmap>

namespace tvm {

RetinalDrawingWidget::RetinalDrawingWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(200, 200);
    clear_document(eye_);
}

nlohmann::ordered_json RetinalDrawingWidget::document() const
{
    auto doc = document_;
    doc["eye"] = eye_.toStdString();
    return doc;
}

void RetinalDrawingWidget::load_document(const nlohmann::ordered_json &document)
{
    document_ = document.is_object() ? document : nlohmann::ordered_json::object();
    if (document_.contains("eye") && document_["eye"].is_string())
        eye_ = QString::fromStdString(document_["eye"].get<std::string>());
    update();
}

void RetinalDrawingWidget::clear_document(const QString &eye)
{
    document_ = nlohmann::ordered_json::object();
    document_["eye"] = eye.toStdString();
    document_["objects"] = nlohmann::ordered_json::array();
    eye_ = eye;
    update();
}

void RetinalDrawingWidget::set_eye(const QString &eye)
{
    if (eye == eye_)
        return;
    eye_ = eye;
    update();
}

QByteArray RetinalDrawingWidget::png_bytes()
{
    const QPixmap pixmap = grab();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    return bytes;
}

void RetinalDrawingWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0x12, 0x12, 0x12));
    const int side = qMin(width(), height()) - 20;
    const QRect fundus((width() - side) / 2, (height() - side) / 2, side, side);
    painter.setPen(QPen(QColor(0xcc, 0x88, 0x55), 2));
    painter.setBrush(QColor(0x5a, 0x22, 0x12));
    painter.drawEllipse(fundus);
    // The optic disc sits nasally: right of centre for a right eye, left for a left eye.
    const int disc = side / 8;
    const int offset = side / 5 * (eye_ == QLatin1String("OS") ? -1 : 1);
    painter.setBrush(QColor(0xf0, 0xd0, 0x90));
    painter.drawEllipse(fundus.center() + QPoint(offset, 0), disc / 2, disc / 2);
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignLeft, eye_);
}

} // namespace tvm
