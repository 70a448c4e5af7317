#include "ZorvShared/Viewers/Views/RFBViewerView.hpp"

#include <atomic>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <boost/asio/post.hpp>

#include "Platform/TaskHandle.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/Viewers/RFBViewerModel.hpp"
#include "ZorvShared/Viewers/Views/RFBMacCanvasView.hpp"

namespace zorv {

namespace {

QFont fontOf(TextStyle style, FontWeight weight) {
    return toQFont(FontSpec{style, weight, false});
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, const QString& name) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);  // desktop names and reasons come from the server
    l->setFont(font);
    l->setObjectName(name);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QPushButton* borderedButton(const QString& text, const QColor& tint, const QString& name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:%1;border:1px solid rgba(255,255,255,64);"
                       "border-radius:6px;padding:4px 12px;}")
            .arg(tint.name(QColor::HexArgb)));
    return b;
}

// A ring that stands for work in progress.
class ProgressRing : public QWidget {
public:
    ProgressRing() { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 60), 3));
        p.drawEllipse(rect().adjusted(3, 3, -3, -3));
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(rect().adjusted(3, 3, -3, -3), 90 * 16, -100 * 16);
    }
};

QLabel* symbolLabel(SymbolName symbol, const QColor& color, int size, const QString& name) {
    auto* l = new QLabel;
    l->setObjectName(name);
    l->setPixmap(symbolPixmap(symbol, color, size));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

}  // namespace

// The link to a model on its executor. Frames travel one at a time: the next is copied only after
// the screen took the last, so a slow screen skips pictures instead of queueing them.
struct RFBViewerView::Binding {
    std::shared_ptr<RFBViewerModel> model;
    Executor executor;
    QPointer<RFBViewerView> view;
    bool framePending = false;    // model executor
    std::uint64_t postedGen = 0;  // model executor

    template <class F>
    void toModel(F f) {
        boost::asio::post(executor, [m = model, f = std::move(f)]() mutable { f(*m); });
    }
    template <class F>
    void toView(F f) {
        QMetaObject::invokeMethod(
            qApp,
            [v = view, f = std::move(f)]() mutable {
                if (v) f(*v);
            },
            Qt::QueuedConnection);
    }
    // Model executor.
    void modelChanged(const std::shared_ptr<Binding>& self) {
        toView([state = model->state()](RFBViewerView& v) { v.setState(state); });
        sendFrame(self);
    }
    void sendFrame(const std::shared_ptr<Binding>& self) {
        const auto& fb = model->frameBuffer();
        if (framePending || fb.generation() == postedGen) return;
        framePending = true;
        postedGen = fb.generation();
        toView([copy = fb, weak = std::weak_ptr<Binding>(self)](RFBViewerView& v) {
            v.canvas_->pushFramebuffer(copy);
            if (auto b = weak.lock())
                b->toModel([weak](RFBViewerModel&) {
                    if (auto again = weak.lock()) {
                        again->framePending = false;
                        again->sendFrame(again);
                    }
                });
        });
    }
};

