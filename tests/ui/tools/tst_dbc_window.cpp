// SPDX-License-Identifier: MIT
// The CAN database in the window: opened, remembered and closed through the File menu, message
// names, signal rows and name filters in the trace, the plot's CSV, and the frame editor filled
// from signal values.
#include "can_fixture.h"

#include "gateway/can_database_holder.h"
#include "gateway/can_signal_model.h"
#include "gateway/can_trace_model.h"
#include "ui/can/can_frame_editor.h"
#include "ui/can/signal_values_dialog.h"
#include "ui/can/ui_CanFrameEditor.h"
#include "ui/main/ui_MainForm.h"
#include "ui/tools/can_database_controls.h"
#include "ui/tools/can_trace_window.h"
#include "ui/tools/signal_plot_window.h"
#include "ui/tools/ui_CanTrace.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace talvex;
using namespace talvex::test;
using gateway::CanSignalModel;
using gateway::CanTraceModel;
using protocol::LogRecord;

namespace {

// Engine (100): speed across two bytes, a temperature with an offset, a gear with a value
// table. Body (extended 18FEF100): one bit. The unit is Windows-1252, as DBC files often are.
const QByteArray kDbc = "VERSION \"\"\n"
                        "BU_: ECU\n"
                        "BO_ 256 Engine: 8 ECU\n"
                        " SG_ Speed : 0|16@1+ (0.25,0) [0|16000] \"rpm\" Vector__XXX\n"
                        " SG_ Temp : 16|8@1+ (1,-40) [-40|215] \"\xB0"
                        "C\" Vector__XXX\n"
                        " SG_ Gear : 24|3@1+ (1,0) [0|7] \"\" Vector__XXX\n"
                        "BO_ 2566844672 Body: 1 ECU\n"
                        " SG_ DoorOpen : 0|1@1+ (1,0) [0|1] \"\" Vector__XXX\n"
                        "VAL_ 256 Gear 0 \"Neutral\" 1 \"First\" 2 \"Second\" ;\n";

// Builds a data frame whose DLC is the number of bytes given.
LogRecord record(std::int64_t timeUs, std::uint32_t id, bool extended,
                 std::initializer_list<std::uint8_t> data)
{
    LogRecord r;
    r.timeUs = timeUs;
    r.frame.id = id;
    r.frame.extended = extended;
    r.frame.dlc = std::uint8_t(data.size());
    std::copy(data.begin(), data.end(), r.frame.data.begin());
    return r;
}

// Two Engine frames (1500 rpm, 90 °C, Second; then 1000 rpm, 20 °C, First), a Body frame and
// one of an identifier the database does not know.
std::vector<LogRecord> traffic()
{
    // Worked from kDbc: Speed is bytes 0 and 1, low byte first, × 0.25, so 0x1770 = 6000 gives
    // 1500 rpm and 0x0FA0 = 4000 gives 1000; Temp is byte 2 − 40, so 130 gives 90 and 60 gives 20;
    // Gear is byte 3, giving 2 and then 1.
    return {record(1000, 0x100, false, {0x70, 0x17, 130, 2, 0, 0, 0, 0}),
            record(2000, 0x100, false, {0xA0, 0x0F, 60, 1, 0, 0, 0, 0}),
            record(3000, 0x18FEF100, true, {0x01}), record(4000, 0x123, false, {0xAA})};
}

// The signal table's rows as "Message|Signal|Value|Min|Max".
QStringList signalRows(const QAbstractItemModel &model)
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

// The texts of one column, row by row.
QStringList column(const QAbstractItemModel &model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

} // namespace

class TestDbcWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void databaseRememberedAcrossRestart();
    void unreadableDatabaseKeepsTheLoadedOne();

    void traceNamesMessagesAndShowsSignals();
    void filterMatchesNames_data();
    void filterMatchesNames();
    void plotSavesCsv();

    void editorFillsFromSignals_data();
    void editorFillsFromSignals();
    void editorNamesUnknownMessage();

private:
    QString writeDbc(const QString &name, const QByteArray &text);
    void restartForm();
    gateway::CanDatabaseHolder &holder() { return c.f.form->canDatabase().holder(); }

    QTemporaryDir dir_;
    QString dbcPath_;
    CanFixture c;
};

