// One listing entry and the ordered list of them that a listing produces.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// One entry of a remote listing. Everything is text, as the listing said it.
struct MFtpFileInfo {
    QString Attrib;
    QString Date;
    QString Reserved;
    QString Description;
    QString FileName;
    QString Size;
    QString Link;
    QString Version;
};

Q_DECLARE_TYPEINFO(MFtpFileInfo, Q_RELOCATABLE_TYPE);

// The text with every character that is not a decimal digit removed ("1,234" -> "1234").
QString KeepDigits(const QString& text);

// Records in insertion order. IndexOf is backed by a case-insensitive hash index so
// that a listing of n entries, which asks IndexOf before every Add, is built in O(n).
// Names compare ignoring letter case as QString::toCaseFolded does, without a folded
// copy of names that are plain ASCII.
class TMFtpFileInfoList {
public:
    TMFtpFileInfoList() = default;
    virtual ~TMFtpFileInfoList() = default;
    TMFtpFileInfoList(const TMFtpFileInfoList&) = default;
    TMFtpFileInfoList& operator=(const TMFtpFileInfoList&) = default;

    void Add(const QString& FileName, const QString& Attrib, const QString& Date, const QString& Size,
             const QString& Link, const QString& Description, const QString& Version);
    // Add when no record has that name yet (IndexOf gives -1), with one look-up; false
    // when the name is taken and nothing was added.
    bool AddIfNew(const QString& FileName, const QString& Attrib, const QString& Date, const QString& Size,
                  const QString& Link, const QString& Description, const QString& Version);
    void Clear();
    void Assign(const TMFtpFileInfoList& source);
    // Position of the first record whose name equals `name` ignoring case; -1 when none.
    int IndexOf(const QString& name) const;
    // Fills every field but Reserved from the record at `position`; throws
    // EListIndexError ("List index out of bounds (%d)") outside 0 .. Count - 1.
    void GetFileInfo(int position, MFtpFileInfo& info) const;
    int Count() const { return static_cast<int>(records_.size()); }

    // Read access without copying, for the views (position must be valid).
    const MFtpFileInfo& At(int position) const { return records_.at(position); }
    void Reserve(int count);

private:
    // One slot of the index: a name's hash folded to 32 bits (made with the process's
    // random seed, so that a hostile listing cannot choose names that collide) and
    // 1 + the position of the first record with that name; 0 marks a free slot. The
    // slots hold no names: a probe compares the hash and reads the name from the
    // record, so the whole index of a large listing stays small enough for the cache.
    struct TIndexSlot {
        quint32 Hash = 0;
        qint32 Position = 0;
    };
    // The slot that holds `name`, or the free one where it would go.
    qsizetype Probe(const QString& name, quint32 hash) const;
    // Makes room for one more name (at most half the slots in use).
    void RoomForOneMore();
    void Rebuild(qsizetype slotCount);

    void Append(const QString& FileName, const QString& Attrib, const QString& Date, const QString& Size,
                const QString& Link, const QString& Description, const QString& Version);

    // Both are implicitly shared: a copy of the list (Assign) costs nothing until one
    // side changes.
    QList<MFtpFileInfo> records_;
    QList<TIndexSlot> index_;  // open addressing, a power of two slots, linear probing
    qsizetype names_ = 0;      // slots in use
    // A listing has a handful of distinct attribute texts; records share one copy each.
    QSet<QString> attributes_;
};