RFBViewerView::RFBViewerView(ConnectionProfile profile, bool showsContentControls,
                             std::function<void()> onDisconnect, QWidget* parent)
    : QWidget(parent),
      profile_(std::move(profile)),
      showsContentControls_(showsContentControls),
      onDisconnect_(std::move(onDisconnect)) {
    setObjectName("rfb-viewer");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    const QColor dim(255, 255, 255, 178);

    faces_ = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(faces_);

    // Status panel.
    auto* status = new QWidget;
    status->setObjectName("rfb-viewer.status");
    auto* sv = new QVBoxLayout(status);
    sv->setSpacing(10);
    sv->addStretch();
    auto* ring = new ProgressRing;
    sv->addWidget(ring, 0, Qt::AlignHCenter);
    statusTitle_ =
        plainLabel({}, fontOf(TextStyle::title3, FontWeight::semibold), Qt::white, "rfb-viewer.status.title");
    statusSubtitle_ =
        plainLabel({}, fontOf(TextStyle::footnote, FontWeight::regular), dim, "rfb-viewer.status.subtitle");
    sv->addWidget(statusTitle_, 0, Qt::AlignHCenter);
    sv->addWidget(statusSubtitle_, 0, Qt::AlignHCenter);
    sv->addSpacing(6);
    auto* cancel = borderedButton("Cancel", QColor(255, 255, 255, 64), "rfb-viewer.cancel");
    connect(cancel, &QPushButton::clicked, this, [this] { disconnectAndLeave(); });
    sv->addWidget(cancel, 0, Qt::AlignHCenter);
    sv->addStretch();
    faces_->addWidget(status);

    // Connected: the canvas with the bar laid over its top.
    auto* connected = new QWidget;
    connected->setObjectName("rfb-viewer.connected");
    canvas_ = new RFBMacCanvasView(connected);
    auto* cl = new QVBoxLayout(connected);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(canvas_);
    bar_ = new QWidget(connected);
    bar_->setObjectName("rfb-viewer.bar");
    bar_->setAttribute(Qt::WA_StyledBackground);
    bar_->setStyleSheet("#rfb-viewer\\.bar{background:rgba(40,40,44,200);border-radius:14px;}");
    auto* bl = new QHBoxLayout(bar_);
    bl->setContentsMargins(10, 6, 10, 6);
    bl->setSpacing(6);
    const QFont caption = fontOf(TextStyle::caption, FontWeight::regular);
    bl->addWidget(symbolLabel("rectangle.inset.filled", Qt::white, 12, "rfb-viewer.bar.symbol"));
    barName_ = plainLabel({}, caption, Qt::white, "rfb-viewer.bar.name");
    bl->addWidget(barName_);
    bl->addWidget(plainLabel(QStringLiteral("·"), caption, dim, "rfb-viewer.bar.dot"));
    barSize_ = plainLabel({}, caption, dim, "rfb-viewer.bar.size");
    bl->addWidget(barSize_);
    if (profile_.options.vncViewOnly.value_or(false))
        bl->addWidget(plainLabel(QStringLiteral("· view-only"), caption, QColor(255, 149, 0),
                                 "rfb-viewer.bar.view-only"));
    bl->addStretch();
    auto* disconnect = borderedButton("Disconnect", QColor(255, 59, 48, 200), "rfb-viewer.disconnect");
    disconnect->setFont(caption);
    connect(disconnect, &QPushButton::clicked, this, [this] { disconnectAndLeave(); });
    bl->addWidget(disconnect);
    bar_->setVisible(showsContentControls_);
    faces_->addWidget(connected);

    // Disconnected panel.
    auto* ended = new QWidget;
    ended->setObjectName("rfb-viewer.disconnected");
    auto* dv = new QVBoxLayout(ended);
    dv->setSpacing(14);
    dv->addStretch();
    dv->addWidget(symbolLabel("exclamationmark.triangle.fill", QColor(255, 149, 0), 48,
                              "rfb-viewer.disconnected.symbol"));
    dv->addWidget(plainLabel("Disconnected", fontOf(TextStyle::title3, FontWeight::semibold), Qt::white,
                             "rfb-viewer.disconnected.title"),
                  0, Qt::AlignHCenter);
    disconnectedReason_ = plainLabel({}, fontOf(TextStyle::footnote, FontWeight::regular), dim,
                                     "rfb-viewer.disconnected.reason");
    disconnectedReason_->setAlignment(Qt::AlignCenter);
    disconnectedReason_->setWordWrap(true);
    disconnectedReason_->setContentsMargins(24, 0, 24, 0);
    dv->addWidget(disconnectedReason_);
    auto* back = new ZorvPrimaryButton("Back");
    back->setObjectName("rfb-viewer.back");
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (onDisconnect_) onDisconnect_();
    });
    dv->addWidget(back, 0, Qt::AlignHCenter);
    dv->addStretch();
    faces_->addWidget(ended);

    setState(RFBState{});
}

RFBViewerView::~RFBViewerView() {
    if (binding_) {
        auto model = binding_->model;
        boost::asio::post(binding_->executor, [model] {
            model->onChange = nullptr;
            model->stop();
        });
    }
}

RFBViewerView::Face RFBViewerView::faceFor(const RFBState& s) {
    if (std::holds_alternative<RFBState::Authorising>(s.value)) return Face::authorising;
    if (std::holds_alternative<RFBState::Connected>(s.value)) return Face::connected;
    if (std::holds_alternative<RFBState::Disconnected>(s.value)) return Face::disconnected;
    return Face::connecting;
}

RFBViewerView::Face RFBViewerView::face() const {
    return faceFor(state_);
}

QString RFBViewerView::sizeText(int width, int height) {
    return QString::number(width) + QStringLiteral("×") + QString::number(height);
}

