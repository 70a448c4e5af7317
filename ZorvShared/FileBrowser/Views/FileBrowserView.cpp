#include "ZorvShared/FileBrowser/Views/FileBrowserView.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/post.hpp>

#include <QApplication>
#include <QDynamicPropertyChangeEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/FileBrowser/FileTransferFormat.hpp"
#include "ZorvShared/FileBrowser/Views/FileTransferRail.hpp"

namespace zorv {

namespace {

using Connection = FileBrowserModel::ConnectionState;
using Content = FileBrowserModel::Content;
using RowKind = FileBrowserModel::DownloadRowState::Kind;

const AppearanceColor kScreenBackground = AppearanceColor::fromHex("#F7F8FA", "#0B0D10");
const AppearanceColor kHeaderBackground = AppearanceColor::fromHex("#FFFFFF", "#14171C");
const AppearanceColor kWarning = AppearanceColor::fromHex("#D97706", "#FBBF24");
const AppearanceColor kSystemBlue = AppearanceColor::fromHex("#007AFF", "#0A84FF");

AppearanceColor primaryText() {
    return color(ZorvColorToken::textPrimary);
}
AppearanceColor secondaryText() {
    return color(ZorvColorToken::textSecondary);
}

struct ChipLook {
    const char* text;
    SymbolName symbol;
    AppearanceColor tint;
};

ChipLook chipLook(Connection state) {
    switch (state) {
        case Connection::ready:
            return {"Ready", "checkmark.circle.fill", AppearanceColor::fromHex("#16A34A", "#4ADE80")};
        case Connection::waiting:
            return {"Waiting for control", "clock", AppearanceColor::fromHex("#D97706", "#FBBF24")};
        case Connection::reconnecting:
            return {"Reconnecting", "arrow.triangle.2.circlepath",
                    AppearanceColor::fromHex("#D97706", "#FBBF24")};
        case Connection::offline:
            return {"Offline", "wifi.slash", AppearanceColor::fromHex("#6B7280", "#6B7280")};
    }
    return {"Ready", "checkmark.circle.fill", AppearanceColor::fromHex("#16A34A", "#4ADE80")};
}

// A widget that fills itself with an appearance colour (and an optional capsule shape).
class Filled : public QWidget {
public:
    Filled(AppearanceColor fill, double opacity, bool capsule = false, QWidget* parent = nullptr)
        : QWidget(parent), fill_(fill), opacity_(opacity), capsule_(capsule) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = resolveColor(fill_, this, opacity_);
        if (!capsule_) return p.fillRect(rect(), c);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QRectF r(rect());
        p.drawPath(continuousRoundedRect(r, r.height() / 2));
    }

private:
    AppearanceColor fill_;
    double opacity_;
    bool capsule_;
};

// A rounded placeholder bar of the loading state.
class Placeholder : public QWidget {
public:
    Placeholder(int w, int h, double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
        setFixedSize(w, h);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(resolveColor(secondaryText(), this, opacity_));
        p.drawPath(continuousRoundedRect(QRectF(rect()), 4));
    }

private:
    double opacity_;
};

// One line of text cut in the middle when it does not fit (a long path keeps both ends).
class MiddleElidedLabel : public QWidget {
public:
    MiddleElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        QFont mono = toQFont(FontSpec{TextStyle::caption});
        mono.setFamily("monospace");
        mono.setStyleHint(QFont::Monospace);
        setFont(mono);
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QString text() const { return text_; }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
    }
    QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(resolveColor(primaryText(), this));
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
    }

private:
    QString text_;
};

// Tool tips read text that looks like markup as rich text; names from the host must show as typed.
QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? "<span>" + text.toHtmlEscaped() + "</span>" : text;
}

QToolButton* symbolButton(SymbolName symbol, const QString& objectName, const QString& label,
                          QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(symbolIcon(symbol, resolveColor(primaryText(), parent), 16));
    b->setAutoRaise(true);
    b->setMinimumSize(28, 28);
    b->setAccessibleName(label);
    b->setToolTip(plainToolTip(label));
    pointingHandCursor(b);
    return b;
}

