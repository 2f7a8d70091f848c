// SPDX-License-Identifier: MIT
// The CAN trace: the table model on its own (rows per identifier, periods, the bound on
// identifiers, the filter) and the window against the simulator (refresh, pause, clear, filter).
#include "can_fixture.h"

#include "gateway/can_trace_model.h"
#include "ui/tools/can_trace_window.h"
#include "ui/tools/ui_CanTrace.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

using namespace talvex;
using namespace talvex::test;
using gateway::CanTraceModel;
using gateway::IdentifierRange;
using protocol::Direction;
using protocol::LogRecord;

// Registered so that an optional list of ranges can be a QTest data column.
Q_DECLARE_METATYPE(std::optional<QList<talvex::gateway::IdentifierRange>>)

namespace {

// Builds a data frame whose DLC is the number of bytes given, so {} gives DLC 0.
LogRecord record(std::int64_t timeUs, std::uint32_t id, bool extended = false,
                 std::initializer_list<std::uint8_t> data = {}, Direction direction = Direction::Rx)
{
    LogRecord r;
    r.timeUs = timeUs;
    r.direction = direction;
    r.frame.id = id;
    r.frame.extended = extended;
    r.frame.dlc = std::uint8_t(data.size());
    std::copy(data.begin(), data.end(), r.frame.data.begin());
    return r;
}

// A remote frame whose DLC is set directly and carries no bytes, so it can go beyond eight (9 in
// rowPerIdentifier).
LogRecord remote(std::int64_t timeUs, std::uint32_t id, bool extended, int dlc)
{
    LogRecord r = record(timeUs, id, extended);
    r.frame.remote = true;
    r.frame.dlc = std::uint8_t(dlc);
    return r;
}

// The table as its texts, one row a line, cells separated by '|'.
QStringList cells(const QAbstractItemModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList line;
        for (int column = 0; column < model.columnCount(); ++column)
            line << model.index(row, column).data().toString();
        rows << line.join(u'|');
    }
    return rows;
}

// Only the Identifier column of each row, in display order, which is the order these tests
// compare.
QStringList identifiers(const QAbstractItemModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.index(row, CanTraceModel::Identifier).data().toString();
    return ids;
}

} // namespace

class TestCanTrace : public QObject {
    Q_OBJECT
private slots:
    void rowPerIdentifier();
    void periodOverEachRefresh_data();
    void periodOverEachRefresh();
    void identifiersAreBounded();
    void filterText_data();
    void filterText();

    void windowTracesTheChannel();
    void dataColumnFitsEightBytes_data();
    void dataColumnFitsEightBytes();

private:
    CanFixture c;
};

