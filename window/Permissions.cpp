/*
 * Turns an attribute text into permission digits by way of a nine-bit mask whose bit 0 is the
 * first letter, the reverse of the usual Unix order.
 */
#include "window/Permissions.h"

namespace {
constexpr char16_t kExpected[] = u"rwxrwxrwx";
// Decimal numbers whose digits read as octal: rwxr-xr-x sums to 400+200+100+40+10+4+1 = 755.
constexpr int kOctalValue[] = {400, 200, 100, 40, 20, 10, 4, 2, 1};
}  // namespace

int AttribToBits(const QString& text)
{
    int bits = 0;
    for (int k = 0; k < 9 && k < text.size(); ++k)
        if (text.at(k).toLower() == QChar(kExpected[k]))
            bits |= 1 << k;
    return bits;
}

int BitsToOctal(int bits)
{
    int sum = 0;
    for (int k = 0; k < 9; ++k)
        if (bits & (1 << k))
            sum += kOctalValue[k];
    return sum;
}

QString ZeroPad(qint64 number, int width)
{
    return QString::number(number).rightJustified(width, u' ').replace(u' ', u'0');
}

QString PermissionNumber(const QString& attrib)
{
    return ZeroPad(BitsToOctal(AttribToBits(attrib.mid(1))), 3);
}
