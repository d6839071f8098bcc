#include "playback_overlay.h"

#include "layout_rules.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>

namespace tvm {

namespace {

QToolButton *make_button(QWidget *parent, const QString &glyph, const QString &tooltip,
                         const QString &accessible_name)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(tooltip);
    button->setAccessibleName(accessible_name);
    button->setAutoRaise(true);
    button->setFixedSize(32, 32);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; font-size: 20px; background: transparent; border: none; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 30); border-radius: 16px; }"));
    return button;
}

} // namespace

PlaybackOverlay::PlaybackOverlay(QWidget *parent)
    : QFrame(parent)
{
    setFixedSize(layout::OVERLAY_SIZE);
    setObjectName(QStringLiteral("playback_overlay"));
    setStyleSheet(QStringLiteral(
        "#playback_overlay { background-color: rgba(0, 0, 0, 160); border-radius: 12px; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    back_btn = make_button(this, QStringLiteral("\u23ee"), tr("Frame Backward (4)"),
                           tr("Frame backward"));
    play_btn
        = make_button(this, QStringLiteral("\u25b6"), tr("Play/Pause (2)"), tr("Play or pause"));
    forward_btn
        = make_button(this, QStringLiteral("\u23ed"), tr("Frame Forward (6)"), tr("Frame forward"));
    speed_box = new QComboBox(this);
    speed_box->addItems({QStringLiteral("0.25x"), QStringLiteral("0.5x"), QStringLiteral("1x"),
                         QStringLiteral("1.5x"), QStringLiteral("2x"), QStringLiteral("3x"),
                         QStringLiteral("5x")});
    speed_box->setCurrentIndex(2);
    speed_box->setFixedWidth(60);
    speed_box->setAccessibleName(tr("Playback speed"));
    speed_box->setStyleSheet(QStringLiteral(
        "QComboBox { background-color: rgba(60, 60, 60, 150); color: white; font-size: 11px; "
        "border-radius: 5px; padding: 2px 5px; }"));
    row->addWidget(back_btn);
    row->addWidget(play_btn);
    row->addWidget(forward_btn);
    row->addSpacing(10);
    row->addWidget(speed_box);
    hide();
}

} // namespace tvm
