// SPDX-License-Identifier: MIT
// Reading and writing profile files.
#include "gateway/profile_file.h"

#include <QDir>
#include <QFile>

namespace talvex::gateway {

// Every error starts with the path in native separators. A parse error tied to a key reads "path:
// key: error"; an error of the whole file reads "path: error".
ProfileFileRead readProfileFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("%1: %2").arg(shown, file.errorString())};
    ProfileParse parse = parseProfile(file.readAll());
    if (!parse.profile)
        return {std::nullopt,
                parse.key.isEmpty()
                    ? QStringLiteral("%1: %2").arg(shown, parse.error)
                    : QStringLiteral("%1: %2: %3").arg(shown, parse.key, parse.error)};
    return {std::move(parse.profile), {}};
}

// The owner-only mode is passed to open for a newly created file, and setPermissions narrows an
// existing one. A failed open, mode change, short write or failed flush returns the file's error
// text; an empty string means success.
QString writeProfileFile(const QString &path, const Profile &profile)
{
    const QByteArray text = profileJson(profile);
    QFile file(path);
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Owner-only from its creation, and again for a file that existed before.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) ||
        !file.setPermissions(ownerOnly) || file.write(text) != text.size() || !file.flush())
        return file.errorString();
    return {};
}

} // namespace talvex::gateway
