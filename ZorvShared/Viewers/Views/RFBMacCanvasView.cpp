#include "ZorvShared/Viewers/Views/RFBMacCanvasView.hpp"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace zorv {

namespace {

// Mac virtual key codes of the keys the key map names; the rest go by their characters.
std::uint16_t macKeyCode(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Return:
            return 36;
        case Qt::Key_Enter:
            return 76;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return 48;
        case Qt::Key_Backspace:
            return 51;
        case Qt::Key_Escape:
            return 53;
        case Qt::Key_F1:
            return 122;
        case Qt::Key_F2:
            return 120;
        case Qt::Key_F3:
            return 99;
        case Qt::Key_F4:
            return 118;
        case Qt::Key_F5:
            return 96;
        case Qt::Key_F6:
            return 97;
        case Qt::Key_F7:
            return 98;
        case Qt::Key_F8:
            return 100;
        case Qt::Key_F9:
            return 101;
        case Qt::Key_F10:
            return 109;
        case Qt::Key_F11:
            return 103;
        case Qt::Key_F12:
            return 111;
        case Qt::Key_Home:
            return 115;
        case Qt::Key_PageUp:
            return 116;
        case Qt::Key_Delete:
            return 117;
        case Qt::Key_End:
            return 119;
        case Qt::Key_PageDown:
            return 121;
        case Qt::Key_Left:
            return 123;
        case Qt::Key_Right:
            return 124;
        case Qt::Key_Down:
            return 125;
        case Qt::Key_Up:
            return 126;
        default:
            return RFBKeyEvent::noKeyCode;
    }
}

constexpr std::uint32_t kShift = 0xFFE1, kControl = 0xFFE3, kAlt = 0xFFE9, kMeta = 0xFFE7;

QImage imageOf(const FrameBufferImage& img, QImage::Format format) {
    QImage wrapped(reinterpret_cast<const uchar*>(img.bytes.data()), img.width, img.height, img.stride,
                   format);
    return wrapped.copy();  // owns its bytes
}

}  // namespace

RFBMacCanvasView::RFBMacCanvasView(QWidget* parent) : QWidget(parent) {
    setObjectName("rfb.canvas");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

RFBKeyEvent RFBMacCanvasView::keyEventFor(const QKeyEvent& event) {
    RFBKeyEvent out;
    out.keyCode = macKeyCode(event.key());
    const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);
    const int k = event.key();
    char32_t c = 0;
    if (k >= Qt::Key_A && k <= Qt::Key_Z) {
        // The key's letter whatever Control, Alt or Meta did to the text.
        c = static_cast<char32_t>(shift ? k : k - Qt::Key_A + 'a');
    } else {
        const QString text = event.text();
        if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F) {
            c = text.toUcs4().value(0);
        } else if (k > 0 && k < 0x01000000 && k != Qt::Key_unknown) {
            c = static_cast<char32_t>(QChar::toLower(static_cast<char32_t>(k)));
        }
    }
    if (c) out.charactersIgnoringModifiers = std::u32string(1, c);
    return out;
}

void RFBMacCanvasView::pushFramebuffer(const RFBFrameBuffer& fb) {
    // A picture still at generation 0 is never drawn, and an unchanged one is not rebuilt.
    if (fb.generation() == 0 || fb.generation() == lastGen_) return;
    lastGen_ = fb.generation();
    fbWidth_ = fb.width();
    fbHeight_ = fb.height();
    if (auto pic = fb.exportPicture())
        picture_ = imageOf(*pic, QImage::Format_RGB32);
    else
        picture_ = QImage();
    if (auto cur = fb.exportCursor()) {
        cursor_ = imageOf(*cur, QImage::Format_ARGB32);
        cursorHotspot_ = QPointF(fb.cursor()->hotspotX, fb.cursor()->hotspotY);
    } else {
        cursor_ = QImage();
    }
    setCursor(cursor_.isNull() ? Qt::ArrowCursor : Qt::BlankCursor);
    update();
}

void RFBMacCanvasView::setDisplayMode(RFBDisplayMode mode) {
    if (mode == displayMode_) return;
    displayMode_ = mode;
    update();
}

QRectF RFBMacCanvasView::contentRect() const {
    if (fbWidth_ < 1 || fbHeight_ < 1) return QRectF(rect());
    const auto r = RFBViewerGeometry::contentRect({double(width()), double(height())},
                                                  {double(fbWidth_), double(fbHeight_)}, displayMode_);
    return QRectF(r.x, r.y, r.width, r.height);
}

