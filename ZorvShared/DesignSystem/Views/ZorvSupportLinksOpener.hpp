#pragma once
// Opens a support destination with the user's default application (browser or mail client).
// Nothing is reported: a destination without a valid URL, or a failure to open it, does nothing.

#include "ZorvShared/DesignSystem/ZorvSupportLinks.hpp"

namespace zorv {

void openSupportLink(ZorvSupportLinks::Destination destination);

}  // namespace zorv
