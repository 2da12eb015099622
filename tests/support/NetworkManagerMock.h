// A NetworkManager stand-in for tests: a private D-Bus daemon and python3-dbusmock's
// NetworkManager template on it, both started here and stopped when the object goes.
// The dial-up back end finds it through SKIFFER_NM_BUS, which start() sets.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class NetworkManagerMock {
public:
    NetworkManagerMock() = default;
    ~NetworkManagerMock();
    NetworkManagerMock(const NetworkManagerMock&) = delete;
    NetworkManagerMock& operator=(const NetworkManagerMock&) = delete;

    // The bus alone, without NetworkManager on it; false with error() when it cannot start.
    bool startBus();
    // The bus and the stand-in; false with error() when either cannot start.
    bool start();
    void stop();
    QString error() const { return error_; }
    QString address() const { return address_; }
    QDBusConnection bus() const;

    // Adds a connection profile of the given type ("gsm", "pppoe", "802-3-ethernet", ...),
    // able to take credentials in memory as NetworkManager's Update2 does; returns its path.
    QString addProfile(const QString& id, const QString& type, const QString& userName = {});
    // The settings NetworkManager now holds for a profile: section -> key -> value.
    QVariantMap profileSection(const QString& profilePath, const QString& section);
    // The flags of the last Update2 of a profile.
    uint lastUpdateFlags(const QString& profilePath);
    QStringList activeConnections();

    // Calls on the stand-in's control interface (org.freedesktop.DBus.Mock) of an object.
    QDBusMessage mockCall(const QString& path, const QString& method, const QVariantList& arguments);
    // Replaces or adds a method whose body is Python code (see dbusmock's AddMethod).
    void addMethod(const QString& path, const QString& interface, const QString& name, const QString& inSignature,
                   const QString& outSignature, const QString& code);
    void emitSignal(const QString& path, const QString& interface, const QString& name, const QString& signature,
                    const QVariantList& arguments);
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});

private:
    bool waitForName(int ms);

    QProcess daemon_;
    QProcess mock_;
    QTemporaryDir scratch_;
    QString address_;
    QString connectionName_;
    QString error_;
};
