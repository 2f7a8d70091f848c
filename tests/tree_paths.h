// SPDX-License-Identifier: MIT
// The build's programs and the tree's files, for tests and benchmarks: talvex_tree_paths() compiles
// their paths in relative to the build and source folders, found here from the running executable.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace talvex::tree {

inline QString buildFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" TALVEX_EXE_TO_BUILD));
}

// A PROGRAM of talvex_tree_paths().
inline QString program(const char *fromBuild)
{
    return QDir::cleanPath(buildFolder() + u'/' + QString::fromUtf8(fromBuild));
}

// A FILE of talvex_tree_paths(), or a path below it.
inline QString sourceFile(const char *fromSource)
{
    return QDir::cleanPath(buildFolder() + QStringLiteral("/" TALVEX_BUILD_TO_SOURCE "/") +
                           QString::fromUtf8(fromSource));
}

} // namespace talvex::tree
