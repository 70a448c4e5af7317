#pragma once
// The X11 backend of the pasteboard: the CLIPBOARD selection. The change counter moves on every
// XFixes selection-owner notice from another client and on each of our own writes; reading asks the
// owner to convert to the representation's target; writing takes ownership of CLIPBOARD and serves
// other clients' requests from a thread of its own until another client takes it over.

#include <memory>
#include <string>

#include "Platform/Pasteboard.hpp"

namespace zorv::x11 {

// Connects to the given X display ("" means $DISPLAY). Nothing when no X server answers or it lacks
// the XFixes extension.
std::shared_ptr<Pasteboard> connectPasteboard(const std::string& displayName = "");

}  // namespace zorv::x11
