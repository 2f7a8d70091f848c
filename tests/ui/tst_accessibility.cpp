// SPDX-License-Identifier: MIT
// What a screen reader and a keyboard user meet in every window: a name for each control, no two
// alike, every control reachable with Tab and drawn with its focus, drop-down lists worked by key.
#include "settings/settings_test_support.h"
#include "ui_fixture.h"

#include "gateway/can_database_holder.h"
#include "gateway/can_trace_model.h"
#include "ui/can/can_frame_editor.h"
#include "ui/can/signal_values_dialog.h"
#include "ui/can/ui_CanFrameEditor.h"
#include "ui/main/about_form.h"
#include "ui/settings/apply_gateway_settings.h"
#include "ui/tools/can_database_controls.h"
#include "ui/tools/can_log_controls.h"
#include "ui/tools/can_replay_window.h"
#include "ui/tools/can_trace_window.h"
#include "ui/tools/find_gateways.h"
#include "ui/tools/link_test_window.h"
#include "ui/tools/ui_CanTrace.h"
#include "ui/tools/ui_FindGateways.h"
#include "ui/tools/ui_LinkTest.h"
#include "ui/widgets/app_look.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>

using namespace talvex;

enum class Window {
    Main,
    Connection,
    Find,
    Address,
    Serial,
    Web,
    About,
    Trace,
    Replay,
    LinkTest,
    ApplySettings,
    TraceSignals,
    SignalPlot,
    SignalValues
};
Q_DECLARE_METATYPE(Window)

namespace {

constexpr int kSettingsTab = 0;
constexpr int kTestTab = 1;

// Roles of the controls a user acts on; each needs a name of its own.
bool interactive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// The name a screen reader speaks. On Linux and macOS Qt gives a drop-down list its current item
// as name and leaves the caption to the label relation (a label's buddy): take it from there.
QString spokenName(QAccessibleInterface *iface)
{
    const QString name = iface->text(QAccessible::Name).trimmed();
    if (iface->role() != QAccessible::ComboBox || name != iface->text(QAccessible::Value).trimmed())
        return name;
    const auto labels = iface->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name).trimmed();
}

QString describe(QAccessibleInterface *iface)
{
    const QObject *object = iface->object();
    const QString objectName = object ? object->objectName() : QString();
    return QStringLiteral("%1 (role 0x%2)")
        .arg(objectName.isEmpty() ? QStringLiteral("?") : objectName)
        .arg(int(iface->role()), 0, 16);
}

struct Node {
    QString name;
    QAccessible::Role role;
    bool picture; // a leaf that is neither text nor a control, and not one of Qt's own parts
    QString path;
};

// Every interface under iface, depth first, with the chain of object names that leads to it. A
// drop-down list's item list is part of the list and is not walked.
void collect(QAccessibleInterface *iface, const QString &path, QList<Node> &nodes)
{
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (!child)
            continue;
        const QString childPath = path + u'/' + describe(child);
        const QObject *object = child->object();
        const bool picture =
            child->childCount() == 0 &&
            (child->role() == QAccessible::Client || child->role() == QAccessible::Graphic) &&
            !(object && object->objectName().startsWith(QLatin1String("qt_")));
        nodes.append({spokenName(child), child->role(), picture, childPath});
        if (child->role() != QAccessible::ComboBox)
            collect(child, childPath, nodes);
    }
}

// The widgets a user operates; scroll bars belong to their text box, a table's header to its
// table and a spin box's or an editable drop-down list's text to its box: they are not counted.
bool operable(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) ||
           (qobject_cast<const QLineEdit *>(widget) &&
            !qobject_cast<const QAbstractSpinBox *>(widget->parentWidget()) &&
            !qobject_cast<const QComboBox *>(widget->parentWidget())) ||
           qobject_cast<const QComboBox *>(widget) ||
           qobject_cast<const QAbstractSpinBox *>(widget) ||
           (qobject_cast<const QAbstractItemView *>(widget) &&
            !qobject_cast<const QHeaderView *>(widget)) ||
           qobject_cast<const QPlainTextEdit *>(widget) ||
           qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QTabBar *>(widget) ||
           (qobject_cast<const QAbstractSlider *>(widget) &&
            !qobject_cast<const QScrollBar *>(widget));
}

