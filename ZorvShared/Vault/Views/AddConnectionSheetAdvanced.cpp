#include "ZorvShared/Vault/Views/AddConnectionSheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvFormField.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Vault/Views/ManualConnectionParts.hpp"

// The "Advanced options" section of the connection editor: the RDP, SSH and VNC blocks.

namespace zorv {

QWidget* AddConnectionSheet::buildAdvancedSection() {
    auto* section = new QWidget;
    auto* column = manualColumn(section, 12);
    advancedHeader_ = new ManualDisclosureHeader(QStringLiteral("Advanced options"),
                                                 textFont(TextStyle::headline, FontWeight::semibold, true),
                                                 color(ZorvColorToken::textPrimary));
    advancedHeader_->setObjectName(QStringLiteral("manual.advanced"));
    connect(advancedHeader_, &QAbstractButton::clicked, this, [this] {
        model_.advancedExpanded = !model_.advancedExpanded;
        if (!model_.advancedExpanded) trustedHostKeyExpanded_ = false;
        refresh();
    });
    column->addWidget(advancedHeader_);
    advancedContent_ = new QWidget;
    auto* content = manualColumn(advancedContent_, 12);
    content->setContentsMargins(0, 8, 0, 0);
    rdpAdvanced_ = buildRDPAdvanced();
    sshAdvanced_ = buildSSHAdvanced();
    vncAdvanced_ = buildVNCAdvanced();
    content->addWidget(rdpAdvanced_);
    content->addWidget(sshAdvanced_);
    content->addWidget(vncAdvanced_);
    column->addWidget(advancedContent_);
    return section;
}

QWidget* AddConnectionSheet::buildRDPAdvanced() {
    auto* block = new QWidget;
    auto* column = manualColumn(block, 12);
    column->addWidget(new ZorvFormField(QStringLiteral("Domain"), std::nullopt, std::nullopt,
                                        boundEdit("manual.rdp.domain", QStringLiteral("Optional"),
                                                  &AddConnectionSheetModel::rdpDomain)));
    column->addWidget(new ManualConnectionCallout(ZorvStatusTone::info, QStringLiteral("Certificate trust"),
                                                  QStringLiteral("Zorv will ask before trusting a new RDP certificate.")));
    unsafeHeader_ = new ManualDisclosureHeader(QStringLiteral("Unverified certificate exception"),
                                               ZorvTypography::cardTitle, color(ZorvColorToken::warning),
                                               SymbolName("exclamationmark.triangle"));
    unsafeHeader_->setObjectName(QStringLiteral("manual.rdp.unverifiedException"));
    connect(unsafeHeader_, &QAbstractButton::clicked, this, [this] {
        model_.unsafeCertificateExpanded = !model_.unsafeCertificateExpanded;
        refresh();
    });
    column->addWidget(unsafeHeader_);
    unsafeContent_ = new QWidget;
    auto* unsafe = manualColumn(unsafeContent_, 12);
    unsafe->setContentsMargins(0, 12, 0, 0);
    ignoreCert_ = new QCheckBox(QStringLiteral("Allow unverified certificate for this profile"));
    ignoreCert_->setObjectName(QStringLiteral("manual.rdp.ignoreCert"));
    connect(ignoreCert_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_) return;
        model_.rdpIgnoreCert = on;
        refresh();
    });
    unsafe->addWidget(ignoreCert_);
    unsafe->addWidget(new ManualConnectionCallout(
        ZorvStatusTone::warning, QStringLiteral("Certificate verification disabled"),
        QStringLiteral("Only use this on a network you control. Zorv will not verify the server certificate for this "
                       "profile.")));
    unverifiedBadge_ = new ZorvStatusBadge(QStringLiteral("Unverified cert"), ZorvStatusTone::warning);
    unverifiedBadge_->setObjectName(QStringLiteral("manual.rdp.unverifiedBadge"));
    unsafe->addWidget(unverifiedBadge_, 0, Qt::AlignLeft);
    column->addWidget(unsafeContent_);
    if (model_.existing() && model_.existing()->options.rdpAcceptedCertFingerprints &&
        !model_.existing()->options.rdpAcceptedCertFingerprints->empty()) {
        column->addWidget(buildTrustedCertificates(*model_.existing()->options.rdpAcceptedCertFingerprints));
    }
    return block;
}

