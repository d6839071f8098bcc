/*
 * Shows one note as a small floating window that the user can fold, drag or close, and that closes
 * itself when a timer runs out. The constructor builds the panel, connects the buttons and starts
 * the timer. The close button and the timer both end in close_annotation(), which emits closed(),
 * while dismiss() goes away silently. Either way the window deletes itself after closing, so a
 * pointer to it must not be used later.
 */
#include "annotation_overlay.h"

#include "core/timing/time_format.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tvm {

// Each channel stops at 255, so the default border (255, 193, 7) gives (255, 233, 47).
QColor AnnotationOverlay::hover_colour(const QColor &border)
{
    return QColor(std::min(255, border.red() + 40), std::min(255, border.green() + 40),
                  std::min(255, border.blue() + 40));
}

AnnotationOverlay::AnnotationOverlay(const QString &text, double relative_time, int annotation_id,
                                     QWidget *parent, const QColor &border, int auto_close_ms)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , annotation_id_(annotation_id)
{
    // Lets what lies behind show through the half-transparent panel and around its rounded
    // corners; the window would otherwise paint its own rectangle there.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(WIDTH);

    const QString b = border.name();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QFrame(this);
    panel_ = panel;
    // The style rule selects the panel by this name. A plain QFrame rule would also match the
    // labels inside, since QLabel derives from QFrame, and draw the border around them too.
    panel->setObjectName(QStringLiteral("annotationPanel"));
    panel->setStyleSheet(
        QStringLiteral("QFrame#annotationPanel { background-color: rgba(0, 0, 0, 200);"
                       " border: 2px solid %1; border-radius: 8px; }")
            .arg(b));
    outer->addWidget(panel);

    auto *layout = new QVBoxLayout(panel);
    auto *header = new QHBoxLayout;
    time_label_ = new QLabel(format_floor_mmss(relative_time), panel);
    time_label_->setStyleSheet(
        QStringLiteral("color: %1; font-weight: bold; font-size: 11px; border: none;"
                       " background: transparent;")
            .arg(b));
    header->addWidget(time_label_);
    header->addStretch();

    minimize_btn_ = new QPushButton(QStringLiteral("−"), panel);
    minimize_btn_->setFixedSize(20, 20);
    minimize_btn_->setAccessibleName(tr("Minimise note"));
    minimize_btn_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: black; font-weight: bold;"
                       " border: none; border-radius: 3px; }"
                       "QPushButton:hover { background-color: %2; }")
            .arg(b, hover_colour(border).name()));
    header->addWidget(minimize_btn_);

    close_btn_ = new QPushButton(QStringLiteral("×"), panel);
    close_btn_->setFixedSize(20, 20);
    close_btn_->setAccessibleName(tr("Close note"));
    close_btn_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #ff4444; color: white; font-weight: bold;"
                       " font-size: 14px; border: none; border-radius: 3px; }"
                       "QPushButton:hover { background-color: #ff6666; }"));
    header->addWidget(close_btn_);
    layout->addLayout(header);

    text_label_ = new QLabel(text, panel);
    text_label_->setWordWrap(true);
    text_label_->setMaximumWidth(250);
    text_label_->setStyleSheet(
        QStringLiteral("color: white; font-size: 12px; padding: 5px; border: none;"
                       " background: transparent;"));
    layout->addWidget(text_label_);

    connect(minimize_btn_, &QPushButton::clicked, this, &AnnotationOverlay::toggle_minimize);
    connect(close_btn_, &QPushButton::clicked, this, &AnnotationOverlay::close_annotation);

    // Folding or dragging the note does not restart this timer, so the delay counts from
    // construction.
    auto_close_timer_.setSingleShot(true);
    connect(&auto_close_timer_, &QTimer::timeout, this, &AnnotationOverlay::close_annotation);
    auto_close_timer_.start(auto_close_ms);
    adjustSize();
}

// Folding hides the text and pins the window to the height the panel still needs. Unfolding has to
// lift both height limits first, because setFixedHeight() set the minimum and the maximum, and
// adjustSize() could not grow the window past them. The width stays fixed throughout.
void AnnotationOverlay::toggle_minimize()
{
    minimized_ = !minimized_;
    text_label_->setVisible(!minimized_);
    minimize_btn_->setText(minimized_ ? QStringLiteral("+") : QStringLiteral("−"));
    if (minimized_) {
        panel_->adjustSize();
        setFixedHeight(panel_->sizeHint().height());
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        adjustSize();
    }
}

// The timer is stopped first so that it cannot fire again and report a second time before the
// deferred deletion. closed() goes out before close(), so directly connected slots run while the
// note is still open.
void AnnotationOverlay::close_annotation()
{
    auto_close_timer_.stop();
    emit closed();
    close();
}

// Receivers are cut off before closing, so closed() can no longer reach them even if
// close_annotation() were called before the object is deleted.
void AnnotationOverlay::dismiss()
{
    auto_close_timer_.stop();
    disconnect(this, &AnnotationOverlay::closed, nullptr, nullptr);
    close();
}

void AnnotationOverlay::mousePressEvent(QMouseEvent *event)
{
    // Remembers where inside the window the cursor took hold. With the window at (500, 300) and a
    // press at (510, 320) the offset is (10, 20); moving the cursor to (610, 420) then puts the
    // window at (600, 400).
    if (event->button() == Qt::LeftButton)
        drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void AnnotationOverlay::mouseMoveEvent(QMouseEvent *event)
{
    // The comparison is exact: the note moves while the left button alone is held, not with a
    // second button down as well.
    if (event->buttons() == Qt::LeftButton)
        move(event->globalPosition().toPoint() - drag_offset_);
    QWidget::mouseMoveEvent(event);
}

} // namespace tvm
