#pragma once

#include <QFrame>

class QComboBox;
class QToolButton;

namespace tvm {

// The floating playback controls over the video: frame back, play/pause, frame forward and
// the speed box. A child of the video label, owned by it; hidden until a video opens.
class PlaybackOverlay final : public QFrame
{
    Q_OBJECT

public:
    explicit PlaybackOverlay(QWidget *parent);

    QToolButton *back_btn = nullptr;
    QToolButton *play_btn = nullptr;
    QToolButton *forward_btn = nullptr;
    QComboBox *speed_box = nullptr;
};

} // namespace tvm
