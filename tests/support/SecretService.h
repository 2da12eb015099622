// A real Secret Service for tests: a private D-Bus session bus (no service is started
// on demand there) and gnome-keyring-daemon on it with a fresh "login" keyring, both
// started here and stopped when the object goes. The process that talks to it must
// use address() as its session bus before its first keyring call (libsecret keeps the
// first session bus it connects to); children get environment().
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class SecretServiceFixture {
public:
    SecretServiceFixture() = default;
    ~SecretServiceFixture();
    SecretServiceFixture(const SecretServiceFixture&) = delete;
    SecretServiceFixture& operator=(const SecretServiceFixture&) = delete;

    // The bus alone: a desktop where no keyring runs.
    bool startBus();
    // The bus and the keyring daemon, its login keyring unlocked.
    bool start();
    void stop();
    QString error() const { return error_; }
    QString address() const { return address_; }
    // The system environment with the private bus as the session bus.
    QProcessEnvironment environment() const;

    // Locks (unlocks) the login keyring, as the desktop does on a screen lock.
    bool lockLogin();
    bool loginLocked();

private:
    QDBusConnection bus() const;
    bool waitForSecretService(int ms);

    QTemporaryDir scratch_;
    QProcess daemon_;
    QProcess keyring_;
    QString address_;
    QString connectionName_;
    QString error_;
};
