// The three-digit permission number that the folder view shows for an attribute text.
#pragma once

#include <QString>

// Bit k (0..8) is set when character k + 1 of the text, in lower case, is the letter
// expected there in "rwxrwxrwx".
int AttribToBits(const QString& text);
// 400, 200, 100, 40, 20, 10, 4, 2 and 1 summed for the bits 0 to 8 that are set.
int BitsToOctal(int bits);
// The number right-aligned in `width` characters, padded with "0"; a wider number is
// written in full.
QString ZeroPad(qint64 number, int width);
// ZeroPad(BitsToOctal(AttribToBits(attrib without its type letter)), 3): "755" for
// drwxr-xr-x, "000" for a bare "d".
QString PermissionNumber(const QString& attrib);