QWidget* centredColumn(const QString& objectName, QWidget* parent, QVBoxLayout** out) {
    auto* w = new QWidget(parent);
    w->setObjectName(objectName);
    auto* col = new QVBoxLayout(w);
    col->setSpacing(10);
    col->setContentsMargins(16, 16, 16, 16);
    col->setAlignment(Qt::AlignCenter);
    *out = col;
    return w;
}

ZorvLabel* wrapped(ZorvLabel* label, int maxWidth) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setMaximumWidth(maxWidth);
    return label;
}

}  // namespace

FileBrowserView::FileBrowserView(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName("file-browser.root");
    setAccessibleName("Files");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    header_ = new Filled(kHeaderBackground, 1.0, false, this);
    header_->setObjectName("file-mode.header");
    new QHBoxLayout(header_);
    root->addWidget(header_);
    auto* line = new Filled(color(ZorvColorToken::stroke), 1.0, false, this);
    line->setFixedHeight(1);
    root->addWidget(line);

    region_ = new QWidget(this);
    region_->setObjectName("file-browser.region");
    regionLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, region_);
    regionLayout_->setContentsMargins(0, 0, 0, 0);
    regionLayout_->setSpacing(0);
    panel_ = new Filled(kScreenBackground, 1.0, false, region_);
    panel_->setObjectName("file-browser.panel");
    new QVBoxLayout(panel_);
    panel_->layout()->setContentsMargins(0, 0, 0, 0);
    panel_->layout()->setSpacing(0);
    divider_ = new Filled(color(ZorvColorToken::stroke), 1.0, false, region_);
    rail_ = new FileTransferRail(region_);
    regionLayout_->addWidget(panel_, 1);
    regionLayout_->addWidget(divider_);
    regionLayout_->addWidget(rail_);
    root->addWidget(region_, 1);
    rebuild();
}

FileBrowserView::~FileBrowserView() = default;

double FileBrowserView::railWidth(double w) {
    return std::min(340.0, std::max(280.0, 0.28 * w));
}
double FileBrowserView::railHeight(double h) {
    return std::min(260.0, std::max(180.0, 0.34 * h));
}

void FileBrowserView::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    rebuild();
}

void FileBrowserView::setState(Model::State state) {
    state_ = std::move(state);
    rebuild();
}

void FileBrowserView::setActions(Actions actions) {
    actions_ = std::move(actions);
}

void FileBrowserView::bindModel(std::shared_ptr<FileBrowserModel> model, Executor executor) {
    // The model lives on its executor: its changes travel here as copies, actions travel there.
    QPointer<FileBrowserView> self(this);
    std::weak_ptr<FileBrowserModel> weak = model;
    auto post = [executor, weak](std::function<void(FileBrowserModel&)> f) {
        boost::asio::post(executor, [weak, f = std::move(f)] {
            if (auto m = weak.lock()) f(*m);
        });
    };
    Actions actions;
    actions.refresh = [post] { post([](FileBrowserModel& m) { m.refresh(); }); };
    actions.push = [post](const std::string& path) { post([path](FileBrowserModel& m) { m.push(path); }); };
    actions.pop = [post] { post([](FileBrowserModel& m) { m.pop(); }); };
    actions.startDownload = [post](const Entry& e) {
        post([e](FileBrowserModel& m) { m.startDownload(e); });
    };
    setActions(std::move(actions));
    post([self](FileBrowserModel& m) {
        m.onChange = [self, &m] {
            QMetaObject::invokeMethod(
                qApp,
                [self, state = m.state()]() mutable {
                    if (self) self->setState(std::move(state));
                },
                Qt::QueuedConnection);
        };
        m.onChange();
        m.refresh();  // the listing of the screen appearing
    });
    binding_ = model;
}

bool FileBrowserView::event(QEvent* event) {
    // Icons are tinted when built: a new appearance rebuilds them.
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "zorvAppearance")
        rebuild();
    return QWidget::event(event);
}

void FileBrowserView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), resolveColor(kScreenBackground, this));
}

void FileBrowserView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applySplit();
}

