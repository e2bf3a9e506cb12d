// An assistive technology presses buttons through their accessibility
// actions, which no modal dialog blocks: with "Calibrate Cells Temperature
// ..." asking for its temperature, the user opens "Calibrate External
// Temperature ...", presses the calibration window's buttons, opens its
// curve data and asks for a second calibration over the first. Nothing of it
// may crash (the sanitizers watch), every prompt closes, and the page works
// on afterwards.
//
// The window runs as on a desktop with the accessibility bridge on: a
// private X server and session bus, the bus's accessibility services, and
// a client in the test that listens to every event and asks each source
// about itself, as a screen reader does. The presses go over the bridge.
#include "ConfigUnitRig.h"
#include "VirtualScreen.h"

#include "GeneralTab.h"
#include "TemperatureCalibrationWindow.h"
#include "myTabWidget.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QInputDialog>
#include <QListWidget>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

// A session bus of the test's own (dbus-daemon), which starts the
// accessibility bus and registry when first asked; all go with the test.
class SessionBus
{
public:
    bool start(QString* error)
    {
        const QByteArray address = m_daemon.start([](int fd) {
            return std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                            "--print-address=" + std::to_string(fd)};
        });
        if (address.isEmpty()) {
            *error = QStringLiteral("dbus-daemon did not start (packages dbus and at-spi2-core)");
            return false;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
        return true;
    }

private:
    ReportingChild m_daemon;
};

// A screen reader on the accessibility bus: it hears every event of the
// window and asks its source for name, role, state, parent and children,
// without waiting for the answers.
class ScreenReader : public QObject
{
    Q_OBJECT
public:
    QString app; // the window's name on the bus, from its first event
    int events = 0;

    bool start(const QString& address)
    {
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("reader")));
        return bus->isConnected();
    }
    bool listen()
    {
        for (const char* kind : {"Object", "Window", "Focus"})
            bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.") + kind, QString(), this,
                         SLOT(heard(QDBusMessage)));
        for (const char* event : {"object:", "window:", "focus:"}) {
            QDBusMessage m = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
            m << QString::fromLatin1(event) << QStringList() << QString();
            if (bus->call(m).type() == QDBusMessage::ErrorMessage)
                return false;
        }
        return true;
    }
    ~ScreenReader() override
    {
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("reader"));
    }

    QDBusPendingCall ask(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(app, path, interface, method);
        m.setArguments(args);
        return bus->asyncCall(m);
    }

private slots:
    void heard(const QDBusMessage& event)
    {
        ++events;
        // The registry speaks of its desktop (root); the window of its widgets.
        if (app.isEmpty() && !event.path().endsWith(QLatin1String("/root")))
            app = event.service();
        if (event.service() != app)
            return;
        const QString path = event.path();
        for (const char* method : {"GetRole", "GetState", "GetChildren", "GetAttributes", "GetIndexInParent"})
            ask(path, kAccessible, QString::fromLatin1(method));
        for (const char* property : {"Name", "Description", "Parent", "ChildCount"})
            ask(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                {kAccessible, QString::fromLatin1(property)});
        ask(path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    }

private:
    std::unique_ptr<QDBusConnection> bus;
};

ScreenReader* reader = nullptr;

// As an assistive technology presses a button: through the bridge, on
// when the window has taken the press (the click follows, animated).
void press(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface && iface->actionInterface());
    const QDBusPendingCall call =
        reader->ask(QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(iface)),
                    QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY2(!call.isError(), qPrintable(call.error().message()));
}

} // namespace

class TestCalibrationBeneathPrompt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase()
    {
        // The reader leaves first: the window's teardown is no event to it.
        delete reader;
        reader = nullptr;
        rig.closeWindow();
    }
    void pressesBeneathTheTemperaturePrompt();

private:
    ConfigUnitRig rig;
};

