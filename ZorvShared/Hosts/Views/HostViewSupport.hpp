#pragma once
// Building blocks the host list and saved-connection widgets share: the preview picture (a decoded
// snapshot filling its frame, or the platform mark on the elevated colour), a one-line label that
// cuts long text with an ellipsis, the hover-highlighted list row, the borderless action button
// (also the "More" menu button) and the rounded border drawn above a card's children. UI thread only;
// every text is plain.

#include <functional>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QImage>
#include <QToolButton>
#include <QWidget>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/Hosts/ZorvPlatformIdentityKind.hpp"

class QMenu;
class QVBoxLayout;

namespace zorv {

// Decodes snapshot bytes with Qt's image readers; a null image when absent or not an image.
QImage decodeSnapshot(const std::optional<std::string>& bytes);

class HostPreviewPicture : public QWidget {
public:
    // Which corners the picture rounds (the card's top corners, or all four of a thumbnail).
    enum class Corners { top, all, none };
    // A registered device's picture: its mark is drawn and read out as the device's kind is (a host
    // of the account as a host computer).
    HostPreviewPicture(DeviceKind kind, double markSize, double markOpacity, double radius, Corners corners,
                       QWidget* parent = nullptr);
    // A saved connection's picture: the mark of its protocol's kind.
    HostPreviewPicture(ZorvPlatformIdentityKind kind, double markSize, double markOpacity, double radius,
                       Corners corners, QWidget* parent = nullptr);
    // Shows the decoded bytes, or the mark when they are absent or do not decode.
    void setSnapshot(const std::optional<std::string>& bytes);
    bool showsSnapshot() const { return !image_.isNull(); }
    // The mark widget (hidden while a snapshot shows).
    QWidget* mark() const { return mark_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    HostPreviewPicture(double radius, Corners corners, QWidget* parent);

    QImage image_;
    QWidget* mark_ = nullptr;
    double radius_;
    Corners corners_;
};

// One line of text in an appearance-following colour, cut with an ellipsis when room runs short.
class OneLineLabel : public QWidget {
public:
    OneLineLabel(const QString& text, const QFont& font, AppearanceColor color, double opacity = 1.0,
                 QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    void setColor(AppearanceColor color, double opacity = 1.0);
    // The text as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    AppearanceColor color_;
    double opacity_;
};

// A list row that highlights while the pointer is over it: the elevated colour behind it and its
// bottom line in the accent colour at 0.34 instead of the stroke colour at 0.72.
class HoverRow : public QWidget {
public:
    explicit HoverRow(QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }
    // The colours of the background (none while not hovering) and of the bottom line.
    std::optional<QColor> backgroundColor() const;
    QColor bottomLineColor() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovering_ = false;
};

// A borderless button of a symbol and a title in caption semibold, in the accent colour. With a
// menu it is the "More" button: the menu opens on a click and is filled by `fill` each time. Tab
// reaches it (a click does not take the keyboard), and while it has the keyboard it draws the focus
// ring around its symbol and title.
class HostActionButton : public QToolButton {
public:
    HostActionButton(const QString& title, SymbolName symbol, const QString& identifier,
                     QWidget* parent = nullptr);
    // Makes this a menu button whose items `fill` adds each time the menu is about to show.
    void setMenuContent(std::function<void(QMenu*)> fill);
    // Opens the menu below the button and returns at once (a click waits until the menu closes):
    // what assistive technology's "ShowMenu" does. Nothing without a menu or while it is open.
    void popUpMenu();
    QString title() const { return title_; }
    SymbolName symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    SymbolName symbol_;
};

// A rounded border drawn inside a card's edge, above its children; lets the mouse through.
class CardBorderOverlay : public QWidget {
public:
    CardBorderOverlay(double radius, QWidget* card);
    void setBorder(ZorvColorToken token, double opacity, double width);
    ZorvColorToken token() const { return token_; }
    double opacity() const { return opacity_; }
    double lineWidth() const { return width_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    ZorvColorToken token_ = ZorvColorToken::stroke;
    double opacity_ = 1.0;
    double width_ = 1.0;
};

// Fills a card's whole rounded shape with the surface colour (its footers lie on it).
void paintCardSurface(QWidget* card, double radius);

// The head of a list page that refreshes on demand: the title with a Refresh button at its end, then
// the column the page draws its content into. The page's layout (no margins, 10 between rows) is
// returned for the caller to adjust or add to.
struct RefreshableListPage {
    QVBoxLayout* page;
    QWidget* content;
    QVBoxLayout* contentLayout;
};
RefreshableListPage makeRefreshableListPage(QWidget* owner, const QString& title, const FontSpec& titleFont,
                                            const QString& titleIdentifier, const QString& refreshIdentifier,
                                            std::function<void()> onRefresh);

}  // namespace zorv
