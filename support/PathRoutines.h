// Path and file-name routines. Remote paths keep "/" exactly; routines that take the
// file-name part of a local path accept both "/" and "\" as separators.
#pragma once

#include <QString>

// The text without one trailing "\" (if any), then with one "\" when `add` is true.
QString SetTrailingBackslash(const QString& text, bool add);
// The same with "/"; an empty result becomes "/".
QString SetTrailingSlash(const QString& text, bool add);
QString BackslashesToSlashes(const QString& text);
// The file-name part of a local path: everything after its last "/" or "\".
QString ExtractLocalFileName(const QString& path);
// The file-name part (after the last "/", "\" or ":") without its last four characters
// (a profile's ".S2M"); empty for a name of four characters or fewer.
QString ExtractFileTitle(const QString& path);
// Every "/" and "\" becomes "-", every double quote, "*", ":" and "?" becomes
// `replacement`; all other characters stay.
QString MakeValidFileName(const QString& text, QChar replacement);