void TestCalibrationBeneathPrompt::initTestCase()
{
    QVERIFY(rig.startEmulator());
    // Asking for the accessibility bus starts it; the bridge sees it come.
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress")));
    QVERIFY2(address.isValid(), qPrintable(address.error().message()));
    reader = new ScreenReader;
    QVERIFY(reader->start(address.value()));
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), ConfigUnitRig::kLinkTimeoutMs);
}

void TestCalibrationBeneathPrompt::pressesBeneathTheTemperaturePrompt()
{
    QVERIFY(rig.linkUnit("00000301", 2, batteryPackValues()));
    rig.window->pageList()->setCurrentRow(2);
    QVERIFY(rig.loadConfiguration());
    if (rig.page->accessLevel != 2) {
        rig.prompter.password = EmulatedUnit::password(2);
        QTest::mouseClick(rig.page->loginButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.page->accessLevel, 2, ConfigUnitRig::kLinkTimeoutMs);
    }
    rig.page->tabWidget->setCurrentIndex(1); // "General"
    QPushButton* cells = rig.page->general->calibrateCellsButton;
    QPushButton* external = rig.page->general->calibrateExternalButton;
    QVERIFY(cells->isEnabled() && external->isEnabled());
    // The reader listens from here on (all of the window's events slow the
    // loading down too much), and hears the window before anything is
    // pressed through it.
    QVERIFY(reader->listen());
    QTRY_VERIFY_WITH_TIMEOUT(!reader->app.isEmpty(), ConfigUnitRig::kLinkTimeoutMs);
    // The page's real prompts: their modality is what is pressed beneath.
    testkit::ScriptedPrompter* scripted = &rig.prompter;
    rig.page->setPrompter(nullptr);

    // A prompt over the first is cancelled soon; the first once its round is done.
    QPointer<QWidget> first;
    bool roundDone = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (!first)
            return;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* prompt = qobject_cast<QInputDialog*>(top))
                if (prompt->isVisible() && (prompt != first || roundDone))
                    prompt->reject();
    });
    closer.start(120);
    for (int round = 0; round < 4; ++round) {
        roundDone = false;
        first = nullptr;
        QTimer::singleShot(100, this, [&] {
            // A failure here still ends the round.
            struct Done
            {
                bool& done;
                ~Done() { done = true; }
            } done{roundDone};
            first = QApplication::activeModalWidget();
            QVERIFY(qobject_cast<QInputDialog*>(first.data()));
            press(external);
            TemperatureCalibrationWindow* w = rig.page->temperatureCalibrationWindow();
            QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), ConfigUnitRig::kLinkTimeoutMs);
            for (const char* text : {"Calibrate", "Reset calibration", "Enter curve data", "Confirm", "Clear",
                                     "Reset", "Confirm", "Calibrate"}) {
                press(w->button(QString::fromLatin1(text)));
                QTest::qWait(round % 2 ? 150 : 5);
            }
            w->moduleBox()->setCurrentIndex((round + 1) % w->moduleBox()->count());
            press(external);
            press(cells);
            QTest::qWait(300);
            w->curveDataWindow()->close();
            if (round % 2)
                w->close();
        });
        QTest::mouseClick(cells, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(roundDone, ConfigUnitRig::kLinkTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), ConfigUnitRig::kLinkTimeoutMs);
    }
    closer.stop();
    rig.page->temperatureCalibrationWindow()->close();

    // The page works on: a calibration asked for now reaches the unit.
    rig.page->setPrompter(scripted);
    scripted->ints = {25};
    rig.sim.clearReceived();
    QTest::mouseClick(cells, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.received("TC1"), QStringList{"TC1,7D"}, ConfigUnitRig::kLinkTimeoutMs);
}

int main(int argc, char** argv)
{
    VirtualScreen screen;
    SessionBus bus;
    QString error;
    if (!screen.start(QStringLiteral("1600x900"), &error) || !bus.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    TestCalibrationBeneathPrompt test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_calibration_beneath_prompt.moc"