QWidget* AddConnectionSheet::buildTrustedCertificates(const std::map<std::string, std::string>& fingerprints) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("manual.rdp.trustedCertificates"));
    auto* column = manualColumn(block, 12);
    column->addWidget(manualGroupTitle(QStringLiteral("Trusted certificates")));
    // The map's order is the keys' plain text order.
    for (const auto& [key, value] : fingerprints) {
        auto* row = new ManualFilledPanel(ZorvColorToken::surface, ZorvRadius::md, true);
        row->setObjectName(QStringLiteral("manual.rdp.trustedCertificate"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 12, 12, 12);
        h->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* keyLabel = new ZorvLabel(QString::fromStdString(key), textFont(TextStyle::caption, FontWeight::medium, true),
                                       color(ZorvColorToken::textPrimary));
        keyLabel->setObjectName(QStringLiteral("certificate.key"));
        auto* valueLabel = new ManualMiddleElidedLabel(QString::fromStdString(value));
        valueLabel->setObjectName(QStringLiteral("certificate.value"));
        valueLabel->setFont(manualMonospacedCaption());
        QPalette pal = valueLabel->palette();
        pal.setColor(QPalette::WindowText, toQColor(color(ZorvColorToken::textSecondary).light));
        valueLabel->setPalette(pal);
        texts->addWidget(keyLabel);
        texts->addWidget(valueLabel);
        h->addLayout(texts, 1);
        h->addSpacing(12);
        auto* copy = manualCopyButton(QStringLiteral("Copy certificate fingerprint"), QStringLiteral("manual.rdp.copyCertificate"));
        // Looks the key up again when pressed: the value copied is the stored one, whole.
        connect(copy, &QToolButton::clicked, this, [this, key = key] {
            const auto& map = model_.existing()->options.rdpAcceptedCertFingerprints;
            auto it = map->find(key);
            copyToPasteboard(it == map->end() ? QString() : QString::fromStdString(it->second));
        });
        h->addWidget(copy, 0, Qt::AlignTop);
        column->addWidget(row);
    }
    return block;
}

