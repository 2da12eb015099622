// A small typed, hierarchical settings store with the model of the Windows registry:
// roots, key paths separated by backslashes, typed values (32-bit integer, string,
// binary). Each root is one text file in the Windows registry export format, so the
// same values can be imported into a Windows registry with regedit.
//
// HKEY_LOCAL_MACHINE is a system-wide file that a normal user cannot write (so the
// fallback to HKEY_CURRENT_USER happens as on Windows), HKEY_CURRENT_USER a file in
// the user's configuration folder; SKIFFER_REGISTRY_DIR, when set, holds both.
//
// Changes are kept in memory and written by CloseKey() (or Flush()): the file is read
// again under a lock, the changes are applied, and the result replaces the old file
// through a temporary file and a rename, so a crash never leaves half a store and
// another program's changes to other values are kept. A garbled file is read as far as
// it makes sense; before it is first rewritten a copy is kept beside it (".bad").
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

enum class TRegistryRoot { LocalMachine, CurrentUser };

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegValue {
    TRegDataType Type = rdUnknown;
    QString Text;          // rdString, rdExpandString
    quint32 Number = 0;    // rdInteger
    QByteArray Bytes;      // rdBinary, and the raw data of rdUnknown
    int RawType = 0;       // the registry type number of an rdUnknown value (hex(N))
};

class TRegistry {
public:
    explicit TRegistry(TRegistryRoot root = TRegistryRoot::CurrentUser);
    virtual ~TRegistry();  // writes pending changes; a failure here is swallowed
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    TRegistryRoot RootKey() const { return root_; }
    void SetRootKey(TRegistryRoot root);  // closes the open key
    QString CurrentPath() const { return currentPath_; }

    // Opens the key for reading and writing. A path starting with "\" is taken from the
    // root, any other relative to the open key. Fails (false) when the root's file
    // cannot be written, or when the key is missing and canCreate is false.
    bool OpenKey(const QString& key, bool canCreate);
    // Opens an existing key for reading only; writes then fail.
    bool OpenKeyReadOnly(const QString& key);
    // Writes pending changes and closes the key; throws ERegistryError when the file
    // cannot be written (the old file is then left as it was).
    void CloseKey();
    void Flush();
    bool KeyExists(const QString& key);

    bool ValueExists(const QString& name) const;
    TRegDataType GetDataType(const QString& name) const;  // rdUnknown when missing
    QStringList GetValueNames() const;
    QStringList GetKeyNames() const;

    // Missing values and values of another type throw ERegistryError, except that a
    // missing string reads as empty (as the Windows class does).
    int ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const { return ReadInteger(name) != 0; }
    QString ReadString(const QString& name) const;
    QByteArray ReadBinaryData(const QString& name) const;
    double ReadDateTime(const QString& name) const;  // 8-byte binary, IEEE double

    // Throw ERegistryError when no key is open for writing.
    void WriteInteger(const QString& name, int value);
    void WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }
    void WriteString(const QString& name, const QString& value);
    void WriteBinaryData(const QString& name, const QByteArray& value);
    void WriteDateTime(const QString& name, double value);
    bool DeleteValue(const QString& name);

    // Where each root's file lives (see the header comment); SetStoreFile moves one
    // root elsewhere for the rest of the run (an empty path restores the default).
    static QString StoreFile(TRegistryRoot root);
    static void SetStoreFile(TRegistryRoot root, const QString& path);
    static QString RootName(TRegistryRoot root);
    // Whether the root's file can be written (so that OpenKey can succeed there).
    static bool CanWriteStore(TRegistryRoot root) { return CanWrite(StoreFile(root)); }

    // The root's file held lines that could not be read; they were skipped, and the
    // first write keeps a copy of the file beside it (".bad").
    bool Garbled() { LoadIfNeeded(); return garbled_; }

private:
    struct Key {
        QString Path;                       // as first written, without the root
        QList<QPair<QString, TRegValue>> Values;
    };
    struct Change {
        QString KeyPath;
        QString Name;
        bool Delete = false;
        bool CreateKeyOnly = false;
        TRegValue Value;
    };
    using Store = QMap<QString, Key>;  // folded key path -> key

    static QString JoinPath(const QString& base, const QString& key);
    static QString Fold(const QString& text) { return text.toCaseFolded(); }
    static bool CanWrite(const QString& file);
    static Store LoadFile(const QString& file, bool* garbled);
    static QByteArray Serialize(const Store& store, TRegistryRoot root);
    static void Apply(Store& store, const Change& change);

    void LoadIfNeeded();
    const TRegValue* Find(const QString& name) const;
    void Write(const QString& name, const TRegValue& value);

    TRegistryRoot root_;
    QString currentPath_;
    bool open_ = false;
    bool writable_ = false;
    bool loaded_ = false;
    bool garbled_ = false;
    Store store_;
    QList<Change> pending_;
};
