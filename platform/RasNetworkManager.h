// The dial-up service on Linux: NetworkManager over D-Bus. Its connection profiles of the
// dial-up kinds (mobile broadband, PPPoE, PPP) are the phone book, an active one of them is
// an active connection, dialling activates a profile and hanging up deactivates it.
#pragma once

#include "platform/Ras.h"

#include <QDBusConnection>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThread>

struct TNetworkManagerRasOptions {
    int CallTimeoutMs = 5000;    // one D-Bus call; a service that does not answer is an error
    int DialTimeoutMs = 90000;  // activation until up or failed (modems take their time)
};

class TNetworkManagerRas : public TRasLibrary {
public:
    explicit TNetworkManagerRas(const QDBusConnection& bus, TNetworkManagerRasOptions options = {});
    ~TNetworkManagerRas() override;

    std::uint32_t RasDialA(const TRasDialParams& params, TRasDialFunc notifier, HRASCONN& handle) override;
    std::uint32_t RasEnumConnectionsA(std::vector<TRasConn>& buffer, std::uint32_t& count) override;
    std::uint32_t RasEnumEntriesA(std::vector<TRasEntryName>& buffer, std::uint32_t& count) override;
    std::uint32_t RasGetConnectStatusA(HRASCONN handle, TRasConnStatus& status) override;
    std::uint32_t RasGetErrorStringA(std::uint32_t error, QString& text, int maxChars) override;
    std::uint32_t RasHangUpA(HRASCONN handle) override;
    std::uint32_t RasGetEntryDialParamsA(TRasDialParams& params, bool& passwordStored) override;

private:
    struct TProfile;

    std::uint32_t ListDialUpProfiles(std::vector<TProfile>& profiles);
    std::uint32_t FindProfile(const QString& entryName, TProfile& profile);
    std::uint32_t ApplyCredentials(const TProfile& profile, const TRasDialParams& params);
    std::uint32_t ActiveConnectionPaths(QStringList& paths);
    std::uint32_t WaitForActivation(const QString& activePath);
    void WatchInBackground(const QString& activePath, TRasDialFunc notifier);
    void StartWatch(class TNmActivationWatch* watch);
    HRASCONN HandleFor(const QString& activePath);
    std::uint32_t ErrorOf(const class QDBusMessage& reply);

    QDBusConnection bus_;
    TNetworkManagerRasOptions options_;
    QThread watchThread_;  // where activation watches receive their signals and notify
    std::vector<QPointer<QObject>> watches_;  // still following an activation
    QHash<HRASCONN, QString> activePaths_;
    HRASCONN nextHandle_ = 1;
    QMutex lastErrorLock_;
    QString lastServiceError_;
};

// The back end on the system bus, or on the bus whose address is in SKIFFER_NM_BUS (tests
// and demos run a private one); null when no NetworkManager is registered there.
std::unique_ptr<TRasLibrary> LoadNetworkManagerRas(TNetworkManagerRasOptions options = {});

// Plain words for NetworkManager's reason why an activation ended (NMActiveConnectionStateReason).
QString NetworkManagerReasonText(std::uint32_t reason);
