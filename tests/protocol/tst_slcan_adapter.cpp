// SPDX-License-Identifier: MIT
// The slcan adapter: every command's answer, frames taken only on an open channel, and lines cut
// anywhere in the stream.
#include "protocol/can_frame_dialects.h"
#include "protocol/slcan_adapter.h"

#include <QTest>

using namespace talvex::protocol;

namespace {

// What the adapter wrote back and the frames it took, as one readable text: answers escaped
// (\r, \a), frames in brackets as gateway text.
QByteArray describe(const std::vector<SlcanAdapter::Reply> &replies)
{
    // Each reply becomes its frame in brackets, if it has one, followed by its answer with '\r'
    // and '\a' spelled out. A whole session then compares as a single string.
    QByteArray text;
    for (const auto &reply : replies) {
        if (reply.frame)
            text += '[' + QByteArray::fromStdString(formatGatewayFrame(*reply.frame)) + ']';
        for (const char c : reply.answer)
            text += c == '\r'   ? QByteArray("\\r")
                    : c == '\a' ? QByteArray("\\a")
                                : QByteArray(1, c);
    }
    return text;
}

QByteArray run(SlcanAdapter &adapter, const QByteArray &bytes)
{
    std::vector<SlcanAdapter::Reply> replies;
    // feed appends replies only for lines it has finished. An unfinished line stays inside the
    // adapter for the next call, as everySplit relies on.
    adapter.feed({bytes.constData(), std::size_t(bytes.size())}, replies);
    return describe(replies);
}

} // namespace

class TestSlcanAdapter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void session_data();
    void session();
    void everySplit();
    void overlongLine();
};

void TestSlcanAdapter::session_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("timestamps");
    QTest::newRow("frame on a closed channel is refused")
        << QByteArray("t1230\r") << QByteArray("\\a") << false << false;
    // Taken frames add no answer of their own. Uppercase T and R (extended) come out as gateway e
    // and E, while lowercase r becomes T.
    QTest::newRow("open, then all four kinds")
        << QByteArray("O\rt12321122\rr1232\rT1ABCDEF00\rR000000059\r")
        << QByteArray("\\r[t12321122][T1232][e1ABCDEF00][E000000059]") << true << false;
    // C on a channel that is already closed is still answered with '\r'.
    QTest::newRow("python-can's start: bit rate, open")
        << QByteArray("C\rS6\rO\r") << QByteArray("\\r\\r\\r") << true << false;
    // Listen-only mode counts as open but refuses frames with a bell.
    QTest::newRow("listen only takes no frames")
        << QByteArray("L\rt1230\r") << QByteArray("\\r\\a") << true << false;
    QTest::newRow("closed again") << QByteArray("O\rC\rt1230\r") << QByteArray("\\r\\r\\a") << false
                                  << false;
    // A refused frame leaves the channel open. This row expects bells for "t8000" and "t1239".
    QTest::newRow("a bad frame on an open channel")
        << QByteArray("O\rt8000\rt1239\r") << QByteArray("\\r\\a\\a") << true << false;
    // Z switches timestamps without opening the channel.
    QTest::newRow("timestamps on") << QByteArray("Z1\r") << QByteArray("\\r") << false << true;
    QTest::newRow("timestamps off")
        << QByteArray("Z1\rZ0\r") << QByteArray("\\r\\r") << false << false;
    QTest::newRow("settings without effect")
        << QByteArray("S8\rs031C\rM00000000\rmFFFFFFFF\rU6\rX1\r")
        << QByteArray("\\r\\r\\r\\r\\r\\r") << false << false;
    // V and N answer with the version and name passed to the constructor, and F answers F00.
    QTest::newRow("queries") << QByteArray("V\rN\rF\r") << QByteArray("V1010\\rNTEST\\rF00\\r")
                             << false << false;
    // Each bad or unknown line gets a single bell, the empty line included, and none of them
    // changes the open or timestamp state.
    QTest::newRow("unknown and malformed commands")
        << QByteArray("S9\rsXYZW\rM1234\rU7\rX2\rZ2\rQ\r\r")
        << QByteArray("\\a\\a\\a\\a\\a\\a\\a\\a") << false << false;
}

void TestSlcanAdapter::session()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(bool, open);
    QFETCH(bool, timestamps);
    SlcanAdapter adapter("1010", "TEST");
    QCOMPARE(run(adapter, input), output);
    QCOMPARE(adapter.isOpen(), open);
    QCOMPARE(adapter.timestamps(), timestamps);
}

void TestSlcanAdapter::everySplit()
{
    const QByteArray stream = "S6\rO\rt12321122\rV\rT1ABCDEF00\r";
    SlcanAdapter whole("1010", "TEST");
    const QByteArray expected = run(whole, stream);
    QCOMPARE(expected, QByteArray("\\r\\r[t12321122]V1010\\r[e1ABCDEF00]"));
    // at runs from 0 to the full size, so an empty first or second part is tried too. A fresh
    // adapter per split keeps the open state and partial lines from leaking between runs.
    for (qsizetype at = 0; at <= stream.size(); ++at) {
        SlcanAdapter adapter("1010", "TEST");
        QByteArray output = run(adapter, stream.left(at));
        output += run(adapter, stream.mid(at));
        QCOMPARE(output, expected);
    }
}

void TestSlcanAdapter::overlongLine()
{
    SlcanAdapter adapter("1010", "TEST");
    QCOMPARE(run(adapter, "O\r"), QByteArray("\\r"));
    // The line is one byte longer than kMaxLineLength and has no '\r'.
    const QByteArray endless(SlcanAdapter::kMaxLineLength + 1, 't');
    // Refused once, the rest skipped up to its end, and the next line taken again.
    QCOMPARE(run(adapter, endless), QByteArray("\\a"));
    // The next chunk still belongs to the overlong line, so it is dropped without another bell.
    QCOMPARE(run(adapter, endless), QByteArray());
    QCOMPARE(run(adapter, "\rt1230\r"), QByteArray("[t1230]"));
}

QTEST_GUILESS_MAIN(TestSlcanAdapter)
#include "tst_slcan_adapter.moc"
