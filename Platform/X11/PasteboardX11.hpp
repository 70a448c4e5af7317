#pragma once
// The X11 backend of the pasteboard: the CLIPBOARD selection. The change counter moves on every
// XFixes selection-owner notice from another client and on each of our own writes; reading asks the
// owner to convert to the representation's target; writing takes ownership of CLIPBOARD and serves
// other clients' requests from a thread of its own until another client takes it over.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Pasteboard.hpp"

namespace zorv::x11 {

// Connects to the given X display ("" means $DISPLAY). Nothing when no X server answers or it lacks
// the XFixes extension.
std::shared_ptr<Pasteboard> connectPasteboard(const std::string& displayName = "");

// The same, for an owner about to end the server: cutOff cuts the pasteboard's connection off
// (XDisplayConnection::cutOff), from any thread, so that a read waiting on a server that stands
// still fails at once, as does every later one, and the pasteboard's end waits for nothing.
struct X11Pasteboard {
    std::shared_ptr<Pasteboard> pasteboard;
    std::function<void()> cutOff;
};
std::optional<X11Pasteboard> connectX11Pasteboard(const std::string& displayName);

}  // namespace zorv::x11
