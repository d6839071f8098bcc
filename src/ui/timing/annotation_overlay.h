#pragma once

#include <QColor>
#include <QPoint>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tvm {

// A note shown over the video: a small frameless, always-on-top panel with the note's time and
// text that can be minimised, dragged and closed and closes itself after a delay. Created and
// owned by the timing controller (parented to the main window), one at a time.
class AnnotationOverlay final : public QWidget
{
    Q_OBJECT

public:
    static inline const QColor DEFAULT_BORDER {0xff, 0xc1, 0x07};
    static constexpr int DEFAULT_AUTO_CLOSE_MS = 12000;
    static constexpr int WIDTH = 280;

    AnnotationOverlay(const QString &text, double relative_time, int annotation_id,
                      QWidget *parent = nullptr, const QColor &border = DEFAULT_BORDER,
                      int auto_close_ms = DEFAULT_AUTO_CLOSE_MS);

    int annotation_id() const { return annotation_id_; }
    bool is_minimized() const { return minimized_; }
    // The minimise button's hover colour: the border colour with 40 added to each channel.
    static QColor hover_colour(const QColor &border);

    void toggle_minimize();
    void close_annotation();
    // Closes for good without reporting (replaced by another note, video opened, case reset).
    void dismiss();

    QLabel *time_label() const { return time_label_; }
    QLabel *text_label() const { return text_label_; }
    QPushButton *minimize_btn() const { return minimize_btn_; }
    QPushButton *close_btn() const { return close_btn_; }
    const QTimer &auto_close_timer() const { return auto_close_timer_; }

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QLabel *time_label_ = nullptr;
    QLabel *text_label_ = nullptr;
    QPushButton *minimize_btn_ = nullptr;
    QPushButton *close_btn_ = nullptr;
    QTimer auto_close_timer_;

    int annotation_id_;
    bool minimized_ = false;
    QWidget *panel_ = nullptr;
    QPoint drag_offset_;
};

} // namespace tvm