void TestCanTrace::rowPerIdentifier()
{
    CanTraceModel model;
    QCOMPARE(model.rowCount(), 0);
    model.take({record(1000, 0x123, false, {0x11}), record(2000, 0x1ABCDEF0, true, {})});
    // Nothing shows before the refresh: taking frames must stay cheap.
    QCOMPARE(model.rowCount(), 0);
    model.take({record(3000, 0x123, false, {0x11, 0x22}, Direction::Tx),
                remote(4000, 0x123, true, 9),
                record(5000, 0x7FF, false, {1, 2, 3, 4, 5, 6, 7, 8})});
    // Worked trace at 9000 µs: standard 123 has frames at 1000 and 3000, which gives count 2,
    // period 2.0 ms and 9000 − 3000 = 6.0 ms since its last frame; that frame is Tx with DLC 2,
    // and both directions are listed. 7FF has one frame, so no period and 4.0; extended remote 123
    // gives 5.0 and 1ABCDEF0 gives 7.0.
    model.refresh(9000);
    // Standard identifiers first, each kind of identifier its own row.
    QCOMPARE(cells(model), (QStringList{
                               "123|Rx Tx|Std|2|11 22|2|2.0|6.0",
                               "7FF|Rx|Std|8|01 02 03 04 05 06 07 08|1||4.0",
                               "00000123|Rx|Ext RTR|9||1||5.0",
                               "1ABCDEF0|Rx|Ext|0||1||7.0",
                           }));
    QCOMPARE(model.identifierCount(), 4);
    QCOMPARE(model.frameCount(), 5);

    // Later frames update the rows in place; a new identifier gets a row of its own.
    model.take({record(10'000, 0x7FF, false, {9}), record(11'000, 0x100, false, {})});
    // 7FF now has frames at 5000 and 10,000, so its period is 5.0 and its data the single byte 09;
    // 100 sorts first among the standard identifiers, which moves 7FF to row 2.
    model.refresh(12'000);
    QCOMPARE(identifiers(model), (QStringList{"100", "123", "7FF", "00000123", "1ABCDEF0"}));
    QCOMPARE(model.index(2, CanTraceModel::Data).data().toString(), QStringLiteral("09"));
    QCOMPARE(model.index(2, CanTraceModel::Count).data().toLongLong(), 2);
    QCOMPARE(model.index(2, CanTraceModel::Period).data().toString(), QStringLiteral("5.0"));

    // clear drops every row and count, and a later refresh brings none of the old identifiers
    // back.
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.frameCount(), 0);
    model.refresh(13'000);
    QCOMPARE(model.rowCount(), 0);
}

void TestCanTrace::periodOverEachRefresh_data()
{
    // Frame times of one identifier (us) in blocks, a refresh after each; the period shown.
    QTest::addColumn<QList<QList<qint64>>>("blocks");
    QTest::addColumn<QString>("period");

    // Each expected value is the time from the identifier's last frame before the block to the
    // block's last frame, divided by the number of new intervals: 10,000 µs over one interval
    // gives 10.0; 5000 µs over five frames gives 1.0; 1,000,000 µs over one gives 1000.0 despite
    // the empty refreshes; (104,000 − 100,000) over two gives 2.0, not the first block's 100.0.
    QTest::newRow("one frame: unknown") << QList<QList<qint64>>{{0}} << "";
    QTest::newRow("two frames in one block") << QList<QList<qint64>>{{0, 10'000}} << "10.0";
    // Frames that arrive together share a time: the last interval alone would say 0.
    QTest::newRow("blocks of a 1 ms flood")
        << QList<QList<qint64>>{{0}, {5000, 5000, 5000, 5000, 5000}} << "1.0";
    QTest::newRow("slower than the refresh")
        << QList<QList<qint64>>{{0}, {}, {}, {1'000'000}, {}} << "1000.0";
    QTest::newRow("the latest refresh counts")
        << QList<QList<qint64>>{{0, 100'000}, {102'000, 104'000}} << "2.0";
}

// now is the last time in the latest non-empty block, so an empty block refreshes at the same time
// as the one before it.
void TestCanTrace::periodOverEachRefresh()
{
    QFETCH(QList<QList<qint64>>, blocks);
    QFETCH(QString, period);
    CanTraceModel model;
    qint64 now = 0;
    for (const QList<qint64> &block : blocks) {
        std::vector<LogRecord> records;
        for (const qint64 time : block) {
            records.push_back(record(time, 0x321));
            now = time;
        }
        model.take(records);
        model.refresh(now);
    }
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, CanTraceModel::Period).data().toString(), period);
}

// Record i has identifier 0x10000000 + i and time i µs, three times as many as the bound; records
// 1000 and 3000 are taken first so that they are traced before the flood.
void TestCanTrace::identifiersAreBounded()
{
    CanTraceModel model;
    std::vector<LogRecord> records;
    for (std::uint32_t id = 0; id < 3 * CanTraceModel::kMaxIdentifiers; ++id)
        records.push_back(record(id, 0x10000000 + id, true));
    // A few rows first; the rest fall in between them in one refresh.
    model.take({records[1000], records[3000]});
    model.refresh(0);
    QCOMPARE(identifiers(model), (QStringList{"100003E8", "10000BB8"}));
    // Both passes carry every identifier: each one already traced gets two more frames, and each
    // of the rest adds two frames that are not traced.
    model.take(records);
    model.take(records);
    model.refresh(1'000'000);
    QStringList sorted = identifiers(model);
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(identifiers(model), sorted);
    // frameCount counts every frame taken, traced or not, which is 2 × records + 2;
    // framesNotTraced is two per untraced identifier, and the two early frames belong to traced
    // identifiers.
    QCOMPARE(model.identifierCount(), CanTraceModel::kMaxIdentifiers);
    QCOMPARE(model.rowCount(), CanTraceModel::kMaxIdentifiers);
    QCOMPARE(model.frameCount(), qint64(records.size()) * 2 + 2);
    QCOMPARE(model.framesNotTraced(), qint64(records.size() - CanTraceModel::kMaxIdentifiers) * 2);
    // The identifiers traced are the first ones seen, each with all its frames.
    QCOMPARE(model.index(0, CanTraceModel::Count).data().toLongLong(), 2);
    // The expected last row, 10000FFF, makes the traced set the contiguous run from 0x10000000,
    // which contains 1000 and 3000; so row 1000 is identifier 0x100003E8, which has its early
    // frame plus two from the passes, hence 3, while row 0 has only 2.
    QCOMPARE(model.index(1000, CanTraceModel::Count).data().toLongLong(), 3);
    QCOMPARE(model.index(model.rowCount() - 1, CanTraceModel::Identifier).data().toString(),
             QStringLiteral("10000FFF"));
}

// Unreadable text parses to nullopt, and filterText then sets no filter, so all five rows show;
// "123" gives one range that matches both standard 123 and extended 00000123.
void TestCanTrace::filterText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QList<IdentifierRange>>>("ranges");
    QTest::addColumn<QStringList>("shown"); // of 100, 123, 7FF, 00000123, 1ABCDEF0

    using Ranges = QList<IdentifierRange>;
    const QStringList all{"100", "123", "7FF", "00000123", "1ABCDEF0"};
    QTest::newRow("empty: all") << "" << std::optional(Ranges{}) << all;
    QTest::newRow("blanks: all") << "  " << std::optional(Ranges{}) << all;
    QTest::newRow("one identifier, both kinds")
        << "123" << std::optional(Ranges{{0x123, 0x123}}) << QStringList{"123", "00000123"};
    QTest::newRow("range and identifier, lower case")
        << "100-1ff, 1abcdef0" << std::optional(Ranges{{0x100, 0x1FF}, {0x1ABCDEF0, 0x1ABCDEF0}})
        << QStringList{"100", "123", "00000123", "1ABCDEF0"};
    QTest::newRow("blanks between")
        << "7ff 100" << std::optional(Ranges{{0x7FF, 0x7FF}, {0x100, 0x100}})
        << QStringList{"100", "7FF"};
    // 1FFFFFFF parses but matches none of the five frames, so the table is empty.
    QTest::newRow("largest identifier")
        << "1FFFFFFF" << std::optional(Ranges{{0x1FFFFFFF, 0x1FFFFFFF}}) << QStringList{};
    const std::optional<Ranges> unread;
    QTest::newRow("not hexadecimal") << "12G" << unread << all;
    QTest::newRow("range backwards") << "1FF-100" << unread << all;
    QTest::newRow("range open") << "100-" << unread << all;
    QTest::newRow("above 29 bits") << "20000000" << unread << all;
    // Nine digits are refused even though their value fits in 29 bits.
    QTest::newRow("nine digits") << "000000123" << unread << all;
}

// The parser is checked on its own, then its result is applied to a model holding the five
// identifiers, all at time 0.
void TestCanTrace::filterText()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QList<IdentifierRange>>, ranges);
    QFETCH(QStringList, shown);
    QCOMPARE(gateway::parseIdentifierFilter(text), ranges);

    CanTraceModel model;
    model.take({record(0, 0x100), record(0, 0x123), record(0, 0x7FF), record(0, 0x123, true),
                record(0, 0x1ABCDEF0, true)});
    // An unreadable text sets no filter, so every row stays.
    if (ranges)
        model.setFilter(*ranges);
    model.refresh(0);
    QCOMPARE(identifiers(model), shown);
    // Filtering only hides rows: every identifier is still traced and comes back with "all".
    model.setFilter({});
    model.refresh(0);
    QCOMPARE(model.rowCount(), 5);
}

