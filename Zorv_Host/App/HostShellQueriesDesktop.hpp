#pragma once
// The recovery checklist's desktop queries on Linux: the sound server's sources (monitors of
// outputs included, which is where loopback devices show up), the XDG autostart entry as the login
// item, and whether the sound server answers at all as the microphone grant.

#include <memory>

#include "Platform/LoginItemService.hpp"
#include "Platform/PrivacyAccess.hpp"
#include "Zorv_Host/Session/SessionServices.hpp"

namespace zorv {

std::shared_ptr<HostShellQueries> makeDesktopHostShellQueries(std::shared_ptr<PrivacyAccess> access,
                                                              std::shared_ptr<LoginItemService> loginItem);

}  // namespace zorv
