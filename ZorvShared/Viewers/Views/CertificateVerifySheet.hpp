#pragma once
// CertificateVerifySheet: the modal sheet that asks whether to trust the TLS certificate an RDP
// server presented, for one challenge: either no certificate was trusted for the server yet
// ("Unverified certificate") or it differs from the trusted one ("Certificate changed", with a
// warning). It shows the server, the certificate's names (as plain text) and its fingerprint, copies
// the fingerprint, and reports one decision through onDecision: Cancel or Escape (false, false),
// "Accept once" (true, false), "Accept and remember" or Return (true, true). It never closes itself.
//
// RDPCertificatePresenter joins a session's challenges to the sheet: it shows one per challenge,
// stores an accepted-and-remembered fingerprint under the challenge's pin key through its pin store
// (the vault's, as the apps wire it), answers the session and closes the sheet. UI thread only.

#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>

#include "Platform/Executor.hpp"
#include "ZorvShared/Viewers/RDPCertificateDecision.hpp"
#include "ZorvShared/Viewers/RDPSessionTypes.hpp"

class QPushButton;

namespace zorv {

class CredentialVaultMirror;

// Stores remembered fingerprints in the vault (its updateCertFingerprint), through the mirror: the
// store may be called on the UI thread, the vault's executor does the change. A mirror gone by
// then stores nothing.
RDPPinStore vaultPinStore(CredentialVaultMirror& vault);

class CertificateVerifySheet : public QDialog {
public:
    using Decision = std::function<void(bool accept, bool remember)>;
    // Runs `fire` after `ms` milliseconds on the UI thread (tests pass their own clock).
    using Scheduler = std::function<void(int ms, std::function<void()> fire)>;
    static constexpr int copiedFeedbackMs = 1200;

    CertificateVerifySheet(RDPCertChallenge challenge, Decision onDecision, QWidget* parent = nullptr,
                           Scheduler schedule = {});

    const RDPCertChallenge& challenge() const { return challenge_; }
    bool copiedFeedback() const { return copiedFeedback_; }
    // Puts the fingerprint alone on the clipboard and shows "Copied" for 1.2 s.
    void copyFingerprint();

    // Escape and closing the window cancel; the sheet stays until its presenter closes it.
    void reject() override;

    static QString titleText(bool isMismatch);
    static QString messageText(const RDPCertChallenge& challenge);
    static QString warningText();

private:
    void decide(bool accept, bool remember);
    void setCopied(bool copied);

    RDPCertChallenge challenge_;
    Decision onDecision_;
    Scheduler schedule_;
    bool copiedFeedback_ = false;
    QPushButton* copyButton_ = nullptr;
};

class RDPCertificatePresenter {
public:
    // executor: the transport's. Remembered fingerprints go to the vault's copy of the profile.
    RDPCertificatePresenter(std::shared_ptr<RDPTransport> transport, Executor executor, std::string profileId,
                            CredentialVaultMirror& vault, QWidget* parent);
    // The same with another pin store; rememberPin runs on the UI thread.
    RDPCertificatePresenter(std::shared_ptr<RDPTransport> transport, Executor executor, std::string profileId,
                            RDPPinStore rememberPin, QWidget* parent);
    ~RDPCertificatePresenter();
    RDPCertificatePresenter(const RDPCertificatePresenter&) = delete;
    RDPCertificatePresenter& operator=(const RDPCertificatePresenter&) = delete;

    // Reads the transport's challenges and presents each one (until the stream ends).
    void bind();
    // Shows the sheet for one challenge, replacing a sheet still shown.
    CertificateVerifySheet* present(const RDPCertChallenge& challenge);
    CertificateVerifySheet* sheet() const { return sheet_; }

private:
    void decided(const RDPCertChallenge& challenge, bool accept, bool remember);

    std::shared_ptr<RDPTransport> transport_;
    Executor executor_;
    std::string profileId_;
    RDPPinStore rememberPin_;
    QPointer<QWidget> parent_;
    QPointer<CertificateVerifySheet> sheet_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorv
