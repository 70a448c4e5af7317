#include "ZorvShared/VaultSync/CloudKitContainer.hpp"

namespace zorv {

CloudKitContainer::~CloudKitContainer() = default;

}  // namespace zorv