bool RFBMacCanvasView::event(QEvent* e) {
    // Combinations go to the remote screen, not to the window's shortcuts.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

bool RFBMacCanvasView::focusNextPrevChild(bool) {
    return false;
}

void RFBMacCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (picture_.isNull()) return;
    const QRectF r = contentRect();
    // Nearest neighbour when magnified keeps text crisp; smooth when reduced.
    p.setRenderHint(QPainter::SmoothPixmapTransform, r.width() < fbWidth_);
    p.drawImage(r, picture_);
    if (!cursor_.isNull() && lastMouseLocal_ && fbWidth_ > 0) {
        const double k = r.width() / fbWidth_;
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(
            QRectF(lastMouseLocal_->x() - cursorHotspot_.x() * k,
                   lastMouseLocal_->y() - cursorHotspot_.y() * k, cursor_.width() * k, cursor_.height() * k),
            cursor_);
    }
}

std::optional<QPointF> RFBMacCanvasView::hitFramebuffer(QPointF p) {
    lastMouseLocal_ = p;
    if (!cursor_.isNull()) update();
    const QRectF r = contentRect();
    if (!(r.width() > 0) || !(r.height() > 0)) return std::nullopt;
    // A point in a letterbox bar goes to the nearest edge.
    return QPointF(std::clamp((p.x() - r.x()) / r.width(), 0.0, 1.0),
                   std::clamp((p.y() - r.y()) / r.height(), 0.0, 1.0));
}

void RFBMacCanvasView::pointer(std::uint8_t mask, QPointF at) {
    if (sendPointer) sendPointer(at.x(), at.y(), mask);
}

void RFBMacCanvasView::mouseMoveEvent(QMouseEvent* e) {
    if (auto hit = hitFramebuffer(e->position())) pointer(buttons_, *hit);
}

static std::uint8_t buttonBit(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return 1;
        case Qt::RightButton:
            return 4;
        default:
            return 2;
    }
}

void RFBMacCanvasView::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    buttons_ |= buttonBit(e->button());
    if (auto hit = hitFramebuffer(e->position())) pointer(buttons_, *hit);
}

void RFBMacCanvasView::mouseReleaseEvent(QMouseEvent* e) {
    buttons_ &= static_cast<std::uint8_t>(~buttonBit(e->button()));
    if (auto hit = hitFramebuffer(e->position())) pointer(buttons_, *hit);
}

void RFBMacCanvasView::wheelEvent(QWheelEvent* e) {
    auto hit = hitFramebuffer(e->position());
    if (!hit) return;
    // One press and release per axis and event, whatever the size of the turn.
    const double dy = e->angleDelta().y() / 120.0, dx = e->angleDelta().x() / 120.0;
    if (std::fabs(dy) > 0.1) {
        pointer(static_cast<std::uint8_t>((dy > 0 ? 8 : 16) | buttons_), *hit);
        pointer(buttons_, *hit);
    }
    if (std::fabs(dx) > 0.1) {
        pointer(static_cast<std::uint8_t>((dx > 0 ? 32 : 64) | buttons_), *hit);
        pointer(buttons_, *hit);
    }
    e->accept();
}

void RFBMacCanvasView::forwardModifier(std::uint32_t sym, bool on) {
    const bool held = modState_.count(sym) > 0;
    if (on == held) return;
    if (on)
        modState_.insert(sym);
    else
        modState_.erase(sym);
    if (sendKey && hasClient && hasClient()) sendKey(sym, on);
}

bool RFBMacCanvasView::forwardModifierKey(int qtKey, bool down) {
    switch (qtKey) {
        case Qt::Key_Shift:
            forwardModifier(kShift, down);
            return true;
        case Qt::Key_Control:
            forwardModifier(kControl, down);
            return true;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            forwardModifier(kAlt, down);
            return true;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            forwardModifier(kMeta, down);
            return true;
        case Qt::Key_CapsLock:
            return true;  // Caps Lock is not forwarded
        default:
            return false;
    }
}

void RFBMacCanvasView::key(QKeyEvent* e, bool down) {
    e->accept();
    if (forwardModifierKey(e->key(), down)) return;
    const auto sym = RFBKeymap::keysym(keyEventFor(*e));
    if (!sym) return;
    if (sendKey) sendKey(*sym, down);
}

void RFBMacCanvasView::keyPressEvent(QKeyEvent* e) {
    key(e, true);
}
void RFBMacCanvasView::keyReleaseEvent(QKeyEvent* e) {
    key(e, false);
}

void RFBMacCanvasView::enterEvent(QEnterEvent* e) {
    if (!cursor_.isNull()) setCursor(Qt::BlankCursor);
    QWidget::enterEvent(e);
}

void RFBMacCanvasView::leaveEvent(QEvent* e) {
    lastMouseLocal_.reset();
    unsetCursor();
    update();
    QWidget::leaveEvent(e);
}

}  // namespace zorv
