#include "ZorvShared/API/AppUpdatePolicyCheckState.hpp"

namespace zorv {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::string_view kCannotCheckTitle = "Cannot check for updates";
constexpr std::string_view kUsingCachedAllow = " Using the last allowed update check for new sessions.";
constexpr std::string_view kBlockedUntilChecked = " New sessions stay blocked until Zorv can check this build.";
constexpr std::string_view kDefaultHandoffLabel = "Update Zorv";

std::string cachedAllowSentence(bool cachedAllow) {
    return std::string(cachedAllow ? kUsingCachedAllow : kBlockedUntilChecked);
}

}  // namespace

bool AppUpdatePolicyCheckState::allowsNewSessionStart() const {
    return std::visit(Overloaded{
                          [](const Checked& c) { return c.response.allowsNewSessionStart(); },
                          [](const Unavailable& u) { return u.cachedAllow; },
                          [](const Failed& f) { return f.cachedAllow; },
                          [](const auto&) { return false; },
                      },
                      value_);
}

bool AppUpdatePolicyCheckState::hasKnownBlockForNewSessionStart() const {
    return std::visit(Overloaded{
                          [](const Checked& c) { return !c.response.allowsNewSessionStart(); },
                          [](const Unavailable& u) { return !u.cachedAllow; },
                          [](const Failed& f) { return !f.cachedAllow; },
                          [](const auto&) { return false; },
                      },
                      value_);
}

std::string AppUpdatePolicyCheckState::title() const {
    return std::visit(Overloaded{
                          [](const Checked& c) { return c.response.title(); },
                          [](const Unavailable&) { return std::string(kCannotCheckTitle); },
                          [](const Failed&) { return std::string(kCannotCheckTitle); },
                          [](const auto&) { return std::string("Checking for updates"); },
                      },
                      value_);
}

std::string AppUpdatePolicyCheckState::detail() const {
    const std::string cannotCheck(AppUpdatePolicyUnavailable::fixedDetail);
    return std::visit(Overloaded{
                          [](const Checked& c) { return c.response.detail(); },
                          [&](const Unavailable& u) { return cannotCheck + cachedAllowSentence(u.cachedAllow); },
                          // The message stands between the two sentences, each space kept.
                          [&](const Failed& f) { return cannotCheck + " " + f.message + cachedAllowSentence(f.cachedAllow); },
                          [](const Idle&) { return std::string("Zorv will check for updates before new sessions start."); },
                          [](const Checking&) { return std::string("Zorv is checking whether this build is supported."); },
                      },
                      value_);
}

std::optional<AppUpdatePolicyResponse> AppUpdatePolicyCheckState::optionalUpdatePolicy() const {
    if (auto* c = std::get_if<Checked>(&value_); c && c->response.isOptionalUpdatePrompt()) return c->response;
    return std::nullopt;
}

std::optional<AppUpdateDestination> AppUpdatePolicyCheckState::updateDestination() const {
    if (auto* c = std::get_if<Checked>(&value_)) return c->response.destination();
    return std::nullopt;
}

std::string AppUpdatePolicyCheckState::handoffLabel() const {
    if (auto destination = updateDestination()) return destination->handoffLabel();
    return std::string(kDefaultHandoffLabel);
}

ConnectionRecoveryMessage AppUpdatePolicyCheckState::recoveryMessage() const {
    const bool cannotCheck = std::holds_alternative<Unavailable>(value_) || std::holds_alternative<Failed>(value_);
    return ConnectionRecoveryMessage(title(), detail(), cannotCheck ? "Check for updates" : handoffLabel());
}

std::ostream& operator<<(std::ostream& os, const AppUpdatePolicyCheckState& state) {
    std::visit(Overloaded{
                   [&](const AppUpdatePolicyCheckState::Checked& c) { os << "checked(" << c.response << ")"; },
                   [&](const AppUpdatePolicyCheckState::Unavailable& u) {
                       os << "unavailable(" << u.body << ", cachedAllow=" << u.cachedAllow << ")";
                   },
                   [&](const AppUpdatePolicyCheckState::Failed& f) {
                       os << "failed(\"" << f.message << "\", cachedAllow=" << f.cachedAllow << ")";
                   },
                   [&](const AppUpdatePolicyCheckState::Idle&) { os << "idle"; },
                   [&](const AppUpdatePolicyCheckState::Checking&) { os << "checking"; },
               },
               state.value());
    return os;
}

}  // namespace zorv
