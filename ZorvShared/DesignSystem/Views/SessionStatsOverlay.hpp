#pragma once
// A 260-point wide dark panel over a live session showing the latest statistics sample: the path
// badge (TURN relay or Direct) and eight labelled rows. It only reads its input; a new sample is
// shown with setStats. Numbers follow the user's locale (QLocale()).

#include <optional>

#include <QWidget>

#include "ZorvShared/DesignSystem/SessionStatsFormat.hpp"

namespace zorv {

class ZorvLabel;

class SessionStatsOverlay : public QWidget {
public:
    explicit SessionStatsOverlay(std::optional<StatsOverlaySample> stats = std::nullopt, QWidget* parent = nullptr);
    void setStats(std::optional<StatsOverlaySample> stats);

    static constexpr int kWidth = 260;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::optional<StatsOverlaySample> stats_;
    ZorvLabel* badge_ = nullptr;
    std::array<ZorvLabel*, 8> values_{};
};

// The user's number format for the overlay.
NumberFormatLocale currentNumberFormatLocale();

}  // namespace zorv
