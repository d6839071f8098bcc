/*
 * Builds a translucent panel with three buttons and a speed box, and places it within its parent.
 * The widget only displays state: set_playing swaps the play button's glyph and starts nothing,
 * while clicks and speed changes are for the owner to connect through the accessors. It starts
 * hidden, so the owner has to show it and call reposition.
 */
#include "playback_control_overlay.h"

#include "core/playback/playback_engine.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

namespace tvm {

PlaybackControlOverlay::PlaybackControlOverlay(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(15, 8, 15, 8);
    outer->setSpacing(15);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("playbackPanel"));
    panel->setStyleSheet(QStringLiteral(
        "QFrame#playbackPanel { background-color: rgba(30, 30, 30, 180); border-radius: 20px;"
        " border: 1px solid rgba(255, 255, 255, 30); }"
        "QPushButton { background: transparent; color: white; font-size: 20px; border: none; }"
        "QPushButton:hover { background-color: rgba(255, 255, 255, 30); border-radius: 16px; }"
        "QComboBox { background-color: rgba(60, 60, 60, 150); color: white; font-size: 11px;"
        " border-radius: 5px; padding: 2px 5px; }"));
    outer->addWidget(panel);

    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(10, 5, 10, 5);

    // Each call appends to the row, so the order of the calls is the order from left to right.
    const auto make_button = [&](const QString &glyph, const QString &tip, const QString &name) {
        auto *b = new QPushButton(glyph, panel);
        b->setFlat(true);
        b->setFixedSize(32, 32);
        b->setToolTip(tip);
        b->setAccessibleName(name);
        // Without focus on click, the keyboard stays with the widget that had it.
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        return b;
    };
    back_btn_ = make_button(QStringLiteral("⏮"), tr("Frame Backward (4)"), tr("Frame backward"));
    play_btn_ = make_button(QStringLiteral("▶"), tr("Play/Pause (2)"), tr("Play or pause"));
    forward_btn_ = make_button(QStringLiteral("⏭"), tr("Frame Forward (6)"), tr("Frame forward"));
    row->addSpacing(10);

    speed_box_ = new QComboBox(panel);
    speed_box_->addItems(PlaybackEngine::SPEEDS);
    speed_box_->setCurrentText(QStringLiteral("1x"));
    speed_box_->setFixedWidth(60);
    speed_box_->setAccessibleName(tr("Playback speed"));
    speed_box_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(speed_box_);

    resize(WIDTH, HEIGHT);
    hide();
}

void PlaybackControlOverlay::set_playing(bool playing)
{
    play_btn_->setText(playing ? QStringLiteral("⏸") : QStringLiteral("▶"));
}

void PlaybackControlOverlay::reposition()
{
    const QWidget *label = parentWidget();
    // Nothing moves while the parent is hidden, so the call has to be repeated once it is visible.
    if (!label || !label->isVisible())
        return;
    // In an 800 x 600 parent this gives x = (800 - 280) / 2 = 260 and y = 600 - 60 - 20 = 520.
    setGeometry((label->width() - WIDTH) / 2, label->height() - HEIGHT - 20, WIDTH, HEIGHT);
    raise();
}

} // namespace tvm
