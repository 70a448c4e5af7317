#include "Zorv_Host/App/HostShellQueriesDesktop.hpp"

#include <optional>

#include "Zorv_Host/App/LaunchAtLogin.hpp"
#include "Zorv_Host/App/Permissions.hpp"

namespace zorv {
namespace {

class DesktopHostShellQueries final : public HostShellQueries {
public:
    DesktopHostShellQueries(std::shared_ptr<PrivacyAccess> access, std::shared_ptr<LoginItemService> loginItem)
        : access_(std::move(access)) {
        if (loginItem) launchAtLogin_.emplace(std::move(loginItem));
    }

    std::vector<AudioInputDevice> audioInputDevices() override {
        std::vector<AudioInputDevice> out;
        if (!access_) return out;
        for (const auto& d : Permissions::sortedAudioInputs(access_->audioInputDevices()))
            out.push_back({std::to_string(d.id), d.name});
        return out;
    }
    LaunchAtLoginSnapshot launchAtLogin() override {
        if (!launchAtLogin_) return {false, "Unknown", ""};
        const auto s = launchAtLogin_->snapshot();
        return {s.enabled, s.label, s.detail};
    }
    bool microphoneAuthorized() override { return access_ && access_->audioCaptureAvailable(); }

private:
    std::shared_ptr<PrivacyAccess> access_;
    std::optional<LaunchAtLogin> launchAtLogin_;
};

}  // namespace

std::shared_ptr<HostShellQueries> makeDesktopHostShellQueries(std::shared_ptr<PrivacyAccess> access,
                                                              std::shared_ptr<LoginItemService> loginItem) {
    return std::make_shared<DesktopHostShellQueries>(std::move(access), std::move(loginItem));
}

}  // namespace zorv
