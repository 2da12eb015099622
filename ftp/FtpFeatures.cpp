/*
 * Parses a FEAT reply into a map from upper-case name to parameter text, which the other methods
 * only read. FromReply builds it in one pass. MlstFactsToRequest then splits the MLST entry into
 * facts, and Description joins the whole map.
 */
#include "ftp/FtpFeatures.h"

TFtpFeatures TFtpFeatures::FromReply(const QStringList& lines)
{
    TFtpFeatures result;
    if (lines.isEmpty() || !lines.first().startsWith(u'2'))
        return result;
    // The first line ("211-Features:") and the last ("211 End") frame the list; a
    // single-line reply ("211 No features") announces nothing.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QString line = lines[i].simplified();
        if (line.isEmpty())
            continue;
        const qsizetype blank = line.indexOf(u' ');
        const QString name = (blank < 0 ? line : line.left(blank)).toUpper();
        // The first line for a name wins. Testing this before the limit keeps repeats out of the
        // dropped count.
        if (result.features_.contains(name))
            continue;
        if (result.features_.size() >= MaxFeatures) {
            ++result.dropped_;
            continue;
        }
        result.features_.insert(name, blank < 0 ? QString() : line.mid(blank + 1));
    }
    return result;
}

QString TFtpFeatures::Description() const
{
    QStringList parts;
    for (auto it = features_.cbegin(); it != features_.cend(); ++it)
        parts << (it.value().isEmpty() ? it.key() : it.key() + u' ' + it.value());
    return parts.join(QLatin1String(", "));
}

QString TFtpFeatures::MlstFactsToRequest(const QStringList& wanted) const
{
    QStringList request;
    bool missing = false;
    for (const QString& offered : Parameters(QStringLiteral("MLST")).split(u';', Qt::SkipEmptyParts)) {
        const bool on = offered.endsWith(u'*');
        const QString fact = (on ? offered.chopped(1) : offered).trimmed().toLower();
        if (!wanted.contains(fact, Qt::CaseInsensitive) || request.contains(fact))
            continue;
        request << fact;
        // Facts already on are requested too, because OPTS MLST replaces the whole selection: with
        // both wanted, "type*;size;" gives "type;size;", while "type*;size*;" gives an empty
        // string.
        missing = missing || !on;
    }
    return missing ? request.join(u';') + u';' : QString();
}
