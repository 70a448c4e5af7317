#include "Zorv_Host/App/Views/EmailSignInDialog.hpp"

#include <boost/asio/post.hpp>

#include <QApplication>
#include <QBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "Platform/TaskHandle.hpp"
#include "ZorvShared/DesignSystem/Views/UiThread.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"

namespace zorv {

namespace {

ZorvLabel* dialogLabel(const QString& text, const FontSpec& font, ZorvColorToken token, QWidget* parent,
                       const char* name = nullptr) {
    auto* label = new ZorvLabel(text, font, color(token), parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    if (name) label->setObjectName(name);
    return label;
}

// The step's main action: the prominent filled button across the column, grey while it cannot be
// pressed.
ZorvPrimaryButton* primaryButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new ZorvPrimaryButton(text, true, parent);
    button->setObjectName(name);
    return button;
}

// "Change email" and the resend button: the plain style in the tint colour, in the caption font.
ZorvPlainButton* footerButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new ZorvPlainButton(text, ZorvPlainButton::Role::tinted, parent);
    button->setObjectName(name);
    button->setFont(toQFont(textFont(TextStyle::caption)));
    return button;
}

QWidget* stepColumn(QWidget* parent, QVBoxLayout** layout) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    *layout = column;
    return page;
}

}  // namespace

EmailSignInDialog::EmailSignInDialog(std::function<WallTime()> now, QWidget* parent)
    : QDialog(parent), now_(std::move(now)) {
    setObjectName("host.signin.emailSheet");
    setMinimumSize(420, 440);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 0);
    outer->setSpacing(0);
    auto* bar = new QHBoxLayout();
    auto* cancel = new ZorvPlainButton("Cancel", ZorvPlainButton::Role::normal, this);
    cancel->setObjectName("email.cancel");
    bar->addWidget(cancel);
    bar->addStretch(1);
    title_ = new ZorvLabel(QString(), ZorvTypography::cardTitle, color(ZorvColorToken::textPrimary), this);
    title_->setObjectName("email.title");
    bar->addWidget(title_);
    bar->addStretch(1);
    bar->addSpacing(cancel->sizeHint().width());
    outer->addLayout(bar);

    steps_ = new QStackedWidget(this);
    outer->addWidget(steps_, 1);

    QVBoxLayout* first = nullptr;
    QWidget* emailPage = stepColumn(steps_, &first);
    first->addWidget(new ZorvSymbolView("envelope.circle.fill", 52, color(ZorvColorToken::accent), emailPage), 0,
                     Qt::AlignHCenter);
    first->addWidget(dialogLabel("We'll send you a 6-digit code.", textFont(TextStyle::subheadline),
                                 ZorvColorToken::textSecondary, emailPage));
    emailField_ = new QLineEdit(emailPage);
    emailField_->setObjectName("email.field");
    emailField_->setPlaceholderText("you@example.com");
    // Named by what it takes: the placeholder is an example, read at most as a description.
    emailField_->setAccessibleName("Email address");
    first->addWidget(emailField_);
    emailError_ = dialogLabel(QString(), textFont(TextStyle::caption), ZorvColorToken::danger, emailPage, "email.error");
    first->addWidget(emailError_);
    continue_ = primaryButton("Continue", "email.continue", emailPage);
    first->addWidget(continue_);
    first->addStretch(1);
    steps_->addWidget(emailPage);

    QVBoxLayout* second = nullptr;
    QWidget* codePage = stepColumn(steps_, &second);
    second->addWidget(new ZorvSymbolView("number.circle.fill", 52, color(ZorvColorToken::accent), codePage), 0,
                      Qt::AlignHCenter);
    codePrompt_ = dialogLabel(QString(), textFont(TextStyle::subheadline), ZorvColorToken::textSecondary, codePage,
                              "email.codePrompt");
    second->addWidget(codePrompt_);
    expiry_ = dialogLabel(QString(), textFont(TextStyle::caption), ZorvColorToken::textSecondary, codePage,
                          "email.otp.expiry");
    second->addWidget(expiry_);
    codeField_ = new QLineEdit(codePage);
    codeField_->setObjectName("email.code");
    codeField_->setPlaceholderText("123456");
    codeField_->setAccessibleName("6-digit code");
    codeField_->setAlignment(Qt::AlignHCenter);
    QFont codeFont = toQFont(textFont(TextStyle::title2));
    codeFont.setStyleHint(QFont::Monospace);
    codeField_->setFont(codeFont);
    second->addWidget(codeField_);
    codeError_ = dialogLabel(QString(), textFont(TextStyle::caption), ZorvColorToken::danger, codePage, "email.code.error");
    second->addWidget(codeError_);
    progress_ = dialogLabel("Signing in\u2026", textFont(TextStyle::caption), ZorvColorToken::textSecondary, codePage,
                            "email.progress");
    second->addWidget(progress_);
    verify_ = primaryButton("Verify", "email.verify", codePage);
    second->addWidget(verify_);
    auto* footer = new QHBoxLayout();
    auto* change = footerButton("Change email", "email.changeEmail", codePage);
    footer->addWidget(change);
    footer->addStretch(1);
    resend_ = footerButton(QString(), "email.otp.resend", codePage);
    // The countdown's digits keep their width as they change.
    resend_->setFont(toQFont(FontSpec{TextStyle::caption, FontWeight::regular, true, true}));
    footer->addWidget(resend_);
    second->addLayout(footer);
    second->addStretch(1);
    steps_->addWidget(codePage);

    // Return in a field is that field's own step (send the code, verify it). A dialog makes a button
    // that may be default its default button, and Return would press it too: Cancel, closing the
    // sheet right after the code was sent. A click on a button leaves the keyboard where it was (Tab
    // still reaches every button, the filled ones too): the code field keeps it while Verify checks
    // the code, whereas a clicked Verify would take it and, disabled meanwhile, hand it on to
    // "Change email", which would then wear the keyboard's focus ring for a click.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
    }
    connect(cancel, &QPushButton::clicked, this, [this] { post([](EmailSignInFlow& f) { f.cancel(); }); });
    connect(emailField_, &QLineEdit::textEdited, this, [this](const QString& text) { sendEdit(text.toStdString(), false); });
    connect(emailField_, &QLineEdit::returnPressed, this, [this] { start(false, false); });
    connect(continue_, &QAbstractButton::clicked, this, [this] { start(false, false); });
    connect(codeField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The field keeps only the first six digits at once, without waiting for the flow.
        const QString cleaned = toQString(EmailOTPCodeInput::normalizedCode(text.toStdString()));
        if (cleaned != text) codeField_->setText(cleaned);
        sendEdit(cleaned.toStdString(), true);
    });
    connect(codeField_, &QLineEdit::returnPressed, this, [this] { start(true, false); });
    connect(verify_, &QAbstractButton::clicked, this, [this] { start(true, false); });
    connect(resend_, &QPushButton::clicked, this, [this] { start(false, true); });
    connect(change, &QPushButton::clicked, this, [this] { post([](EmailSignInFlow& f) { f.changeEmail(); }); });

    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] { refreshClock(); });
    tick_->start();
    render();
}

