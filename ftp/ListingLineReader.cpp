/*
 * Hands over the unfinished last line, reading both fields before clear() wipes them for the next
 * listing.
 */
#include "ftp/ListingLineReader.h"

QByteArray TListingLineReader::TakeRest(qint64& droppedLength)
{
    droppedLength = overlong_;
    QByteArray rest = overlong_ > 0 ? QByteArray() : rest_;
    clear();
    return rest;
}

void TListingLineReader::clear()
{
    rest_ = QByteArray();
    overlong_ = 0;
    afterCR_ = false;
}