// The simulator sends two frames of 123 and one extended frame of 1ABCDEF0: 123 keeps one row with
// the later data CC DD, and the summary counts 2 identifiers and 3 frames.
void TestCanTrace::windowTracesTheChannel()
{
    QVERIFY(c.ready());
    ui::CanLogControls &logs = c.logs();
    c.ui().CanTrace->trigger();
    QPointer<ui::CanTraceWindow> window = logs.traceWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    Ui::CanTrace &u = window->ui();
    const QAbstractItemModel &model = *u.Table->model();

    c.f.sim.sendToDataClients("t1232AABB\rt1232CCDD\re1ABCDEF00\r");
    QTRY_COMPARE(identifiers(model), (QStringList{"123", "1ABCDEF0"}));
    QCOMPARE(model.index(0, CanTraceModel::Data).data().toString(), QStringLiteral("CC DD"));
    QCOMPARE(u.Summary->text(), QStringLiteral("2 identifiers, 3 frames"));
    // Frames the window sends are traced too.
    c.ui().CANPara_0->setText(QStringLiteral("456"));
    // The frame sent from the main window shows as a Tx row, sorted between 123 and 1ABCDEF0.
    c.ui().SendCmd->click();
    QTRY_COMPARE(identifiers(model), (QStringList{"123", "456", "1ABCDEF0"}));
    QCOMPARE(model.index(1, CanTraceModel::Direction).data().toString(), QStringLiteral("Tx"));

    // Paused, the table stands still; resumed, it catches up.
    u.Pause->click();
    QCOMPARE(u.Pause->text(), QStringLiteral("Resume"));
    QVERIFY(u.Summary->text().endsWith(QStringLiteral(" (paused)")));
    c.f.sim.sendToDataClients("t7FF0\r");
    // Three refresh periods pass while paused and the 7FF row stays out; after Resume it appears
    // at the next refresh.
    QTest::qWait(3 * ui::CanTraceWindow::kRefreshMs);
    QCOMPARE(model.rowCount(), 3);
    u.Pause->click();
    QCOMPARE(u.Pause->text(), QStringLiteral("Pause"));
    QTRY_COMPARE(model.rowCount(), 4);

    // The filter applies as typed once it reads; a text that does not read is marked.
    u.Filter->setText(QStringLiteral("7F"));
    // Compared right after setText: a readable filter applies without waiting for a refresh; "7F"
    // is readable but matches no identifier.
    QCOMPARE(identifiers(model), QStringList{});
    // "7FF-" does not read, so the field gets a style and the table keeps the last readable
    // filter, which still shows nothing.
    u.Filter->setText(QStringLiteral("7FF-"));
    QVERIFY(!u.Filter->styleSheet().isEmpty());
    QCOMPARE(identifiers(model), QStringList{});
    u.Filter->setText(QStringLiteral("7FF, 123"));
    QVERIFY(u.Filter->styleSheet().isEmpty());
    QCOMPARE(identifiers(model), (QStringList{"123", "7FF"}));

    // Clear empties the model and resets the summary at once, without a refresh.
    u.Clear->click();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(u.Summary->text(), QStringLiteral("0 identifiers, 0 frames"));

    // Closed, the window goes and nothing is traced any more.
    window->close();
    // The QPointer becomes null once the window is deleted; after that the controls no longer hold
    // it.
    QTRY_VERIFY(!window);
    QVERIFY(!logs.traceWindow());
}

