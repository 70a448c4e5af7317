#pragma once
// The SSH settings page in Qt Widgets: the connection defaults and terminal display sections (each
// control saves at once; the controls are filled from the vault whenever the section is shown), the
// identities section with its add and detail sheets, the known hosts section, the optional cloud-sync
// link and the page that stacks them. Every section reads the vault through the mirror by itself and
// writes through the mirror's jobs; none shares state with another.
//
// A desktop has no swipe: an identity is deleted and a known host removed from the row's context
// menu or with the Delete key on the focused row.
//
// Texts from the vault (names, hosts, fingerprints, trust states) are shown as plain text as stored.
// Everything here lives on the UI thread.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ZorvShared/Connections/SSHRecords.hpp"
#include "ZorvShared/SSHSettings/SSHSettingsModel.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace zorv {

class CredentialVaultMirror;

// What the sections need besides the mirror: the time stamped on records and fresh UUIDs.
struct SSHSettingsEnvironment {
    std::function<wire::Date()> now;        // the system clock when empty
    std::function<std::string()> makeUuid;  // random UUIDs when empty
    wire::Date currentTime() const;
    std::string uuid() const;
};

// The compact row the list sections show when they have nothing to list.
class SSHSettingsEmptyRow : public QWidget {
public:
    SSHSettingsEmptyRow(SymbolName systemImage, const QString& title, const QString& detail,
                        QWidget* parent = nullptr);
};

// The frame both defaults sections share: the form they edit, filled from the vault each time the
// section is shown (the loaded values then saved back once, as any change is), and every change of a
// control saved at once through the mirror.
template <class Form>
class SSHDefaultsSection : public QWidget {
protected:
    SSHDefaultsSection(CredentialVaultMirror& mirror, SSHSettingsEnvironment env, QWidget* parent);

    void showEvent(QShowEvent* event) override;
    // Sets the controls to form_ without running their change handlers.
    virtual void showForm() = 0;
    // One control changed: its field takes the value and the form is saved.
    template <class V>
    void change(V Form::*field, V value) {
        form_.*field = std::move(value);
        save();
    }

    Form form_;

private:
    void load();
    void save();

    CredentialVaultMirror& mirror_;
    SSHSettingsEnvironment env_;
};

class SSHConnectionDefaultsSection : public SSHDefaultsSection<SSHConnectionDefaultsForm> {
public:
    explicit SSHConnectionDefaultsSection(CredentialVaultMirror& mirror, SSHSettingsEnvironment env = {},
                                          QWidget* parent = nullptr);

private:
    void showForm() override;

    QLineEdit* username_;
    QLineEdit* port_;
    QLineEdit* keepAlive_;
    QLineEdit* timeout_;
    QCheckBox* agentForwarding_;
    QCheckBox* autoReconnect_;
};

class SSHTerminalDisplaySection : public SSHDefaultsSection<SSHTerminalDisplayForm> {
public:
    explicit SSHTerminalDisplaySection(CredentialVaultMirror& mirror, SSHSettingsEnvironment env = {},
                                       QWidget* parent = nullptr);

private:
    void showForm() override;

    QLineEdit* fontSize_;
    QLineEdit* scrollback_;
    QComboBox* colorScheme_;
    QComboBox* cursorStyle_;
    QCheckBox* cursorBlink_;
    QComboBox* bell_;
};

extern template class SSHDefaultsSection<SSHConnectionDefaultsForm>;
extern template class SSHDefaultsSection<SSHTerminalDisplayForm>;

// Creates an identity from a pasted private key.
class SSHAddIdentitySheet : public QDialog {
public:
    SSHAddIdentitySheet(CredentialVaultMirror& mirror, SSHSettingsEnvironment env, QWidget* parent = nullptr);
    SSHNewIdentityFields fields() const;
    void save();

private:
    CredentialVaultMirror& mirror_;
    SSHSettingsEnvironment env_;
    QLineEdit* name_;
    QLineEdit* username_;
    QPlainTextEdit* key_;
    QLineEdit* passphrase_;
    QPushButton* save_;
};

// Shows one identity as it stood when opened; renames or deletes it.
class SSHIdentityDetailSheet : public QDialog {
public:
    SSHIdentityDetailSheet(CredentialVaultMirror& mirror, SSHIdentity identity, SSHSettingsEnvironment env,
                           QWidget* parent = nullptr);
    void saveRename();
    void deleteIdentity();

private:
    CredentialVaultMirror& mirror_;
    SSHSettingsEnvironment env_;
    SSHIdentity identity_;
    QLineEdit* name_;
    QLineEdit* username_;
    QPushButton* save_;
};

class SSHIdentitiesSection : public QWidget {
public:
    explicit SSHIdentitiesSection(CredentialVaultMirror& mirror, SSHSettingsEnvironment env = {},
                                  QWidget* parent = nullptr);
    ~SSHIdentitiesSection() override;
    void showAddSheet();
    void showDetail(const SSHIdentity& identity);
    void removeIdentity(const std::string& id);
    SSHAddIdentitySheet* addSheet() const { return addSheet_; }
    SSHIdentityDetailSheet* detailSheet() const { return detailSheet_; }

private:
    void rebuild();

    CredentialVaultMirror& mirror_;
    SSHSettingsEnvironment env_;
    std::uint64_t listener_ = 0;
    QLabel* count_;
    QVBoxLayout* rows_;
    QPointer<SSHAddIdentitySheet> addSheet_;
    QPointer<SSHIdentityDetailSheet> detailSheet_;
};

class SSHKnownHostsSection : public QWidget {
public:
    explicit SSHKnownHostsSection(CredentialVaultMirror& mirror, QWidget* parent = nullptr);
    ~SSHKnownHostsSection() override;
    void removeKnownHost(const std::string& id);

private:
    void rebuild();

    CredentialVaultMirror& mirror_;
    std::uint64_t listener_ = 0;
    QLabel* count_;
    QVBoxLayout* rows_;
};

class SSHCloudSyncLinkSection : public QWidget {
public:
    explicit SSHCloudSyncLinkSection(std::function<void()> onTap, QWidget* parent = nullptr);
};

// The sections for embedding in a settings form; the cloud-sync link last, only with an action.
class SSHSettingsSections : public QWidget {
public:
    explicit SSHSettingsSections(CredentialVaultMirror& mirror, std::function<void()> onCloudSyncTap = {},
                                 SSHSettingsEnvironment env = {}, QWidget* parent = nullptr);
    const std::function<void()>& onCloudSyncTap() const { return onCloudSyncTap_; }
    void setOnCloudSyncTap(std::function<void()> action);

private:
    std::function<void()> onCloudSyncTap_;
    QVBoxLayout* layout_;
    SSHCloudSyncLinkSection* link_ = nullptr;
};

// The whole page: the four sections, scrolled, without the cloud-sync link.
class SSHSettingsView : public QWidget {
public:
    explicit SSHSettingsView(CredentialVaultMirror& mirror, SSHSettingsEnvironment env = {},
                             QWidget* parent = nullptr);
};

}  // namespace zorv