void FileBrowserView::applySplit() {
    const QSize size = region_->size();
    if (sideBySide(size.width())) {
        regionLayout_->setDirection(QBoxLayout::LeftToRight);
        divider_->setFixedSize(1, QWIDGETSIZE_MAX);
        divider_->setMinimumHeight(0);
        rail_->setMinimumHeight(0);
        rail_->setMaximumHeight(QWIDGETSIZE_MAX);
        rail_->setFixedWidth(static_cast<int>(std::lround(railWidth(size.width()))));
    } else {
        regionLayout_->setDirection(QBoxLayout::TopToBottom);
        divider_->setFixedSize(QWIDGETSIZE_MAX, 1);
        divider_->setMinimumWidth(0);
        rail_->setMinimumWidth(0);
        rail_->setMaximumWidth(QWIDGETSIZE_MAX);
        rail_->setFixedHeight(static_cast<int>(std::lround(railHeight(size.height()))));
    }
}

void FileBrowserView::rebuild() {
    rebuildHeader();
    rebuildPanel();
    rail_->setTransfers(Model::allTransfers(inputs_.externalTransfers, state_.downloadTransfers),
                        inputs_.reduceMotion);
    applySplit();
}

static void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once (nothing finds it any more), deleted once its events are done.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

void FileBrowserView::rebuildHeader() {
    auto* row = static_cast<QHBoxLayout*>(header_->layout());
    clearLayout(row);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    titles->addWidget(
        new ZorvLabel("Files", textFont(TextStyle::headline, FontWeight::semibold, true), primaryText()));
    auto* subtitle = new ZorvLabel("Browse " + inputs_.hostName + " and move files during this session.",
                                   textFont(TextStyle::caption), secondaryText());
    subtitle->setObjectName("file-mode.subtitle");
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);
    row->addSpacing(12);

    const ChipLook look = chipLook(inputs_.connectionState);
    auto* chip = new Filled(look.tint, 0.12, true, header_);
    chip->setObjectName("file-mode.connection-state");
    chip->setAccessibleName(look.text);
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(9, 5, 9, 5);
    chipRow->setSpacing(5);
    chipRow->addWidget(new ZorvSymbolView(look.symbol, 12, look.tint, chip));
    auto* chipText =
        new ZorvLabel(look.text, textFont(TextStyle::caption, FontWeight::medium, true), look.tint, chip);
    chipText->setObjectName("file-mode.connection-state.text");
    chipRow->addWidget(chipText);
    row->addWidget(chip, 0, Qt::AlignVCenter);

    const bool ready = inputs_.connectionState == Connection::ready;
    if (inputs_.sendToHost) {
        auto* send = new QPushButton(symbolIcon("square.and.arrow.up", resolveColor(primaryText(), this), 14),
                                     "Send to host", header_);
        send->setObjectName("file-mode.send-to-host");
        send->setEnabled(!inputs_.sendDisabled && ready);
        send->setAccessibleName("Send a local file to " + inputs_.hostName);
        send->setToolTip(ready ? plainToolTip("Send a local file to " + inputs_.hostName + ".")
                               : "Waiting for the control channel.");
        QObject::connect(send, &QPushButton::clicked, this, [this] {
            if (inputs_.sendToHost)
                inputs_.sendToHost(state_.stack.empty() ? std::string() : state_.stack.back());
        });
        row->addWidget(send);
    }
    auto* refresh = symbolButton("arrow.clockwise", "file-browser.refresh", "Refresh folder", header_);
    refresh->setAutoRaise(false);
    QObject::connect(refresh, &QToolButton::clicked, this, [this] {
        if (actions_.refresh) actions_.refresh();
    });
    row->addWidget(refresh);
}

void FileBrowserView::backPressed() {
    switch (Model::backAction(state_.stack.size(), static_cast<bool>(inputs_.onExit))) {
        case Model::BackAction::exit:
            inputs_.onExit();
            break;
        case Model::BackAction::pop:
            if (actions_.pop) actions_.pop();
            break;
        case Model::BackAction::nothing:
            break;
    }
}

