#pragma once
// AddConnectionSheetModel: everything the connection editor knows, without a widget: the state the
// sheet's controls bind to, its start values for a new or an edited connection, validation, the port
// rule on a protocol switch, the save path and the exits of the duplicate alert. The sheet
// (Vault/Views/AddConnectionSheet) draws it and forwards the user's edits.
//
// The sheet never stores the profile or the credential itself and never closes itself: a save hands
// them to onSave, a cancel calls onCancel, and the caller removes the sheet. Its only vault writes are
// the SSH records of an SSH connection.
//
// Threads: the model lives on the UI thread. The vault lives on its own executor; a save sends one
// job there (the duplicate check and, for SSH, every record change in one updateSSHVault) through
// the VaultRunner, and the job's continuation comes back to the UI thread, where the outcome is
// applied and onSave or onCancel is called. A continuation that arrives after the model is gone is
// dropped. While a save job is on its way, further presses of save are ignored.
//
// Secrets: the three secret inputs are wiped when the model goes, and nothing here logs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Connections/SSHVault.hpp"
#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {

class CredentialVault;

// A whole number typed into the editor: trimmed of blanks and line breaks, one optional leading "+"
// or "-", then ASCII digits only, inside the signed 64-bit range. Anything else gives nothing.
std::optional<std::int64_t> parseEditorDecimal(std::string_view text);

// The editor's check of name, host and port. The three checks are independent.
struct ManualConnectionValidation {
    static constexpr std::string_view nameMissing = "Name this connection.";
    static constexpr std::string_view hostMissing = "Enter a host name or IP address.";
    static constexpr std::string_view portUnusable = "Use a port from 1 to 65535.";

    std::optional<std::string> nameError;
    std::optional<std::string> hostError;
    std::optional<std::string> portError;
    std::optional<std::int64_t> validPort;  // present exactly when portError is absent

    // An empty port means the protocol's default port.
    ManualConnectionValidation(std::string_view name, std::string_view host, std::string_view port,
                               std::int64_t defaultPort);
    bool isValid() const { return !nameError && !hostError && !portError; }
};

// What a save writes into the SSH vault for one profile, taken from the sheet when the save starts so
// that the job on the vault's executor reads no sheet state.
struct ConnectionEditorSSHRecords {
    struct Proxy {
        std::string kind;  // as chosen
        std::string host;  // trimmed
        std::optional<std::int64_t> port;
    };
    struct Snippet {
        std::string title;  // trimmed
        std::string body;   // trimmed
    };
    struct Forward {
        std::string label;  // trimmed; empty: the profile's name + " local forward"
        std::int64_t localPort = 0;
        std::string targetHost;  // trimmed
        std::int64_t targetPort = 0;
    };

    std::string identityName;  // trimmed; empty: no identity
    bool usePrivateKey = false;
    bool agentForwarding = false;
    std::string jumpHost;      // trimmed; empty: no jump host
    std::string jumpUsername;  // trimmed
    std::optional<Proxy> proxy;
    std::optional<Snippet> snippet;
    std::optional<Forward> forward;

    // Writes (version 1, updatedAt now) or removes the profile's identity, key, jump-host chain,
    // proxy, snippet package with its snippet and port-forward rule, in that order.
    void apply(SSHVault& vault, const ConnectionProfile& profile, wire::Date now) const;
};

// A save that is ready to be delivered: the profile, its credential and the SSH records to write.
struct ConnectionEditorPendingSave {
    ConnectionProfile profile;
    ConnectionCredential credential;
    ConnectionEditorSSHRecords sshRecords;
};

// The vault half of a save; call on the vault's executor. For an SSH profile the records go in with
// one updateSSHVault (one change, one write); other kinds write nothing.
void persistSSHResources(CredentialVault& vault, const ConnectionEditorPendingSave& save);
// The duplicate check, then persistSSHResources. Returns the saved profile the save collided with
// (nothing written then), or nothing when the save went through.
std::optional<ConnectionProfile> commitConnectionSave(CredentialVault& vault, const ConnectionEditorPendingSave& save);

class AddConnectionSheetModel {
public:
    enum class FocusedField { name, host, port };
    using OnSave = std::function<void(const ConnectionProfile&, const ConnectionCredential&)>;
    using OnCancel = std::function<void()>;
    // A job for the vault's executor returning what then runs on the UI thread.
    using VaultJob = std::function<std::function<void()>(CredentialVault&)>;
    using VaultRunner = std::function<void(VaultJob)>;
    struct Environment {
        VaultRunner runVaultJob;
        std::function<wire::Date()> now;          // the system clock when empty
        std::function<std::string()> makeUuid;    // random UUIDs when empty
    };

    // sshVault: the vault's SSH records as the sheet opens; an edited profile's SSH fields are looked
    // up there once. Nothing is written.
    AddConnectionSheetModel(std::optional<ConnectionProfile> existing,
                            std::optional<ConnectionCredential> existingCredential, OnSave onSave,
                            OnCancel onCancel, const SSHVault& sshVault, Environment environment);
    ~AddConnectionSheetModel();
    AddConnectionSheetModel(const AddConnectionSheetModel&) = delete;
    AddConnectionSheetModel& operator=(const AddConnectionSheetModel&) = delete;