EmailSignInDialog::~EmailSignInDialog() {
    // The flow may outlive the dialog (a verification in flight): it must not call back here.
    if (bound_ && flow_)
        boost::asio::post(executor_, [flow = flow_] { flow->onChange = nullptr; });
}

void EmailSignInDialog::bindFlow(std::shared_ptr<EmailSignInFlow> flow, Executor executor) {
    flow_ = std::move(flow);
    executor_ = std::move(executor);
    bound_ = true;
    QPointer<EmailSignInDialog> self(this);
    post([self](EmailSignInFlow& f) {
        f.onChange = [self, &f] {
            onUiThread(self, [self, state = f.state()]() mutable { self->setState(std::move(state)); });
        };
        f.onChange();
    });
}

void EmailSignInDialog::post(std::function<void(EmailSignInFlow&)> work) {
    if (!bound_) return;
    std::weak_ptr<EmailSignInFlow> weak = flow_;
    boost::asio::post(executor_, [weak, work = std::move(work)] {
        if (auto f = weak.lock()) work(*f);
    });
}

void EmailSignInDialog::sendEdit(std::string value, bool code) {
    if (!bound_) return;
    // While edits travel to the flow, the states coming back are older than the field: the field
    // is not overwritten until the flow has seen every edit.
    ++pendingEdits_;
    QPointer<EmailSignInDialog> self(this);
    post([self, value = std::move(value), code](EmailSignInFlow& f) {
        if (code) f.setCode(value);
        else f.setEmail(value);
        onUiThread(self, [self] {
            if (self->pendingEdits_ > 0) --self->pendingEdits_;
        });
    });
}

