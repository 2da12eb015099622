// One listing entry and the ordered list of them that a listing produces.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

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
//
// The values of all records are kept back to back in one text, not as strings of their
// own: a large listing then costs a few large blocks instead of hundreds of thousands of
// small ones, which are slow to make, to read again in order and to free. The text is
// UTF-8, the form the directory cache writes: listings are nearly all ASCII, so it takes
// half the memory of UTF-16 (memory that the system hands out page by page as a large
// listing grows), and the cache is written from it as it stands.
class TMFtpFileInfoList {
public:
    // The order of a record's values in Values(), each followed by CR LF.
    enum TField { fName, fAttrib, fDate, fSize, fLink, fVersion, fDescription, FieldCount };

    TMFtpFileInfoList() = default;
    virtual ~TMFtpFileInfoList() = default;
    TMFtpFileInfoList(const TMFtpFileInfoList&) = default;
    TMFtpFileInfoList& operator=(const TMFtpFileInfoList&) = default;

    void Add(const QString& FileName, const QString& Attrib, const QString& Date, const QString& Size,
             const QString& Link, const QString& Description, const QString& Version);
    // Add when no record has that name yet (IndexOf gives -1), with one look-up; false
    // when the name is taken and nothing was added.
    bool AddIfNew(QStringView FileName, QStringView Attrib, QStringView Date, QStringView Size, QStringView Link,
                  QStringView Description, QStringView Version);
    void Clear();
    void Assign(const TMFtpFileInfoList& source);
    // Position of the first record whose name equals `name` ignoring case; -1 when none.
    int IndexOf(const QString& name) const;
    // Fills every field but Reserved from the record at `position`; throws
    // EListIndexError ("List index out of bounds (%d)") outside 0 .. Count - 1.
    void GetFileInfo(int position, MFtpFileInfo& info) const;
    int Count() const { return static_cast<int>(records_.size()); }

    // A copy of the record at `position` (which must be valid); Reserved stays empty.
    MFtpFileInfo At(int position) const;
    // One value of a record.
    QString Value(int position, TField field) const;
    // Every value of every record in order (the order of TField), each followed by
    // CR LF: what the directory cache writes. Utf8Values() is that text as it is kept,
    // without a copy, valid until the list changes, so that it can be written in one piece.
    QString Values() const { return QString::fromUtf8(values_); }
    QByteArrayView Utf8Values() const { return values_; }
    // Whether some value holds a CR or LF of its own, so that Values() cannot be cut at
    // its line ends.
    bool ValuesHoldLineBreaks() const { return lineBreaks_; }
    void Reserve(int count);

private:
    // Where a record's values stand in values_ (in bytes): they follow each other, each
    // with the CR LF after it, so the start of one and the lengths give every one.
    struct TRecord {
        qsizetype Start = 0;
        qint32 Length[FieldCount] = {};
    };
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
    qsizetype Probe(QStringView name, quint32 hash) const;
    // Makes room for one more name (at most three quarters of the slots in use).
    void RoomForOneMore();
    void Rebuild(qsizetype slotCount);

    void Append(QStringView FileName, QStringView Attrib, QStringView Date, QStringView Size, QStringView Link,
                QStringView Description, QStringView Version);
    // Append for a record with a value beyond ASCII: each value encoded on its own.
    void AppendEncoded(const QStringView (&values)[FieldCount]);
    QByteArrayView Utf8Value(int position, TField field) const;

    // All are implicitly shared: a copy of the list (Assign) costs nothing until one
    // side changes.
    QByteArray values_;
    QList<TRecord> records_;
    QList<TIndexSlot> index_;  // open addressing, a power of two slots, linear probing
    qsizetype names_ = 0;      // slots in use
    bool lineBreaks_ = false;
};
