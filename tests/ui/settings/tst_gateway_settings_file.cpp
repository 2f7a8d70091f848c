// SPDX-License-Identifier: MIT
// Saving a gateway's settings to a profile file and applying one, as the window's File menu does:
// against the simulator on loopback, with the file dialog and the question answered by the test.
#include "frames_rig.h"
#include "gateway/operations.h"
#include "gateway/profile_file.h"
#include "sim/gateway_simulator.h"
#include "ui/settings/apply_gateway_settings.h"
#include "ui/settings/gateway_settings_file.h"
#include "ui/settings/ui_ApplyGatewaySettings.h"
#include "ui/widgets/notifier.h"

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace talvex;
using ui::GatewaySettingsFile;

namespace {

// The reply wait that open hands to the status read; it is long enough for a loopback reply, and a
// silent gateway lets it run out.
constexpr int kReplyTimeoutMs = 300;

// The answer the test gives to the question before applying.
enum class Answer { Cancel, Apply, ApplyWithNetwork };

// The queries of a status read; everything else the gateway receives is a setting.
const QSet<QByteArray> kQueries{"13",      "15",      "21",     "161",     "162",
                                "99#P1",   "99#PV",   "99#B",   "99#P01",  "99#P02",
                                "99#PWID", "99#PWPW", "99#PPC", "99#PPIP", "99#P1B"};

// A simulator, a link with its operations connected to it, and the two menu commands over them.
struct Rig : test::FramesRig {
    // Members are built in their order of declaration, so window, save and apply exist before
    // controls is given them; controls then enables and disables the two actions.
    explicit Rig(sim::Options options = {})
        : FramesRig(std::move(options)), save(QStringLiteral("Save Gateway Settings…")),
          apply(QStringLiteral("Apply Gateway Settings…")),
          controls(operations, notifier, window, {&save, &apply})
    {
        // Stands in for the question dialog: it records what would be shown, returns no answer for
        // Cancel, true to include the network and false to leave it out, so the "network left as
        // it is" row gets false.
        controls.setConfirmation(
            [this](QWidget *, const QString &fileName,
                   const QList<gateway::KeyDifference> &differences) -> std::optional<bool> {
                // Recorded even when the answer is Cancel, so the cancelled row can still check
                // which differences were offered.
                asked = differences;
                askedFile = fileName;
                if (answer == Answer::Cancel)
                    return std::nullopt;
                return answer == Answer::ApplyWithNetwork;
            });
    }

    // Connects and reads the status, then marks the controls connected, which is what enables both
    // actions.
    bool open()
    {
        if (!FramesRig::open(kReplyTimeoutMs))
            return false;
        controls.setConnected(true);
        // Clearing here means configCommands holds only what the case itself causes, which the
        // profile-error check relies on.
        sim.clearLogs();
        return true;
    }

    // What the gateway received other than status queries.
    QList<QByteArray> settingsSent() const
    {
        // Status queries are dropped, so a status read during save or apply does not count as a
        // setting sent.
        QList<QByteArray> sent;
        for (const QByteArray &command : sim.configCommands())
            if (!kQueries.contains(command))
                sent << command;
        return sent;
    }

    // Declared first so it is built before the actions and the controls that use it, and destroyed
    // after them.
    QWidget window;
    QAction save;
    QAction apply;
    GatewaySettingsFile controls;
    Answer answer = Answer::Apply;
    // Empty means the question was never asked; this is distinct from a question asked with an
    // empty list.
    std::optional<QList<gateway::KeyDifference>> asked;
    QString askedFile;
};

// Always the same name, so the expected messages can name line7.json; returns an empty path when
// the file cannot be opened or is written short.
QString writeFile(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("line7.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

} // namespace

// Both types are used as data columns, which QFETCH can only read once they are registered as
// metatypes.
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(talvex::sim::Faults)

class TestGatewaySettingsFile : public QObject {
    Q_OBJECT
private slots:
    // The menu commands are disabled before a connection, enabled by open, and disabled again when
    // the connection ends.
    void commandsFollowTheConnection()
    {
        Rig rig;
        QVERIFY(!rig.save.isEnabled());
        QVERIFY(!rig.apply.isEnabled());
        QVERIFY(rig.open());
        QVERIFY(rig.save.isEnabled());
        QVERIFY(rig.apply.isEnabled());
        rig.controls.setConnected(false);
        QVERIFY(!rig.save.isEnabled());
    }

    // The whole setup, web password included, owner-only even over a file that was readable by
    // all; applying it back changes nothing.
    void saveWritesTheWholeSetupOwnerOnly()
    {
        Rig rig;
        rig.sim.state().webPassword = "s3cret";
        rig.sim.state().comRecords[1] = "0620B201";
        QVERIFY(rig.open());
        QTemporaryDir dir;
        const QString path = writeFile(dir, "{}");
        // The file is made readable by others first, so the check below shows that save takes that
        // access away.
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther));

        QVERIFY(rig.controls.save(path));
        QCOMPARE(rig.notifier.messages,
                 QStringList{"Information: The gateway's settings are saved in " + path + '.'});
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        // No group or other bit may remain, whatever the file's permissions were before.
        QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);
        const gateway::ProfileFileRead read = gateway::readProfileFile(path);
        QVERIFY2(read.profile, qPrintable(read.error));
        // The saved profile must match the status that was read, web password included.
        QCOMPARE(*read.profile, gateway::profileOfStatus(rig.operations.status()));
        QCOMPARE(read.profile->web->password, QStringLiteral("s3cret"));
        // Saving only reads from the gateway.
        QVERIFY(rig.settingsSent().isEmpty());