// The database file is written once for the run, and the fixture must be ready before any test
// uses the form.
void TestDbcWindow::initTestCase()
{
    QVERIFY(dir_.isValid());
    dbcPath_ = writeDbc(QStringLiteral("engine.dbc"), kDbc);
    QVERIFY(c.ready());
}

// Returns the file's full path, or an empty string when it cannot be opened or fully written.
QString TestDbcWindow::writeDbc(const QString &name, const QByteArray &text)
{
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return file.fileName();
}

// The window closed and made again, as at the next start of the program.
void TestDbcWindow::restartForm()
{
    // The controls are destroyed before the form because they were built on it; the new form gets
    // the same state, notifier and simulator ports, so whatever the old form kept in the state is
    // what the new one starts from.
    c.f.controls.reset();
    c.f.form.reset();
    c.f.form = std::make_unique<ui::MainForm>(
        c.f.state, c.f.notifier, link::Ports{c.f.sim.dataPort(), c.f.sim.configPort()});
    c.f.controls = std::make_unique<WindowControls>(*c.f.form);
    c.f.form->show();
}

// The chooser is replaced by one that returns engine.dbc, so OpenCanDatabase loads it without a
// dialog; the status label and CloseCanDatabase follow whether a database is loaded.
void TestDbcWindow::databaseRememberedAcrossRestart()
{
    const auto status = [this] {
        return c.f.form->canDatabase().status();
    };
    QVERIFY(!holder().database());
    QVERIFY(!status());
    QVERIFY(!c.f.form->ui().CloseCanDatabase->isEnabled());

    c.f.form->canDatabase().setFileChooser([this](QWidget *) { return dbcPath_; });
    c.f.form->ui().OpenCanDatabase->trigger();
    QVERIFY(holder().database());
    QCOMPARE(status()->text(), QStringLiteral("DBC: engine.dbc"));
    QVERIFY(status()->isVisibleTo(c.f.form.get()));
    QVERIFY(c.f.form->ui().CloseCanDatabase->isEnabled());

    // After the restart the database is loaded again from the remembered path, without using the
    // menu.
    restartForm();
    QVERIFY(holder().database());
    QCOMPARE(holder().path(), dbcPath_);
    QCOMPARE(status()->text(), QStringLiteral("DBC: engine.dbc"));
    // The Windows-1252 unit reads as UTF-8.
    QCOMPARE(holder().database()->findByName("Engine")->signalList[1].unit, "\u00B0C");

    // Closing also forgets the path, so a second restart loads nothing, and none of these steps
    // raises a notification.
    c.f.form->ui().CloseCanDatabase->trigger();
    QVERIFY(!holder().database());
    QVERIFY(!status()->isVisibleTo(c.f.form.get()));
    restartForm();
    QVERIFY(!holder().database());
    QVERIFY(c.f.notifier.messages.isEmpty());
}

// The second line of broken.dbc lacks the colon that kDbc has after the message name; open returns
// false, reports one error, and engine.dbc stays loaded and remembered across a restart.
void TestDbcWindow::unreadableDatabaseKeepsTheLoadedOne()
{
    QVERIFY(c.f.form->canDatabase().open(dbcPath_));
    const QString broken =
        writeDbc(QStringLiteral("broken.dbc"), "VERSION \"\"\nBO_ 256 Engine 8 ECU\n");
    c.f.notifier.messages.clear();
    QVERIFY(!c.f.form->canDatabase().open(broken));
    QCOMPARE(c.f.notifier.messages.size(), 1);
    // The file's name, line and column are in the message.
    QVERIFY2(c.f.notifier.messages.first().contains(QStringLiteral("broken.dbc:2:")),
             qPrintable(c.f.notifier.messages.first()));
    QCOMPARE(holder().path(), dbcPath_);
    restartForm();
    QCOMPARE(holder().path(), dbcPath_);
}

// The trace model is cleared first because the fixture and its trace window outlive each test;
// after refresh(5000) the Message column names 100 and 18FEF100 and leaves 123 empty.
void TestDbcWindow::traceNamesMessagesAndShowsSignals()
{
    QVERIFY(c.ready());
    QVERIFY(c.f.form->canDatabase().open(dbcPath_));
    c.logs().showTrace();
    ui::CanTraceWindow *trace = c.logs().traceWindow();
    QVERIFY(trace);
    QVERIFY(trace->ui().SignalTable->isVisibleTo(trace));
    CanTraceModel &model = trace->model();
    model.clear();
    model.take(traffic());
    model.refresh(5000);
    QCOMPARE(column(model, CanTraceModel::Identifier), (QStringList{"100", "123", "18FEF100"}));
    QCOMPARE(column(model, CanTraceModel::Message), (QStringList{"Engine", "", "Body"}));

    // Choosing identifiers lists their signals; the unknown one adds none.
    trace->ui().Table->selectAll();
    // Min and Max span both Engine frames, 1000 to 1500 rpm and 20 to 90 °C; Gear's value shows
    // its value-table name, while its Min and Max stay raw numbers.
    const QStringList expected{"Engine|Speed|1000 rpm|1000 rpm|1500 rpm",
                               "Engine|Temp|20 \u00B0C|20 \u00B0C|90 \u00B0C",
                               "Engine|Gear|First|1|2", "Body|DoorOpen|1|1|1"};
    QCOMPARE(signalRows(trace->signalModel()), expected);

    // Values follow the next refresh, never a frame by itself.
    model.take({record(6000, 0x100, false, {0x40, 0x1F, 40, 0, 0, 0, 0, 0})});
    // The frame just taken has Speed 0x1F40 = 8000 × 0.25 = 2000 rpm, Temp 40 − 40 = 0 and Gear 0,
    // which is Neutral; the signal rows change only after the trace model and then the signal
    // model are refreshed.
    QCOMPARE(signalRows(trace->signalModel()), expected);
    model.refresh(7000);
    trace->signalModel().refresh();
    QCOMPARE(signalRows(trace->signalModel()).first(),
             QStringLiteral("Engine|Speed|2000 rpm|1000 rpm|2000 rpm"));
    QCOMPARE(signalRows(trace->signalModel()).at(2), QStringLiteral("Engine|Gear|Neutral|0|2"));

    // A database closed takes the names and signals away.
    c.f.form->canDatabase().close();
    // Closing hides the signal table and removes the Message column, so the column count falls to
    // Message's index; the three trace rows remain and the signal model is emptied.
    QVERIFY(!trace->ui().SignalTable->isVisibleTo(trace));
    model.refresh(8000);
    QCOMPARE(model.columnCount(), int(CanTraceModel::Message));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(trace->signalModel().rowCount(), 0);

    // Opened again, the next frame shows its values even when its bytes are the last ones.
    QVERIFY(c.f.form->canDatabase().open(dbcPath_));
    // With the database opened again, Min and Max start over: both read 2000 rpm even though the
    // previous minimum was 1000, and the frame's bytes are the same as those 0x100 last carried
    // before the close.
    model.take({record(9000, 0x100, false, {0x40, 0x1F, 40, 0, 0, 0, 0, 0})});
    model.refresh(10000);
    trace->ui().Table->selectAll();
    QCOMPARE(signalRows(trace->signalModel()).first(),
             QStringLiteral("Engine|Speed|2000 rpm|2000 rpm|2000 rpm"));
    trace->close();
}

// "100" shows only identifier 100: the extended 18FEF100 also contains those digits but is not
// shown, so an identifier must match whole while names match by part, with case ignored.
void TestDbcWindow::filterMatchesNames_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("message name, case ignored") << "engine" << QStringList{"100"};
    QTest::newRow("signal name part") << "door" << QStringList{"18FEF100"};
    QTest::newRow("identifier and name") << "123, Body" << QStringList{"123", "18FEF100"};
    // A word that reads as hexadecimal is also a name's part.
    QTest::newRow("hexadecimal word") << "100" << QStringList{"100"};
    QTest::newRow("nothing matches") << "Brake" << QStringList{};
    QTest::newRow("no filter") << "" << QStringList{"100", "123", "18FEF100"};
}

// The filter is set before the refresh and cleared at the end, because the trace window stays
// between rows.
void TestDbcWindow::filterMatchesNames()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    QVERIFY(c.ready());
    QVERIFY(c.f.form->canDatabase().open(dbcPath_));
    c.logs().showTrace();
    ui::CanTraceWindow *trace = c.logs().traceWindow();
    QVERIFY(trace);
    trace->model().clear();
    trace->model().take(traffic());
    trace->ui().Filter->setText(filter);
    trace->model().refresh(5000);
    QCOMPARE(column(trace->model(), CanTraceModel::Identifier), shown);
    // Not red: every word is a name's part.
    QVERIFY(trace->ui().Filter->styleSheet().isEmpty());
    trace->ui().Filter->clear();
}