void TestCanTrace::dataColumnFitsEightBytes_data()
{
    QTest::addColumn<double>("fontScale");
    QTest::newRow("the program's font") << 1.0;
    QTest::newRow("a desktop's larger font") << 1.6;
}

// The larger font is in effect only while the window is made and is restored right after, so later
// rows start from the original font; the Data column is measured against eight hex pairs in the
// table's own font metrics.
void TestCanTrace::dataColumnFitsEightBytes()
{
    QFETCH(double, fontScale);
    QVERIFY(c.ready());
    const QFont before = QApplication::font();
    QFont larger = before;
    larger.setPointSizeF(before.pointSizeF() * fontScale);
    QApplication::setFont(larger);
    c.ui().CanTrace->trigger();
    QPointer<ui::CanTraceWindow> window = c.logs().traceWindow();
    QApplication::setFont(before);
    QVERIFY(window);
    // The test waits until the window is exposed, so the header's section sizes and the scroll
    // range are laid out before they are read.
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QTableView &table = *window->ui().Table;
    const int eightBytes = table.fontMetrics().horizontalAdvance("00 00 00 00 00 00 00 00");
    QVERIFY2(table.horizontalHeader()->sectionSize(CanTraceModel::Data) >= eightBytes,
             qPrintable(QStringLiteral("%1 < %2")
                            .arg(table.horizontalHeader()->sectionSize(CanTraceModel::Data))
                            .arg(eightBytes)));
    // Every column in sight: no sideways scrolling.
    QCOMPARE(table.horizontalScrollBar()->maximum(), 0);
    window->close();
    QTRY_VERIFY(!window);
}

QTEST_MAIN(TestCanTrace)
#include "tst_can_trace.moc"