        rig.notifier.messages.clear();
        // Applying the file just saved finds no difference, so no question is asked and nothing is
        // sent.
        QVERIFY(rig.controls.apply(path));
        QCOMPARE(rig.notifier.messages,
                 QStringList{"Information: The gateway already has the settings of line7.json."});
        QVERIFY(!rig.asked);
        QVERIFY(rig.settingsSent().isEmpty());
    }

    // Only the start of the message is compared: the "Cannot write" message continues with the
    // path.
    void saveFailures_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("missingFolder");
        QTest::addColumn<QString>("message");
        QTest::newRow("gateway silent")
            << true << false << "Error: Cannot read the gateway's settings: no reply.";
        QTest::newRow("folder missing") << false << true << "Error: Cannot write ";
    }
    void saveFailures()
    {
        QFETCH(bool, silent);
        QFETCH(bool, missingFolder);
        QFETCH(QString, message);
        Rig rig;
        QVERIFY(rig.open());
        if (silent)
            rig.sim.faults().silentAfter = 0;
        QTemporaryDir dir;
        const QString path = missingFolder ? dir.filePath(QStringLiteral("no/such/line7.json"))
                                           : dir.filePath(QStringLiteral("line7.json"));
        QVERIFY(!rig.controls.save(path));
        QCOMPARE(rig.notifier.messages.size(), 1);
        QVERIFY2(rig.notifier.messages.first().startsWith(message),
                 qPrintable(rig.notifier.messages.first()));
        // Neither failure leaves a file behind.
        QVERIFY(!QFile::exists(path));
    }

    void apply_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<sim::Faults>("faults");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QStringList>("asked"); // section.key of each difference shown
        QTest::addColumn<int>("settingsSent");
        // The message box, "PATH" for the file's path; only its start when it ends in ": ".
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("webId"); // the simulator's afterwards
        QTest::addColumn<QByteArray>("mask");

        // The simulator's COM1 is already at 9600, so only com2.parity and web.id differ: two
        // differences asked about and two settings sent.
        const QByteArray twoSections =
            R"({"com1": {"baud_rate": 9600}, "com2": {"parity": "Even"}, "web": {"id": "line7"}})";
        const QStringList twoAsked{"com2.parity", "web.id"};
        QTest::newRow("applied") << twoSections << sim::Faults{} << Answer::Apply << twoAsked << 2
                                 << "Information: line7.json applied to the gateway.\n"
                                    "Changed: COM2, web login.\n"
                                    "Already as in the file: COM1."
                                 << QByteArray("line7") << QByteArray("255.255.255.0");
        // Cancelling sends nothing, shows no message, and the web id stays "admin".
        QTest::newRow("cancelled")
            << twoSections << sim::Faults{} << Answer::Cancel << twoAsked << 0 << QString()
            << QByteArray("admin") << QByteArray("255.255.255.0");

        const QByteArray network =
            R"({"web": {"id": "line7"}, "network": {"mask": "255.255.0.0"}})";
        const QStringList networkAsked{"web.id", "network.mask"};
        // Answering false leaves the network difference out: one setting is sent and the mask is
        // unchanged. Answering true sends both settings, and the mask becomes 255.255.0.0.
        QTest::newRow("network left as it is")
            << network << sim::Faults{} << Answer::Apply << networkAsked << 1
            << "Information: line7.json applied to the gateway.\n"
               "Changed: web login.\n"
               "Left as it is: network."
            << QByteArray("line7") << QByteArray("255.255.255.0");
        QTest::newRow("network chosen too")
            << network << sim::Faults{} << Answer::ApplyWithNetwork << networkAsked << 2
            << "Information: line7.json applied to the gateway.\n"
               "Changed: web login, network."
            << QByteArray("line7") << QByteArray("255.255.0.0");

        // With reject set, both settings are still sent but nothing changes on the gateway, and
        // apply returns false.
        sim::Faults reject;
        reject.reject = true;
        QTest::newRow("refused") << twoSections << reject << Answer::Apply << twoAsked << 2
                                 << "Error: line7.json was not wholly applied.\n"
                                    "Already as in the file: COM1.\n"
                                    "Failed: COM2 (refused by the gateway), web login (refused by "
                                    "the gateway)."
                                 << QByteArray("admin") << QByteArray("255.255.255.0");

        // With ackOnly set, the gateway acknowledges each setting but keeps its old values, so the
        // check afterwards fails; only the message's start is fixed.
        sim::Faults keep;
        keep.ackOnly = true;
        QTest::newRow("acknowledged, not changed")
            << twoSections << keep << Answer::Apply << twoAsked << 2
            << "Error: line7.json was not wholly applied.\n"
               "Already as in the file: COM1.\n"
               "Failed: COM2 (verify: "
            << QByteArray("admin") << QByteArray("255.255.255.0");

        // "Mark" fails when the profile is read, so there is no question, no command, and the
        // error names the file's path.
        QTest::newRow("profile error")
            << QByteArray(R"({"com2": {"parity": "Mark"}})") << sim::Faults{} << Answer::Apply
            << QStringList() << 0 << "Error: PATH: com2.parity: " << QByteArray("admin")
            << QByteArray("255.255.255.0");
    }
    void apply()
    {
        QFETCH(QByteArray, profile);
        QFETCH(sim::Faults, faults);
        QFETCH(Answer, answer);
        QFETCH(QStringList, asked);
        QFETCH(int, settingsSent);
        QFETCH(QString, message);
        QFETCH(QByteArray, webId);
        QFETCH(QByteArray, mask);
        Rig rig;
        QVERIFY(rig.open());
        rig.sim.setFaults(faults);
        rig.answer = answer;
        QTemporaryDir dir;
        const QString path = writeFile(dir, profile);

        // Apply returns true only for rows whose message starts with "Information", so a cancelled
        // apply, with its empty message, returns false.
        QCOMPARE(rig.controls.apply(path), message.startsWith("Information"));
        if (asked.isEmpty()) {
            QVERIFY(!rig.asked);
        } else {
            QVERIFY(rig.asked);
            QStringList shown;
            // Differences are listed as section.key, in the order the question received them.
            for (const gateway::KeyDifference &d : *rig.asked)
                shown << d.section + '.' + d.key;
            QCOMPARE(shown, asked);
            QCOMPARE(rig.askedFile, QStringLiteral("line7.json"));
        }
        // The PATH placeholder becomes the temporary file's path before the message is compared.
        message.replace(QStringLiteral("PATH"), path);
        // An empty message means no message at all; one ending in ": " is compared by prefix; any
        // other message must match exactly.
        if (message.isEmpty())
            QVERIFY(rig.notifier.messages.isEmpty());
        else if (message.endsWith(": "))
            QVERIFY2(rig.notifier.messages.value(0).startsWith(message),
                     qPrintable(rig.notifier.messages.value(0)));
        else
            QCOMPARE(rig.notifier.messages, QStringList{message});
        QCOMPARE(rig.settingsSent().size(), settingsSent);
        // A profile that cannot be read causes no command at all, not even a status query, since
        // open cleared the log.
        if (message.contains(": PATH"))
            QVERIFY(rig.sim.configCommands().isEmpty());
        QCOMPARE(rig.sim.state().webId, webId);
        QCOMPARE(rig.sim.state().subnetMask, mask);
    }

    // The question lists every difference by the name the user knows, never shows a password,
    // and offers the network only when the network differs.
    void questionShowsWhatDiffers()
    {
        // The last two fields appear swapped in the list: the fourth field fills the second column
        // and the third field fills the third, as the rows below expect.
        const QList<gateway::KeyDifference> differences{
            {"can", "baud_rate", "500K", "1000K"},
            {"web", "password", "(hidden)", "(hidden)"},
            {"pair", "enabled", "true", "false"},
            {"network", "mask", "255.255.0.0", "255.255.255.0"},
        };
        ui::ApplyGatewaySettings dialog(nullptr, QStringLiteral("line7.json"), differences);
        QTreeWidget &list = *dialog.ui().Differences;
        QCOMPARE(list.topLevelItemCount(), 4);
        const QList<QStringList> rows{{"CAN baud rate", "1000K", "500K"},
                                      {"Web password", "(hidden)", "(hidden)"},
                                      {"Pair link", "No", "Yes"},
                                      {"Subnet mask", "255.255.255.0", "255.255.0.0"}};
        for (int i = 0; i < rows.size(); ++i)
            for (int column = 0; column < 3; ++column)
                QCOMPARE(list.topLevelItem(i)->text(column), rows[i][column]);
        QVERIFY(dialog.ui().Intro->text().contains(QStringLiteral("line7.json")));
        // A network difference shows the address checkbox, which starts unchecked.
        QVERIFY(!dialog.ui().AllowAddress->isHidden());
        QVERIFY(!dialog.addressAllowed());
        dialog.ui().AllowAddress->setChecked(true);
        QVERIFY(dialog.addressAllowed());

        // Without the network row the checkbox is hidden, and even checked it does not allow the
        // address.
        ui::ApplyGatewaySettings withoutNetwork(nullptr, QStringLiteral("line7.json"),
                                                differences.mid(0, 3));
        withoutNetwork.ui().AllowAddress->setChecked(true);
        QVERIFY(withoutNetwork.ui().AllowAddress->isHidden());
        QVERIFY(!withoutNetwork.addressAllowed());
    }
};

// The test class is declared in this file, so its moc output is included here.
QTEST_MAIN(TestGatewaySettingsFile)
#include "tst_gateway_settings_file.moc"