    // ---- inputs
    const std::optional<ConnectionProfile>& existing() const { return existing_; }
    const std::optional<ConnectionCredential>& existingCredential() const { return existingCredential_; }

    // ---- state the controls bind to (a control writes its field directly, except the four setters)
    ConnectionProfile::Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    // A protocol switch: the port rule, then the advanced section and the certificate group close.
    void setKind(ConnectionProfile::Kind kind);
    // Edits of the required fields; a change counts as the user having touched them.
    void setName(std::string text);
    void setHost(std::string text);
    void setPort(std::string text);

    std::string username;
    std::string password;
    bool sshUsePrivateKey = false;
    std::string sshPrivateKeyPEM;
    std::string sshPrivateKeyPassphrase;
    std::string sshInitialCommand;
    std::string sshIdentityName;
    bool sshStrictHostKeyChecking = false;
    bool sshAgentForwardingEnabled = false;  // no control: carries the loaded value to the save
    std::string sshJumpHost;
    std::string sshJumpUsername;
    std::string sshProxyKind = "none";
    std::string sshProxyHost;
    std::string sshProxyPort;
    std::string sshSnippetTitle;
    std::string sshSnippetBody;
    std::string sshForwardLabel;
    std::string sshForwardLocalPort;
    std::string sshForwardTargetHost;
    std::string sshForwardTargetPort;
    bool sshClearSavedPassword = false;
    bool sshClearSavedPrivateKey = false;
    bool sshClearSavedPrivateKeyPassphrase = false;
    bool sshAdvancedExpanded = false;
    std::string rdpDomain;
    bool rdpIgnoreCert = false;
    bool vncOverSSH = false;
    bool advancedExpanded = false;
    bool unsafeCertificateExpanded = false;
    std::optional<FocusedField> focusedField;

    bool attemptedSave() const { return attemptedSave_; }
    bool hasInteractedWithRequiredFields() const { return hasInteractedWithRequiredFields_; }
    const std::optional<ConnectionProfile>& duplicateConflict() const { return duplicateConflict_; }
    const std::optional<ConnectionEditorPendingSave>& pendingSave() const { return pendingSave_; }
    bool saveInFlight() const { return saveInFlight_; }

    // ---- derived values
    ManualConnectionValidation validation() const;
    bool saveButtonDisabled() const;
    bool existingCredentialPasswordIsPresent() const;
    bool existingCredentialPrivateKeyIsPresent() const;
    bool existingCredentialPrivateKeyPassphraseIsPresent() const;
    // The same, for a connection stored as SSH only (the saved-secret rows).
    bool existingSSHCredentialHasPassword() const;
    bool existingSSHCredentialHasPrivateKey() const;
    bool existingSSHCredentialHasPrivateKeyPassphrase() const;
    bool sshProxyEnabled() const;
    bool sshSnippetEnabled() const;
    bool sshForwardRuleEnabled() const;
    // The port rule: a port equal to any protocol's default port is emptied; others stay.
    void updatePortForProtocolChange(ConnectionProfile::Kind newKind);
    SSHProfileSettings buildSSHProfileSettings(const std::string& profileId) const;
    ConnectionEditorSSHRecords sshRecords() const;
    // The duplicate alert's message for the colliding profile.
    static std::string duplicateMessage(const ConnectionProfile& conflict);

    // ---- actions
    // The primary button: validation (the focus goes to the first bad field), then one job on the
    // vault's executor; its outcome either opens the duplicate alert or calls onSave.
    void save();
    // Builds what a press of save would deliver, or moves the focus and gives nothing. Sets
    // attemptedSave. Exposed for the tests of the save's pieces.
    std::optional<ConnectionEditorPendingSave> prepareSave();
    // What a save job's continuation does on the UI thread: open the duplicate alert for the
    // colliding profile, or deliver through onSave.
    void applySaveOutcome(ConnectionEditorPendingSave pending, std::optional<ConnectionProfile> conflict);
    // The duplicate alert's three exits.
    void saveAnyway();
    void useExisting();
    void dismissDuplicateAlert();
    // The Cancel button.
    void cancel();

    // Told on the UI thread when an asynchronous outcome changed the state (the alert opened or
    // closed, a save finished).
    std::function<void()> onStateChanged;

private:
    void changed();

    std::optional<ConnectionProfile> existing_;
    std::optional<ConnectionCredential> existingCredential_;
    OnSave onSave_;
    OnCancel onCancel_;
    Environment env_;
    ConnectionProfile::Kind kind_ = ConnectionProfile::Kind::rdp;
    std::string name_;
    std::string host_;
    std::string port_;
    bool attemptedSave_ = false;
    bool hasInteractedWithRequiredFields_ = false;
    std::optional<ConnectionProfile> duplicateConflict_;
    std::optional<ConnectionEditorPendingSave> pendingSave_;
    bool saveInFlight_ = false;
    // Continuations hold a weak reference: once the model is gone they do nothing.
    std::shared_ptr<AddConnectionSheetModel*> self_;
};

}  // namespace zorv
