#pragma once

#include <QWidget>

class QComboBox;
class QPushButton;

namespace tvm {

// Floating play/step/speed controls drawn over the video label (a child of it). The main
// window places it and connects its buttons; the speed box's items are the playback speeds.
class PlaybackControlOverlay final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int WIDTH = 280;
    static constexpr int HEIGHT = 60;

    explicit PlaybackControlOverlay(QWidget *parent = nullptr);

    void set_playing(bool playing);
    // 280 x 60, centred in the parent, 20 px above its bottom edge.
    void reposition();

    QPushButton *back_btn() const { return back_btn_; }
    QPushButton *play_btn() const { return play_btn_; }
    QPushButton *forward_btn() const { return forward_btn_; }
    QComboBox *speed_box() const { return speed_box_; }

private:
    QPushButton *back_btn_ = nullptr;
    QPushButton *play_btn_ = nullptr;
    QPushButton *forward_btn_ = nullptr;
    QComboBox *speed_box_ = nullptr;
};

} // namespace tvm
