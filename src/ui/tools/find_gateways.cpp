// SPDX-License-Identifier: MIT
// Scanning from the window: the same scanner as talvex-ctl scan, its results in a table.
#include "ui/tools/find_gateways.h"

#include "protocol/text.h"
#include "ui/tools/ui_FindGateways.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace talvex::ui {

namespace {

// Always appended to the range text, after the PC's own networks, unless an interface already
// produced the same text.
constexpr const char *kFactoryNetwork = "192.168.255.0/24";
constexpr int kAddressRole = Qt::UserRole;

} // namespace

FindGateways::FindGateways(quint16 configPort, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FindGateways>()), configPort_(configPort)
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    ui_->RangeText->setText(defaultRange());
    ui_->Found->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->Found->horizontalHeader()->setStretchLastSection(true);
    // Enter scans (Scan is the default button), except in the table, where it uses the row.
    ui_->Found->installEventFilter(this);
    connect(ui_->Scan, &QPushButton::clicked, this, &FindGateways::scanClicked);
    connect(ui_->Use, &QPushButton::clicked, this, &FindGateways::useCurrent);
    connect(ui_->Close, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->Found, &QTableWidget::doubleClicked, this, &FindGateways::useCurrent);
    // Use is enabled only while an item is selected; scanClicked also disables it when it empties
    // the table.
    connect(ui_->Found, &QTableWidget::itemSelectionChanged, this,
            [this] { ui_->Use->setEnabled(!ui_->Found->selectedItems().isEmpty()); });
}

FindGateways::~FindGateways() = default;

bool FindGateways::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses in the results table are intercepted. Return or Enter there picks the
    // current row, and returning true keeps the default Scan button from seeing the key.
    if (watched == ui_->Found && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            useCurrent();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString FindGateways::defaultRange()
{
    QStringList ranges;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            bool ipv4 = false;
            // IPv6 entries fail this conversion and are skipped.
            const quint32 address = entry.ip().toIPv4Address(&ipv4);
            if (!ipv4)
                continue;
            // A wider network is narrowed to the PC's own /24: a scan of it stays about a second.
            const int prefix = std::max(24, entry.prefixLength());
            const quint32 network = address & (prefix == 0 ? 0 : ~quint32(0) << (32 - prefix));
            const QString text = QStringLiteral("%1/%2")
                                     .arg(QString::fromStdString(protocol::formatIpv4(network)))
                                     .arg(prefix);
            if (!ranges.contains(text))
                ranges << text;
        }
    }
    if (!ranges.contains(QLatin1String(kFactoryNetwork)))
        ranges << QLatin1String(kFactoryNetwork);
    // Joined with single spaces, one of the separators scanClicked splits on.
    return ranges.join(u' ');
}

// Doubles as Stop. While a scan runs, a click only asks the scanner to stop, and finished() later
// restores the button. Otherwise the text is split on whitespace, commas or semicolons and parsed.
// On an error it beeps, shows the message and refocuses the box, and the previous results stay.
void FindGateways::scanClicked()
{
    if (scanner_ && scanner_->isRunning()) {
        scanner_->stop();
        return;
    }
    std::vector<std::string> targets;
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (const QString &target : ui_->RangeText->text().split(separators, Qt::SkipEmptyParts))
        targets.push_back(target.toStdString());
    protocol::TargetListParse parse = protocol::parseTargets(targets);
    // An empty box is always reported as an error, whatever the parser returned for no targets.
    if (targets.empty())
        parse.error = "give addresses, ranges or CIDR blocks to scan";
    if (!parse.error.empty()) {
        QApplication::beep();
        ui_->Summary->setText(QString::fromStdString(parse.error));
        ui_->RangeText->setFocus();
        return;
    }
    // Earlier rows, the Use button and the tally are reset before the new scanner replaces the old
    // one, whose destruction also drops its connections.
    ui_->Found->setRowCount(0);
    ui_->Use->setEnabled(false);
    tally_ = {};
    gateway::ScanOptions options;
    options.configPort = configPort_;
    options.timeoutMs = scanTimeoutMs_;
    scanner_ = std::make_unique<gateway::Scanner>(std::move(parse.addresses), options);
    ui_->ScanProgress->setRange(0, scanner_->total());
    ui_->ScanProgress->setValue(0);
    ui_->Summary->setText(QStringLiteral("Scanning %1\u2026")
                              .arg(QString::fromStdString(
                                  protocol::plural(scanner_->total(), "address", "addresses"))));
    ui_->Scan->setText(QStringLiteral("&Stop"));
    ui_->Scan->setAccessibleName(QStringLiteral("Stop"));
    // Connected before start(), so every addressDone reaches found().
    connect(scanner_.get(), &gateway::Scanner::addressDone, this, &FindGateways::found);
    connect(scanner_.get(), &gateway::Scanner::finished, this, &FindGateways::finished);
    scanner_->start();
}

// Every reply advances the progress bar and the tally, but only gateways get a row.
void FindGateways::found(const gateway::ScanResult &result)
{
    ui_->ScanProgress->setValue(scanner_->done());
    tally_.add(result);
    if (result.kind != gateway::ScanResult::Kind::Gateway)
        return;
    // Kept sorted by address as the rows arrive.
    int row = 0;
    while (row < ui_->Found->rowCount() &&
           ui_->Found->item(row, 0)->data(kAddressRole).toUInt() < result.address)
        ++row;
    ui_->Found->insertRow(row);
    const protocol::GatewayIdentity &id = result.identity;
    // Columns are address, MAC, firmware, mode and bit rate. Only the address cell carries
    // kAddressRole, which the ordering loop above reads.
    const QStringList texts{result.addressText(), QString::fromStdString(id.mac),
                            QString::fromLatin1(id.firmware),
                            QString::fromLatin1(protocol::modeName(id.mode)),
                            QString::fromStdString(protocol::bitRateText(id))};
    for (int column = 0; column < texts.size(); ++column) {
        auto *item = new QTableWidgetItem(texts.at(column));
        if (column == 0)
            item->setData(kAddressRole, uint(result.address));
        ui_->Found->setItem(row, column, item);
    }
    // The first gateway found becomes current so that Enter or Use works at once. Later arrivals
    // leave the selection alone.
    if (ui_->Found->currentRow() < 0)
        ui_->Found->selectRow(0);
}

// Runs both on completion and after a stop. A done count below the total marks the summary as
// stopped.
void FindGateways::finished()
{
    ui_->ScanProgress->setValue(scanner_->done());
    ui_->Scan->setText(QStringLiteral("&Scan"));
    ui_->Scan->setAccessibleName(QStringLiteral("Scan"));
    ui_->Summary->setText(tally_.summary(scanner_->total()) + (scanner_->done() < scanner_->total()
                                                                   ? QStringLiteral(" (stopped)")
                                                                   : QString()));
    // Focus moves to the table only if it was on Scan/Stop, so that the next Enter picks a row.
    if (ui_->Found->rowCount() > 0 && ui_->Scan->hasFocus())
        ui_->Found->setFocus();
    Q_EMIT scanFinished();
}

void FindGateways::useCurrent()
{
    const int row = ui_->Found->currentRow();
    // Without a current row, for example in an empty table, Enter, Use and a double-click do
    // nothing.
    if (row < 0 || !ui_->Found->item(row, 0))
        return;
    Q_EMIT addressChosen(ui_->Found->item(row, 0)->text());
    accept();
}

} // namespace talvex::ui
