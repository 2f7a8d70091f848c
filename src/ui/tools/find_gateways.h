// SPDX-License-Identifier: MIT
// The Find Gateways window: scans a range for gateways and hands the chosen address to the
// connection dialog.
#pragma once

#include "gateway/scan.h"

#include <QDialog>
#include <memory>

namespace Ui {
class FindGateways;
}

namespace talvex::ui {

class FindGateways final : public QDialog {
    Q_OBJECT
public:
    // configPort: where the scan asks (the gateways' configuration port).
    explicit FindGateways(quint16 configPort, QWidget *parent = nullptr);
    ~FindGateways() override;

    Ui::FindGateways &ui() { return *ui_; }
    gateway::Scanner *scanner() { return scanner_.get(); }
    // How long the next scan waits for a connection and for each reply (500 ms: a gateway on the
    // local network answers in a few); tests on a loaded machine give it more.
    void setScanTimeout(int ms) { scanTimeoutMs_ = ms; }

    // The PC's own IPv4 networks (each at most a /24) and the factory network, as the range
    // box starts.
    static QString defaultRange();

Q_SIGNALS:
    void addressChosen(const QString &address);
    void scanFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scanClicked();
    void found(const gateway::ScanResult &result);
    void finished();
    void useCurrent();

    std::unique_ptr<Ui::FindGateways> ui_;
    quint16 configPort_;
    int scanTimeoutMs_ = gateway::ScanOptions{}.timeoutMs;
    std::unique_ptr<gateway::Scanner> scanner_;
    gateway::ScanTally tally_;
};

} // namespace talvex::ui