// A button that takes no focus of its own but whose action has a key in its field (the eye of a
// password box): the field is the stop, the key works the button.
QAction *fieldKeyAction(const QWidget *widget)
{
    const auto *button = qobject_cast<const QToolButton *>(widget);
    QAction *action = button ? button->defaultAction() : nullptr;
    if (!action || action->shortcut().isEmpty() ||
        action->shortcutContext() != Qt::WidgetShortcut ||
        !action->associatedObjects().contains(widget->parentWidget()))
        return nullptr;
    return action;
}

// Auto-exclusive option buttons share one stop, as in any toolkit: Tab enters the group at its
// chosen option (Qt takes the others out of the Tab order) and the arrow keys move within it.
bool reachedThroughGroup(const QWidget *widget, const QSet<QWidget *> &visited)
{
    const auto *option = qobject_cast<const QRadioButton *>(widget);
    if (!option || !option->autoExclusive())
        return false;
    for (QWidget *other : visited)
        if (qobject_cast<QRadioButton *>(other) && other->parentWidget() == widget->parentWidget())
            return true;
    return false;
}

QString nameOf(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void everyControlNamedOnce_data();
    void everyControlNamedOnce();
    void tabReachesEveryControlWithVisibleFocus_data();
    void tabReachesEveryControlWithVisibleFocus();
    void dropDownListsByKeyboard_data();
    void dropDownListsByKeyboard();
    void escapeClosesTheWindow_data();
    void escapeClosesTheWindow();

private:
    static void addWindowRows(bool withMain);
    QWidget *open(Window window, int variant);

    std::unique_ptr<test::UiFixture> f;
    QTemporaryDir logDir_;
};

void TestAccessibility::initTestCase()
{
    // The focus marks checked here are the program's own style's.
    ui::setUpApplicationLook();
}

void TestAccessibility::cleanup()
{
    f.reset();
}

// Rows of every window. For the main window the variant is the tab shown, or -1 while
// disconnected; for the dialogs it picks the field or port.
void TestAccessibility::addWindowRows(bool withMain)
{
    QTest::addColumn<Window>("window");
    QTest::addColumn<int>("variant");
    if (withMain) {
        QTest::newRow("main window, disconnected") << Window::Main << -1;
        QTest::newRow("main window, Settings tab") << Window::Main << kSettingsTab;
        QTest::newRow("main window, Test tab") << Window::Main << kTestTab;
    }
    QTest::newRow("connection dialog") << Window::Connection << 0;
    QTest::newRow("find gateways, before a scan") << Window::Find << 0;
    QTest::newRow("find gateways, after a scan") << Window::Find << 1;
    QTest::newRow("address dialog, gateway") << Window::Address << 0;
    QTest::newRow("address dialog, mask") << Window::Address << 1;
    QTest::newRow("address dialog, IP") << Window::Address << 2;
    QTest::newRow("address dialog, pair remote IP") << Window::Address << 3;
    QTest::newRow("serial port dialog, COM1") << Window::Serial << 0;
    QTest::newRow("serial port dialog, COM2") << Window::Serial << 1;
    QTest::newRow("web login dialog, ID") << Window::Web << 0;
    QTest::newRow("web login dialog, password") << Window::Web << 1;
    QTest::newRow("about box") << Window::About << 0;
    QTest::newRow("CAN trace") << Window::Trace << 0;
    QTest::newRow("CAN log replay") << Window::Replay << 0;
    QTest::newRow("link test, before a run") << Window::LinkTest << 0;
    QTest::newRow("link test, after a run") << Window::LinkTest << 1;
    QTest::newRow("apply settings question") << Window::ApplySettings << 0;
    QTest::newRow("CAN trace with a CAN database") << Window::TraceSignals << 0;
    QTest::newRow("signal plot") << Window::SignalPlot << 0;
    QTest::newRow("signal values of the frame editor") << Window::SignalValues << 0;
}

