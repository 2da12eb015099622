// Arbitrary bytes as the settings store's file. Every key and value that can be read
// is read (values of another type throw the registry error, which the settings loader
// handles); then one value is written to another key, which rewrites the file, and
// everything read before must read back the same: a garbled store may lose what made
// no sense, never what was read from it.
#include "FuzzInput.h"
#include "platform/Registry.h"
#include "support/Errors.h"

#include <QMap>

namespace {

using Snapshot = QMap<QString, QMap<QString, QString>>;  // folded key path -> folded name -> value

const QString kProbeKey = QStringLiteral("Software\\Skiffer fuzz probe");

// What the text becomes on its way through the file, which is always rewritten in UTF-8.
QString AsWritten(const QString& text)
{
    return QString::fromUtf8(text.toUtf8());
}

QString ValueText(TRegistry& registry, const QString& name)
{
    QString text = QString::number(registry.GetDataType(name)) + u':';
    try {
        switch (registry.GetDataType(name)) {
        case rdInteger:
            text += QString::number(registry.ReadInteger(name));
            break;
        case rdString:
        case rdExpandString:
            text += AsWritten(registry.ReadString(name));
            break;
        case rdBinary:
            text += QString::fromLatin1(registry.ReadBinaryData(name).toHex());
            if (registry.ReadBinaryData(name).size() == 8)
                registry.ReadDateTime(name);
            break;
        case rdUnknown:
            break;
        }
    } catch (const ERegistryError&) {
        text += QStringLiteral("refused");
    }
    // Reading a value as another type is refused, never answered.
    try {
        if (registry.GetDataType(name) != rdInteger) {
            registry.ReadInteger(name);
            __builtin_trap();
        }
    } catch (const ERegistryError&) {
    }
    return text;
}

void Collect(TRegistry& registry, const QString& path, int depth, Snapshot& snapshot)
{
    if (depth > 4 || !registry.OpenKeyReadOnly(u'\\' + path))
        return;
    auto& values = snapshot[AsWritten(path).toCaseFolded()];
    for (const QString& name : registry.GetValueNames())
        values[AsWritten(name).toCaseFolded()] = ValueText(registry, name);
    for (const QString& child : registry.GetKeyNames())
        Collect(registry, path + u'\\' + child, depth + 1, snapshot);
}

Snapshot Read()
{
    TRegistry registry(TRegistryRoot::CurrentUser);
    Snapshot snapshot;
    registry.KeyExists(QStringLiteral("\\"));
    for (const QString& top : registry.GetKeyNames())
        Collect(registry, top, 0, snapshot);
    snapshot.remove(kProbeKey.toCaseFolded());
    return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Application("fuzz_settings_store");
    const QString path = fuzzinput::WriteInput(QStringLiteral("HKEY_CURRENT_USER.reg"), data, size);
    QFile::remove(path + QStringLiteral(".bad"));
    TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, path);

    const Snapshot before = Read();
    {
        TRegistry writer(TRegistryRoot::CurrentUser);
        if (!writer.OpenKey(u'\\' + kProbeKey, true))
            __builtin_trap();
        writer.WriteInteger(QStringLiteral("Probe"), 1);
        writer.CloseKey();
    }
    if (Read() != before)
        __builtin_trap();
    return 0;
}
