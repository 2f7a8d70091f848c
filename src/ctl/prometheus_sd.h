// SPDX-License-Identifier: MIT
// What a scan found, as a Prometheus file-based service discovery file.
#pragma once

#include "gateway/scan.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace talvex::ctl {

// [{"targets": [ADDRESS...], "labels": {"firmware": ..., "mode": ...}}, ...]: one group per
// firmware and mode, the gateways only, in address order.
QByteArray prometheusSdJson(const std::vector<gateway::ScanResult> &results);

// Replaces path with the file in one step (written beside it, then renamed), so that Prometheus,
// which rereads it when it changes, never reads half of it. Empty when written, else why not.
QString writePrometheusSd(const QString &path, const std::vector<gateway::ScanResult> &results);

} // namespace talvex::ctl
