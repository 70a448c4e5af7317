#pragma once
// EmailSignInDialog: the sheet of the e-mail sign-in (address, then the six-digit code), drawing an
// EmailSignInFlow and sending it the user's input. The flow lives on the account controller's
// executor: its changes arrive here as copies, and the dialog's actions are posted there.
//
// Object names (the test hooks): "email.title", "email.cancel", "email.field", "email.continue",
// "email.error", "email.codePrompt", "email.otp.expiry", "email.code", "email.verify", "email.code.error",
// "email.progress", "email.changeEmail", "email.otp.resend". Texts are plain text; every control is
// named for assistive technology by its visible text. Each step's field has the keyboard when the
// step comes on screen, as the first field of a sheet does, and the code field has it again when a
// code check or request ends on the code step; a click on a button never takes it. Tab reaches every
// control, and once it has, the control with the keyboard shows the focus ring (the filled buttons
// inside their fill). UI thread only; the dialog does not close itself: its presenter closes it
// when the flow finishes.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "ZorvShared/Account/EmailSignInFlow.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace zorv {

class ZorvLabel;
class ZorvPrimaryButton;

class EmailSignInDialog : public QDialog {
public:
    // now: the clock the two countdowns are read from.
    EmailSignInDialog(std::function<WallTime()> now, QWidget* parent = nullptr);
    ~EmailSignInDialog() override;

    // Shows `flow` (which lives on `executor`).
    void bindFlow(std::shared_ptr<EmailSignInFlow> flow, Executor executor);
    const EmailSignInFlow::State& shownState() const { return state_; }
    // Draws the state again at the current time (the one-second clock does this).
    void refreshClock();

protected:
    void reject() override;

private:
    void setState(EmailSignInFlow::State state);
    void render();
    void post(std::function<void(EmailSignInFlow&)> work);
    void sendEdit(std::string value, bool code);
    void start(bool verify, bool resend);

    std::function<WallTime()> now_;
    std::shared_ptr<EmailSignInFlow> flow_;
    Executor executor_;
    bool bound_ = false;
    int pendingEdits_ = 0;
    EmailSignInFlow::State state_;
    std::optional<EmailSignInFlow::Step> shownStep_;
    bool shownInFlight_ = false;

    ZorvLabel* title_ = nullptr;
    QStackedWidget* steps_ = nullptr;
    QLineEdit* emailField_ = nullptr;
    ZorvPrimaryButton* continue_ = nullptr;
    ZorvLabel* emailError_ = nullptr;
    ZorvLabel* codePrompt_ = nullptr;
    ZorvLabel* expiry_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    ZorvLabel* codeError_ = nullptr;
    ZorvLabel* progress_ = nullptr;
    ZorvPrimaryButton* verify_ = nullptr;
    QPushButton* resend_ = nullptr;
    QTimer* tick_ = nullptr;
};

}  // namespace zorv
