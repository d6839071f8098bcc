// Draws the application logo (an eye whose iris is a stopwatch dial) and writes
// "tavimoralogo.png" (256 x 256) and "tavimoralogo.ico" (16, 32, 48 and 256 pixels) into the
// folder given on the command line. Build and run it with the CMakeLists.txt beside it.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <cmath>
#include <cstdio>

namespace {

// Drawn on a 256-unit square; smaller sizes are scaled by the painter, not resampled.
QImage draw_logo(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    // Stopwatch body: a dark disc with a crown button on top.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d, 0x3d, 0x5c));
    p.drawRoundedRect(QRectF(112, 4, 32, 22), 6, 6);
    p.drawRect(QRectF(122, 20, 12, 16));
    QRadialGradient body(QPointF(110, 110), 130);
    body.setColorAt(0.0, QColor(0x2f, 0x6a, 0x9a));
    body.setColorAt(1.0, QColor(0x14, 0x2c, 0x45));
    p.setBrush(body);
    p.drawEllipse(QPointF(128, 146), 106, 106);

    // The eye: an almond of two arcs.
    QPainterPath eye;
    eye.moveTo(36, 146);
    eye.quadTo(128, 56, 220, 146);
    eye.quadTo(128, 236, 36, 146);
    p.setBrush(QColor(0xf7, 0xf9, 0xfb));
    p.drawPath(eye);

    // Iris clipped by the lids, with the stopwatch dial on it.
    p.save();
    p.setClipPath(eye);
    QRadialGradient iris(QPointF(128, 146), 46);
    iris.setColorAt(0.0, QColor(0x4f, 0xd1, 0xc5));
    iris.setColorAt(1.0, QColor(0x13, 0x8a, 0x80));
    p.setBrush(iris);
    p.drawEllipse(QPointF(128, 146), 46, 46);
    p.setPen(QPen(QColor(0xf7, 0xf9, 0xfb), 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 12; ++i) {
        const double a = i * M_PI / 6.0;
        const double inner = (i % 3 == 0) ? 32 : 37;
        p.drawLine(QPointF(128 + inner * std::sin(a), 146 - inner * std::cos(a)),
                   QPointF(128 + 42 * std::sin(a), 146 - 42 * std::cos(a)));
    }
    p.restore();

    // Pupil as the hub and one hand pointing to a quarter past.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x18, 0x22));
    p.drawEllipse(QPointF(128, 146), 15, 15);
    p.setPen(QPen(QColor(0xff, 0x8a, 0x1f), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(128, 146), QPointF(160, 128));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0x8a, 0x1f));
    p.drawEllipse(QPointF(128, 146), 6, 6);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QPointF(118, 134), 5, 5);

    // Lid outline.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x0c, 0x1c, 0x2c), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(eye);
    return image;
}

QByteArray png_bytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return bytes;
}

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// An ICO container whose entries are PNG images (understood by Windows since Vista).
QByteArray ico_bytes(const QList<int> &sizes)
{
    QList<QByteArray> images;
    for (int s : sizes)
        images.append(png_bytes(draw_logo(s)));
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, static_cast<quint16>(sizes.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const int s = sizes.at(i);
        out.append(static_cast<char>(s >= 256 ? 0 : s)); // 0 means 256
        out.append(static_cast<char>(s >= 256 ? 0 : s));
        out.append('\0'); // no palette
        out.append('\0');
        put16(out, 1); // planes
        put16(out, 32); // bits per pixel
        put32(out, static_cast<quint32>(images.at(i).size()));
        put32(out, offset);
        offset += static_cast<quint32>(images.at(i).size());
    }
    for (const QByteArray &image : images)
        out.append(image);
    return out;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    if (!write(dir + QStringLiteral("/tavimoralogo.png"), png_bytes(draw_logo(256)))
        || !write(dir + QStringLiteral("/tavimoralogo.ico"), ico_bytes({16, 32, 48, 256}))) {
        std::fprintf(stderr, "cannot write the logo files into %s\n", qPrintable(dir));
        return 1;
    }
    return 0;
}
