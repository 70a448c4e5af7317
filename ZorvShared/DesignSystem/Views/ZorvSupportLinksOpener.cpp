#include "ZorvShared/DesignSystem/Views/ZorvSupportLinksOpener.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace zorv {

void openSupportLink(ZorvSupportLinks::Destination destination) {
    const auto text = ZorvSupportLinks::url(destination);
    if (!text) return;
    const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (url.isValid()) QDesktopServices::openUrl(url);
}

}  // namespace zorv
