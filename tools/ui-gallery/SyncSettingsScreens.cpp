#include "SyncSettingsScreens.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QLineEdit>

#include "GalleryVault.hpp"
#include "Platform/Clock.hpp"
#include "Platform/UserDefaults.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/VaultSync/Views/PassphraseSheet.hpp"
#include "ZorvShared/VaultSync/Views/SyncSettingsView.hpp"

namespace zorv {

namespace {

using SyncGalleryProvider = VaultSyncService::Provider;

// The account's snapshot as another installation left it: enough for the acceptance rule to refuse it.
class OtherDeviceRemote final : public VaultSyncProvider {
public:
    Task<Result<void, VaultSyncError>> start() override { co_return Result<void, VaultSyncError>(); }
    Task<void> stop() override { co_return; }
    Task<Result<std::string, VaultSyncError>> push(SyncEnvelope) override { co_return std::string("rev-8"); }
    Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> fetch() override {
        SyncEnvelope envelope;
        envelope.deviceId = "6F1C2B0E-OTHER-DEVICE";
        envelope.vault = std::string(64, '\x2a');
        envelope.vaultBytes = 64;
        co_return std::optional<RemoteSnapshot>(RemoteSnapshot{std::move(envelope), "rev-7"});
    }
};

enum class SyncGalleryState { off, driveSynced, locked, conflict };

bool saveSyncGalleryShot(QWidget& widget, Appearance appearance, int width, const QString& file,
                         const std::function<void()>& settle) {
    applyAppearance(&widget, appearance);
    widget.setAutoFillBackground(true);
    widget.resize(width, 400);
    widget.show();
    settle();
    widget.resize(width, widget.sizeHint().height());
    settle();
    const QPixmap pm = widget.grab();
    const bool ok = pm.save(file);
    std::fprintf(ok ? stdout : stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "could not write", qPrintable(file),
                 pm.width(), pm.height());
    return ok;
}

bool renderSyncGalleryState(SyncGalleryState state, Appearance appearance, const QString& file) {
    // The clock outlives the vault's executor, where the service's cancelled sleeps end.
    auto clock = std::make_shared<VirtualClock>(WallTime(std::chrono::seconds(1'765'000'000)));
    GalleryVault gallery;
    if (!gallery.open()) {
        std::fprintf(stderr, "the sync settings gallery vault did not open\n");
        return false;
    }
    VaultSyncService::ProviderFactories factories;
    factories.googleDrive = [state]() -> std::unique_ptr<VaultSyncProvider> {
        if (state == SyncGalleryState::conflict) return std::make_unique<OtherDeviceRemote>();
        return std::make_unique<NullSyncProvider>();
    };
    auto service = std::make_shared<VaultSyncService>(VaultSyncService::Dependencies{
        gallery.executor(), gallery.vault, UserDefaults::inMemory(), clock, factories});
    service->setGoogleAccessTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return "gallery"; });

    auto runTask = [&](Task<void> task) {
        bool done = false;
        boost::asio::co_spawn(gallery.executor(), std::move(task), [&](std::exception_ptr) { done = true; });
        gallery.pumpUntil([&] { return done; });
    };
    if (state != SyncGalleryState::off) {
        ConnectionProfile office;
        office.id = "gallery-office";
        office.name = "Office";
        office.host = "office.example.com";
        office.port = 3389;
        office.kind = ConnectionProfile::Kind::rdp;
        office.updatedAt = clock->wall();
        gallery.vault->upsert(office);
    }
    if (state == SyncGalleryState::locked) {
        auto vault = gallery.vault;
        runTask([vault]() -> Task<void> {
            (void)co_await vault->enablePassphrase(SecretBytes(std::string("gallery password")));
            (void)co_await vault->lock();
        }());
    }
    if (state != SyncGalleryState::off) {
        runTask([service]() -> Task<void> { co_await service->configure(SyncGalleryProvider::googleDrive); }());
    }
    // "Last synced" three minutes after the exchange.
    auto model = SyncSettingsModel::create(
        {gallery.executor(), service, gallery.vault, [clock] { return clock->wall() + std::chrono::minutes(3); }, "en"});
    bool ok = false;
    {
        SyncSettingsView view(model, gallery.executor());
        ok = saveSyncGalleryShot(view, appearance, 560, file, [&] { gallery.settle(); });
    }
    model.reset();
    service.reset();
    gallery.settle();
    return ok;
}

bool renderPassphraseSheetShot(PassphraseSheetMode mode, Appearance appearance, const QString& file) {
    PassphraseSheet sheet(mode, [](const QString&, const std::optional<QString>&) {}, [] {});
    if (mode == PassphraseSheetMode::enable) {
        // Mid-way: a password typed, a differing confirmation, the message it got.
        sheet.findChild<QLineEdit*>(QStringLiteral("passphrase.password"))->setText(QStringLiteral("correct horse"));
        sheet.findChild<QLineEdit*>(QStringLiteral("passphrase.confirm"))->setText(QStringLiteral("correct hose"));
        sheet.setError(QStringLiteral("Passwords don't match."));
    }
    return saveSyncGalleryShot(sheet, appearance, 380, file, [] { QApplication::processEvents(); });
}

}  // namespace

bool renderSyncSettings(Appearance appearance, const QString& directory) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    auto file = [&](const char* state) {
        return QDir(directory).filePath(QStringLiteral("sync-settings-%1-%2.png").arg(QLatin1String(state), suffix));
    };
    bool ok = true;
    ok &= renderSyncGalleryState(SyncGalleryState::off, appearance, file("off"));
    ok &= renderSyncGalleryState(SyncGalleryState::driveSynced, appearance, file("drive-synced"));
    ok &= renderSyncGalleryState(SyncGalleryState::locked, appearance, file("locked"));
    ok &= renderSyncGalleryState(SyncGalleryState::conflict, appearance, file("conflict"));
    ok &= renderPassphraseSheetShot(PassphraseSheetMode::enable, appearance, file("sheet-enable"));
    ok &= renderPassphraseSheetShot(PassphraseSheetMode::change, appearance, file("sheet-change"));
    ok &= renderPassphraseSheetShot(PassphraseSheetMode::unlock, appearance, file("sheet-unlock"));
    return ok;
}

}  // namespace zorv
