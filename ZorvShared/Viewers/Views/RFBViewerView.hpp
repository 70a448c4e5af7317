#pragma once
// RFBViewerView: the VNC viewer screen. Black behind one of four faces chosen by the connection
// state: "Connecting…" (with the host and port) while the connection is made, "Authorising…" while
// credentials are checked, the remote screen (the canvas) with an optional bar of controls while
// connected, and "Disconnected" with the reason once it has ended. "Cancel" and "Disconnect" end the
// client and then leave through onDisconnect; "Back" leaves at once.
//
// The embedder sets the display mode and the zoom-reset tick as properties: the mode applies when the
// screen is shown and whenever it changes; each change of the tick (not its first value) asks the
// model to reset zooming. Server texts (desktop name, reason) are shown as plain text.
//
// bindModel() shows a model that lives on another executor: its changes are posted here as copies
// (a frame only for a new generation, one in flight at a time), input and buttons are posted there,
// and the model is started; destroying the screen stops it. UI thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <QWidget>

#include "Platform/Executor.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Viewers/RFBTypes.hpp"
#include "ZorvShared/Viewers/RFBViewerGeometry.hpp"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace zorv {

class RFBMacCanvasView;
class RFBViewerModel;

class RFBViewerView : public QWidget {
public:
    enum class Face { connecting, authorising, connected, disconnected };

    RFBViewerView(ConnectionProfile profile, bool showsContentControls, std::function<void()> onDisconnect,
                  QWidget* parent = nullptr);
    ~RFBViewerView() override;

    void bindModel(std::shared_ptr<RFBViewerModel> model, Executor executor);

    // What the screen shows; bindModel() calls it for every state the model publishes.
    void setState(const RFBState& state);
    const RFBState& state() const { return state_; }
    Face face() const;
    RFBMacCanvasView* canvas() const { return canvas_; }

    void setDisplayMode(RFBDisplayMode mode);
    RFBDisplayMode displayMode() const { return displayMode_; }
    void setZoomResetTick(std::uint64_t tick);

    // The face a state selects, and the "1920×1080" text of a size.
    static Face faceFor(const RFBState& state);
    static QString sizeText(int width, int height);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Binding;
    void disconnectAndLeave();
    void rebuildAppearance();

    ConnectionProfile profile_;
    bool showsContentControls_;
    std::function<void()> onDisconnect_;
    RFBState state_;
    RFBDisplayMode displayMode_ = RFBDisplayMode::fit;
    std::uint64_t zoomResetTick_ = 0;
    bool zoomTickSeen_ = false;
    std::shared_ptr<Binding> binding_;
    std::shared_ptr<std::atomic<bool>> hasClientFlag_;

    QStackedWidget* faces_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QLabel* statusSubtitle_ = nullptr;
    RFBMacCanvasView* canvas_ = nullptr;
    QWidget* bar_ = nullptr;
    QLabel* barName_ = nullptr;
    QLabel* barSize_ = nullptr;
    QLabel* disconnectedReason_ = nullptr;
};

}  // namespace zorv
