#pragma once
// RFBMacCanvasView: the widget that shows the remote screen of a VNC session and turns the local
// mouse, wheel and keyboard into RFB input. It draws the last picture it was given (a new one only
// for a new frame-buffer generation) fitted by the display mode, and the remote cursor's shape at
// the mouse while the mouse is inside. It takes shortcut overrides and Tab, so key combinations
// arrive as presses and releases instead of triggering the window's shortcuts.
//
// Input goes to the two functions the owner sets (the viewer binds them to its model's executor).
// UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"
#include "ZorvShared/Viewers/RFBKeymap.hpp"
#include "ZorvShared/Viewers/RFBViewerGeometry.hpp"

class QKeyEvent;

namespace zorv {

class RFBMacCanvasView : public QWidget {
public:
    explicit RFBMacCanvasView(QWidget* parent = nullptr);

    std::function<void(double nx, double ny, std::uint8_t buttons)> sendPointer;
    std::function<void(std::uint32_t sym, bool down)> sendKey;
    // Whether a client exists: modifiers are tracked without one but sent only with one.
    std::function<bool()> hasClient;

    // Takes the frame buffer's picture and cursor when its generation moved; otherwise nothing.
    void pushFramebuffer(const RFBFrameBuffer& frameBuffer);
    void setDisplayMode(RFBDisplayMode mode);
    RFBDisplayMode displayMode() const { return displayMode_; }
    std::uint64_t lastGeneration() const { return lastGen_; }
    QRectF contentRect() const;
    std::uint8_t buttons() const { return buttons_; }
    const std::set<std::uint32_t>& modState() const { return modState_; }

    // The key the map sees for a toolkit key event: a Mac key code for named keys and the
    // characters as if no modifier but Shift were held.
    static RFBKeyEvent keyEventFor(const QKeyEvent& event);

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<QPointF> hitFramebuffer(QPointF p);
    void pointer(std::uint8_t mask, QPointF at);
    void key(QKeyEvent* event, bool down);
    bool forwardModifierKey(int qtKey, bool down);
    void forwardModifier(std::uint32_t sym, bool on);

    QImage picture_;
    QImage cursor_;
    QPointF cursorHotspot_;
    int fbWidth_ = 0;
    int fbHeight_ = 0;
    std::uint64_t lastGen_ = 0;
    RFBDisplayMode displayMode_ = RFBDisplayMode::fit;
    std::optional<QPointF> lastMouseLocal_;
    std::uint8_t buttons_ = 0;
    std::set<std::uint32_t> modState_;
};

}  // namespace zorv
