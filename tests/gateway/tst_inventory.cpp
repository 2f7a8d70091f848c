// SPDX-License-Identifier: MIT
// The provisioning inventory on disk: reading an existing one (resume), which addresses it keeps
// from being given again, the MACs it knows as done, the rows it appends and what it refuses.
#include "gateway/inventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using talvex::gateway::Inventory;
using talvex::gateway::InventoryRow;
using talvex::protocol::parseDottedQuad;

namespace {

// Exactly these six columns, in this order, make a file an inventory; any other header is refused.
const QByteArray kHeader = "time,mac,firmware,address,result,changed\n";

// The address text must be a valid dotted quad, since the parsed value is dereferenced unchecked.
bool used(const Inventory &inventory, const char *address)
{
    return inventory.addressUsed(*parseDottedQuad(address));
}

} // namespace

// Each case gets its own file, named by a running count inside one temporary folder, so no case
// reads another's rows.
class TestInventory : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString path;
    int files = 0;

    // Replaces the whole file with text.
    void write(const QByteArray &text)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private Q_SLOTS:
    // A fresh file for every case.
    void init() { path = dir.filePath(QStringLiteral("inventory-%1.csv").arg(++files)); }

    // For each set of rows after the header: addresses that must count as used, addresses that
    // must stay free, and a MAC together with the address it was provisioned at, empty when it is
    // not done.
    void resume_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QStringList>("usedAddresses");
        QTest::addColumn<QStringList>("freeAddresses");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("provisionedAt");
        // The MAC is looked up in lower case while the row holds upper case, so case must not
        // matter.
        QTest::newRow("ok row: address and MAC taken")
            << QByteArray(
                   "2026-12-13T10:00:00+01:00,00-0E-C6-00-00-01,v1.1.1,10.0.0.5,ok,can web\n")
            << QStringList{"10.0.0.5"} << QStringList{"10.0.0.4", "10.0.0.6"} << "00-0e-c6-00-00-01"
            << "10.0.0.5";
        // The quoted result holds a comma; the address is used, but the unit does not count as
        // done.
        QTest::newRow("not confirmed: the address is never given again, the MAC is not done")
            << QByteArray("2026-12-13T10:00:00Z,00-0E-C6-00-00-02,v1.1.1,10.0.0.7,"
                          "\"address set, not confirmed\",\n")
            << QStringList{"10.0.0.7"} << QStringList{} << "00-0E-C6-00-00-02"
            << "";
        // Doubled quotes inside a quoted field read as a single quote and do not end the field.
        QTest::newRow("failed after the address was sent keeps it too")
            << QByteArray("2026-12-13T10:00:00Z,00-0E-C6-00-00-03,v1.1.1,10.0.0.8,"
                          "\"failed at address: \"\"08\"\" no reply\",\n")
            << QStringList{"10.0.0.8"} << QStringList{} << "00-0E-C6-00-00-03"
            << "";
        // An empty address field takes no address at all.
        QTest::newRow("failed before any address: nothing taken")
            << QByteArray("2026-12-13T10:00:00Z,00-0E-C6-00-00-04,v1.1.1,,"
                          "failed at profile: web (refused by the gateway),\n")
            << QStringList{} << QStringList{"10.0.0.1"} << "00-0E-C6-00-00-04"
            << "";
        // For a MAC seen twice the later row gives its address, while both addresses stay used.
        QTest::newRow("provisioned again after a failure: the latest row decides")
            << QByteArray("2026-12-13T10:00:00Z,00-0E-C6-00-00-05,v1,10.0.0.9,"
                          "failed at verify: differs in web,\n"
                          "2026-12-13T10:05:00Z,00-0E-C6-00-00-05,v1,10.0.0.10,ok,\n")
            << QStringList{"10.0.0.9", "10.0.0.10"} << QStringList{} << "00-0E-C6-00-00-05"
            << "10.0.0.10";
        // Spaces, the MAC's separator and case say nothing: the unit and the address are known.
        QTest::newRow("spaces around the address")
            << QByteArray("2026-12-13T10:00:00Z,00-0E-C6-00-00-07,v1, 127.0.9.1,ok,\n"
                          "2026-12-13T10:01:00Z,00-0E-C6-00-00-08,v1,127.0.9.2 ,ok,\n")
            << QStringList{"127.0.9.1", "127.0.9.2"} << QStringList{"127.0.9.3"}
            << "00-0E-C6-00-00-07"
            << "127.0.9.1";
        QTest::newRow("MAC with colons")
            << QByteArray("2026-12-13T10:00:00Z,00:0E:C6:00:00:09,v1,127.0.9.4,ok,\n")
            << QStringList{"127.0.9.4"} << QStringList{} << "00-0E-C6-00-00-09"
            << "127.0.9.4";
        // The row has lower case and dashes while the lookup uses upper case and colons; they must
        // match.
        QTest::newRow("MAC with a leading space, in lower case")
            << QByteArray("2026-12-13T10:00:00Z, 00-0e-c6-00-00-0a,v1,127.0.9.5,ok,\n")
            << QStringList{"127.0.9.5"} << QStringList{} << "00:0E:C6:00:00:0A"
            << "127.0.9.5";
        // Blank lines are skipped and the '\r' of a CRLF is not part of the last field.
        QTest::newRow("blank lines and CRLF")
            << QByteArray("\r\n2026-12-13T10:00:00Z,00-0E-C6-00-00-06,v1,10.0.0.11,ok,\r\n\r\n")
            << QStringList{"10.0.0.11"} << QStringList{} << "00-0E-C6-00-00-06"
            << "10.0.0.11";
    }
    void resume()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QStringList, usedAddresses);
        QFETCH(QStringList, freeAddresses);
        QFETCH(QString, mac);
        QFETCH(QString, provisionedAt);
        write(kHeader + rows);
        Inventory inventory;
        // On failure, the message shows why the file was not read.
        QVERIFY2(inventory.open(path), qPrintable(inventory.errorString()));
        for (const QString &a : usedAddresses)
            QVERIFY2(used(inventory, a.toLatin1()), qPrintable(a));
        for (const QString &a : freeAddresses)
            QVERIFY2(!used(inventory, a.toLatin1()), qPrintable(a));
        QCOMPARE(inventory.provisionedAt(mac), provisionedAt);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("other header") << QByteArray("mac,address\n") << "not an inventory";
        QTest::newRow("header only in part")
            << QByteArray("time,mac,firmware,address,result\n") << "not an inventory";
        QTest::newRow("short row") << kHeader + "2026-12-13T10:00:00Z,00-0E-C6-00-00-01,v1\n"
                                   << ":2: not a row of 6 fields";
        // The quote never closes, so the row cannot be read at all.
        QTest::newRow("open quote") << kHeader + "x,\"y,z,a,b,c\n"
                                    << ":2: not a row";
        // An address or a MAC address that could be meant otherwise than read is refused with
        // its line: read wrong, it would be given again.
        const QByteArray first = "2026-12-13T10:00:00Z,00-0E-C6-00-00-01,v1,127.0.9.9,ok,\n";
        const auto row = [&](const char *mac, const char *address) {
            return kHeader + first + "2026-12-13T10:00:00Z," + mac + ",v1," + address + ",ok,\n";
        };
        QTest::newRow("address with a leading zero")
            << row("00-0E-C6-00-00-02", "127.0.9.01") << ":3: \"127.0.9.01\" is not an address";
        // Each part is padded with zeros; read as octal or with zeros dropped, it could mean
        // another address.
        QTest::newRow("address padded to three digits")
            << row("00-0E-C6-00-00-02", "127.000.009.001") << ":3: \"127.000.009.001\"";
        QTest::newRow("address in hexadecimal")
            << row("00-0E-C6-00-00-02", "0x7f000901") << ":3: \"0x7f000901\"";
        QTest::newRow("address beyond 255")
            << row("00-0E-C6-00-00-02", "999.1.1.1") << ":3: \"999.1.1.1\" is not an address";
        QTest::newRow("MAC cut short")
            << row("00-0E-C6", "127.0.9.2") << ":3: \"00-0E-C6\" is not a MAC address";
        // Mixing '-' and ':' is refused even though either separator alone is read.
        QTest::newRow("MAC with mixed separators")
            << row("00-0E:C6-00-00-02", "127.0.9.2") << ":3: \"00-0E:C6-00-00-02\"";
    }
    void refused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        write(text);
        Inventory inventory;
        // A refused file does not open, and the error says which line and value caused it.
        QVERIFY(!inventory.open(path));
        QVERIFY2(inventory.errorString().contains(error), qPrintable(inventory.errorString()));
    }

    // A new file gets the header; every row is on disk as append returns, fields quoted as CSV
    // needs, and a second reader sees them all.
    void appendsRowsThatReadBack()
    {
        // The firmware text holds a comma, quotes and a newline. In the file the newline becomes a
        // space, quotes are doubled and the field is quoted; the time is written with its +01:00
        // offset and the changed list joined by a space.
        Inventory inventory;
        QVERIFY(inventory.open(path));
        InventoryRow row;
        row.time = QDateTime(QDate(2026, 12, 13), QTime(10, 20, 30), QTimeZone(3600));
        row.mac = QStringLiteral("00-0E-C6-12-34-56");
        row.firmware = QStringLiteral("v1.1.1[a,\"b\"]\nx");
        row.address = QStringLiteral("10.0.0.5");
        row.result = QStringLiteral("ok");
        row.changed = QStringList{"can", "web"};
        QVERIFY(inventory.append(row));
        row.mac = QStringLiteral("00-0E-C6-12-34-57");
        row.address = QStringLiteral("10.0.0.6");
        // This result contains a comma, so the file must quote it.
        row.result = QString::fromLatin1(talvex::gateway::kNotConfirmed);
        row.changed.clear();
        QVERIFY(inventory.append(row));
        // The address counts as used straight after append, without the file being read again.
        QVERIFY(used(inventory, "10.0.0.6"));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 kHeader + "2026-12-13T10:20:30+01:00,00-0E-C6-12-34-56,\"v1.1.1[a,\"\"b\"\"] x\","
                           "10.0.0.5,ok,can web\n"
                           "2026-12-13T10:20:30+01:00,00-0E-C6-12-34-57,\"v1.1.1[a,\"\"b\"\"] x\","
                           "10.0.0.6,\"address set, not confirmed\",\n");
        // A second reader must see both rows exactly as they were built, apart from the newline
        // that became a space.
        Inventory again;
        QVERIFY(again.open(path));
        QCOMPARE(again.rows().size(), std::size_t(2));
        QCOMPARE(again.rows().at(0).changed, (QStringList{"can", "web"}));
        QCOMPARE(again.rows().at(1).result, QStringLiteral("address set, not confirmed"));
        QCOMPARE(again.rows().at(0).firmware, QStringLiteral("v1.1.1[a,\"b\"] x"));
        // The time with its offset compares equal after the round trip.
        QCOMPARE(again.rows().at(0).time, row.time);
        QVERIFY(used(again, "10.0.0.5") && used(again, "10.0.0.6"));
        QCOMPARE(again.provisionedAt(QStringLiteral("00-0E-C6-12-34-56")),
                 QStringLiteral("10.0.0.5"));
        // A row that is not confirmed does not make its MAC done.
        QCOMPARE(again.provisionedAt(QStringLiteral("00-0E-C6-12-34-57")), QString());
    }

    // Whatever the file ends with, an appended row is a line of its own, and the file reads
    // back whole.
    void appendedRowStartsItsOwnLine_data()
    {
        // Each case is the file's content before a run appends one row.
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("header without its line feed") << kHeader.chopped(1);
        QTest::newRow("row without its line feed")
            << kHeader + "2026-12-13T10:00:00Z,00-0E-C6-00-00-01,v1,10.0.0.5,ok,web";
        QTest::newRow("row ending in CRLF") << kHeader.chopped(1) + "\r\n" +
                                                   "2026-12-13T10:00:00Z,00-0E-C6-00-00-01,v1,"
                                                   "10.0.0.5,ok,web\r\n";
        // An empty file gets the header first, so the row still follows a '\n'.
        QTest::newRow("empty file") << QByteArray();
    }
    void appendedRowStartsItsOwnLine()
    {
        QFETCH(QByteArray, before);
        write(before);
        {
            Inventory inventory;
            QVERIFY2(inventory.openForRun(path), qPrintable(inventory.errorString()));
            InventoryRow row;
            row.time = QDateTime(QDate(2026, 12, 13), QTime(11, 0), Qt::UTC);
            row.mac = QStringLiteral("00-0E-C6-00-00-02");
            row.firmware = QStringLiteral("v1");
            row.address = QStringLiteral("10.0.0.6");
            row.result = QStringLiteral("ok");
            QVERIFY(inventory.append(row));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The appended row must follow a '\n', so it never runs onto a line that was left open.
        QVERIFY2(text.endsWith("\n2026-12-13T11:00:00Z,00-0E-C6-00-00-02,v1,10.0.0.6,ok,\n"),
                 text.constData());
        Inventory again;
        QVERIFY2(again.open(path), qPrintable(again.errorString()));
        // Counting '\n' before: the header without a line feed has none, so only the new row reads
        // back; each case with a row ending in a line feed has one or more, so two rows read back.
        QCOMPARE(again.rows().size(), std::size_t(before.count('\n') >= 1 ? 2 : 1));
        QCOMPARE(again.provisionedAt(QStringLiteral("00-0E-C6-00-00-02")),
                 QStringLiteral("10.0.0.6"));
    }

    // A file that takes no write is known before the run touches a unit, and left as it was.
    void notWritableForARun_data()
    {
        // Each target makes the path unwritable in its own way.
        QTest::addColumn<QString>("target"); // what path is, made below
        QTest::newRow("folder that does not exist") << "missing";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a device that is always full") << "/dev/full";
    }
    void notWritableForARun()
    {
        QFETCH(QString, target);
        if (target == "missing")
            path = dir.filePath(QStringLiteral("no/such/inventory.csv"));
        else if (target == "folder")
            QVERIFY(QDir(dir.path()).mkpath(QFileInfo(path).fileName()));
        else
            QVERIFY(QFile::link(target, path));
        Inventory inventory;
        QVERIFY(!inventory.openForRun(path));
        // The error starts with the path, so it says which file could not be written.
        QVERIFY2(inventory.errorString().startsWith(path), qPrintable(inventory.errorString()));
    }

    // Two runs on one inventory would give the same address twice: the second is refused and
    // told who holds it, until the first ends.
    void lockedForTheRun()
    {
        // While the first run holds the file, a second run is refused, and its error names the
        // holder's application and process id.
        auto first = std::make_unique<Inventory>();
        QVERIFY2(first->openForRun(path), qPrintable(first->errorString()));
        Inventory second;
        QVERIFY(!second.openForRun(path));
        QVERIFY2(second.errorString().contains(QStringLiteral("in use by %1 (process %2 on ")
                                                   .arg(QCoreApplication::applicationName())
                                                   .arg(QCoreApplication::applicationPid())),
                 qPrintable(second.errorString()));
        // Reading only, as a report does, needs no lock.
        Inventory reader;
        // Opening only to read succeeds while the run holds the lock.
        QVERIFY(reader.open(path));
        // Destroying the first run releases the lock, so the second can then take it.
        first.reset();
        QVERIFY2(second.openForRun(path), qPrintable(second.errorString()));
    }

    void unwritableFileIsReported()
    {
        Inventory inventory;
        // Opening only to read succeeds even when the folder does not exist; the failure shows at
        // the first append, and its error names the file.
        QVERIFY(inventory.open(dir.filePath(QStringLiteral("no/such/folder.csv"))));
        InventoryRow row;
        row.result = QStringLiteral("ok");
        QVERIFY(!inventory.append(row));
        QVERIFY(inventory.errorString().contains(QStringLiteral("folder.csv")));
    }
};

QTEST_GUILESS_MAIN(TestInventory)
#include "tst_inventory.moc"
