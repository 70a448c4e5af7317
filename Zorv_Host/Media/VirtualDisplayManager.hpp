#pragma once
// VirtualDisplayManager: owns the virtual display of one capture run. create() brings up a display
// of the client's size (trying a HiDPI mode, then a plain pixel mode), waits with a growing back-off
// until the window system has it online, parks the pointer on it and puts a tiny activator window
// on it. destroy() removes everything. It also owns the privacy-curtain window that may cover the
// display (showPrivacyCurtain / revealPrivacyCurtain / hidePrivacyCurtain).
//
// Owned by one StreamingPipeline and used only on its executor (the host's main executor); the
// busy flag keeps create() and destroy() from overlapping across the suspensions of create().
// After destroy() a new create() may run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Result.hpp"
#include "Platform/TaskHandle.hpp"
#include "Zorv_Host/Media/VirtualDisplayHost.hpp"

namespace zorv {

struct VirtualDisplayError {
    enum class Kind { activationTimedOut, alreadyExists, spiUnavailable, applySettingsFailed, mirrorConfigFailed, cancelled, sizeOutOfRange };
    Kind kind = Kind::alreadyExists;
    DisplayId displayID = 0;
    ScreenRect bounds;
    std::string description() const;
    bool operator==(const VirtualDisplayError&) const = default;
};

class VirtualDisplayManager {
public:
    struct Handle {
        DisplayId displayID = 0;
        int pixelWidth = 0;
        int pixelHeight = 0;
        double scale = 1;
        std::string connection;  // how a screen source reaches the display
    };

    VirtualDisplayManager(std::shared_ptr<VirtualDisplayHost> host, std::shared_ptr<Clock> clock, Executor executor);
    ~VirtualDisplayManager();
    VirtualDisplayManager(const VirtualDisplayManager&) = delete;
    VirtualDisplayManager& operator=(const VirtualDisplayManager&) = delete;

    // width and height in points.
    Task<Result<Handle, VirtualDisplayError>> create(int width, int height, double scale, double refreshRate, CancelToken cancel = {});
    Result<void, VirtualDisplayError> enableMirrorNow();
    void nudgeFirstFrame();
    void destroy();

    std::optional<std::uint32_t> showPrivacyCurtain(const std::string& reason, bool visible);
    void revealPrivacyCurtain(const std::string& reason);
    void hidePrivacyCurtain(const std::string& reason);

    // The two modes tried, in order: the point size (HiDPI when scale > 1), then the pixel size.
    static std::vector<VirtualDisplayMode> modeAttempts(int width, int height, double scale);
    static VirtualDisplayDescriptor descriptor(int pointWidth, int pointHeight, int pixelWidth, int pixelHeight, bool hiDPI,
                                               WallTime now);
    // Polls until the display is up: waits of 50, 100, 200, 400, then 500 ms, for at most 5 s.
    static Task<Result<ScreenRect, VirtualDisplayError>> waitForDisplayActivation(VirtualDisplayHost& host, Clock& clock, DisplayId id,
                                                                                  CancelToken cancel = {});

    std::optional<DisplayId> displayID() const { return display_; }
    std::optional<std::uint32_t> curtainWindow() const { return curtainWindow_; }
    bool isBusy() const { return isBusy_; }

private:
    Task<Result<DisplayId, VirtualDisplayError>> createAppliedDisplay(int pointWidth, int pointHeight, int pixelWidth, int pixelHeight,
                                                                      double refreshRate, const std::vector<VirtualDisplayMode>& modes);
    void startCurtainRedraw();

    Logger log_{"com.zorv.remote.host", "virtual-display"};
    std::shared_ptr<VirtualDisplayHost> host_;
    std::shared_ptr<Clock> clock_;
    Executor executor_;
    std::optional<DisplayId> display_;
    bool mirrorConfigured_ = false;
    std::optional<std::uint32_t> curtainWindow_;
    std::optional<std::uint32_t> activatorWindow_;
    bool isBusy_ = false;
    bool isDestroyed_ = false;
    Duration curtainStartedAt_{0};
    TaskHandle curtainRedraw_;
    TaskHandle nudgeReset_;
};

}  // namespace zorv
