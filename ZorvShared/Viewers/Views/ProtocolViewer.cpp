#include "ZorvShared/Viewers/Views/ProtocolViewer.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

SymbolName ProtocolViewer::placeholderSymbol(ConnectionProfile::Kind kind) {
    return systemImage(kind);
}

QString ProtocolViewer::placeholderTitle(ConnectionProfile::Kind kind) {
    switch (kind) {
        case ConnectionProfile::Kind::rdp:
            return QStringLiteral("Windows (RDP — legacy)");
        case ConnectionProfile::Kind::ssh:
            return QStringLiteral("SSH Terminal");
        case ConnectionProfile::Kind::vnc:
            return QStringLiteral("VNC");
    }
    return {};
}

QWidget* makeComingSoonView(const ConnectionProfile& profile, std::function<void()> onDisconnect,
                            QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName("protocol-viewer.placeholder");
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(pal);
    auto* v = new QVBoxLayout(w);
    v->setSpacing(14);
    v->addStretch();
    auto* symbol = new QLabel;
    symbol->setObjectName("protocol-viewer.symbol");
    symbol->setPixmap(symbolPixmap(ProtocolViewer::placeholderSymbol(profile.kind),
                                   tokenColor(ZorvColorToken::accent, w), 64));
    symbol->setAlignment(Qt::AlignCenter);
    v->addWidget(symbol);
    auto* title = new QLabel(ProtocolViewer::placeholderTitle(profile.kind));
    title->setObjectName("protocol-viewer.title");
    title->setFont(toQFont(FontSpec{TextStyle::title2, FontWeight::semibold, false}));
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    auto* detail = new QLabel(QStringLiteral("Support for this protocol is on the way."));
    detail->setObjectName("protocol-viewer.detail");
    detail->setStyleSheet("color: rgba(255,255,255,178);");
    detail->setAlignment(Qt::AlignCenter);
    v->addWidget(detail);
    v->addSpacing(8);
    auto* button = new QPushButton(QStringLiteral("Disconnect"));
    button->setObjectName("protocol-viewer.disconnect");
    button->setStyleSheet(
        "QPushButton{color:white;background:rgba(255,255,255,51);border-radius:6px;padding:6px 14px;}");
    QObject::connect(button, &QPushButton::clicked, w, [onDisconnect] {
        if (onDisconnect) onDisconnect();
    });
    v->addWidget(button, 0, Qt::AlignHCenter);
    v->addStretch();
    return w;
}

ProtocolViewer::ProtocolViewer(const ProtocolViewerRegistry& registry, ConnectionProfile profile,
                               std::function<void()> onDisconnect, QWidget* parent)
    : QWidget(parent) {
    setObjectName("protocol-viewer");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The builder's leave goes through this screen's own closure.
    auto leave = [onDisconnect] {
        if (onDisconnect) onDisconnect();
    };
    if (const auto* builder = registry.builder(profile.kind)) content_ = (*builder)(profile, leave, this);
    if (!content_) content_ = makeComingSoonView(profile, leave, this);
    layout->addWidget(content_);
}

}  // namespace zorv
