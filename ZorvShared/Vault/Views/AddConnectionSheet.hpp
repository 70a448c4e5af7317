#pragma once
// AddConnectionSheet: the sheet in which the user creates a saved RDP, SSH or VNC connection or edits
// one. The state, validation and save path are AddConnectionSheetModel's; this draws them: the header,
// the protocol picker, the connection details, the sign-in fields (with the SSH secrets and their
// saved-secret rows), the collapsible advanced options of each protocol, the footer and the
// duplicate-profile alert.
//
// The sheet never stores the profile or the credential and never closes itself: Save (or Ctrl+S)
// delivers through onSave once the vault's duplicate check and the SSH records are done; Cancel,
// Escape and the alert's "Use existing" call onCancel. The caller removes the sheet afterwards, with
// deleteLater() when it does so from inside a callback.
//
// Controls carry the editor's "manual." identifiers as object names; their accessible names are
// their labels. UI thread only. Every text shown is plain text.

#include <array>
#include <optional>

#include <QDialog>
#include <QString>

#include "ZorvShared/Vault/AddConnectionSheetModel.hpp"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;

namespace zorv {

class CredentialVaultMirror;
class ManualConnectionCallout;
class ManualDisclosureHeader;
class ManualSavedSecretRow;
class ManualSegmentedControl;
class ZorvFormField;
class ZorvLabel;
class ZorvStatusBadge;
class ZorvSymbolView;

class AddConnectionSheet : public QDialog {
public:
    // Reads the SSH records through the mirror (whose state must have arrived) and runs the save's
    // vault work on the vault's executor through it. The mirror must outlive the sheet.
    AddConnectionSheet(CredentialVaultMirror& vault, std::optional<ConnectionProfile> existing,
                       std::optional<ConnectionCredential> existingCredential, AddConnectionSheetModel::OnSave onSave,
                       AddConnectionSheetModel::OnCancel onCancel, QWidget* parent = nullptr);
    // Over given SSH records and any vault runner.
    AddConnectionSheet(std::optional<ConnectionProfile> existing, std::optional<ConnectionCredential> existingCredential,
                       AddConnectionSheetModel::OnSave onSave, AddConnectionSheetModel::OnCancel onCancel,
                       const SSHVault& sshVault, AddConnectionSheetModel::Environment environment,
                       QWidget* parent = nullptr);
    ~AddConnectionSheet() override;

    AddConnectionSheetModel& model() { return model_; }
    // Redraws every control from the model (a caller that changes the model directly calls it).
    void refresh();
    // Escape and the Cancel button.
    void reject() override;

    QString primaryActionTitle() const;
    // Puts the text on the clipboard as plain text; an empty text leaves the clipboard untouched.
    static void copyToPasteboard(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    QWidget* buildHeader();
    QWidget* buildProtocolSection();
    QWidget* buildDetailsSection();
    QWidget* buildSignInSection();
    QWidget* buildSSHCredentialFields();
    QWidget* buildAdvancedSection();
    QWidget* buildRDPAdvanced();
    QWidget* buildSSHAdvanced();
    QWidget* buildNetworkPath();
    QWidget* buildProductivity();
    QWidget* buildVNCAdvanced();
    QWidget* buildTrustedCertificates(const std::map<std::string, std::string>& fingerprints);
    QWidget* buildFooter();
    // A text field bound to a string of the model.
    QLineEdit* boundEdit(const char* objectName, const QString& placeholder, std::string AddConnectionSheetModel::*field,
                         bool secret = false);
    void pressSave();
    void applyFocusRequest();
    void syncAlert();
    void setFieldMessages(int index, ZorvFormField* field, std::optional<QString> helper, std::optional<QString> error);

    AddConnectionSheetModel model_;
    bool refreshing_ = false;
    bool trustedHostKeyExpanded_ = false;

    ZorvSymbolView* headerSymbol_ = nullptr;
    ManualSegmentedControl* protocolPicker_ = nullptr;
    ZorvLabel* protocolDescription_ = nullptr;
    ManualConnectionCallout* sshNotice_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QLineEdit* hostEdit_ = nullptr;
    QLineEdit* portEdit_ = nullptr;
    ZorvFormField* nameField_ = nullptr;
    ZorvFormField* hostField_ = nullptr;
    ZorvFormField* portField_ = nullptr;
    std::array<std::optional<std::pair<std::optional<QString>, std::optional<QString>>>, 4> shownMessages_;
    ZorvFormField* usernameField_ = nullptr;
    ZorvFormField* vncUsernameField_ = nullptr;
    ZorvFormField* rdpPasswordField_ = nullptr;
    ZorvFormField* vncPasswordField_ = nullptr;
    QWidget* sshCredentials_ = nullptr;
    ManualSegmentedControl* authPicker_ = nullptr;
    QWidget* keyGroup_ = nullptr;
    QWidget* passwordGroup_ = nullptr;
    QPlainTextEdit* privateKeyEdit_ = nullptr;
    ManualSavedSecretRow* savedPassword_ = nullptr;
    ManualSavedSecretRow* savedPrivateKey_ = nullptr;
    ManualSavedSecretRow* savedPassphrase_ = nullptr;
    ManualDisclosureHeader* advancedHeader_ = nullptr;
    QWidget* advancedContent_ = nullptr;
    QWidget* rdpAdvanced_ = nullptr;
    QWidget* sshAdvanced_ = nullptr;
    QWidget* vncAdvanced_ = nullptr;
    ManualDisclosureHeader* unsafeHeader_ = nullptr;
    QWidget* unsafeContent_ = nullptr;
    QCheckBox* ignoreCert_ = nullptr;
    ZorvStatusBadge* unverifiedBadge_ = nullptr;
    QCheckBox* strictHostKey_ = nullptr;
    ManualDisclosureHeader* hostKeyHeader_ = nullptr;
    QWidget* hostKeyContent_ = nullptr;
    ManualDisclosureHeader* notActiveHeader_ = nullptr;
    QWidget* notActiveContent_ = nullptr;
    QComboBox* proxyKind_ = nullptr;
    QWidget* proxyFields_ = nullptr;
    QLineEdit* proxyPort_ = nullptr;
    QCheckBox* vncOverSSH_ = nullptr;
    QAbstractButton* saveButton_ = nullptr;
    QMessageBox* alert_ = nullptr;
    // Every text field and its model string, for the redraw.
    std::vector<std::pair<QLineEdit*, std::string AddConnectionSheetModel::*>> boundEdits_;
};

}  // namespace zorv
