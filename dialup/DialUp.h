// TDialUp: the dial-up networking component. Lists the phone book, dials an entry (blocking,
// or in the background with progress notifications), tells whether a dial-up connection is
// active, hangs up, and names connection states in English, Czech or Portuguese.
#pragma once

#include "platform/Ras.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QTimer;
class TDialUp;

enum TDialMode : int { dmAsync = 0, dmSync = 1 };
enum TLanguage : int { English = 0, Czech = 1, Portuguese = 2 };

using TStandartEv = std::function<void(TDialUp* Sender)>;
using TOnEntryGet = std::function<void(TDialUp* Sender, const QString& EntryName)>;
using TOnNotConn = std::function<void(TDialUp* Sender, int ErrorCode, const QString& ErrorMessage)>;
using TOnAsyncEvent = std::function<void(TDialUp* Sender, int State, int Error, const QString& MessageText)>;
using TOnError = std::function<void(TDialUp* Sender, int ErrorCode, const QString& ErrorMessage)>;
using TOnActiveConn =
    std::function<void(TDialUp* Sender, HRASCONN Handle, const TRasConnStatus& Status, const QString& StatusString,
                       const QString& EntryName, const QString& DeviceType, const QString& DeviceName)>;

class TDialUp : public QObject {
    Q_OBJECT
public:
    // Fills the phone book; throws ERasProcNotFound when no dial-up service exists.
    explicit TDialUp(QObject* owner = nullptr);
    // Neither hangs up nor waits for notifications.
    ~TDialUp() override;

    int Tag = 0;

    bool Installed() const { return installed_; }
    void SetInstalled(bool value) { installed_ = value; }
    const QString& Password() const { return password_; }
    void SetPassword(const QString& value) { password_ = value; }
    const QString& Username() const { return username_; }
    void SetUsername(const QString& value) { username_ = value; }
    TDialMode DialMode() const { return dialMode_; }
    void SetDialMode(TDialMode value) { dialMode_ = value; }
    const QStringList& Entries() const { return entries_; }
    const QString& Entry() const { return entry_; }
    void SetEntry(const QString& value) { entry_ = value; }
    TLanguage Language() const { return language_; }
    void SetLanguage(TLanguage value) { language_ = value; }
    // Part of the published face; nothing fills them.
    const QString& ServerIP() const { return serverIP_; }
    const QString& ClientIP() const { return clientIP_; }
    const QStringList& DUNA() const { return duna_; }
    const QString& DUNA_Key() const { return dunaKey_; }
    void SetDUNA_Key(const QString& value) { dunaKey_ = value; }
    std::uint32_t BytesXmit() const { return 0; }
    std::uint32_t BytesRecv() const { return 0; }
    std::uint32_t ConnectionSpeed() const { return 0; }

    TOnEntryGet OnEntryGet;
    TStandartEv OnDialing;
    TStandartEv OnConnect;
    TOnNotConn OnNotConnected;
    TOnAsyncEvent OnAsyncEvent;
    TOnError OnError;
    TOnActiveConn OnActiveConnection;  // declared for the published face; never raised

    // Dials Entry with Username and Password (each cut to 256 characters) in DialMode;
    // returns the RAS error number, 0 on success.
    std::uint32_t Dial();
    std::uint32_t GetEntries();
    bool IsConnected();
    std::uint32_t HangUp();
    void HangUpAll();
    QString StatusText(int state, std::uint32_t error);

    // The longest a hang-up waits for the service to forget the connection.
    static constexpr int HangUpWaitMs = 30000;

protected:
    virtual void DoAsyncEvent();

private:
    friend void RasDialNotifier(std::uint32_t message, int connState, std::uint32_t error);

    void GetDialUpAdapters();
    std::uint32_t HangUpConnection(HRASCONN handle);
    QString ErrorText(std::uint32_t error);
    std::uint32_t EnumConnections(std::vector<TRasConn>& connections, std::uint32_t& count);

    bool installed_ = false;
    QString password_;
    QString username_;
    TDialMode dialMode_ = dmAsync;
    QStringList entries_;
    QString entry_;
    TLanguage language_ = English;
    QString serverIP_;
    QString clientIP_;
    QStringList duna_;
    QString dunaKey_;

    HRASCONN connection_ = 0;
    QTimer* asyncTimer_;

    // The one-slot mailbox between the notifier's thread and this component's thread;
    // guarded by the process-wide lock of the background dial.
    struct TMailbox {
        bool Pending = false;
        std::uint32_t Message = 0;
        int State = 0;
        std::uint32_t Error = 0;
    } mailbox_;
};

// Receives the progress of a background dial on the service's thread and hands it to the
// component that started the dial.
void RasDialNotifier(std::uint32_t message, int connState, std::uint32_t error);