// Opens the window under test and makes it the active one. A connected main window has every
// control it can enable enabled: the pair link ticked, a user-defined baud rate, eight data bytes.
QWidget *TestAccessibility::open(Window window, int variant)
{
    const bool connected = window != Window::Connection && window != Window::Find &&
                           window != Window::About && window != Window::ApplySettings &&
                           !(window == Window::Main && variant < 0);
    if (connected) {
        f = test::connectedWindow(test::kReplyTimeoutMs);
    } else {
        f = std::make_unique<test::UiFixture>();
        if (!f->start())
            f.reset();
    }
    if (!f)
        return nullptr;
    const auto &u = f->ui();
    if (connected && !u.ChkBoxEnableCANPair->isChecked())
        u.ChkBoxEnableCANPair->click();
    QWidget *opened = nullptr;
    switch (window) {
    case Window::Main:
        opened = f->form.get();
        if (connected) {
            u.SSTab1->setCurrentIndex(variant);
            QTest::keyClick(u.CANBaudText, Qt::Key_End); // "User Defined", as a user picks it
            u.CANPara_3->setText(QStringLiteral("8"));
        }
        break;
    case Window::Connection:
        opened = f->openDialog();
        break;
    case Window::Find: {
        ui::SettingSocket *dialog = f->openDialog();
        dialog->ui().FindGateways->click();
        auto *find = qobject_cast<ui::FindGateways *>(dialog->findWindow());
        if (find && variant == 1) {
            // The simulator found, so that the table holds a row.
            find->ui().RangeText->setText(QStringLiteral("127.0.0.1"));
            QSignalSpy done(find, &ui::FindGateways::scanFinished);
            find->ui().Scan->click();
            if (!done.wait(10000))
                return nullptr;
        }
        opened = find;
        break;
    }
    case Window::Address: {
        const std::array<QPushButton *, 4> buttons{u.SetNetwork_0, u.SetNetwork_1, u.SetNetwork_2,
                                                   u.SetPairDestIP};
        buttons[std::size_t(variant)]->click();
        opened = test::openSettingsDialog(*f->form);
        break;
    }
    case Window::Serial:
        (variant == 0 ? u.SetCom_0 : u.SetCom_1)->click();
        opened = test::openSettingsDialog(*f->form);
        break;
    case Window::Web:
        (variant == 0 ? u.SetWebConf_0 : u.SetWebConf_1)->click();
        opened = test::openSettingsDialog(*f->form);
        break;
    case Window::About:
        u.AboutProgram->click();
        opened = f->form->aboutForm();
        break;
    case Window::ApplySettings: {
        // The question before a profile is applied, with every kind of row and the network box.
        auto *question =
            new ui::ApplyGatewaySettings(f->form.get(), QStringLiteral("line7.json"),
                                         {{"can", "baud_rate", "500K", "1000K"},
                                          {"web", "password", "(hidden)", "(hidden)"},
                                          {"network", "mask", "255.255.0.0", "255.255.255.0"}});
        question->setAttribute(Qt::WA_DeleteOnClose);
        question->show();
        opened = question;
        break;
    }
    case Window::LinkTest: {
        u.SSTab1->setCurrentIndex(kTestTab);
        f->form->findChild<QAction *>(QStringLiteral("LinkTest"))->trigger();
        auto *linkTest = f->form->findChild<ui::LinkTestWindow *>();
        if (linkTest && variant == 1) {
            // A short run to another address, so that the results, the charts and Save Report
            // are filled and enabled.
            linkTest->ui().DestinationOther->click();
            linkTest->ui().DestinationAddress->setText(QStringLiteral("127.0.0.1"));
            linkTest->ui().Duration->setValue(0.1);
            linkTest->ui().Start->click();
            if (!QTest::qWaitFor([&] { return linkTest->run() && linkTest->run()->finished(); },
                                 20000))
                return nullptr;
        }
        opened = linkTest;
        break;
    }
    case Window::TraceSignals:
    case Window::SignalPlot:
    case Window::SignalValues: {
        // A database with a message of two signals, one with a value table.
        QFile dbc(logDir_.filePath(QStringLiteral("window.dbc")));
        if (!dbc.open(QIODevice::WriteOnly) ||
            dbc.write("BO_ 256 Engine: 8 ECU\n"
                      " SG_ Speed : 0|16@1+ (0.25,0) [0|16000] \"rpm\" Vector__XXX\n"
                      " SG_ Gear : 16|3@1+ (1,0) [0|7] \"\" Vector__XXX\n"
                      "VAL_ 256 Gear 0 \"Neutral\" 1 \"First\" ;\n") < 0)
            return nullptr;
        dbc.close();
        if (!f->form->canDatabase().open(dbc.fileName()))
            return nullptr;
        if (window == Window::SignalValues) {
            u.SSTab1->setCurrentIndex(kTestTab);
            auto *editor = f->form->findChild<ui::CanFrameEditor *>();
            editor->ui().CANPara_0->setText(QStringLiteral("100"));
            opened = editor->openSignals();
            break;
        }
        auto *logs = f->form->findChild<ui::CanLogControls *>();
        logs->showTrace();
        ui::CanTraceWindow *trace = logs->traceWindow();
        protocol::LogRecord engine;
        engine.frame.id = 0x100;
        engine.frame.dlc = 8;
        trace->model().take({engine});
        trace->model().refresh(0);
        trace->ui().Table->selectAll();
        trace->ui().SignalTable->selectAll();
        opened = window == Window::SignalPlot ? trace->plotChosen() : trace;
        break;
    }
    case Window::Trace:
    case Window::Replay: {
        auto *logs = f->form->findChild<ui::CanLogControls *>();
        if (!logs)
            return nullptr;
        if (window == Window::Trace) {
            logs->showTrace();
            opened = logs->traceWindow();
            break;
        }
        // A replay window opens on a log the user picked.
        QFile log(logDir_.filePath(QStringLiteral("replay.log")));
        if (!log.open(QIODevice::WriteOnly) ||
            log.write("(1700000000.000000) talvex0 123#1122\n") < 0)
            return nullptr;
        log.close();
        logs->setFileChooser(
            [path = log.fileName()](QWidget *, ui::CanLogControls::FileUse) { return path; });
        logs->replayLog();
        opened = logs->replayWindow();
        break;
    }
    }
    if (!opened)
        return nullptr;
    opened->activateWindow();
    return QTest::qWaitForWindowActive(opened) ? opened : nullptr;
}