void RFBViewerView::setState(const RFBState& state) {
    state_ = state;
    switch (faceFor(state)) {
        case Face::connecting:
            statusTitle_->setText(QStringLiteral("Connecting…"));
            statusSubtitle_->setText(QString::fromStdString(profile_.host) + ":" +
                                     QString::number(profile_.port));
            faces_->setCurrentIndex(0);
            break;
        case Face::authorising:
            statusTitle_->setText(QStringLiteral("Authorising…"));
            statusSubtitle_->setText(QStringLiteral("Verifying VNC credentials"));
            faces_->setCurrentIndex(0);
            break;
        case Face::connected: {
            const auto& c = std::get<RFBState::Connected>(state.value);
            barName_->setText(QString::fromStdString(c.name.empty() ? profile_.host : c.name));
            barSize_->setText(sizeText(c.width, c.height));
            faces_->setCurrentIndex(1);
            bar_->adjustSize();
            bar_->setGeometry(10, 10, std::max(0, faces_->width() - 20), bar_->sizeHint().height());
            bar_->raise();
            break;
        }
        case Face::disconnected: {
            const auto& d = std::get<RFBState::Disconnected>(state.value);
            disconnectedReason_->setVisible(d.reason.has_value());
            disconnectedReason_->setText(d.reason ? QString::fromStdString(*d.reason) : QString());
            faces_->setCurrentIndex(2);
            break;
        }
    }
}

void RFBViewerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (face() == Face::connected) setState(state_);  // lays the bar out at the shown width
    canvas_->setDisplayMode(displayMode_);
    if (binding_) binding_->toModel([mode = displayMode_](RFBViewerModel& m) { m.setDisplayMode(mode); });
}

void RFBViewerView::setDisplayMode(RFBDisplayMode mode) {
    if (mode == displayMode_) return;
    displayMode_ = mode;
    canvas_->setDisplayMode(mode);
    if (binding_) binding_->toModel([mode](RFBViewerModel& m) { m.setDisplayMode(mode); });
}

void RFBViewerView::setZoomResetTick(std::uint64_t tick) {
    const bool first = !zoomTickSeen_;
    zoomTickSeen_ = true;
    if (first || tick == zoomResetTick_) {
        zoomResetTick_ = tick;
        return;
    }
    zoomResetTick_ = tick;
    if (binding_) binding_->toModel([](RFBViewerModel& m) { m.requestZoomReset(); });
}

void RFBViewerView::disconnectAndLeave() {
    if (!binding_) {
        if (onDisconnect_) onDisconnect_();
        return;
    }
    QPointer<RFBViewerView> self(this);
    auto binding = binding_;
    binding->toModel([binding, self](RFBViewerModel& m) {
        auto client = m.client();
        spawnDetached(
            binding->executor,
            [](std::shared_ptr<RFBClient> c, std::shared_ptr<Binding> b) -> Task<void> {
                if (c) co_await c->disconnect();
                b->toView([](RFBViewerView& v) {
                    if (v.onDisconnect_) v.onDisconnect_();
                });
            }(client, binding),
            "rfb viewer disconnect");
    });
}

void RFBViewerView::bindModel(std::shared_ptr<RFBViewerModel> model, Executor executor) {
    auto binding = std::make_shared<Binding>();
    binding->model = std::move(model);
    binding->executor = std::move(executor);
    binding->view = this;
    binding_ = binding;
    std::weak_ptr<Binding> weak = binding;
    canvas_->sendPointer = [weak](double nx, double ny, std::uint8_t buttons) {
        if (auto b = weak.lock()) b->toModel([=](RFBViewerModel& m) { m.sendPointer(nx, ny, buttons); });
    };
    canvas_->sendKey = [weak](std::uint32_t sym, bool down) {
        if (auto b = weak.lock()) b->toModel([=](RFBViewerModel& m) { m.sendKey(sym, down); });
    };
    hasClientFlag_ = std::make_shared<std::atomic<bool>>(false);
    canvas_->hasClient = [flag = hasClientFlag_] { return flag->load(); };
    binding->toModel([weak, mode = displayMode_, flag = hasClientFlag_](RFBViewerModel& m) {
        m.onChange = [weak, &m, flag] {
            flag->store(m.client() != nullptr);
            if (auto b = weak.lock()) b->modelChanged(b);
        };
        m.setDisplayMode(mode);
        if (auto b = weak.lock()) b->modelChanged(b);
        spawnDetached(
            weak.lock()->executor,
            [](std::shared_ptr<RFBViewerModel> keep) -> Task<void> {
                co_await keep->start();
            }(m.shared_from_this()),
            "rfb viewer start");
    });
}

}  // namespace zorv
