#pragma once
// HostTileView: one of the account's hosts as a card: a preview band (the latest snapshot, or the
// platform mark when there is none or its bytes do not decode) with the status dot and the activity
// chips, and a footer with the name, the kind and model, and the reachability badge and detail.
// Tapping anywhere on the card runs onTap; the tile is never disabled. An online trusted host has a
// green border. The reachability detail stands beside the badge when both fit the card's width, else
// on the line below it, never cut. UI thread; the owner hands it new data through the setters.

#include <functional>
#include <optional>
#include <string>

#include <QAbstractButton>

#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/Hosts/HostPresentation.hpp"
#include "ZorvShared/Hosts/HostTileStatus.hpp"

class QBoxLayout;

namespace zorv {

class CardBorderOverlay;
class HostPreviewPicture;
class OneLineLabel;
class ZorvDeviceStatusDot;
class ZorvStatusBadge;

// A white symbol on a circle of a tone's colour: the streaming and file-sharing marks of a tile.
class HostActivityChip : public QWidget {
public:
    HostActivityChip(SymbolName symbol, ZorvStatusTone tone, const QString& accessibleLabel,
                     QWidget* parent = nullptr);
    ZorvStatusTone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolName symbol_;
    ZorvStatusTone tone_;
};

class HostTileView : public QAbstractButton {
public:
    static constexpr double defaultCardWidth = HostPresentation::defaultCardWidth;
    static constexpr double compactCardWidth = HostPresentation::compactCardWidth;

    HostTileView(Device device, HostTileStatus status, std::optional<std::string> snapshot, double cardWidth,
                 std::function<void()> onTap, QWidget* parent = nullptr);

    // Within 236 to 260 points.
    double cardWidth() const { return cardWidth_; }
    void setStatus(HostTileStatus status);
    void setSnapshot(std::optional<std::string> snapshot);

    HostPreviewPicture* preview() const { return preview_; }
    CardBorderOverlay* border() const { return border_; }
    ZorvStatusBadge* badge() const { return badge_; }
    // The chips shown, left to right.
    QList<QWidget*> chips() const;
    QString caption() const;
    QString detail() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // The badge and the detail side by side when both fit the footer, else the detail under the
    // badge, so the detail is never cut.
    void arrangeStatusLine();

    Device device_;
    HostTileStatus status_;
    double cardWidth_;
    std::function<void()> onTap_;
    HostPreviewPicture* preview_;
    ZorvDeviceStatusDot* dot_;
    HostActivityChip* streamingChip_;
    HostActivityChip* fileSharingChip_;
    OneLineLabel* caption_;
    ZorvStatusBadge* badge_;
    OneLineLabel* detail_;
    QBoxLayout* statusLine_;
    CardBorderOverlay* border_;
};

}  // namespace zorv