void FileBrowserView::rebuildPanel() {
    QLayout* col = panel_->layout();
    clearLayout(col);

    // Breadcrumb.
    auto* crumb = new Filled(kHeaderBackground, 0.6, false, panel_);
    crumb->setObjectName("file-browser.breadcrumb");
    auto* crumbRow = new QHBoxLayout(crumb);
    crumbRow->setContentsMargins(14, 9, 14, 9);
    crumbRow->setSpacing(8);
    const bool atHome = state_.stack.size() < 2;
    auto* back = symbolButton("chevron.left", "file-browser.back", atHome ? "Exit files" : "Back", crumb);
    back->setToolTip(atHome ? "Exit files" : "Up a folder");
    back->setEnabled(Model::backEnabled(state_.stack.size(), static_cast<bool>(inputs_.onExit)));
    QObject::connect(back, &QToolButton::clicked, this, [this] { backPressed(); });
    crumbRow->addWidget(back);
    crumbRow->addWidget(
        new ZorvLabel("Host:", textFont(TextStyle::caption, FontWeight::semibold, true), secondaryText()));
    auto* path = new MiddleElidedLabel(toQString(Model::displayPath(state_.stack)), crumb);
    path->setObjectName("file-browser.path");
    crumbRow->addWidget(path, 1);
    col->addWidget(crumb);

    // Banner while the connection is down.
    if (inputs_.connectionState == Connection::reconnecting ||
        inputs_.connectionState == Connection::offline) {
        const bool offline = inputs_.connectionState == Connection::offline;
        auto* banner = new Filled(kWarning, 0.11, false, panel_);
        banner->setObjectName("file-browser.reconnecting");
        auto* bannerRow = new QHBoxLayout(banner);
        bannerRow->setContentsMargins(14, 7, 14, 7);
        bannerRow->setSpacing(8);
        bannerRow->addWidget(
            new ZorvSymbolView(offline ? SymbolName("wifi.slash") : SymbolName("arrow.triangle.2.circlepath"),
                               12, kWarning, banner));
        auto* text =
            new ZorvLabel(offline ? "Offline. Transfers are paused." : "Reconnecting. Transfers are paused.",
                          textFont(TextStyle::caption), kWarning, banner);
        text->setObjectName("file-browser.reconnecting.text");
        bannerRow->addWidget(text);
        bannerRow->addStretch(1);
        col->addWidget(banner);
    }

    static_cast<QVBoxLayout*>(col)->addWidget(makeContent(Model::content(inputs_.connectionState, state_)),
                                              1);
}

QWidget* FileBrowserView::makeContent(Content content) {
    QVBoxLayout* col = nullptr;
    switch (content) {
        case Content::waiting: {
            QWidget* w = centredColumn("file-browser.waiting", panel_, &col);
            auto* spin = new QProgressBar(w);
            spin->setRange(0, 0);
            spin->setTextVisible(false);
            spin->setFixedSize(120, 4);
            col->addWidget(spin, 0, Qt::AlignHCenter);
            col->addWidget(
                new ZorvLabel("Files are waiting for the secure control channel",
                              textFont(TextStyle::callout, FontWeight::medium, true), primaryText()),
                0, Qt::AlignHCenter);
            col->addWidget(
                wrapped(new ZorvLabel(
                            "Keep the session open. Transfers will become available when control is ready.",
                            textFont(TextStyle::caption), secondaryText()),
                        360),
                0, Qt::AlignHCenter);
            return w;
        }
        case Content::loading: {
            auto* w = new QWidget(panel_);
            w->setObjectName("file-browser.loading");
            auto* c = new QVBoxLayout(w);
            c->setContentsMargins(20, 20, 20, 20);
            c->setSpacing(12);
            auto* label = new QHBoxLayout();
            label->setSpacing(6);
            label->addWidget(new ZorvSymbolView("folder", 14, secondaryText(), w));
            label->addWidget(new ZorvLabel("Loading folder...",
                                           textFont(TextStyle::callout, FontWeight::medium, true),
                                           secondaryText()));
            label->addStretch(1);
            c->addLayout(label);
            for (int i = 0; i < 5; ++i) {
                auto* r = new QHBoxLayout();
                r->setSpacing(10);
                r->addWidget(new Placeholder(22, 22, 0.18, w));
                r->addWidget(new Placeholder(i % 2 == 0 ? 210 : 150, 12, 0.14, w));
                r->addStretch(1);
                c->addLayout(r);
            }
            c->addStretch(1);
            return w;
        }
        case Content::folderError:
            return makeFolderError(*state_.error);
        case Content::fileList:
            return makeFileList();
        case Content::empty: {
            QWidget* w = centredColumn("file-browser.empty", panel_, &col);
            col->addWidget(new ZorvSymbolView("folder", 34, secondaryText(), w), 0, Qt::AlignHCenter);
            col->addWidget(
                new ZorvLabel("This folder is empty", textFont(TextStyle::callout, FontWeight::medium, true),
                              primaryText()),
                0, Qt::AlignHCenter);
            col->addWidget(new ZorvLabel("Choose another folder or send a file to the host.",
                                         textFont(TextStyle::caption), secondaryText()),
                           0, Qt::AlignHCenter);
            return w;
        }
    }
    return new QWidget(panel_);
}