void TestDbcWindow::plotSavesCsv()
{
    QVERIFY(c.ready());
    QVERIFY(c.f.form->canDatabase().open(dbcPath_));
    // Choices are pairs of identifier and signal index: index 0 is Speed and index 2 is Gear of
    // Engine; 0x999 has no message, so two signals remain.
    const QList<ui::SignalPlotWindow::Choice> choices{{0x100, 0}, {0x100, 2}, {0x999, 0}};
    auto *plot =
        new ui::SignalPlotWindow(c.logs().traffic(), holder().database(), choices, c.f.form.get());
    // The identifier the database does not know is left out.
    QCOMPARE(plot->signalCount(), 2);
    QCOMPARE(plot->signalName(0), QStringLiteral("Engine.Speed"));
    QCOMPARE(plot->signalName(1), QStringLiteral("Engine.Gear"));

    // Times relative to the plot's start, which is "now": frames a little later.
    const std::int64_t start = gateway::CanTraffic::nowUs();
    // The traffic is moved to 1 s after the plot's start, plus its own 1 to 4 ms, so every CSV
    // time falls between 0.9 and 1.1 s.
    std::vector<LogRecord> records = traffic();
    for (LogRecord &r : records)
        r.timeUs += start + 1'000'000;
    plot->take(records);
    plot->redraw();
    QString error;
    const QString path = dir_.filePath(QStringLiteral("plot.csv"));
    QVERIFY2(plot->saveCsv(path, error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // A header and four data lines: only the two Engine frames carry chosen signals, two values
    // each, written as raw numbers (Gear=2, not Second).
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.first(), QStringLiteral("time,signal,value"));
    QStringList rest;
    for (const QString &line : lines.mid(1)) {
        const QStringList cells = line.split(u',');
        QCOMPARE(cells.size(), 3);
        const double time = cells[0].toDouble();
        QVERIFY2(time > 0.9 && time < 1.1, qPrintable(line));
        rest << cells[1] + u'=' + cells[2];
    }
    QCOMPARE(rest, (QStringList{"Engine.Speed=1500", "Engine.Gear=2", "Engine.Speed=1000",
                                "Engine.Gear=1"}));

    // Paused, the lines stand still while points are still kept.
    plot->pauseButton()->click();
    QCOMPARE(plot->pauseButton()->text(), QStringLiteral("&Resume"));
    plot->close();
}

// Worked first row: Speed 1520 / 0.25 = 6080 = 0x17C0, written low byte first as C0 17; Temp 25 +
// 40 = 65 = 0x41; Second is 2; the DLC becomes Engine's 8. Second row: 0.13 / 0.25 = 0.52 rounds
// to raw 1, −40 gives raw 0, and Gear 7 gives 07.
void TestDbcWindow::editorFillsFromSignals_data()
{
    QTest::addColumn<QStringList>("values"); // Speed, Temp, Gear as typed
    QTest::addColumn<QString>("error");      // part of the error shown; empty when filled
    QTest::addColumn<QStringList>("bytes");  // DLC, then D1 to D8 after

    const QStringList untouched{"2", "11", "22", "00", "00", "00", "00", "00", "00"};
    QTest::newRow("numbers and a value-table entry")
        << QStringList{"1520", "25", "Second"} << QString()
        << QStringList{"8", "C0", "17", "41", "02", "00", "00", "00", "00"};
    QTest::newRow("rounded to the nearest raw value")
        << QStringList{"0.13", "-40", "7"} << QString()
        << QStringList{"8", "01", "00", "00", "07", "00", "00", "00", "00"};
    // 16000.25 is just above Speed's maximum of 16000, −41 is just below Temp's minimum of −40,
    // and Fifth is neither a number nor a value-table entry; each leaves all nine fields as they
    // were.
    QTest::newRow("above the signal's maximum")
        << QStringList{"16000.25", "25", "0"} << "Speed" << untouched;
    QTest::newRow("below the signal's minimum")
        << QStringList{"0", "-41", "0"} << "Temp" << untouched;
    QTest::newRow("not a number nor an entry")
        << QStringList{"0", "0", "Fifth"} << "Gear" << untouched;
}

// The editor is set to standard identifier 100, with DLC 2 and bytes 11 22, so that fields left
// untouched can be told apart from fields that were filled.
void TestDbcWindow::editorFillsFromSignals()
{
    QFETCH(QStringList, values);
    QFETCH(QString, error);
    QFETCH(QStringList, bytes);
    QVERIFY(c.ready());
    QVERIFY(c.f.form->canDatabase().open(dbcPath_));
    auto &editor = c.f.frame<ui::CanFrameEditor>();
    c.f.form->ui().SSTab1->setCurrentIndex(1);
    QVERIFY(editor.ui().SignalsCmd->isVisibleTo(c.f.form.get()));
    QVERIFY(editor.ui().SignalsCmd->isEnabled());
    const std::array<QLineEdit *, 9> fields{
        editor.ui().CANPara_3, editor.ui().CANPara_4,  editor.ui().CANPara_5,
        editor.ui().CANPara_6, editor.ui().CANPara_7,  editor.ui().CANPara_8,
        editor.ui().CANPara_9, editor.ui().CANPara_10, editor.ui().CANPara_11};
    // CANPara_1 at "0" makes the identifier standard; editorNamesUnknownMessage shows that "1"
    // makes 100 extended and therefore unknown.
    editor.ui().CANPara_0->setText(QStringLiteral("100"));
    editor.ui().CANPara_1->setText(QStringLiteral("0"));
    const QStringList before{"2", "11", "22", "00", "00", "00", "00", "00", "00"};
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i]->setText(before[qsizetype(i)]);

    editor.ui().SignalsCmd->click();
    // The dialog is found as a child of the form; whether it was accepted or rejected, the final
    // QTRY waits until no such child remains.
    auto *dialog = c.f.form->findChild<ui::SignalValuesDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->fieldCount(), 3);
    // The value table is offered for picking.
    QCOMPARE(dialog->field(2)->count(), 3);
    // Gear's field lists its value-table entries in order, Neutral, First and Second.
    QCOMPARE(dialog->field(2)->itemText(1), QStringLiteral("First"));
    for (int i = 0; i < 3; ++i)
        dialog->field(i)->setCurrentText(values[i]);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();

    QStringList after;
    for (QLineEdit *field : fields)
        after << field->text();
    QCOMPARE(after, bytes);
    if (error.isEmpty()) {
        QVERIFY(!dialog->isVisible());
        // The editor's data fields follow the length it was given.
        QVERIFY(editor.ui().CANPara_11->isEnabled());
    } else {
        QVERIFY(dialog->isVisible());
        QVERIFY2(dialog->errorLabel()->text().contains(error),
                 qPrintable(dialog->errorLabel()->text()));
        dialog->reject();
    }
    QTRY_VERIFY(!c.f.form->findChild<ui::SignalValuesDialog *>());
}

