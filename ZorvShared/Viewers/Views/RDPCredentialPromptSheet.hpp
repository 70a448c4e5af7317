#pragma once
// RDPCredentialPromptSheet: the modal sheet that asks for the Windows credentials of an RDP
// connection: user name, password, optional domain, and whether to remember the password. It decides
// nothing: "Connect" (or Return) reports the user name and domain trimmed of white space and line
// breaks, the password exactly as typed and the switch through onSubmit; "Cancel" (or Escape) calls
// onCancel. Connect is disabled while the password or the trimmed user name is empty. The sheet
// never closes itself and stores nothing. UI thread only.

#include <functional>

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zorv {

class RDPCredentialPromptSheet : public QDialog {
public:
    using Submit = std::function<void(const QString& username, const QString& password, const QString& domain,
                                      bool remember)>;

    RDPCredentialPromptSheet(const QString& profileName, const QString& initialUsername,
                             const QString& initialDomain, std::function<void()> onCancel, Submit onSubmit,
                             QWidget* parent = nullptr);

    QLineEdit* usernameField() const { return username_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* domainField() const { return domain_; }
    QCheckBox* rememberSwitch() const { return remember_; }
    QPushButton* connectButton() const { return connect_; }
    bool canConnect() const;

    void reject() override;

    static QString headerText(const QString& profileName);

private:
    void submit();
    void updateConnect();

    std::function<void()> onCancel_;
    Submit onSubmit_;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* connect_ = nullptr;
};

}  // namespace zorv
