#pragma once
// ProtocolViewer: the one screen an embedder shows to open any saved connection. It asks the
// registry for the builder of the profile's kind and shows what it makes, or a placeholder naming
// the protocol with a "Disconnect" button when no viewer is registered for that kind.
//
// ProtocolViewerRegistry: kind → builder. The app owns one and hands it to the screens that open
// connections; a builder registered later replaces the earlier one. Lookups happen when a
// ProtocolViewer is made. UI thread only.

#include <functional>
#include <map>

#include <QWidget>

#include "ZorvShared/Connections/ConnectionProfile.hpp"

namespace zorv {

class ProtocolViewerRegistry {
public:
    using Builder = std::function<QWidget*(const ConnectionProfile& profile,
                                           std::function<void()> onDisconnect, QWidget* parent)>;

    void registerBuilder(ConnectionProfile::Kind kind, Builder builder) {
        builders_[kind] = std::move(builder);
    }
    const Builder* builder(ConnectionProfile::Kind kind) const {
        auto it = builders_.find(kind);
        return it == builders_.end() ? nullptr : &it->second;
    }

private:
    std::map<ConnectionProfile::Kind, Builder> builders_;
};

class ProtocolViewer : public QWidget {
public:
    ProtocolViewer(const ProtocolViewerRegistry& registry, ConnectionProfile profile,
                   std::function<void()> onDisconnect, QWidget* parent = nullptr);
    // The registered viewer, or the placeholder.
    QWidget* content() const { return content_; }

    // The placeholder's symbol and title for a kind.
    static SymbolName placeholderSymbol(ConnectionProfile::Kind kind);
    static QString placeholderTitle(ConnectionProfile::Kind kind);

private:
    QWidget* content_ = nullptr;
};

// The placeholder for a kind without a viewer.
QWidget* makeComingSoonView(const ConnectionProfile& profile, std::function<void()> onDisconnect,
                            QWidget* parent = nullptr);

}  // namespace zorv
