#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>

namespace zorv {

namespace {

// The toolkit's own drawings, on a 16 × 16 grid, in black; tinted when drawn.
const char* drawnSvg(const std::string& name) {
    static const QHash<QString, const char*>
        svgs =
            {
                {"circle",
                 R"(<circle cx="8" cy="8" r="6.25" fill="none" stroke="#000" stroke-width="1.5"/>)"},
                {"circle.fill", R"(<circle cx="8" cy="8" r="7"/>)"},
                {"minus.circle.fill",
                 R"(<path fill-rule="evenodd" d="M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1zM4.5 7.1v1.8h7V7.1z"/>)"},
                {"checkmark.circle.fill",
                 R"(<path fill-rule="evenodd" d="M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1zm3.3 4.1L7 9.4 4.9 7.3 3.8 8.4 7 11.6l5.4-5.4z"/>)"},
                {"xmark.octagon.fill",
                 R"(<path fill-rule="evenodd" d="M5.1 1h5.8L15 5.1v5.8L10.9 15H5.1L1 10.9V5.1zm.2 3.2L4.2 5.3 6.9 8l-2.7 2.7 1.1 1.1L8 9.1l2.7 2.7 1.1-1.1L9.1 8l2.7-2.7-1.1-1.1L8 6.9z"/>)"},
                {"bolt.fill", R"(<path d="M9.5 0.5 2.5 9.2h4.6L6.3 15.5l7.2-8.9H8.9z"/>)"},
                {"bolt",
                 R"(<path d="M9.5 0.5 2.5 9.2h4.6L6.3 15.5l7.2-8.9H8.9z" fill="none" stroke="#000" stroke-width="1.2" stroke-linejoin="round"/>)"},
                {"bolt.horizontal.circle",
                 R"(<circle cx="8" cy="8" r="6.6" fill="none" stroke="#000" stroke-width="1.3"/><path d="M3.6 8.4 8.6 4.6 8 7.3h4.4L7.4 11.4 8 8.7z"/>)"},
                {"waveform.path.ecg",
                 R"(<path d="M0.8 8.5h3l1.5-4 2.6 8 2.1-6.2 1.2 2.2h4" fill="none" stroke="#000" stroke-width="1.5" stroke-linejoin="round" stroke-linecap="round"/>)"},
                {"wand.and.stars",
                 R"(<path d="M2 14 10.2 5.8" stroke="#000" stroke-width="1.8" stroke-linecap="round"/><path d="M11.5 0.8l.7 1.6 1.6.7-1.6.7-.7 1.6-.7-1.6-1.6-.7 1.6-.7zM4.5 1.5l.5 1.1 1.1.5-1.1.5-.5 1.1-.5-1.1-1.1-.5 1.1-.5zM13.5 7.5l.5 1.1 1.1.5-1.1.5-.5 1.1-.5-1.1-1.1-.5 1.1-.5z"/>)"},
                {"lock.slash.fill",
                 R"(<path d="M4 7V5a4 4 0 0 1 7.6-1.7L10.3 4.4A2.5 2.5 0 0 0 5.5 5v2zM3 8h8.2L4.3 14.9H3zM13 9.4V15H7.4z"/><path d="M1.5 14.5 14.5 1.5" stroke="#000" stroke-width="1.4" stroke-linecap="round"/>)"},
                {"lock.open.fill",
                 R"(<path d="M1.5 8h9a.5.5 0 0 1 .5.5v6a.5.5 0 0 1-.5.5h-9a.5.5 0 0 1-.5-.5v-6a.5.5 0 0 1 .5-.5z"/><path d="M8.6 8V4.6a2.6 2.6 0 0 1 5.2 0V6.5" fill="none" stroke="#000" stroke-width="1.5" stroke-linecap="round"/>)"},
                {"xmark.shield",
                 R"(<path d="M8 1 2.5 3v4.5c0 3.3 2.4 6.2 5.5 7.5 3.1-1.3 5.5-4.2 5.5-7.5V3z" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round"/><path d="M5.8 5.6l4.4 4.4M10.2 5.6 5.8 10" stroke="#000" stroke-width="1.4" stroke-linecap="round"/>)"},
                {"exclamationmark.shield.fill",
                 R"(<path fill-rule="evenodd" d="M8 1 2.5 3v4.5c0 3.3 2.4 6.2 5.5 7.5 3.1-1.3 5.5-4.2 5.5-7.5V3zM7.2 4h1.6l-.2 5H7.4zM8 10.2a.9.9 0 1 1 0 1.8.9.9 0 0 1 0-1.8z"/>)"},
                {"arrow.clockwise.shield",
                 R"(<path d="M8 1 2.5 3v4.5c0 3.3 2.4 6.2 5.5 7.5 3.1-1.3 5.5-4.2 5.5-7.5V3z" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round"/><path d="M10.4 8.4A2.5 2.5 0 1 1 9.6 6" fill="none" stroke="#000" stroke-width="1.3" stroke-linecap="round"/><path d="M8.8 4.6l2.1.6-.7 2z"/>)"},
                {"apple.logo",
                 R"(<path fill-rule="evenodd" d="M2.5 2h11A1.5 1.5 0 0 1 15 3.5v7a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 1 10.5v-7A1.5 1.5 0 0 1 2.5 2zm.2 1.6v6.1h10.6V3.6z"/><path d="M6.4 12h3.2l.5 2H11v1H5v-1h.9z"/>)"},
                {"macwindow",
                 R"(<path fill-rule="evenodd" d="M2.5 2h11A1.5 1.5 0 0 1 15 3.5v9a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 1 12.5v-9A1.5 1.5 0 0 1 2.5 2zm-.1 3.4v7.2h11.2V5.4z"/>)"},
                {"dot.radiowaves.left.and.right",
                 R"(<circle cx="8" cy="8" r="1.8"/><path d="M5.2 5.2a4 4 0 0 0 0 5.6M10.8 5.2a4 4 0 0 1 0 5.6M3 3a7.1 7.1 0 0 0 0 10M13 3a7.1 7.1 0 0 1 0 10" fill="none" stroke="#000" stroke-width="1.4" stroke-linecap="round"/>)"},
                {"bolt.horizontal.circle.fill",
                 R"(<path fill-rule="evenodd" d="M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1zM3.6 8.4 8.6 4.6 8 7.3h4.4L7.4 11.4 8 8.7z"/>)"},
                {"shield.lefthalf.filled.slash",
                 R"(<path d="M8 1 2.5 3v4.5c0 3.3 2.4 6.2 5.5 7.5 3.1-1.3 5.5-4.2 5.5-7.5V3z" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round"/><path d="M8 1.8 3.2 3.5v4c0 2.6 1.8 5 4.8 6.5z"/><path d="M1.5 14.5 14.5 1.5" stroke="#000" stroke-width="1.4" stroke-linecap="round"/>)"},
                {"xmark.circle",
                 R"(<circle cx="8" cy="8" r="6.25" fill="none" stroke="#000" stroke-width="1.5"/><path d="M5.6 5.6l4.8 4.8M10.4 5.6l-4.8 4.8" stroke="#000" stroke-width="1.5" stroke-linecap="round"/>)"},
                {"ladybug",
                 R"(<ellipse cx="8" cy="9.3" rx="5" ry="5.6" fill="none" stroke="#000" stroke-width="1.3"/><path d="M8 3.7v11.2M5.6 1.8 6.7 3.9M10.4 1.8 9.3 3.9" stroke="#000" stroke-width="1.2" stroke-linecap="round"/><circle cx="5.6" cy="8" r="1"/><circle cx="10.4" cy="8" r="1"/><circle cx="5.8" cy="11.4" r="0.9"/><circle cx="10.2" cy="11.4" r="0.9"/>)"},
                {"number.circle.fill",
                 R"(<path fill-rule="evenodd" d="M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1zM6.3 4.2 6 6H4.6v1.2h1.2l-.3 1.6H4.2V10h1.1l-.3 1.8h1.2l.3-1.8h1.5l-.3 1.8h1.2l.3-1.8h1.4V8.8h-1.2l.3-1.6h1.3V6h-1.1l.3-1.8H9.2L8.9 6H7.4l.3-1.8zM7.2 7.2h1.5l-.3 1.6H6.9z"/>)"},
                {"rectangle.slash",
                 R"(<rect x="1.2" y="3.2" width="13.6" height="9.6" rx="1.5" fill="none" stroke="#000" stroke-width="1.4"/><path d="M2 14.5 14 1.5" stroke="#000" stroke-width="1.4" stroke-linecap="round"/>)"},
                {"bolt.slash",
                 R"(<path d="M9.5 0.5 2.5 9.2h4.6L6.3 15.5l7.2-8.9H8.9z" fill="none" stroke="#000" stroke-width="1.2" stroke-linejoin="round"/><path d="M1.5 14.5 14.5 1.5" stroke="#000" stroke-width="1.4" stroke-linecap="round"/>)"},
                {"lock.shield",
                 R"(<path d="M8 1 2.5 3v4.5c0 3.3 2.4 6.2 5.5 7.5 3.1-1.3 5.5-4.2 5.5-7.5V3z" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round"/><path d="M6.4 7.3V6.2a1.6 1.6 0 0 1 3.2 0v1.1" fill="none" stroke="#000" stroke-width="1.2"/><rect x="5.4" y="7.2" width="5.2" height="3.9" rx="0.6"/>)"},
                {"exclamationmark.shield",
                 R"(<path d="M8 1 2.5 3v4.5c0 3.3 2.4 6.2 5.5 7.5 3.1-1.3 5.5-4.2 5.5-7.5V3z" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round"/><path d="M8 4.4v4.4" stroke="#000" stroke-width="1.6" stroke-linecap="round"/><circle cx="8" cy="11.1" r="0.95"/>)"},
                {"arrow.down.circle",
                 R"(<circle cx="8" cy="8" r="6.6" fill="none" stroke="#000" stroke-width="1.3"/><path d="M8 4.2v7.1M5.1 8.5 8 11.4l2.9-2.9" fill="none" stroke="#000" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
                {"person.circle",
                 R"(<circle cx="8" cy="8" r="6.6" fill="none" stroke="#000" stroke-width="1.3"/><circle cx="8" cy="6.3" r="2.3"/><path d="M3.7 12.3c.9-1.9 2.5-2.9 4.3-2.9s3.4 1 4.3 2.9A6 6 0 0 1 8 14.1a6 6 0 0 1-4.3-1.8z"/>)"},
                {"person.crop.circle.badge.checkmark", R"(<circle cx="6.5" cy="6.5" r="5.2" fill="none" stroke="#000" stroke-width="1.2"/><circle cx="6.5" cy="5.2" r="1.8"/><path d="M3.2 9.6c.7-1.3 1.9-2.1 3.3-2.1s2.6.8 3.3 2.1"/><path fill-rule="evenodd" d="M12 8a3.9 3.9 0 1 1 0 7.8A3.9 3.9 0 0 1 12 8zm-1.9 4.1 1.3 1.3 2.6-2.6-.8-.8-1.8 1.8-.5-.5z"/>)"},
                {"person.crop.circle.badge.exclamationmark",
                 R"(<circle cx="6.5" cy="6.5" r="5.2" fill="none" stroke="#000" stroke-width="1.2"/><circle cx="6.5" cy="5.2" r="1.8"/><path d="M3.2 9.6c.7-1.3 1.9-2.1 3.3-2.1s2.6.8 3.3 2.1"/><path fill-rule="evenodd" d="M12 8a3.9 3.9 0 1 1 0 7.8A3.9 3.9 0 0 1 12 8zm-.6 1.5v3h1.2v-3zm.6 3.8a.7.7 0 1 0 0 1.4.7.7 0 0 0 0-1.4z"/>)"},
                {"person.crop.circle.badge.clock",
                 R"(<circle cx="6.5" cy="6.5" r="5.2" fill="none" stroke="#000" stroke-width="1.2"/><circle cx="6.5" cy="5.2" r="1.8"/><path d="M3.2 9.6c.7-1.3 1.9-2.1 3.3-2.1s2.6.8 3.3 2.1"/><path fill-rule="evenodd" d="M12 8a3.9 3.9 0 1 1 0 7.8A3.9 3.9 0 0 1 12 8zm-.55 1.6v2.75h2.75v-1.1h-1.65V9.6z"/>)"},
                {"person.crop.circle.badge.xmark",
                 R"(<circle cx="6.5" cy="6.5" r="5.2" fill="none" stroke="#000" stroke-width="1.2"/><circle cx="6.5" cy="5.2" r="1.8"/><path d="M3.2 9.6c.7-1.3 1.9-2.1 3.3-2.1s2.6.8 3.3 2.1"/><path fill-rule="evenodd" d="M12 8a3.9 3.9 0 1 1 0 7.8A3.9 3.9 0 0 1 12 8zM12 11.22l1.17-1.17.78.78L12.78 12l1.17 1.17-.78.78L12 12.78l-1.17 1.17-.78-.78L11.22 12l-1.17-1.17.78-.78z"/>)"},
                {"dot.circle",
                 R"(<circle cx="8" cy="8" r="6.25" fill="none" stroke="#000" stroke-width="1.5"/><circle cx="8" cy="8" r="2.7"/>)"},
                {"arrow.up.arrow.down.circle",
                 R"(<circle cx="8" cy="8" r="6.6" fill="none" stroke="#000" stroke-width="1.3"/><path d="M6 11.3V4.7M4.3 6.4 6 4.7l1.7 1.7M10 4.7v6.6M8.3 9.6l1.7 1.7 1.7-1.7" fill="none" stroke="#000" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round"/>)"},
                {"network.slash",
                 R"(<circle cx="8" cy="8" r="6.3" fill="none" stroke="#000" stroke-width="1.2"/><ellipse cx="8" cy="8" rx="2.7" ry="6.3" fill="none" stroke="#000" stroke-width="1.1"/><path d="M1.8 8h12.4" stroke="#000" stroke-width="1.1"/><path d="M1.5 14.5 14.5 1.5" stroke="#000" stroke-width="1.6" stroke-linecap="round"/>)"},
                {"wifi.exclamationmark",
                 R"(<circle cx="6.2" cy="12.6" r="1.2"/><path d="M3.6 10a3.7 3.7 0 0 1 5.2 0M1.1 7.5a7.2 7.2 0 0 1 10.2 0" fill="none" stroke="#000" stroke-width="1.4" stroke-linecap="round"/><path d="M14.2 3.8v6.2" stroke="#000" stroke-width="1.6" stroke-linecap="round"/><circle cx="14.2" cy="12.7" r="0.95"/>)"},
                {"antenna.radiowaves.left.and.right.slash",
                 R"(<circle cx="8" cy="6.4" r="1.5"/><path d="M8 8v6.6" stroke="#000" stroke-width="1.4" stroke-linecap="round"/><path d="M5.5 3.9a3.6 3.6 0 0 0 0 5M10.5 3.9a3.6 3.6 0 0 1 0 5M3.4 1.8a6.5 6.5 0 0 0 0 9.2M12.6 1.8a6.5 6.5 0 0 1 0 9.2" fill="none" stroke="#000" stroke-width="1.3" stroke-linecap="round"/><path d="M1.5 14.5 14.5 1.5" stroke="#000" stroke-width="1.5" stroke-linecap="round"/>)"},
                {"safari",
                 R"(<circle cx="8" cy="8" r="6.6" fill="none" stroke="#000" stroke-width="1.3"/><path d="M11.4 4.6 9.2 9.2 4.6 11.4 6.8 6.8zM8 7.1a.9.9 0 1 0 0 1.8.9.9 0 0 0 0-1.8z" fill-rule="evenodd"/>)"},
                {"bubble.left.and.bubble.right",
                 R"(<path d="M2.5 6.2h6.8A1.5 1.5 0 0 1 10.8 7.7v3.9a1.5 1.5 0 0 1-1.5 1.5H5.4l-2.6 2v-2h-.3A1.5 1.5 0 0 1 1 11.6V7.7a1.5 1.5 0 0 1 1.5-1.5z"/><path d="M5.6 4.4V2.6A1.5 1.5 0 0 1 7.1 1.1h6.4A1.5 1.5 0 0 1 15 2.6v3.9A1.5 1.5 0 0 1 13.5 8h-.3v1.9l-1.7-1.3" fill="none" stroke="#000" stroke-width="1.2" stroke-linejoin="round" stroke-linecap="round"/>)"},
                {"sparkles",
                 R"(<path d="M6 1.5l1.3 3.7L11 6.5 7.3 7.8 6 11.5 4.7 7.8 1 6.5l3.7-1.3zM12 9l.7 1.8 1.8.7-1.8.7L12 14l-.7-1.8-1.8-.7 1.8-.7z"/>)"},
            };
    const auto it = svgs.find(QString::fromStdString(name));
    return it == svgs.end() ? nullptr : it.value();
}

QByteArray wrapSvg(const char* body) {
    return QByteArray(
               R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)") +
           body + "</svg>";
}

// The SVG data of a symbol, or empty when it cannot be drawn as intended.
QByteArray symbolSvg(SymbolName symbol) {
    const SymbolSource& source = symbol.source();
    if (source.kind == SymbolSource::Kind::drawn) {
        const char* body = drawnSvg(std::string(source.name));
        return body ? wrapSvg(body) : QByteArray();
    }
    const QString path =
        themeIconPath(QString::fromUtf8(source.name.data(), static_cast<int>(source.name.size())));
    if (path.isEmpty()) return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The process's record of symbols that fell back to the circle.
QStringList& undrawableRecord() {
    static QStringList names;
    return names;
}

}  // namespace

QStringList undrawableSymbolsRequested() {
    return undrawableRecord();
}

QString themeIconPath(const QString& iconName) {
    static QHash<QString, QString> cache;
    if (const auto it = cache.constFind(iconName); it != cache.constEnd()) return it.value();
    QStringList roots = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    roots << QStringLiteral("/usr/share");
    QString found;
    for (const QString& root : roots) {
        const QDir scalable(root + QStringLiteral("/icons/Adwaita/scalable"));
        if (!scalable.exists()) continue;
        for (const QString& context : scalable.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString candidate =
                scalable.filePath(context + QLatin1Char('/') + iconName + "-symbolic.svg");
            if (QFileInfo::exists(candidate)) {
                found = candidate;
                break;
            }
        }
        if (!found.isEmpty()) break;
    }
    cache.insert(iconName, found);
    return found;
}

bool symbolAvailable(SymbolName symbol) {
    const QByteArray svg = symbolSvg(symbol);
    return !svg.isEmpty() && QSvgRenderer(svg).isValid();
}

QPixmap symbolPixmap(SymbolName symbol, const QColor& color, int size, qreal dpr) {
    static QHash<QString, QPixmap> cache;
    const QString name = QString::fromUtf8(symbol.str().data(), static_cast<int>(symbol.str().size()));
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(name, color.name(QColor::HexArgb)).arg(size).arg(dpr);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return it.value();

    QByteArray svg = symbolSvg(symbol);
    if (svg.isEmpty()) {
        QStringList& record = undrawableRecord();
        if (!record.contains(name)) {
            record.append(name);
            record.sort();
        }
        svg = wrapSvg(drawnSvg("circle"));
    }
    QSvgRenderer renderer(svg);
    const int px = std::max(1, static_cast<int>(size * dpr + 0.5));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QSizeF natural = renderer.defaultSize();
        if (natural.isEmpty()) natural = QSizeF(16, 16);
        // Keep the drawing's proportions, centred in the square.
        const QSizeF fitted = natural.scaled(px, px, Qt::KeepAspectRatio);
        renderer.render(&p, QRectF((px - fitted.width()) / 2, (px - fitted.height()) / 2, fitted.width(),
                                   fitted.height()));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pm.rect(), color);
    }
    pm.setDevicePixelRatio(dpr);
    if (cache.size() > 2000) cache.clear();
    cache.insert(key, pm);
    return pm;
}

QIcon symbolIcon(SymbolName symbol, const QColor& color, int size) {
    QIcon icon;
    icon.addPixmap(symbolPixmap(symbol, color, size, 1.0));
    icon.addPixmap(symbolPixmap(symbol, color, size, 2.0));
    return icon;
}

}  // namespace zorv
