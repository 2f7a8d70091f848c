// SPDX-License-Identifier: MIT
// Profile files on disk: read with an error that names the file and the key, written owner-only
// because a profile can hold the web password.
#pragma once

#include "gateway/profile.h"

#include <QString>
#include <optional>

namespace talvex::gateway {

struct ProfileFileRead {
    std::optional<Profile> profile;
    QString error; // "FILE: can.baud_rate: ..." when profile is empty
};

ProfileFileRead readProfileFile(const QString &path);

// Writes the profile's text with mode 0600, also over a file that existed with a wider mode.
// Empty on success, otherwise why it failed.
QString writeProfileFile(const QString &path, const Profile &profile);

} // namespace talvex::gateway