void TestAccessibility::everyControlNamedOnce_data()
{
    addWindowRows(true);
}

void TestAccessibility::everyControlNamedOnce()
{
    QFETCH(Window, window);
    QFETCH(int, variant);
    QWidget *root = open(window, variant);
    QVERIFY(root);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(root);
    QVERIFY(iface);
    QList<Node> nodes;
    collect(iface, describe(iface), nodes);

    QStringList faults;
    QHash<QPair<QString, int>, QString> seen;
    for (const Node &node : nodes) {
        if (!interactive(node.role) && !node.picture)
            continue;
        if (node.name.isEmpty()) {
            faults << QStringLiteral("no name: ") + node.path;
            continue;
        }
        if (node.picture)
            continue;
        const QPair<QString, int> key{node.name, int(node.role)};
        if (const auto it = seen.constFind(key); it != seen.cend())
            faults << QStringLiteral("\"%1\" twice: %2 and %3").arg(node.name, *it, node.path);
        else
            seen.insert(key, node.path);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestAccessibility::tabReachesEveryControlWithVisibleFocus_data()
{
    addWindowRows(true);
}

void TestAccessibility::tabReachesEveryControlWithVisibleFocus()
{
    QFETCH(Window, window);
    QFETCH(int, variant);
    QWidget *root = open(window, variant);
    QVERIFY(root);

    QList<QWidget *> controls;
    for (QWidget *widget : root->findChildren<QWidget *>())
        if (widget->window() == root && operable(widget) && widget->isVisibleTo(root) &&
            widget->isEnabled())
            controls << widget;

    // Tab through the window until the focus comes round again, taking each stop's picture. The
    // first Tab makes the focus a keyboard focus, which is what the style draws.
    QList<QWidget *> stops;
    QHash<QWidget *, QImage> focusedLook;
    QWidget *first = QApplication::focusWidget();
    QTest::keyClick(first ? first : root, Qt::Key_Tab);
    for (QWidget *focus = QApplication::focusWidget(); focus && !stops.contains(focus);
         focus = QApplication::focusWidget()) {
        stops << focus;
        focusedLook.insert(focus, focus->grab().toImage());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    const QSet<QWidget *> visited(stops.cbegin(), stops.cend());

    QStringList faults;
    for (QWidget *control : controls) {
        if (QAction *action = fieldKeyAction(control)) {
            // Worked from its field by its key.
            QWidget *field = control->parentWidget();
            if (!visited.contains(field)) {
                faults << QStringLiteral("%1: its field is not reached").arg(nameOf(control));
                continue;
            }
            field->setFocus(Qt::TabFocusReason);
            QSignalSpy triggered(action, &QAction::triggered);
            QTest::keySequence(field, action->shortcut());
            if (triggered.count() != 1)
                faults << QStringLiteral("%1: its key does nothing").arg(nameOf(control));
            continue;
        }
        if (reachedThroughGroup(control, visited))
            continue;
        if (!(control->focusPolicy() & Qt::TabFocus))
            faults << QStringLiteral("%1: takes no focus from Tab").arg(nameOf(control));
        else if (!visited.contains(control))
            faults << QStringLiteral("%1: not reached with Tab").arg(nameOf(control));
    }
    // Without the focus every stop must look different.
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    for (QWidget *stop : stops)
        if (stop->grab().toImage() == focusedLook.value(stop))
            faults << QStringLiteral("%1: focus not drawn").arg(nameOf(stop));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestAccessibility::dropDownListsByKeyboard_data()
{
    QTest::addColumn<Window>("window");
    QTest::addColumn<int>("variant");
    QTest::newRow("main window") << Window::Main << kSettingsTab;
    QTest::newRow("serial port dialog") << Window::Serial << 1;
}

void TestAccessibility::dropDownListsByKeyboard()
{
    QFETCH(Window, window);
    QFETCH(int, variant);
    QWidget *root = open(window, variant);
    QVERIFY(root);
    const QList<QComboBox *> lists = root->findChildren<QComboBox *>();
    QVERIFY(!lists.isEmpty());
    for (QComboBox *list : lists) {
        QVERIFY2(list->isEnabled(), qPrintable(list->objectName()));
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY2(list->view()->isVisible(), qPrintable(list->objectName()));
        QTest::keyClick(list->view(), Qt::Key_Escape);
        QTRY_VERIFY2(!list->view()->isVisible(), qPrintable(list->objectName()));

        // An arrow key chooses the neighbouring item, as the user's choice.
        if (list->count() < 2)
            continue;
        const int before = list->currentIndex();
        const bool last = before == list->count() - 1;
        QSignalSpy activated(list, &QComboBox::activated);
        QTest::keyClick(list, last ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(list->currentIndex(), last ? before - 1 : before + 1);
        QCOMPARE(activated.count(), 1);
    }
}

void TestAccessibility::escapeClosesTheWindow_data()
{
    addWindowRows(false);
}

void TestAccessibility::escapeClosesTheWindow()
{
    QFETCH(Window, window);
    QFETCH(int, variant);
    QPointer<QWidget> root = open(window, variant);
    QVERIFY(root);
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : root.data(), Qt::Key_Escape);
    QTRY_VERIFY(!root || !root->isVisible());
    // Find Gateways closes back to the connection dialog, which keeps the main window disabled.
    if (window == Window::Find)
        QVERIFY(f->form->settingSocket() && f->form->settingSocket()->isVisible());
    else
        QVERIFY(f->form->isEnabled());
    QCOMPARE(f->notifier.messages, QStringList());
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