// With CANPara_1 set to 1, identifier 100 is extended, and the database knows 100 only as a
// standard identifier, so openSignals returns false and raises one notification naming the
// extended identifier.
void TestDbcWindow::editorNamesUnknownMessage()
{
    QVERIFY(c.ready());
    QVERIFY(c.f.form->canDatabase().open(dbcPath_));
    auto &editor = c.f.frame<ui::CanFrameEditor>();
    // 100 is Engine's identifier, but standard: as extended it is another one.
    editor.ui().CANPara_1->setText(QStringLiteral("1"));
    editor.ui().CANPara_0->setText(QStringLiteral("100"));
    QVERIFY(!editor.openSignals());
    QCOMPARE(c.f.notifier.messages.size(), 1);
    QVERIFY2(c.f.notifier.messages.first().contains(QStringLiteral("extended identifier 100")),
             qPrintable(c.f.notifier.messages.first()));
    // The fields are set back to standard 100 before the database is closed, so the only change
    // left to check is the hidden Signals button.
    editor.ui().CANPara_1->setText(QStringLiteral("0"));
    editor.ui().CANPara_0->setText(QStringLiteral("100"));

    // Without a database there is no Signals… at all.
    c.f.form->canDatabase().close();
    QVERIFY(!editor.ui().SignalsCmd->isVisibleTo(c.f.form.get()));
}

QTEST_MAIN(TestDbcWindow)
#include "tst_dbc_window.moc"