QWidget* AddConnectionSheet::buildSSHAdvanced() {
    auto* block = new QWidget;
    auto* column = manualColumn(block, 12);
    strictHostKey_ = new QCheckBox(QStringLiteral("Strict host-key checking"));
    strictHostKey_->setObjectName(QStringLiteral("manual.ssh.strictHostKeyChecking"));
    connect(strictHostKey_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) model_.sshStrictHostKeyChecking = on;
    });
    column->addWidget(strictHostKey_);
    column->addWidget(manualNote(QStringLiteral("Known-host verification is in beta. Enable strict mode if your server has a "
                                               "pinned host key you want enforced.")));
    auto* initial = boundEdit("manual.ssh.initialCommand", QStringLiteral("Optional"),
                              &AddConnectionSheetModel::sshInitialCommand);
    initial->setFont(manualMonospacedCaption());
    column->addWidget(new ZorvFormField(QStringLiteral("Initial command"),
                                        QStringLiteral("Runs after the shell is ready, for example tmux attach."),
                                        std::nullopt, initial));
    const auto& existing = model_.existing();
    if (existing && existing->options.sshKnownHostFingerprint && !existing->options.sshKnownHostFingerprint->empty()) {
        const QString fingerprint = QString::fromStdString(*existing->options.sshKnownHostFingerprint);
        hostKeyHeader_ = new ManualDisclosureHeader(QStringLiteral("Trusted host key"), ZorvTypography::cardTitle,
                                                    color(ZorvColorToken::textPrimary));
        hostKeyHeader_->setObjectName(QStringLiteral("manual.ssh.trustedHostKey"));
        connect(hostKeyHeader_, &QAbstractButton::clicked, this, [this] {
            trustedHostKeyExpanded_ = !trustedHostKeyExpanded_;
            refresh();
        });
        column->addWidget(hostKeyHeader_);
        hostKeyContent_ = new QWidget;
        auto* row = new QHBoxLayout(hostKeyContent_);
        row->setContentsMargins(0, 12, 0, 0);
        row->setSpacing(12);
        auto* value = new ZorvLabel(fingerprint, textFont(TextStyle::caption), color(ZorvColorToken::textSecondary));
        value->setFont(manualMonospacedCaption());
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setObjectName(QStringLiteral("manual.ssh.trustedHostKey.value"));
        row->addWidget(value, 1, Qt::AlignTop);
        auto* copy = manualCopyButton(QStringLiteral("Copy trusted host key"), QStringLiteral("manual.ssh.copyHostKey"));
        connect(copy, &QToolButton::clicked, this, [fingerprint] { copyToPasteboard(fingerprint); });
        row->addWidget(copy, 0, Qt::AlignTop);
        column->addWidget(hostKeyContent_);
    }
    notActiveHeader_ = new ManualDisclosureHeader(QStringLiteral("Advanced (not yet active)"), ZorvTypography::cardTitle,
                                                  color(ZorvColorToken::textSecondary));
    notActiveHeader_->setObjectName(QStringLiteral("manual.ssh.advanced"));
    connect(notActiveHeader_, &QAbstractButton::clicked, this, [this] {
        model_.sshAdvancedExpanded = !model_.sshAdvancedExpanded;
        refresh();
    });
    column->addWidget(notActiveHeader_);
    notActiveContent_ = new QWidget;
    auto* inner = manualColumn(notActiveContent_, 12);
    inner->setContentsMargins(0, 8, 0, 0);
    inner->addWidget(buildNetworkPath());
    inner->addWidget(buildProductivity());
    column->addWidget(notActiveContent_);
    return block;
}

QWidget* AddConnectionSheet::buildNetworkPath() {
    auto* block = new QWidget;
    auto* column = manualColumn(block, 12);
    column->addWidget(manualGroupTitle(QStringLiteral("Network path")));
    column->addWidget(new ZorvFormField(
        QStringLiteral("Jump host"), QStringLiteral("Saved for future use. Jump host routing is not active in this release."),
        std::nullopt, boundEdit("manual.ssh.jumpHost", QStringLiteral("bastion.example.com"), &AddConnectionSheetModel::sshJumpHost)));
    column->addWidget(new ZorvFormField(QStringLiteral("Jump username"), std::nullopt, std::nullopt,
                                        boundEdit("manual.ssh.jumpUsername", QStringLiteral("Optional"),
                                                  &AddConnectionSheetModel::sshJumpUsername)));
    auto* proxyRow = new QHBoxLayout;
    proxyRow->setSpacing(12);
    auto* proxyLabel = new ZorvLabel(QStringLiteral("Proxy"), textFont(TextStyle::subheadline), color(ZorvColorToken::textPrimary));
    proxyKind_ = new QComboBox;
    proxyKind_->setObjectName(QStringLiteral("manual.ssh.proxyKind"));
    proxyKind_->setAccessibleName(QStringLiteral("Proxy"));
    proxyKind_->addItem(QStringLiteral("None"), QStringLiteral("none"));
    proxyKind_->addItem(QStringLiteral("SOCKS5"), QStringLiteral("socks5"));
    proxyKind_->addItem(QStringLiteral("HTTP"), QStringLiteral("http"));
    connect(proxyKind_, &QComboBox::activated, this, [this](int index) {
        model_.sshProxyKind = proxyKind_->itemData(index).toString().toStdString();
        refresh();
    });
    proxyRow->addWidget(proxyLabel);
    proxyRow->addWidget(proxyKind_);
    proxyRow->addStretch(1);
    column->addLayout(proxyRow);
    proxyFields_ = new QWidget;
    auto* proxyColumn = manualColumn(proxyFields_, 12);
    proxyColumn->addWidget(new ZorvFormField(QStringLiteral("Proxy host"), std::nullopt, std::nullopt,
                                             boundEdit("manual.ssh.proxyHost", QStringLiteral("proxy.example.com"),
                                                       &AddConnectionSheetModel::sshProxyHost)));
    proxyPort_ = boundEdit("manual.ssh.proxyPort", QString(), &AddConnectionSheetModel::sshProxyPort);
    proxyColumn->addWidget(new ZorvFormField(QStringLiteral("Proxy port"), std::nullopt, std::nullopt, proxyPort_));
    column->addWidget(proxyFields_);
    return block;
}

