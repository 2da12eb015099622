// Arbitrary bytes as a site profile: the INI reader with the profile's keys and value
// rules, and the scrambled password decoded from its hex form. Whatever the file holds,
// a value reads trimmed or as the default, names match in any letter case, an integer
// is either the text's number or the default, and the password either decodes or
// throws the conversion error that the profile reader reports.
#include "FuzzInput.h"
#include "platform/IniFile.h"
#include "support/Errors.h"
#include "support/Scrambler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Application("fuzz_profile");
    const QString path = fuzzinput::WriteInput(QStringLiteral("site.S2M"), data, size);

    const TIniFile ini(path);
    for (const char* name : {"Host", "DefaultDirectory", "DefaultFolder", "Port", "Password", "Username", "EIP",
                             "ServerType", "ActiveOverrides", "OverrideProxy", "OverridePassive", "OverrideKeep"}) {
        const QString key = QString::fromLatin1(name);
        const QString value = ini.ReadString(QStringLiteral("HostInfo"), key, QString());
        if (value != value.trimmed() || value != ini.ReadString(QStringLiteral("HOSTINFO"), key.toLower(), QString()))
            __builtin_trap();
        if (!ini.ValueExists(QStringLiteral("hostinfo"), key) &&
            ini.ReadString(QStringLiteral("HostInfo"), key, QStringLiteral("default")) != u"default")
            __builtin_trap();
        int number = 0;
        const bool isNumber = TIniFile::ParseInteger(value, number);
        if (ini.ReadInteger(QStringLiteral("HostInfo"), key, 7) != (isNumber ? number : 7) ||
            ini.ReadBool(QStringLiteral("HostInfo"), key, false) != (isNumber && number != 0))
            __builtin_trap();
    }

    const QString password = ini.ReadString(QStringLiteral("HostInfo"), QStringLiteral("Password"), QString());
    try {
        const QString plain = UnscrambleFromHex(password);
        if (HexToString(password).size() != password.size() / 2)
            __builtin_trap();
        (void)plain;
    } catch (const EConvertError&) {
        // Not hexadecimal: the profile reader stops there and reports it.
    }
    return 0;
}