void EmailSignInDialog::start(bool verify, bool resend) {
    if (!bound_) return;
    std::weak_ptr<EmailSignInFlow> weak = flow_;
    Executor executor = executor_;
    boost::asio::post(executor_, [weak, executor, verify, resend] {
        auto f = weak.lock();
        if (!f) return;
        // The flow is handed to the task as an argument, so the task keeps it alive.
        if (verify)
            spawnDetached(executor, [](std::shared_ptr<EmailSignInFlow> flow) -> Task<void> {
                co_await flow->verifyCode();
            }(f), "email-verify");
        else
            spawnDetached(executor, [](std::shared_ptr<EmailSignInFlow> flow, bool again) -> Task<void> {
                co_await flow->requestCode(again);
            }(f, resend), "email-request");
    });
}

void EmailSignInDialog::reject() {
    // Escape and the window's close button act as Cancel; the presenter closes the dialog.
    if (bound_) post([](EmailSignInFlow& f) { f.cancel(); });
    else QDialog::reject();
}

void EmailSignInDialog::setState(EmailSignInFlow::State state) {
    state_ = std::move(state);
    render();
}

void EmailSignInDialog::refreshClock() { render(); }

void EmailSignInDialog::render() {
    using Flow = EmailSignInFlow;
    const WallTime now = now_ ? now_() : WallTime::clock::now();
    const bool codeStep = state_.step == Flow::Step::enterCode;
    const QString title = toQString(Flow::title(state_.step));
    setWindowTitle(title);
    title_->setText(title);
    if (shownStep_ != state_.step) {
        // A step comes on screen with the keyboard in its field: the button that was pressed (or the
        // field Return was pressed in) goes with the other step. The field takes the keyboard before
        // that step hides: a page that hides with the keyboard in it hands the keyboard on to the
        // next control (Cancel), and a control made to let go of it is announced once more, so a
        // screen reader would read either out on the way to the field.
        shownStep_ = state_.step;
        const int index = codeStep ? 1 : 0;
        if (steps_->currentIndex() != index) steps_->widget(index)->show();
        (codeStep ? codeField_ : emailField_)->setFocus(Qt::OtherFocusReason);
        steps_->setCurrentIndex(index);
    } else if (codeStep && shownInFlight_ && !state_.inFlight) {
        // A code check (or a new code) has ended on this step: the next thing to type is the code,
        // wherever the keyboard went while the buttons were disabled.
        codeField_->setFocus(Qt::OtherFocusReason);
    }
    shownInFlight_ = state_.inFlight;
    const QString email = toQString(state_.email);
    const QString code = toQString(state_.code);
    if (pendingEdits_ == 0) {
        if (emailField_->text() != email) emailField_->setText(email);
        if (codeField_->text() != code) codeField_->setText(code);
    }
    const QString error = state_.errorMessage ? toQString(*state_.errorMessage) : QString();
    emailError_->setText(error);
    emailError_->setVisible(!codeStep && state_.errorMessage.has_value());
    codeError_->setText(error);
    codeError_->setVisible(codeStep && state_.errorMessage.has_value());
    progress_->setVisible(codeStep && !state_.errorMessage && state_.authSigningIn);

    // A button pressed with the keyboard keeps it while its step's work runs (the flow takes no
    // second press meanwhile): disabled, it would hand the keyboard on to the next control (Cancel)
    // for the moment before the code field takes it.
    const auto keepsKeyboard = [this](QWidget* button) { return state_.inFlight && focusWidget() == button; };
    continue_->setText(state_.inFlight ? "Sending\u2026" : "Continue");
    continue_->setBusy(state_.inFlight);
    continue_->setEnabled(Flow::canContinue(state_) || keepsKeyboard(continue_));
    codePrompt_->setText("Enter the 6-digit code sent to " + email + ".");
    const std::string expiry = Flow::expiryLine(state_, now);
    expiry_->setText(toQString(expiry));
    expiry_->setVisible(!expiry.empty());
    expiry_->setColor(color(Flow::codeExpired(state_, now) ? ZorvColorToken::warning : ZorvColorToken::textSecondary));
    verify_->setText(state_.inFlight ? "Verifying\u2026" : "Verify");
    verify_->setBusy(state_.inFlight);
    verify_->setEnabled(Flow::canVerify(state_) || keepsKeyboard(verify_));
    resend_->setText(toQString(Flow::resendLabel(Flow::cooldownRemaining(state_, now), state_.inFlight)));
    resend_->setEnabled(Flow::canResend(state_, now));
}

}  // namespace zorv
