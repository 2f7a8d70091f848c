// SPDX-License-Identifier: MIT
// The Link Test window against the simulator on loopback, as a user works it: opened from the
// Actions menu, run to the connected gateway (echo) or another address, the figures, charts and
// saved report of the shared model, keyboard use and names for screen readers.
#include "ui_fixture.h"

#include "gateway/link_test.h"
#include "link_test_figures.h"
#include "sim_peer.h"
#include "ui/tools/link_test_window.h"
#include "ui/tools/ui_LinkTest.h"

#include <QDateTime>
#include <QGraphicsSimpleTextItem>
#include <QLogValueAxis>
#include <QValueAxis>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QChart>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <numeric>

using talvex::sim::test::waitUntil;
using talvex::test::figure;
using talvex::ui::LinkTestWindow;

namespace {

// Upper bound for a run to end, well above the longest Duration a test runs to its end (3 s).
constexpr int kRunWaitMs = 20000;

// Opens the window as the menu does, through the LinkTest action. It returns null when the form
// has no such action, so the caller's QVERIFY fails instead of the test crashing.
LinkTestWindow *openLinkTest(talvex::test::UiFixture &f)
{
    auto *action = f.form->findChild<QAction *>(QStringLiteral("LinkTest"));
    if (!action)
        return nullptr;
    // A second trigger reuses the open window, as menuOpensOneWindow checks.
    action->trigger();
    return f.form->linkTestWindow();
}

// Starts a run from Start and waits for it to finish. It returns false if no run appears, or if
// the run is still going after kRunWaitMs.
bool runToEnd(LinkTestWindow &window)
{
    window.ui().Start->click();
    return waitUntil([&] { return window.run() && window.run()->finished(); }, kRunWaitMs);
}

// Another gateway at address, on the connected simulator's ports, its bus at canParameters; each
// reply held delayMs.
std::unique_ptr<talvex::sim::GatewaySimulator>
otherGateway(talvex::test::UiFixture &f, const char *address, const QByteArray &canParameters,
             const QByteArray &bitTiming = {}, int delayMs = 0)
{
    talvex::sim::Options options;
    options.listen = QHostAddress(QString::fromLatin1(address));
    options.configPort = f.sim.configPort();
    options.dataPort = f.sim.dataPort();
    options.state.canParameters = canParameters;
    // Only a given timing replaces the simulator's own, so callers that pass none keep its
    // default.
    if (!bitTiming.isEmpty())
        options.state.bitTiming = bitTiming;
    // Each reply waits delayMs, which lets a test catch a status read while it is still running.
    options.faults.delayMs = delayMs;
    auto gateway = std::make_unique<talvex::sim::GatewaySimulator>(options);
    // Null when the simulator cannot start; callers QVERIFY the result.
    if (!gateway->start())
        return nullptr;
    return gateway;
}

// The text of the first bit-rate entry while the destination's status is being read.
const QString kReading = QStringLiteral("As the destination (reading\u2026)");

QString offered(LinkTestWindow &window)
{
    // The first entry is the one that follows the destination.
    return window.ui().BitRate->itemText(0);
}

// Until the entry shows what the destination's read found.
bool readEnds(LinkTestWindow &window)
{
    // Uses waitUntil's default timeout; the result is false if the entry still reads kReading by
    // then.
    return waitUntil([&] { return offered(window) != kReading; });
}

} // namespace

class TestLinkTestWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menuOpensOneWindow()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        auto *menu = f->form->menuBar()->findChild<QMenu *>(QStringLiteral("Action"));
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        QVERIFY(!actions.isEmpty());
        // The Actions menu ends with Link Test.
        QCOMPARE(actions.constLast()->objectName(), QStringLiteral("LinkTest"));
        QCOMPARE(actions.constLast()->text(), QStringLiteral("&Link Test…"));
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Link Test"));
        // A second trigger gives back the same window, and the form holds only one.
        QCOMPARE(openLinkTest(*f), window);
        QCOMPARE(f->form->findChildren<LinkTestWindow *>().size(), 1);
        // The connected simulator, the destination at first: its bit rate, 1000K, is offered
        // first.
        QCOMPARE(window->ui().BitRate->currentText(), QStringLiteral("As the destination (1000K)"));
        // Nothing can be saved before a run.
        QVERIFY(!window->ui().SaveReport->isEnabled());
    }

    void runToThisGatewayThroughAnEcho()
    {
        talvex::sim::Options options;
        // The simulator sends each frame back, so the connected gateway is both source and
        // destination.
        options.echo = true;
        auto f = talvex::test::connectedWindow(2000, options);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        // 500 frames/s for 0.4 s is 500 × 0.4 = 200 frames.
        window->ui().Rate->setValue(500);
        window->ui().Duration->setValue(0.4); // 200 frames
        QVERIFY(runToEnd(*window));
        const talvex::gateway::LinkTestReport report = window->run()->report();
        QCOMPARE(report.sent, 200u);
        QCOMPARE(report.received, 200u);
        QVERIFY(report.pass);
        QVERIFY2(window->ui().Verdict->text().startsWith(
                     "PASS  200 sent, 200 received, 0 lost, latency p99 "),
                 qPrintable(window->ui().Verdict->text()));
        QCOMPARE(figure(*window, "Sent"), QStringLiteral("200"));
        QCOMPARE(figure(*window, "Lost"), QStringLiteral("0 (0.00%)"));
        // The figure is the report's p99, in the same millisecond format followed by " ms".
        QCOMPARE(figure(*window, "Latency p99"),
                 talvex::gateway::formatMs(report.latency->p99Us) + QStringLiteral(" ms"));
        // The load figure names the bit rate it was counted at: the connected gateway's 1000K.
        QVERIFY2(figure(*window, "Bus load (destination)").endsWith("% at 1000K"),
                 qPrintable(figure(*window, "Bus load (destination)")));
        // A finished run fills the progress bar and gives the buttons back to Start.
        QCOMPARE(window->ui().Progress->value(), 100);
        QVERIFY(window->ui().Start->isEnabled());
        QVERIFY(!window->ui().Stop->isEnabled());

        // The histogram draws every received frame, the slowest in its last bar.
        const QList<QPointF> outline = window->latencyOutline().points();
        // Two outline points for each histogram bar.
        QCOMPARE(outline.size(), 2 * LinkTestWindow::kHistogramBars);
        const auto &bins = window->latencyBars().bins;
        // The bars add up to all 200 frames received.
        QCOMPARE(std::accumulate(bins.counts.cbegin(), bins.counts.cend(), std::uint64_t(0)),
                 std::uint64_t(200));
        // The last edge lies above the slowest latency, so that frame falls inside a bar.
        QVERIFY(bins.edgesUs.back() > report.latency->maxUs);
        QVERIFY(!window->latencyNote().isVisible());
        // The receive rate over the test's 0.4 s, no spike at its end.
        QCOMPARE(window->rateTimeAxis().max(), 0.4);
        // Each rate point is at most 750 frames/s, 1.5 × the 500 sent, so no end spike passes.
        for (const QPointF &point : window->rateLine().points())
            QVERIFY2(point.y() <= 1.5 * 500, qPrintable(QString::number(point.y())));
        QVERIFY(!window->rateNote().isVisible());
        // The results name both ends, their MAC and firmware, and when it ran.
        const QString gateway =
            QStringLiteral("127.0.0.1, MAC 00-0E-C6-12-34-56, firmware v1.1.1[sim]");
        QCOMPARE(figure(*window, "Source"), gateway);
        QCOMPARE(figure(*window, "Destination"), gateway);
        const QDateTime started = QDateTime::fromString(figure(*window, "Started"), Qt::ISODate);
        QVERIFY2(started.isValid() && qAbs(started.secsTo(QDateTime::currentDateTimeUtc())) < 60,
                 qPrintable(figure(*window, "Started")));

        // The report is the command line's JSON of the same run.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.json"));
        // The file dialog is replaced by a function that returns the temporary path.
        window->setFileChooser([&](QWidget *) { return path; });
        QVERIFY(window->ui().SaveReport->isEnabled());
        window->ui().SaveReport->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        // take() removes the start time and, below, the identities after they are checked. The
        // rest of the object is then compared whole with linkTestJson of the same report, settings
        // and addresses.
        QCOMPARE(saved.take("started").toString(), figure(*window, "Started"));
        const QJsonObject identity{
            {"address", "127.0.0.1"}, {"mac", "00-0E-C6-12-34-56"}, {"firmware", "v1.1.1[sim]"}};
        QCOMPARE(saved.take("gateways").toObject(),
                 (QJsonObject{{"source", identity}, {"destination", identity}}));
        QCOMPARE(saved, talvex::gateway::linkTestJson(report, window->run()->settings(),
                                                      QStringLiteral("127.0.0.1"),
                                                      QStringLiteral("127.0.0.1")));
        QCOMPARE(saved.value("verdict").toString(), QStringLiteral("PASS"));
    }

    void runToAnotherAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("pass");
        QTest::newRow("another client of the bus") << "127.0.0.1" << true;
        QTest::newRow("nothing listens there") << "127.0.0.2" << false;
    }
    void runToAnotherAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, pass);
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        // The address box is enabled only once Other is chosen.
        QVERIFY(!window->ui().DestinationAddress->isEnabled());
        window->ui().DestinationOther->click();
        QVERIFY(window->ui().DestinationAddress->isEnabled());
        window->ui().DestinationAddress->setText(address);
        window->ui().Duration->setValue(0.2); // 200 frames at 1000/s
        QVERIFY(runToEnd(*window));
        const auto report = window->run()->report();
        QCOMPARE(report.pass, pass);
        QCOMPARE(report.sent, 200u);
        // With nothing listening, all 200 frames are lost. Neither row counts an unexpected frame.
        QCOMPARE(report.lost, pass ? 0u : 200u);
        QCOMPARE(report.other, 0u);
        QVERIFY(window->ui().Verdict->text().startsWith(pass ? "PASS  " : "FAIL  "));
        if (!pass) {
            // Why, on the verdict's second line; and the line of 0 frames/s over the test's
            // length, the one thing such a run has to show.
            QVERIFY2(window->ui().Verdict->text().contains("cannot reach 127.0.0.2"),
                     qPrintable(window->ui().Verdict->text()));
            const QList<QPointF> line = window->rateLine().points();
            QVERIFY(!line.isEmpty());
            for (const QPointF &point : line)
                QCOMPARE(point.y(), 0.0);
            // The line runs to the end of the 0.2 s run, and the time axis stops there too.
            QCOMPARE(line.constLast().x(), 0.2);
            QCOMPARE(window->rateTimeAxis().max(), 0.2);
            QVERIFY(window->latencyNote().isVisible());
            QCOMPARE(window->latencyNote().text(), QStringLiteral("No frame received"));
        }
    }

    void lostDestinationFailsWithItsCause()
    {
        talvex::sim::Options options;
        auto f = talvex::test::connectedWindow(2000, options);
        QVERIFY(f);
        // DEST: a second gateway on the same bus of its own, on the same port at another address.
        talvex::sim::Options destinationOptions;
        destinationOptions.listen = QHostAddress(QStringLiteral("127.0.7.1"));
        destinationOptions.configPort = f->sim.configPort();
        destinationOptions.dataPort = f->sim.dataPort();
        auto destination = std::make_unique<talvex::sim::GatewaySimulator>(destinationOptions);
        QVERIFY(destination->start());
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        window->ui().DestinationOther->click();
        window->ui().DestinationAddress->setText(QStringLiteral("127.0.7.1"));
        // 3 s, long enough for the destination to be removed 300 ms into the run.
        window->ui().Duration->setValue(3);
        window->ui().Start->click();
        // Waits for the run to be under way before the 300 ms are counted.
        QVERIFY(waitUntil([&] { return window->run() && window->run()->running(); }));
        QTest::qWait(300);
        // Stops the destination's simulator in the middle of the run.
        destination.reset();
        QVERIFY(waitUntil([&] { return window->run()->finished(); }, kRunWaitMs));
        const auto report = window->run()->report();
        QVERIFY(!report.pass);
        // The run ended early, neither passed nor completed, and the verdict names the lost
        // address.
        QVERIFY(!report.completed);
        QVERIFY2(window->ui().Verdict->text().startsWith("FAIL  "),
                 qPrintable(window->ui().Verdict->text()));
        QVERIFY2(window->ui().Verdict->text().contains("127.0.7.1"),
                 qPrintable(window->ui().Verdict->text()));
    }

    void chartsBeforeAnyRun()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        // Before any run, both charts show a note in place of data.
        QVERIFY(window->latencyNote().isVisible());
        QCOMPARE(window->latencyNote().text(), QStringLiteral("No data yet"));
        QVERIFY(window->rateNote().isVisible());
        // Round ranges, labels that tell their ticks apart.
        QCOMPARE(window->latencyAxis().min(), 0.0);
        QCOMPARE(window->latencyAxis().max(), 1.0);
        QCOMPARE(window->latencyAxis().tickCount(), 5);
        QCOMPARE(window->latencyAxis().labelFormat(), QStringLiteral("%.2f"));
        QCOMPARE(window->rateAxis().max(), 1000.0);
        // The time axis spans the Duration set in the form.
        QCOMPARE(window->rateTimeAxis().max(), window->ui().Duration->value());
    }

    void latencyBins_data()
    {
        QTest::addColumn<QList<qint64>>("latenciesUs");
        QTest::addColumn<bool>("logarithmic");
        // 990 values of 30 µs and 10 of 12000 µs: 1000 in all, with 1% of them 400 times slower.
        QList<qint64> tail(990, 30);
        tail += QList<qint64>(10, 12000);
        // 20 to 45 µs lie close together, so the bins are equal.
        QTest::newRow("close together: equal bins") << QList<qint64>{20, 25, 30, 45} << false;
        QTest::newRow("one value") << QList<qint64>{130} << false;
        QTest::newRow("a slow 1%: logarithmic") << tail << true;
        QTest::newRow("from 0 us") << QList<qint64>{0, 5, 11} << true;
    }
    void latencyBins()
    {
        QFETCH(QList<qint64>, latenciesUs);
        QFETCH(bool, logarithmic);
        // A histogram filled directly, with no run, so only the choice of bins is checked.
        talvex::protocol::LatencyHistogram histogram;
        for (const qint64 us : latenciesUs)
            histogram.record(us);
        // latencyChart chooses equal or logarithmic bins and their edges for kHistogramBars bars.
        const auto chart = LinkTestWindow::latencyChart(histogram, LinkTestWindow::kHistogramBars);
        QCOMPARE(chart.logarithmic, logarithmic);
        QCOMPARE(chart.bins.counts.size(), std::size_t(LinkTestWindow::kHistogramBars));
        // Every value in a bar, the slowest below the last edge.
        QCOMPARE(
            std::accumulate(chart.bins.counts.cbegin(), chart.bins.counts.cend(), std::uint64_t(0)),
            std::uint64_t(latenciesUs.size()));
        const qint64 slowest = *std::max_element(latenciesUs.cbegin(), latenciesUs.cend());
        QVERIFY(chart.bins.edgesUs.back() > slowest);
        // The slow ones stand apart from the bulk: every value from 10 ms on in bars of their
        // own.
        if (logarithmic && latenciesUs.size() > 100) {
            // Only the tail row reaches this check. The bars from 10000 µs up must hold exactly
            // its ten 12000 µs values and none of the 990 at 30 µs.
            std::uint64_t slow = 0;
            for (std::size_t i = 0; i < chart.bins.counts.size(); ++i)
                if (chart.bins.edgesUs[i] >= 10000)
                    slow += chart.bins.counts[i];
            QCOMPARE(slow, std::uint64_t(10));
        }
        // Equal bins start at 0 and end on a round number of milliseconds.
        if (!logarithmic) {
            QCOMPARE(chart.bins.edgesUs.front(), 0);
        }
    }

    void rateAboveWhatTheBusCarriesIsWarned()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        // 1000 frames/s fits the bit rate offered at first, so there is no warning.
        window->ui().Rate->setValue(1000);
        QVERIFY(window->rateWarning().isHidden());
        // 125K, as the command line warns it.
        window->ui().BitRate->setCurrentIndex(window->ui().BitRate->findText("125K"));
        // 2000 frames/s is above the 1126 a 125K bus carries.
        window->ui().Rate->setValue(2000);
        QVERIFY(!window->rateWarning().isHidden());
        QVERIFY2(window->rateWarning().text().contains("a 125K bus carries at most 1126 frames/s",
                                                       Qt::CaseInsensitive),
                 qPrintable(window->rateWarning().text()));
        // Back under the limit, the warning hides again.
        window->ui().Rate->setValue(1000);
        QVERIFY(window->rateWarning().isHidden());
    }

    void invalidSettingsSendNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QString>("address"); // null: this gateway
        QTest::addColumn<QString>("message");
        QTest::newRow("not hexadecimal")
            << "12G" << false << QString() << "The identifier is not hexadecimal.";
        QTest::newRow("standard identifier above 7FF")
            << "800" << false << QString() << "A standard identifier goes up to 7FF.";
        // An empty but non-null address: the test picks Other and leaves its box empty.
        QTest::newRow("no address") << "123" << false << ""
                                    << "Type the destination's address.";
        // Forms the C library reads as another address than the one typed.
        for (const char *address : {"127.0.42.01", "127.1", "0x7f000001", "127.0.0.256"})
            QTest::newRow(address) << "123" << false << address
                                   << QStringLiteral("%1 is not an address: four numbers 0-255 "
                                                     "without leading zeros, or a host name.")
                                          .arg(address);
    }
    void invalidSettingsSendNothing()
    {
        QFETCH(QString, id);
        QFETCH(bool, extended);
        QFETCH(QString, address);
        QFETCH(QString, message);
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        window->ui().FrameId->setText(id);
        window->ui().Extended->setChecked(extended);
        // A null address keeps the connected gateway as the destination.
        if (!address.isNull()) {
            window->ui().DestinationOther->click();
            window->ui().DestinationAddress->setText(address);
        }
        window->ui().Start->click();
        // The verdict line shows the reason, and no run is created.
        QCOMPARE(window->ui().Verdict->text(), message);
        QVERIFY(!window->run());
        // A short wait, so a frame sent by mistake would reach the simulator before the check.
        QTest::qWait(50);
        QCOMPARE(f->sim.dataReceived(), QByteArray());
    }

    void bitRateFollowsTheConnectedGateway()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        QCOMPARE(window->ui().BitRate->currentText(), QStringLiteral("As the destination (1000K)"));
        // The main window reconnects to a gateway set to 125K, the window staying open.
        f->form->DisconnectTalvex();
        // The 125K setting the simulator reports once reconnected.
        f->sim.state().canParameters = "1400000000FFFFFFFF00";
        QVERIFY(f->connectGateway(2000));
        // The same window survives the reconnection and offers the new rate.
        QCOMPARE(f->form->linkTestWindow(), window);
        QCOMPARE(window->ui().BitRate->currentText(), QStringLiteral("As the destination (125K)"));
        QCOMPARE(window->ui().BitRate->currentData().value<std::int64_t>(), 125000);
    }

    // The bus load is counted where the frames arrive: the first entry is DEST's bit rate, read
    // from its status when it is another gateway, whatever the connected one's (1000K).
    void bitRateIsTheDestinations_data()
    {
        QTest::addColumn<QByteArray>("canParameters"); // empty: nothing listens there
        QTest::addColumn<QByteArray>("bitTiming");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qint64>("bitRate"); // 0: unknown
        QTest::newRow("another gateway at 125K")
            << QByteArray("1400000000FFFFFFFF00") << QByteArray() << "125K" << qint64(125000);
        // 00 1C: prescaler 1, 16 quanta at 16 MHz.
        QTest::newRow("User Defined 00 1C") << QByteArray("1900000000FFFFFFFF00")
                                            << QByteArray("00001C") << "500K" << qint64(500000);
        QTest::newRow("User Defined, not a timing")
            << QByteArray("1900000000FFFFFFFF00") << QByteArray("000000") << "unknown" << qint64(0);
        // No simulator is started for this row, so the read finds nothing.
        QTest::newRow("nothing listens there")
            << QByteArray() << QByteArray() << "unknown" << qint64(0);
    }
    void bitRateIsTheDestinations()
    {
        QFETCH(QByteArray, canParameters);
        QFETCH(QByteArray, bitTiming);
        QFETCH(QString, shown);
        QFETCH(qint64, bitRate);
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        // Stays empty for the row where nothing listens.
        std::unique_ptr<talvex::sim::GatewaySimulator> destination;
        if (!canParameters.isEmpty()) {
            destination = otherGateway(*f, "127.0.28.1", canParameters, bitTiming);
            QVERIFY(destination);
        }
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        // 2000 frames/s of 8 bytes fit 1000K and 500K, not 125K.
        window->ui().Rate->setValue(2000);
        window->ui().Duration->setValue(0.2);
        window->ui().DestinationOther->click();
        window->ui().DestinationAddress->setText(QStringLiteral("127.0.28.1"));
        // Right after the address is typed, the first entry reads kReading and carries rate 0
        // until the read ends.
        QCOMPARE(offered(*window), kReading);
        QCOMPARE(window->ui().BitRate->currentData().value<std::int64_t>(), 0);
        QVERIFY(readEnds(*window));
        QCOMPARE(offered(*window), QStringLiteral("As the destination (%1)").arg(shown));
        QCOMPARE(window->ui().BitRate->currentData().value<std::int64_t>(), bitRate);
        // Only the 125K row warns, since 2000 frames/s is above its 1126.
        QCOMPARE(window->rateWarning().isHidden(), bitRate != 125000);
        if (bitRate == 125000)
            QVERIFY2(
                window->rateWarning().text().contains("a 125K bus carries", Qt::CaseInsensitive),
                qPrintable(window->rateWarning().text()));
        // The read's connection is closed; the run counts at that rate.
        if (destination)
            QVERIFY(waitUntil([&] { return destination->configClientCount() == 0; }));
        QVERIFY(runToEnd(*window));
        const QString load = figure(*window, "Bus load (destination)");
        // A known rate shows the load at that rate; rate 0 shows the word unknown.
        QVERIFY2(bitRate ? load.endsWith(QStringLiteral("% at ") + shown)
                         : load == QStringLiteral("unknown"),
                 qPrintable(load));
    }

    void destinationBitRateFollowsTheChoice()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        // A answers slowly: its status read takes several seconds.
        auto a = otherGateway(*f, "127.0.28.1", "1400000000FFFFFFFF00", {}, 400); // 125K
        auto b = otherGateway(*f, "127.0.28.2", "1600000000FFFFFFFF00");          // 500K
        QVERIFY(a && b);
        QPointer<LinkTestWindow> window = openLinkTest(*f);
        QVERIFY(window);
        window->ui().Duration->setValue(0.2);
        window->ui().DestinationOther->click();
        window->ui().DestinationAddress->setText(QStringLiteral("127.0.28.1"));
        // A's status read has connected and is waiting on its slow replies.
        QVERIFY(waitUntil([&] { return a->configClientCount() == 1; }));

        // A run started meanwhile counts with what is known: nothing.
        QVERIFY(runToEnd(*window));
        QCOMPARE(figure(*window, "Bus load (destination)"), QStringLiteral("unknown"));
        // The read is still pending after the run, and the entry still reads kReading.
        QVERIFY(window->destinationRead());
        QCOMPARE(offered(*window), kReading);

        // Another address abandons A's read: its connection closes with its status unread, and
        // only B's rate is shown.
        window->ui().DestinationAddress->setText(QStringLiteral("127.0.28.2"));
        QVERIFY(
            waitUntil([&] { return a->configClientCount() == 0 && a->dataClientCount() == 0; }));
        // The commands A had heard by now; the count must not grow once its read is abandoned.
        const qsizetype heard = a->configCommands().size();
        QVERIFY(readEnds(*window));
        QCOMPARE(offered(*window), QStringLiteral("As the destination (500K)"));
        QCOMPARE(a->configCommands().size(), heard);

        // The connected gateway as the destination: its own status, at once.
        window->ui().DestinationThis->click();
        // The connected gateway's rate is known without a read, so none is pending.
        QCOMPARE(offered(*window), QStringLiteral("As the destination (1000K)"));
        QCOMPARE(window->ui().BitRate->currentData().value<std::int64_t>(), 1000000);
        QVERIFY(!window->destinationRead());
        window->ui().DestinationOther->click();
        // Choosing Other again, with B's address still typed, starts a fresh read.
        QCOMPARE(offered(*window), kReading);
        QVERIFY(readEnds(*window));
        QCOMPARE(offered(*window), QStringLiteral("As the destination (500K)"));
        // An address the form refuses is not read.
        window->ui().DestinationAddress->setText(QStringLiteral("127.1"));
        // 127.1 is refused, so the entry reads unknown at once.
        QCOMPARE(offered(*window), QStringLiteral("As the destination (unknown)"));
        // Waiting past the read delay shows that no read starts later either.
        QTest::qWait(LinkTestWindow::kDestinationReadDelayMs + 100);
        QVERIFY(!window->destinationRead());

        // Closed while A's read runs: the read goes with the window.
        window->ui().DestinationAddress->setText(QStringLiteral("127.0.28.1"));
        // A's read is running again before the window is closed.
        QVERIFY(waitUntil([&] { return a->configClientCount() == 1; }));
        window->close();
        // Closing deletes the window, which the guarded pointer shows.
        QTRY_VERIFY(window.isNull());
        QVERIFY(
            waitUntil([&] { return a->configClientCount() == 0 && a->dataClientCount() == 0; }));
    }

    void openedBesideTheMainWindowWithTheLastSettings()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        // To the right of the main window, level with it, as far as the screen allows.
        const QRect main = f->form->frameGeometry();
        const QRect area = f->form->screen()->availableGeometry();
        QVERIFY(window->y() > area.top());
        // x = max(area.left, min(main.right + 8, area.right − width)). With main.right 800,
        // area.right 1919 and width 600 that gives 808; with main.right 1500 it is capped at 1319.
        QCOMPARE(window->x(),
                 std::max(area.left(), std::min(main.right() + 8, area.right() - window->width())));
        // Every setting is changed so that each one can be seen to come back on reopening.
        window->ui().DestinationOther->click();
        window->ui().DestinationAddress->setText(QStringLiteral("127.0.0.5"));
        window->ui().Rate->setValue(321);
        window->ui().Duration->setValue(2.5);
        window->ui().FrameId->setText(QStringLiteral("7A"));
        window->ui().Extended->setChecked(true);
        window->ui().FrameSize->setValue(7);
        window->ui().MaxLoss->setValue(1.5);
        window->ui().MaxLatency->setValue(20);
        window->ui().BitRate->setCurrentIndex(3);
        QPointer<LinkTestWindow> closing(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Escape closes the window, which deletes it.
        QTest::keyClick(window->ui().Rate, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return closing.isNull(); }));

        // A new window opened from the menu shows the settings of the closed one.
        LinkTestWindow *again = openLinkTest(*f);
        QVERIFY(again);
        QVERIFY(again->ui().DestinationOther->isChecked());
        QVERIFY(again->ui().DestinationAddress->isEnabled());
        QCOMPARE(again->ui().DestinationAddress->text(), QStringLiteral("127.0.0.5"));
        QCOMPARE(again->ui().Rate->value(), 321);
        QCOMPARE(again->ui().Duration->value(), 2.5);
        QCOMPARE(again->ui().FrameId->text(), QStringLiteral("7A"));
        QVERIFY(again->ui().Extended->isChecked());
        QCOMPARE(again->ui().FrameSize->value(), 7);
        QCOMPARE(again->ui().MaxLoss->value(), 1.5);
        QCOMPARE(again->ui().MaxLatency->value(), 20.0);
        QCOMPARE(again->ui().BitRate->currentIndex(), 3);
    }

    void escapeOnTheOpenListClosesOnlyTheList()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->ui().Rate->setValue(321);
        QComboBox *list = window->ui().BitRate;
        list->setFocus();
        // Opens the bit-rate list; its popup is a window of its own.
        list->showPopup();
        QWidget *popup = list->view()->window();
        QVERIFY(waitUntil([&] { return popup->isVisible(); }));
        // The open list has the keyboard.
        QTest::keyClick(list->view(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !popup->isVisible(); }));
        // Gives any Escape that went on to the window time to act before the window is checked.
        QTest::qWait(50);
        QVERIFY(window->isVisible());
        QCOMPARE(window->ui().Rate->value(), 321);
    }

    void enterStartsARun_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::newRow("Return in the rate box") << "Rate" << int(Qt::Key_Return);
        QTest::newRow("Enter in the identifier box") << "FrameId" << int(Qt::Key_Enter);
        QTest::newRow("Return on the bit rate list") << "BitRate" << int(Qt::Key_Return);
        QTest::newRow("Return on Start") << "Start" << int(Qt::Key_Return);
    }
    void enterStartsARun()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // A 0.1 s run, so it ends quickly.
        window->ui().Duration->setValue(0.1);
        auto *target = window->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        // The key goes to whatever has focus, as a user's key would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QVERIFY(waitUntil([&] { return window->run() != nullptr; }));
        QVERIFY(waitUntil([&] { return window->run()->finished(); }, kRunWaitMs));
        // Enter starts a run and leaves the window open.
        QVERIFY(window->isVisible());
    }

    void tabFollowsTheLayout_data()
    {
        QTest::addColumn<bool>("other");
        QTest::addColumn<QStringList>("order");
        // The controls after the destination, in form order. DestinationAddress joins the order
        // only when it is enabled.
        const QStringList rest{"Rate",      "Duration", "FrameId",    "Extended",
                               "FrameSize", "MaxLoss",  "MaxLatency", "BitRate",
                               "Results",   "Start",    "CloseWindow"};
        QTest::newRow("this gateway") << false << QStringList{"DestinationThis"} + rest;
        QTest::newRow("another, chosen from the keyboard")
            << true << QStringList{"DestinationOther", "DestinationAddress"} + rest;
    }
    void tabFollowsTheLayout()
    {
        QFETCH(bool, other);
        QFETCH(QStringList, order);
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->ui().DestinationThis->setFocus();
        if (other) {
            // As a user picks the other radio button: an arrow key.
            QTest::keyClick(window->ui().DestinationThis, Qt::Key_Right);
            QVERIFY(window->ui().DestinationOther->isChecked());
        }
        // Starts from the focused radio button and presses Tab until as many names as expected are
        // collected.
        QStringList reached{QApplication::focusWidget()->objectName()};
        while (reached.size() < order.size()) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(reached, order);
    }

    void keyboardAndScreenReaders()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        LinkTestWindow *window = openLinkTest(*f);
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Every control a user works has a name of its own.
        QSet<QString> names;
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            const bool control =
                qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget) ||
                qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget) ||
                qobject_cast<QTableWidget *>(widget);
            // Qt's own parts (a table's corner button, a spin box's line edit) have no name.
            if (!control || widget->objectName().isEmpty() ||
                widget->objectName().startsWith(QLatin1String("qt_")) ||
                qobject_cast<QLineEdit *>(widget->parentWidget()) ||
                qobject_cast<QAbstractSpinBox *>(widget->parentWidget()) ||
                qobject_cast<QComboBox *>(widget->parentWidget()))
                continue;
            // Each control kept needs an accessible name that no other control uses.
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
            QVERIFY2(!names.contains(widget->accessibleName()), qPrintable(widget->objectName()));
            names.insert(widget->accessibleName());
        }
        // Tab reaches every enabled control, in the order of the form.
        window->ui().DestinationThis->setFocus();
        QStringList reached;
        // 20 Tabs are more than the twelve controls listed below, so each enabled one is met at
        // least once.
        for (int i = 0; i < 20; ++i) {
            reached << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // DestinationAddress is not listed: it stays disabled while this gateway is the
        // destination.
        for (const char *name :
             {"DestinationThis", "Rate", "Duration", "FrameId", "Extended", "FrameSize", "MaxLoss",
              "MaxLatency", "BitRate", "Results", "Start", "CloseWindow"})
            QVERIFY2(reached.contains(QLatin1String(name)), name);
        // Tab to Start and Space start a run, from the keyboard alone.
        window->ui().Duration->setValue(0.1);
        // Presses Tab until Start has focus, giving up after 20.
        for (int i = 0; i < 20 && QApplication::focusWidget() != window->ui().Start; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window->ui().Start);
        QTest::keyClick(window->ui().Start, Qt::Key_Space);
        QVERIFY(waitUntil([&] { return window->run() != nullptr; }));
        QVERIFY(waitUntil([&] { return window->run()->finished(); }, kRunWaitMs));
        // Escape closes it.
        QPointer<LinkTestWindow> alive(window);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return alive.isNull(); }));
    }
};

QTEST_MAIN(TestLinkTestWindow)
#include "tst_link_test_window.moc"
