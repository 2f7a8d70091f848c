// SPDX-License-Identifier: MIT
// The Prometheus file service discovery file of a scan.
#include "ctl/prometheus_sd.h"

#include "gateway/exporter_metrics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <map>
#include <utility>

namespace talvex::ctl {

// Keeps only the results of kind Gateway. The std::map key of firmware label and mode word orders
// the groups by firmware and then mode, and puts gateways with both in common into one target
// list, in the order of results.
QByteArray prometheusSdJson(const std::vector<gateway::ScanResult> &results)
{
    std::map<std::pair<QString, QString>, QJsonArray> groups;
    for (const gateway::ScanResult &r : results) {
        if (r.kind != gateway::ScanResult::Kind::Gateway)
            continue;
        const QString firmware =
            QString::fromStdString(gateway::labelText(QString::fromLatin1(r.identity.firmware)));
        groups[{firmware, gateway::modeWord(r.identity.mode)}].append(r.addressText());
    }
    QJsonArray file;
    for (const auto &[labels, targets] : groups)
        file.append(QJsonObject{
            {QStringLiteral("targets"), targets},
            {QStringLiteral("labels"), QJsonObject{{QStringLiteral("firmware"), labels.first},
                                                   {QStringLiteral("mode"), labels.second}}}});
    return QJsonDocument(file).toJson(QJsonDocument::Indented);
}

// QSaveFile writes beside path and renames only on commit. A short write counts as a failure, and
// an uncommitted file is discarded when file is destroyed, leaving the old file in place.
QString writePrometheusSd(const QString &path, const std::vector<gateway::ScanResult> &results)
{
    QSaveFile file(path);
    const QByteArray json = prometheusSdJson(results);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace talvex::ctl
