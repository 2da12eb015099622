// One listing entry and the ordered list of them that a listing produces.
#pragma once

#include <QHash>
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

// The text with every character that is not a decimal digit removed ("1,234" -> "1234").
QString KeepDigits(const QString& text);

// Records in insertion order. IndexOf is backed by a case-insensitive hash index so
// that a listing of n entries, which asks IndexOf before every Add, is built in O(n).
class TMFtpFileInfoList {
public:
    TMFtpFileInfoList() = default;
    virtual ~TMFtpFileInfoList() = default;
    TMFtpFileInfoList(const TMFtpFileInfoList&) = default;
    TMFtpFileInfoList& operator=(const TMFtpFileInfoList&) = default;

    void Add(const QString& FileName, const QString& Attrib, const QString& Date, const QString& Size,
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
    void Reserve(int count) { records_.reserve(count); index_.reserve(count); }

private:
    static QString FoldName(const QString& name) { return name.toCaseFolded(); }

    QList<MFtpFileInfo> records_;
    QHash<QString, int> index_;  // folded name -> first position with that name
};