QWidget* FileBrowserView::makeFolderError(const std::string& code) {
    QVBoxLayout* col = nullptr;
    QWidget* w = centredColumn("file-browser.error", panel_, &col);
    const Model::Wording wording = Model::folderErrorWording(code);
    const QString title = toQString(wording.title);
    const QString detail = toQString(wording.detail);
    col->addWidget(new ZorvSymbolView("exclamationmark.triangle.fill", 22, kWarning, w), 0, Qt::AlignHCenter);
    auto* titleLabel =
        new ZorvLabel(title, textFont(TextStyle::callout, FontWeight::medium, true), primaryText(), w);
    titleLabel->setObjectName("file-browser.error.title");
    col->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto* detailLabel = wrapped(new ZorvLabel(detail, textFont(TextStyle::caption), secondaryText(), w), 360);
    detailLabel->setObjectName("file-browser.error.detail");
    col->addWidget(detailLabel, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout();
    if (state_.stack.size() >= 2) {
        auto* back = new QPushButton("Back", w);
        back->setObjectName("file-browser.error.back");
        QObject::connect(back, &QPushButton::clicked, this, [this] {
            if (actions_.pop) actions_.pop();
        });
        buttons->addWidget(back);
    }
    auto* retry = new QPushButton("Retry", w);
    retry->setObjectName("file-browser.retry");
    QObject::connect(retry, &QPushButton::clicked, this, [this] {
        if (actions_.refresh) actions_.refresh();
    });
    buttons->addWidget(retry);
    col->addLayout(buttons);
    return w;
}

QWidget* FileBrowserView::makeFileList() {
    auto* scroll = new QScrollArea(panel_);
    scroll->setObjectName("file-browser.list");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget(scroll);
    auto* col = new QVBoxLayout(rows);
    col->setContentsMargins(12, 6, 12, 6);
    col->setSpacing(0);
    for (const Entry& entry : state_.entries) {
        col->addWidget(makeRow(entry));
        auto* line = new Filled(color(ZorvColorToken::stroke), 0.6, false, rows);
        line->setFixedHeight(1);
        col->addWidget(line);
    }
    if (state_.leftOut) {
        // A folder cut to one listing: what came is shown, and this says how much did not.
        auto* note = new ZorvLabel(toQString(Model::leftOutText(*state_.leftOut, state_.entries.size())),
                                   textFont(TextStyle::caption), secondaryText(), rows);
        note->setObjectName("file-browser.left-out");
        note->setWordWrap(true);
        note->setContentsMargins(4, 8, 4, 8);
        col->addWidget(note);
    }
    col->addStretch(1);
    scroll->setWidget(rows);
    return scroll;
}

QWidget* FileBrowserView::makeRow(const Entry& entry) {
    const QString name = toQString(entry.name);
    const QString id = "file-browser.entry." + name;
    if (entry.isDirectory) {
        auto* button = new QPushButton();
        button->setObjectName(id);
        button->setFlat(true);
        button->setAccessibleName(name);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(36);
        auto* r = new QHBoxLayout(button);
        r->setContentsMargins(4, 6, 4, 6);
        r->setSpacing(10);
        r->addWidget(new ZorvSymbolView("folder.fill", 16, kSystemBlue, button));
        r->addWidget(new ZorvLabel(name, textFont(TextStyle::body), primaryText(), button), 1);
        r->addWidget(new ZorvSymbolView("chevron.right", 12, secondaryText(), button, 0.6));
        const std::string path = entry.path;
        QObject::connect(button, &QPushButton::clicked, this, [this, path] {
            if (actions_.push) actions_.push(path);
        });
        return button;
    }
    auto* row = new QWidget();
    row->setObjectName(id);
    row->setAccessibleName(name);
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(4, 6, 4, 6);
    r->setSpacing(10);
    r->addWidget(new ZorvSymbolView(iconName(entry.name), 16, secondaryText(), row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(new ZorvLabel(name, textFont(TextStyle::body), primaryText(), row));
    auto* meta = new QHBoxLayout();
    meta->setSpacing(8);
    if (entry.sizeBytes) {
        auto* size = new ZorvLabel(toQString(formatByteCount(*entry.sizeBytes)),
                                   textFont(TextStyle::caption2), secondaryText(), row);
        size->setObjectName("file-browser.entry.size");
        meta->addWidget(size);
    }
    if (auto it = state_.rowStates.find(entry.path); it != state_.rowStates.end()) {
        const auto& rs = it->second;
        const QString title = rs.kind == RowKind::downloading      ? "Downloading..."
                              : rs.kind == RowKind::waitingForRoom ? "Waiting for room..."
                              : rs.kind == RowKind::saved          ? "Saved"
                              : rs.text.empty()                    ? "Download failed"
                                                                   : toQString(rs.text);
        const SymbolName symbol = rs.kind == RowKind::downloading      ? SymbolName("arrow.down.circle")
                                  : rs.kind == RowKind::waitingForRoom ? SymbolName("clock")
                                  : rs.kind == RowKind::saved          ? SymbolName("checkmark.circle.fill")
                                                              : SymbolName("exclamationmark.triangle.fill");
        meta->addWidget(new ZorvSymbolView(symbol, 10, secondaryText(), row));
        auto* state = new ZorvLabel(title, textFont(TextStyle::caption2), secondaryText(), row);
        state->setObjectName("file-browser.entry.state");
        meta->addWidget(state);
    }
    meta->addStretch(1);
    texts->addLayout(meta);
    r->addLayout(texts, 1);
    r->addWidget(makeDownloadControl(entry));
    return row;
}

QWidget* FileBrowserView::makeDownloadControl(const Entry& entry) {
    const QString name = toQString(entry.name);
    auto it = state_.rowStates.find(entry.path);
    if (it != state_.rowStates.end() && it->second.running()) {
        auto* w = new QWidget();
        w->setObjectName("file-browser.download." + name + ".active");
        auto* r = new QHBoxLayout(w);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(6);
        auto* spin = new QProgressBar(w);
        spin->setRange(0, 0);
        spin->setTextVisible(false);
        spin->setFixedSize(28, 4);
        r->addWidget(spin);
        const QString text =
            it->second.kind == RowKind::waitingForRoom ? "Waiting for room..." : "Downloading...";
        r->addWidget(new ZorvLabel(text, textFont(TextStyle::caption2), secondaryText(), w));
        return w;
    }
    const bool failed = it != state_.rowStates.end() && it->second.kind == RowKind::failed;
    const QString label = (failed ? "Retry download " : "Download ") + name + " from host";
    auto* b = symbolButton(failed ? SymbolName("arrow.clockwise") : SymbolName("arrow.down.circle"),
                           "file-browser.download." + name, label, this);
    const Entry copy = entry;
    QObject::connect(b, &QToolButton::clicked, this, [this, copy] {
        if (actions_.startDownload) actions_.startDownload(copy);
    });
    return b;
}

}  // namespace zorv
