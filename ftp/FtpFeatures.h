// What a server announces in its answer to FEAT: one feature per line, a name and
// perhaps parameters ("211-Features:", " MDTM", " MLST type*;size*;modify*;", "211 End").
// Kept per session by the engine; a server that refuses FEAT has no features.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class TFtpFeatures {
public:
    // At most this many features are kept: a server that announces more is not
    // describing itself any more, and the log must stay readable.
    static constexpr int MaxFeatures = 256;

    // Reads the lines of a FEAT reply, its first and last line included. A reply that is
    // not positive gives no features. Names are compared without regard to case; blanks
    // around a name and its parameters do not count.
    static TFtpFeatures FromReply(const QStringList& lines);

    bool Has(const QString& name) const { return features_.contains(name.toUpper()); }
    // The parameters given after the name (" MLST type*;size*;" gives "type*;size*;").
    QString Parameters(const QString& name) const { return features_.value(name.toUpper()); }
    bool IsEmpty() const { return features_.isEmpty(); }
    // "MDTM, MLST type*;size*;, SIZE, UTF8": the features for the log, in name order.
    QString Description() const;
    // The argument of "OPTS MLST" that turns on, of the facts wanted, the ones the server
    // offers, when one of them is offered but off (no '*' after it in the MLST line);
    // empty when every offered fact is on already or MLST is not announced.
    QString MlstFactsToRequest(const QStringList& wanted) const;
    // Lines that held a feature but were not kept because of MaxFeatures.
    int Dropped() const { return dropped_; }

private:
    QMap<QString, QString> features_;
    int dropped_ = 0;
};
