#include "ZorvShared/HostServices/DeviceListModel.hpp"

#include <algorithm>
#include <sstream>

#include "Platform/PlatformWords.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/API/ZorvAPIClient.hpp"
#include "ZorvShared/Account/BackendFailureWords.hpp"
#include "ZorvShared/Hosts/ManualConnectionPresentation.hpp"

namespace zorv {

namespace {

bool anyDevice(const RegisteredDeviceDisplayGroup& group, const std::function<bool(const Device&)>& test) {
    return std::any_of(group.devices.begin(), group.devices.end(), test);
}

}  // namespace

// ---- state

DeviceListModel::Section DeviceListModel::State::section() const {
    if (!deviceGroups.empty()) return Section::list;
    return loading ? Section::loading : Section::empty;
}

int DeviceListModel::State::trustedCount() const {
    return static_cast<int>(std::count_if(deviceGroups.begin(), deviceGroups.end(), [](const auto& g) {
        return g.trustSummary() == RegisteredDeviceTrustSummary::trusted;
    }));
}

int DeviceListModel::State::pendingCount() const {
    return static_cast<int>(std::count_if(deviceGroups.begin(), deviceGroups.end(), [](const auto& g) {
        return anyDevice(g, [](const Device& d) { return d.trustStatus == DeviceTrustStatus::pending; });
    }));
}

int DeviceListModel::State::onlineCount() const {
    return static_cast<int>(
        std::count_if(deviceGroups.begin(), deviceGroups.end(), [](const auto& g) { return g.online(); }));
}

int DeviceListModel::State::signedOutCount() const {
    return static_cast<int>(std::count_if(deviceGroups.begin(), deviceGroups.end(), [](const auto& g) {
        return g.authSummary() != RegisteredDeviceAuthSummary::active;
    }));
}

bool DeviceListModel::State::isBusy(const RegisteredDeviceDisplayGroup& group) const {
    return anyDevice(group, [this](const Device& d) { return busyDeviceIds.count(d.id) > 0; });
}

DeviceListModel::TrustActionConfirmation DeviceListModel::TrustActionConfirmation::block(const Device& device) {
    return {"block:" + device.id,
            device,
            DeviceTrustStatus::blocked,
            "Block " + device.name + "?",
            device.name + " will not be able to start or receive Zorv sessions until you trust it again. " +
                "The server will revoke its refresh tokens and kick it offline.",
            "Block device"};
}

DeviceListModel::Api DeviceListModel::Api::forClient(std::shared_ptr<ZorvAPIClient> client) {
    Api api;
    api.listDevices = [client] { return client->listDevices(); };
    api.updateTrust = [client](std::string id, DeviceTrustStatus status) {
        return client->updateDeviceTrust(std::move(id), status, std::nullopt);
    };
    api.revoke = [client](std::string id) { return client->revokeDevice(std::move(id)); };
    api.kick = [client](std::string id) { return client->kickDevice(std::move(id)); };
    api.baseURL = client->baseURL().text();
    return api;
}

// ---- model

std::shared_ptr<DeviceListModel> DeviceListModel::create(Executor executor, Api api,
                                                         std::optional<std::string> currentDeviceId,
                                                         std::function<void()> onSignOutSelf,
                                                         std::vector<RegisteredDeviceDisplayGroup>& cachedGroups) {
    return std::shared_ptr<DeviceListModel>(new DeviceListModel(std::move(executor), std::move(api),
                                                                std::move(currentDeviceId), std::move(onSignOutSelf),
                                                                cachedGroups));
}

DeviceListModel::DeviceListModel(Executor executor, Api api, std::optional<std::string> currentDeviceId,
                                 std::function<void()> onSignOutSelf,
                                 std::vector<RegisteredDeviceDisplayGroup>& cachedGroups)
    : executor_(std::move(executor)),
      api_(std::move(api)),
      currentDeviceId_(std::move(currentDeviceId)),
      onSignOutSelf_(std::move(onSignOutSelf)),
      cache_(cachedGroups) {
    state_.deviceGroups = cachedGroups;
}

void DeviceListModel::changed() {
    if (onChange) onChange();
}

void DeviceListModel::start(Task<void> task, const char* name) {
    spawnDetached(executor_, std::move(task), name);
}

Task<void> DeviceListModel::refresh() { return refreshHeldWeakly(weak_from_this()); }

void DeviceListModel::startRefresh() { start(refresh(), "device list refresh"); }

Task<void> DeviceListModel::refreshHeldWeakly(std::weak_ptr<DeviceListModel> weak) {
    std::function<Task<APIResult<std::vector<Device>>>()> list;
    std::uint64_t generation = 0;
    if (auto self = weak.lock()) {
        if (self->state_.deviceGroups.empty()) self->state_.loading = true;
        self->state_.error.reset();
        generation = ++self->refreshesStarted_;
        list = self->api_.listDevices;
        self->changed();
    } else {
        co_return;
    }
    auto result = co_await list();
    auto self = weak.lock();
    if (!self) co_return;
    // A later-started refresh has shown its answer already: this one is older news.
    if (generation < self->newestShown_) co_return;
    self->newestShown_ = generation;
    if (result) {
        self->state_.deviceGroups = registeredDeviceDisplayGroups(*result, self->currentDeviceId_);
        self->cache_ = self->state_.deviceGroups;
        self->state_.stale = false;
    } else {
        self->state_.error = refreshFailedText;
        self->state_.stale = true;
    }
    self->state_.loading = false;
    self->changed();
}

std::vector<DeviceListModel::MenuEntry> DeviceListModel::deviceActions(const Device& device) {
    using A = MenuEntry::Action;
    std::vector<MenuEntry> out;
    if (device.trustStatus != DeviceTrustStatus::trusted)
        out.push_back({A::trust, "Trust device", "checkmark.shield", false, true, device});
    if (device.trustStatus != DeviceTrustStatus::blocked)
        out.push_back({A::block, "Block device", "hand.raised", true, true, device});
    if (device.online) out.push_back({A::kick, "Kick offline", "bolt.slash", false, true, device});
    if (device.isAuthRevoked())
        out.push_back({A::signedOut, "Signed out", "rectangle.portrait.and.arrow.right", false, false, device});
    else
        out.push_back({A::signOut, "Sign out device", "rectangle.portrait.and.arrow.right", true, true, device});
    return out;
}

std::vector<DeviceListModel::MenuSection> DeviceListModel::actionMenu(const RegisteredDeviceDisplayGroup& group) const {
    std::vector<MenuSection> out;
    const Device* self = nullptr;
    if (currentDeviceId_)
        for (const Device& d : group.devices)
            if (d.id == *currentDeviceId_) self = &d;
    if (self) {
        MenuEntry entry{MenuEntry::Action::signOutSelf,
                        "Sign out this " + std::string(DeviceListPresentation::kindWord(self->kind)),
                        "rectangle.portrait.and.arrow.right", true, true, *self};
        out.push_back({"", {std::move(entry)}});
    }
    const bool sectioned = group.devices.size() >= 2;
    for (const Device& d : group.devices) {
        if (&d == self) continue;
        out.push_back(
            {sectioned ? DeviceListPresentation::roleLabel(d.kind, self != nullptr) : "", deviceActions(d)});
    }
    return out;
}

void DeviceListModel::choose(const MenuEntry& entry) {
    using A = MenuEntry::Action;
    if (entry.action != A::signOutSelf && state_.busyDeviceIds.count(entry.device.id)) return;
    switch (entry.action) {
        case A::signOutSelf:
            if (onSignOutSelf_) onSignOutSelf_();
            return;
        case A::trust: handleTrustAction(TrustMenuAction::trust, entry.device); return;
        case A::block: handleTrustAction(TrustMenuAction::block, entry.device); return;
        case A::kick: start(kick(entry.device), "device kick"); return;
        case A::signedOut: return;
        case A::signOut:
            state_.pendingRevoke = entry.device;
            changed();
            return;
    }
}

void DeviceListModel::handleTrustAction(TrustMenuAction action, const Device& device) {
    if (action == TrustMenuAction::trust) {
        start(setTrust(DeviceTrustStatus::trusted, device), "device trust");
        return;
    }
    state_.pendingTrustConfirmation = TrustActionConfirmation::block(device);
    changed();
}

void DeviceListModel::confirmTrustChange(TrustActionConfirmation presented) {
    dismissTrustConfirmation();
    start(setTrust(presented.trustStatus, std::move(presented.device)), "device trust");
}

void DeviceListModel::dismissTrustConfirmation() {
    if (!state_.pendingTrustConfirmation) return;
    state_.pendingTrustConfirmation.reset();
    changed();
}

void DeviceListModel::confirmRevoke(Device presented) {
    dismissRevoke();
    start(revoke(std::move(presented)), "device revoke");
}

void DeviceListModel::dismissRevoke() {
    if (!state_.pendingRevoke) return;
    state_.pendingRevoke.reset();
    changed();
}

Task<void> DeviceListModel::setTrust(DeviceTrustStatus status, Device device) {
    return operate(weak_from_this(), Operation::trust, std::move(device), status);
}

Task<void> DeviceListModel::revoke(Device device) {
    return operate(weak_from_this(), Operation::revoke, std::move(device), DeviceTrustStatus::blocked);
}

Task<void> DeviceListModel::kick(Device device) {
    return operate(weak_from_this(), Operation::kick, std::move(device), DeviceTrustStatus::blocked);
}

Task<void> DeviceListModel::operate(std::weak_ptr<DeviceListModel> weak, Operation operation, Device device,
                                    DeviceTrustStatus status) {
    Api api;
    if (auto self = weak.lock()) {
        // One action per device at a time.
        if (!self->state_.busyDeviceIds.insert(device.id).second) co_return;
        api = self->api_;
        self->changed();
    } else {
        co_return;
    }

    std::optional<ZorvAPIError> failure;
    const char* prefix = "";
    switch (operation) {
        case Operation::trust: {
            prefix = "Trust update failed: ";
            auto r = co_await api.updateTrust(device.id, status);
            if (!r) failure = r.error();
            break;
        }
        case Operation::revoke: {
            prefix = "Revoke failed: ";
            auto r = co_await api.revoke(device.id);
            if (!r) failure = r.error();
            break;
        }
        case Operation::kick: {
            prefix = "Kick failed: ";
            auto r = co_await api.kick(device.id);
            if (!r) failure = r.error();
            break;
        }
    }

    if (auto self = weak.lock()) {
        if (failure) {
            std::ostringstream raw;
            raw << *failure;
            self->log_.error("{}device={} error={}", pub(std::string(prefix)), pub(device.id),
                             pub(raw.str()));
            self->state_.error =
                prefix + BackendFailureWords::text(BackendFailureWords::Call::account, *failure, api.baseURL);
            self->state_.busyDeviceIds.erase(device.id);
            self->changed();
            co_return;
        }
        if (operation == Operation::revoke && self->state_.pendingRevoke && self->state_.pendingRevoke->id == device.id) {
            self->state_.pendingRevoke.reset();
            self->changed();
        }
    } else {
        co_return;
    }
    co_await refreshHeldWeakly(weak);
    if (auto self = weak.lock()) {
        self->state_.busyDeviceIds.erase(device.id);
        self->changed();
    }
}

// ---- words

namespace DeviceListPresentation {

std::string roleLabel(DeviceKind kind, bool onThisComputer) {
    switch (kind) {
        case DeviceKind::hostMac:
            // The host kind keeps its name on the wire; on this machine's own row it is plainly this
            // computer's host, on another machine's row a host computer, whatever the computer is.
            return onThisComputer ? platformText({"Host on ", kPlatformWords.thisComputer})
                                  : std::string(kPlatformWords.hostRole);
        case DeviceKind::hostWindows: return "Host Windows";
        case DeviceKind::clientMac: return "Mac client";
        case DeviceKind::clientIOS: return "iPhone";
        case DeviceKind::clientIPadOS: return "iPad";
        case DeviceKind::clientAndroid: return "Android";
        case DeviceKind::clientWindows: return "Windows client";
    }
    return "Device";
}

std::string_view kindWord(DeviceKind kind) {
    // The device-kind labels, except that the host is plainly "host".
    return kind == DeviceKind::hostMac ? "host" : displayLabel(kind);
}

std::string roleSummary(const RegisteredDeviceDisplayGroup& group, bool isCurrent) {
    if (group.kinds.empty()) return roleLabel(group.representative.kind, isCurrent);
    std::vector<std::string> labels;
    for (DeviceKind k : group.kinds) labels.emplace_back(roleLabel(k, isCurrent));
    if (labels.size() == 1) return labels[0];
    if (labels.size() == 2) return labels[0] + " and " + labels[1];
    std::string out;
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) out += (i ? ", " : "") + labels[i];
    return out + ", and " + labels.back();
}

std::string subtitle(const RegisteredDeviceDisplayGroup& group, wire::Date now, bool isCurrent,
                     std::string_view localeName) {
    std::string out = roleSummary(group, isCurrent);
    const auto model = group.modelIdentifier();
    if (model && !model->empty()) out += " \u00B7 " + *model;
    if (const auto seen = group.lastSeenAt()) out += " \u00B7 seen " + ManualConnectionPresentation::relativeSavedLabel(*seen, now, localeName);
    return out;
}

std::vector<Badge> statusBadges(const RegisteredDeviceDisplayGroup& group, bool isCurrent, bool stale) {
    std::vector<Badge> out;
    if (isCurrent) out.push_back({"This device", ZorvStatusTone::accent, SymbolName("checkmark.seal.fill")});
    switch (group.authSummary()) {
        case RegisteredDeviceAuthSummary::active: break;
        case RegisteredDeviceAuthSummary::signedOut:
            out.push_back(
                {"Signed out", ZorvStatusTone::offline, SymbolName("rectangle.portrait.and.arrow.right")});
            break;
        case RegisteredDeviceAuthSummary::mixed:
            out.push_back({"Partly signed out", ZorvStatusTone::warning,
                           SymbolName("rectangle.portrait.and.arrow.right")});
            break;
    }
    switch (group.trustSummary()) {
        case RegisteredDeviceTrustSummary::trusted: out.push_back({"Trusted", ZorvStatusTone::success, {}}); break;
        case RegisteredDeviceTrustSummary::pending: out.push_back({"Pending", ZorvStatusTone::warning, {}}); break;
        case RegisteredDeviceTrustSummary::blocked: out.push_back({"Blocked", ZorvStatusTone::danger, {}}); break;
        case RegisteredDeviceTrustSummary::mixed: out.push_back({"Mixed trust", ZorvStatusTone::warning, {}}); break;
    }
    if (group.online() && stale)
        out.push_back({"Last seen online", ZorvStatusTone::offline, SymbolName("clock")});
    else if (group.online())
        out.push_back({"Online", ZorvStatusTone::success, {}});
    else
        out.push_back({"Offline", ZorvStatusTone::offline, {}});
    return out;
}

std::vector<SummaryMetric> summaryMetrics(const DeviceListModel::State& state) {
    std::vector<SummaryMetric> out = {
        {"trusted", "Trusted", "checkmark.shield.fill", ZorvStatusTone::success, state.trustedCount()},
        {"pending", "Pending", "hourglass", ZorvStatusTone::warning, state.pendingCount()},
        {"online", state.stale ? "Last seen online" : "Online", "dot.radiowaves.left.and.right",
         state.stale ? ZorvStatusTone::offline : ZorvStatusTone::accent, state.onlineCount()},
    };
    if (const int signedOut = state.signedOutCount(); signedOut >= 1)
        out.push_back({"signedOut", "Signed out", "rectangle.portrait.and.arrow.right",
                       ZorvStatusTone::offline, signedOut});
    return out;
}

}  // namespace DeviceListPresentation

}  // namespace zorv
