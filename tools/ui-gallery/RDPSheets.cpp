#include "RDPSheets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/Viewers/Views/CertificateVerifySheet.hpp"
#include "ZorvShared/Viewers/Views/RDPCredentialPromptSheet.hpp"

namespace zorv {

namespace {

// A sheet shown in place, under a caption, instead of in a window of its own.
QWidget* rdpGalleryPanel(const QString& caption, QDialog* sheet) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* label = new QLabel(caption);
    label->setObjectName("gallery.caption");
    v->addWidget(label);
    sheet->setWindowFlags(Qt::Widget);
    sheet->setFixedWidth(560);
    v->addWidget(sheet);
    v->addStretch(1);
    return box;
}

RDPCertChallenge rdpGalleryChallenge(bool mismatch) {
    return {"win-build-07.corp.example",
            3389,
            "win-build-07.corp.example",
            "CN=win-build-07.corp.example, OU=Build Farm, O=Example Corporation, L=Zurich, C=CH",
            "CN=Example Corporation Issuing CA 2, DC=corp, DC=example",
            "3F:9A:12:C4:7B:E0:55:8D:21:6C:AF:03:94:B7:1E:D2:60:4A:8F:C3:19:E7:5B:02:AD:36:71:C8:9E:4F:B0:15",
            mismatch};
}

}  // namespace

QWidget* makeRDPSheets() {
    auto* sheet = new QWidget;
    sheet->setObjectName("gallery.rdp");
    sheet->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(sheet);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(20);
    auto* prompt = new RDPCredentialPromptSheet(
        "Build machine", "alice@example.com", "CORP", [] {},
        [](const QString&, const QString&, const QString&, bool) {});
    prompt->passwordField()->setText("password");
    row->addWidget(rdpGalleryPanel("Credential prompt", prompt), 0, Qt::AlignTop);
    row->addWidget(rdpGalleryPanel("Unverified certificate",
                                   new CertificateVerifySheet(rdpGalleryChallenge(false), [](bool, bool) {})),
                   0, Qt::AlignTop);
    row->addWidget(rdpGalleryPanel("Certificate changed",
                                   new CertificateVerifySheet(rdpGalleryChallenge(true), [](bool, bool) {})),
                   0, Qt::AlignTop);
    return sheet;
}

bool renderRDPSheets(Appearance appearance, const QString& file,
                     const std::function<bool(QWidget*, int, const QString&)>& render) {
    QWidget* sheets = makeRDPSheets();
    applyAppearance(sheets, appearance);
    const bool ok = render(sheets, 1780, file);
    delete sheets;
    return ok;
}

}  // namespace zorv
