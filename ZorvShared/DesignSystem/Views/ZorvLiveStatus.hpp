#pragma once
// The live signaling connection on screen: a small dot while connected, a status badge in every
// other state, optionally clickable. The views only read the state their owner passes.

#include <functional>

#include <QWidget>

#include "ZorvShared/DesignSystem/LiveConnectionStatus.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvMotion.hpp"

class QGraphicsOpacityEffect;

namespace zorv {

class ZorvStatusBadge;

// An 8-point dot in the state's tone with a 1-point ring in the surface colour, centred in a
// 44-point square that is its hit area.
class ZorvLiveStatusDot : public QWidget {
public:
    explicit ZorvLiveStatusDot(LiveConnectionState state, QWidget* parent = nullptr);
    void setState(LiveConnectionState state);
    const LiveConnectionState& state() const { return state_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveConnectionState state_;
};

// The dot (in a 24-point high frame) while connected, else a badge with the state's label, tone and
// symbol. Its content is named "ZorvSidebar.LiveStatus"; its tooltip is the state's detail. With
// `onSelect` it is a button with the pointing-hand cursor. A change of state cross-fades over 0.22 s
// on an ease-in-out curve: the old content fades out where it stood while the new one fades in, so
// no moment is empty. When motion is reduced the new content stands at once.
class ZorvLiveStatusIndicator : public QWidget {
public:
    ZorvLiveStatusIndicator(LiveConnectionState state, std::function<void()> onSelect = {},
                            QWidget* parent = nullptr);
    void setState(LiveConnectionState state);
    const LiveConnectionState& state() const { return state_; }
    // The widget currently shown: the dot or the badge.
    QWidget* content() const { return content_; }
    // The content of the state before, while it fades out; none otherwise.
    QWidget* outgoingContent() const { return outgoing_; }
    // The fade of the last change; its value is the content's opacity.
    QVariantAnimation* changeAnimation() const { return fade_; }
    ZorvMotionPreference& motion() { return motion_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Replaces the content; the old one fades out over the new when `crossFade`, else goes at once.
    void rebuild(bool crossFade);
    void dropOutgoing();

    LiveConnectionState state_;
    std::function<void()> onSelect_;
    QWidget* content_ = nullptr;
    QWidget* outgoing_ = nullptr;
    QVariantAnimation* fade_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QGraphicsOpacityEffect* outgoingOpacity_ = nullptr;
    ZorvMotionPreference motion_;
};

}  // namespace zorv
