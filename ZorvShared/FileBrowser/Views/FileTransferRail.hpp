#pragma once
// FileTransferRail: the Files screen's list of the session's transfers. A header ("Transfers" and,
// while any runs, a blue "{count} active" badge) over either the empty state or one card per
// transfer in the order FileBrowserModel::allTransfers gives: state icon (pulsing while the
// transfer runs, unless reduce motion is on), name, detail, a progress bar or spinner while running
// and the byte counts when both are known. Object name "file-mode.transfers"; each card
// "file-mode.transfer.{id}.status" with the detail as its accessible description. UI thread only.

#include <vector>

#include <QWidget>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/FileBrowser/FileBrowserModel.hpp"

class QVBoxLayout;

namespace zorv {

class FileTransferRail : public QWidget {
public:
    using TransferActivity = FileBrowserModel::TransferActivity;

    explicit FileTransferRail(QWidget* parent = nullptr);
    // `transfers` already merged and ordered.
    void setTransfers(const std::vector<TransferActivity>& transfers, bool reduceMotion);

    // The card's tint, background (with its opacity) and outline opacity for a transfer's state.
    static AppearanceColor transferTint(const TransferActivity& transfer);
    static AppearanceColor transferBackground(const TransferActivity& transfer);
    static double transferBackgroundOpacity(const TransferActivity& transfer);
    static double outlineOpacity(const TransferActivity& transfer);
    static SymbolName stateSymbol(const TransferActivity& transfer);
    // Progress of a running transfer in 0...1, or none for an indeterminate one.
    static std::optional<double> progress(const TransferActivity& transfer);
    // "1.2 MB of 5 MB" when both counts are known and the total is positive.
    static std::optional<QString> byteText(const TransferActivity& transfer);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeCard(const TransferActivity& transfer, bool reduceMotion);

    QVBoxLayout* layout_ = nullptr;
};

}  // namespace zorv