QWidget* AddConnectionSheet::buildProductivity() {
    auto* block = new QWidget;
    auto* column = manualColumn(block, 12);
    column->addWidget(manualGroupTitle(QStringLiteral("Productivity")));
    column->addWidget(new ZorvFormField(QStringLiteral("Snippet title"), std::nullopt, std::nullopt,
                                        boundEdit("manual.ssh.snippetTitle", QStringLiteral("Restart service"),
                                                  &AddConnectionSheetModel::sshSnippetTitle)));
    auto* body = boundEdit("manual.ssh.snippetBody", QStringLiteral("sudo systemctl restart app"),
                           &AddConnectionSheetModel::sshSnippetBody);
    body->setFont(manualMonospacedCaption());
    column->addWidget(new ZorvFormField(QStringLiteral("Snippet command"), std::nullopt, std::nullopt, body));
    column->addWidget(new ZorvFormField(
        QStringLiteral("Port-forward preset"), QStringLiteral("Saved for future use. Port forwarding is not active in this release."),
        std::nullopt, boundEdit("manual.ssh.forwardLabel", QStringLiteral("Local web app"), &AddConnectionSheetModel::sshForwardLabel)));
    auto* ports = new QHBoxLayout;
    ports->setSpacing(12);
    ports->addWidget(new ZorvFormField(QStringLiteral("Local port"), std::nullopt, std::nullopt,
                                       boundEdit("manual.ssh.forwardLocalPort", QStringLiteral("8080"),
                                                 &AddConnectionSheetModel::sshForwardLocalPort)));
    ports->addWidget(new ZorvFormField(QStringLiteral("Target host"), std::nullopt, std::nullopt,
                                       boundEdit("manual.ssh.forwardTargetHost", QStringLiteral("127.0.0.1"),
                                                 &AddConnectionSheetModel::sshForwardTargetHost)));
    ports->addWidget(new ZorvFormField(QStringLiteral("Target port"), std::nullopt, std::nullopt,
                                       boundEdit("manual.ssh.forwardTargetPort", QStringLiteral("80"),
                                                 &AddConnectionSheetModel::sshForwardTargetPort)));
    column->addLayout(ports);
    return block;
}

QWidget* AddConnectionSheet::buildVNCAdvanced() {
    auto* block = new QWidget;
    auto* column = manualColumn(block, 12);
    vncOverSSH_ = new QCheckBox(QStringLiteral("Tunnel over SSH (coming soon)"));
    vncOverSSH_->setObjectName(QStringLiteral("manual.vnc.overSSH"));
    vncOverSSH_->setEnabled(false);
    vncOverSSH_->setToolTip(QStringLiteral(
        "VNC-over-SSH tunneling is not yet implemented. This toggle will be enabled once the SSH-tunnel path ships; your "
        "saved value is preserved until then."));
    vncOverSSH_->setAccessibleDescription(
        QStringLiteral("Disabled until VNC over SSH support ships. Saved value is preserved."));
    column->addWidget(vncOverSSH_);
    column->addWidget(new ManualConnectionCallout(
        ZorvStatusTone::info, QStringLiteral("VNC-over-SSH is not available yet"),
        QStringLiteral("This toggle is disabled because the SSH-tunnel path is not release-ready. Connect VNC directly for "
                       "now; we will enable this when tunnel support ships.")));
    return block;
}

}  // namespace zorv
