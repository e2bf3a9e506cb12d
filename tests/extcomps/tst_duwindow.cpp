// The display unit window and its conversation with an emulated unit on a
// pty: identification, settings, port rejection and loss, firmware upgrade.

#include "DisplayImage.h"
#include "DisplayPacket.h"
#include "DisplayUnit.h"
#include "DisplayUnitSim.h"
#include "EditorFit.h"
#include "EditorNote.h"
#include "ExternalComponentsPage.h"
#include "HeldBox.h"
#include "MainWindowServices.h"
#include "Parser.h"
#include "Proto.h"
#include "UserEdits.h"
#include "myRadioBox.h"
#include "usbport.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <memory>

// Declared before the tests' data tables name it.
Q_DECLARE_METATYPE(ParserState)

namespace {
constexpr int kWaitMs = 10000;

// Answers the window's questions and boxes without showing them, each after
// holding its caller like a real box.
class ScriptedDisplayUnit : public DisplayUnit
{
public:
    QString nextFile;
    QStringList warnings;
    bool applyBurn = true;
    int burnQuestions = 0;
    bool leaveAnswer = false;
    int leaveQuestions = 0;

protected:
    QString askImageFile() override
    {
        testkit::holdLikeABox();
        return nextFile;
    }
    void warn(bool onWindow, const QString& title, const QString& text) override
    {
        testkit::holdLikeABox();
        warnings << title + QLatin1Char('|') + text;
    }
    bool confirmSerialBurn() override
    {
        testkit::holdLikeABox();
        ++burnQuestions;
        return applyBurn;
    }
    bool confirmLeaveDuringUpgrade() override
    {
        testkit::holdLikeABox();
        ++leaveQuestions;
        return leaveAnswer;
    }
};

// An External components page whose display unit window is scripted.
std::unique_ptr<ExternalComponentsPage> pageWithScriptedUnit(ScriptedDisplayUnit** created)
{
    ExternalComponentsPage::setDisplayUnitFactory([created] {
        auto* w = new ScriptedDisplayUnit;
        *created = w;
        return DisplayUnitHooks{w,
                                [w] { w->openConfigPage(); },
                                [w] { w->stopPort(); },
                                [w] { w->pageLeft(); },
                                [w] { w->pageReturned(); },
                                [w] { return w->mayLeave(); },
                                [w] { return w->isUpgrading(); }};
    });
    auto page = std::make_unique<ExternalComponentsPage>();
    ExternalComponentsPage::setDisplayUnitFactory(nullptr);
    return page;
}

QByteArray encryptHeader(const QByteArray& text)
{
    const QByteArray plain = text.leftJustified(32, '\0', true);
    QByteArray out(48, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const uchar*>(kDisplayImageKey),
                       reinterpret_cast<const uchar*>(kDisplayImageIv));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<uchar*>(out.data()), &n, reinterpret_cast<const uchar*>(plain.constData()), 32);
    EVP_CIPHER_CTX_free(ctx);
    return out.left(32);
}

QByteArray patternBody(int size)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = char((i * 7 + i / 251) & 0xFF);
    return body;
}

// Writes of a parameter (0xA0 with the write flag) in a record.
QList<QPair<quint32, quint32>> paramWrites(const QList<DisplayUnitSim::Received>& rec)
{
    QList<QPair<quint32, quint32>> out;
    for (const auto& r : rec)
        if (r.command == CmdParam && readLe(r.payload, 0, 4) == 1)
            out << qMakePair(readLe(r.payload, 4, 4), readLe(r.payload, 8, 4));
    return out;
}

int countOf(const QList<DisplayUnitSim::Received>& rec, quint8 command)
{
    int n = 0;
    for (const auto& r : rec)
        n += r.command == command;
    return n;
}

// Changes a setting as the user does: the second display mode clicked, 60
// typed into "Sleep after" and Return, the contrast slider pressed near its
// right end.
void setAsUser(DisplayUnit* w, int id)
{
    switch (id) {
    case 4:
        QTest::mouseClick(w->modeBox()->option(1), Qt::LeftButton);
        break;
    case 2:
        w->sleepTimeEdit()->selectAll();
        QTest::keyClicks(w->sleepTimeEdit(), QStringLiteral("60"));
        QTest::keyClick(w->sleepTimeEdit(), Qt::Key_Return);
        break;
    case 6:
        QTest::mouseClick(w->contrastSlider(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(w->contrastSlider()->width() - 2, w->contrastSlider()->height() / 2));
        break;
    }
}

// Plays a silent unit's side by hand: it answers every request (the first
// setting read with a sleep time no editor holds) and is left at the count-th
// request of this command.
bool answerUpTo(DisplayUnitSim* unit, quint8 left, int count = 1)
{
    const QMap<quint8, QByteArray> replies{{CmdIdentify, QByteArray()},
                                           {CmdReadSerial, QByteArray::fromHex("0478563412")},
                                           {CmdReadVersion, QByteArray::fromHex("0400030201")},
                                           {CmdParam, QByteArray::fromHex("0200000004ffffffff")}};
    QMap<quint8, int> seen;
    return QTest::qWaitFor(
        [&] {
            const QList<quint8> got = unit->receivedCommands();
            for (auto it = replies.begin(); it != replies.end(); ++it) {
                for (int& n = seen[it.key()]; n < got.count(it.key()); ++n)
                    if (it.key() != left || n < count - 1)
                        unit->sendPacket(it.key(), it.value());
            }
            return got.count(left) >= count;
        },
        kWaitMs);
}
} // namespace

class TestDuWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void identifiesAndReadsSettings();
    void writesSettingsOnlyOnUserChanges();
    void skipsPortThatDoesNotAnswer_data();
    void skipsPortThatDoesNotAnswer();
    void corruptReplyIsNeverActedOn();
    void findsUnitAgainAfterUnplug();
    void settingWhileUnpluggedIsRefused_data();
    void settingWhileUnpluggedIsRefused();
    void unconfirmedSettingGoesBack_data();
    void unconfirmedSettingGoesBack();
    void quickReplugIsFoundAgain();
    void bootLoaderShowsNoSettings();
    void upgradesFirmware();
    void failedWriteStopsUpgradeWithMessage();
    void silentUnitAbortsUpgrade();
    void unansweredStartEndsInFailure();
    void newFirmwareMustIdentifyItself_data();
    void newFirmwareMustIdentifyItself();
    void repeatOutsideUpgradeKeepsTheWindow_data();
    void repeatOutsideUpgradeKeepsTheWindow();
    void upgradeCutOffOrLeftEndsInFailure();
    void cutUpgradeIsNamedUntilWrittenWhole_data();
    void cutUpgradeIsNamedUntilWrittenWhole();
    void controlsFollowTheUnitPresentOrGone_data();
    void controlsFollowTheUnitPresentOrGone();
    void refusesUnusableImages_data();
    void refusesUnusableImages();
    void replies_data();
    void replies();
    void statusWord_data();
    void statusWord();
    void bootLoaderTries();
    void serialZeroEndsInsteadOfLooping();
    void burnsSerialNumberInFactoryMode();
    void serialBurnSaysWhatTheUnitKept();
    void closingResetsTheConversation();
    void pageOpensAndStopsTheDisplayUnit_data();
    void pageOpensAndStopsTheDisplayUnit();

private:
    DisplayUnitSim* addUnit(const DisplayUnitSim::Options& options = DisplayUnitSim::Options());
    void usePorts();
    ScriptedDisplayUnit* openWindow();
    void waitIdentified(ScriptedDisplayUnit* w);
    // A unit identified in the window, a 1000-byte image chosen with
    // "Upload image"; null when the window did not get that far.
    ScriptedDisplayUnit* windowWithImage(DisplayUnitSim** unit);
    QString writeImage(const QByteArray& headerText, const QByteArray& body);

    std::unique_ptr<QTemporaryDir> dir;
    QList<std::shared_ptr<DisplayUnitSim>> units;
    std::unique_ptr<ScriptedDisplayUnit> window;
    int serialNo = 0;
};

void TestDuWindow::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    g_factoryMode = false;
    qputenv(kExtraPortsVariable, QByteArray());
    // Only the emulated units: none of the machine's own ports.
    setSystemPortLister([] { return QList<PortEntry>(); });
}

void TestDuWindow::cleanup()
{
    setSystemPortLister(nullptr);
    window.reset();
    units.clear();
    dir.reset();
}

DisplayUnitSim* TestDuWindow::addUnit(const DisplayUnitSim::Options& options)
{
    auto unit = std::make_shared<DisplayUnitSim>(options);
    // Unique names: the serial port's lock file is named after them.
    const QString link = dir->filePath(QStringLiteral("du%1-%2").arg(QCoreApplication::applicationPid()).arg(++serialNo));
    if (!unit->start(link))
        return nullptr;
    units << unit;
    return unit.get();
}

void TestDuWindow::usePorts()
{
    QStringList paths;
    for (const auto& u : units)
        paths << u->portPath();
    qputenv(kExtraPortsVariable, paths.join(QLatin1Char(':')).toLocal8Bit());
}

ScriptedDisplayUnit* TestDuWindow::openWindow()
{
    usePorts();
    window.reset(new ScriptedDisplayUnit);
    window->openConfigPage();
    return window.get();
}

void TestDuWindow::waitIdentified(ScriptedDisplayUnit* w)
{
    QTRY_VERIFY_WITH_TIMEOUT(w->flags().paramsLoaded, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w->windowTitle(), QStringLiteral("BMS Display Unit - Connected"), kWaitMs);
}

ScriptedDisplayUnit* TestDuWindow::windowWithImage(DisplayUnitSim** unit)
{
    *unit = addUnit();
    if (!*unit)
        return nullptr;
    ScriptedDisplayUnit* w = openWindow();
    if (!QTest::qWaitFor(
            [w] { return w->flags().paramsLoaded && w->windowTitle() == "BMS Display Unit - Connected"; }, kWaitMs))
        return nullptr;
    w->nextFile = writeImage("010203000007E30C1F", patternBody(1000));
    QTest::mouseClick(w->uploadButton(), Qt::LeftButton);
    return w;
}

QString TestDuWindow::writeImage(const QByteArray& headerText, const QByteArray& body)
{
    const QString path = dir->filePath(QStringLiteral("display.img"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(encryptHeader(headerText) + body);
    return path;
}

void TestDuWindow::identifiesAndReadsSettings()
{
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    // The longest sleep time the field takes.
    unit->setParam(2, 599940);
    ScriptedDisplayUnit* w = openWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("BMS Display Unit - Disconnected"));
    waitIdentified(w);

    QCOMPARE(w->serialNumberLabel()->text(), QStringLiteral("12345678"));
    QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("1.2.3"));
    QCOMPARE(w->sleepTimeEdit()->text(), QStringLiteral("599940"));
    // Drawn whole, its first digit too.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(w->sleepTimeEdit()->width() >= widthToShowWhole(w->sleepTimeEdit(), QStringLiteral("599940")));
    QVERIFY(w->unitsBox()->isChecked(1));
    QVERIFY(w->modeBox()->isChecked(0));
    QCOMPARE(w->contrastSlider()->value(), 128);
    QVERIFY(w->settingsPanel()->isEnabled());
    QVERIFY(w->upgradeButton()->isEnabled());
    // Settings read: only the watchdog goes on.
    QVERIFY(!w->port()->isScanning());
    QVERIFY(w->port()->isWatching());

    // From the identification that succeeded (a slow machine may have let an
    // earlier one time out): serial, version, then reads of settings 2 to 6.
    QList<DisplayUnitSim::Received> rec = unit->received();
    QList<quint8> commands = unit->receivedCommands();
    const int from = commands.lastIndexOf(CmdIdentify);
    QVERIFY(from >= 0);
    rec = rec.mid(from);
    QList<quint8> expected{CmdIdentify, CmdReadSerial, CmdReadVersion, CmdParam, CmdParam, CmdParam, CmdParam, CmdParam};
    QCOMPARE(commands.mid(from), expected);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(readLe(rec[3 + i].payload, 0, 4), 0u);
        QCOMPARE(readLe(rec[3 + i].payload, 4, 4), quint32(2 + i));
    }
}

void TestDuWindow::writesSettingsOnlyOnUserChanges()
{
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);

    // Clearing the panel writes nothing: the contrast stays as the unit has it.
    w->setControlsEnabled(false, false);
    QCOMPARE(w->contrastSlider()->value(), 0);
    w->setControlsEnabled(true, true);
    QTest::mouseClick(w->modeBox()->option(1), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(unit->param(4), 1u, kWaitMs);
    QCOMPARE(paramWrites(unit->received()), (QList<QPair<quint32, quint32>>{{4, 1}}));
    QCOMPARE(unit->param(6), 128u);

    QLineEdit* sleep = w->sleepTimeEdit();
    sleep->setText(QStringLiteral("3"));
    QTest::keyClick(sleep, Qt::Key_Return);
    QCOMPARE(sleep->text(), QStringLiteral("0"));
    QTRY_COMPARE_WITH_TIMEOUT(unit->param(2), 0u, kWaitMs);
    sleep->setText(QStringLiteral("5"));
    QTest::keyClick(sleep, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(unit->param(2), 5u, kWaitMs);
    // Typed with a thousands separator: kept as typed and said, and nothing
    // is written, neither 1500 nor a value read as 0.
    sleep->selectAll();
    QTest::keyClicks(sleep, QStringLiteral("1,500"));
    QCOMPARE(sleep->text(), QStringLiteral("1,500"));
    QTest::keyClick(sleep, Qt::Key_Return);
    QVERIFY(EditorNote::current() && EditorNote::current()->editor() == sleep);
    QVERIFY2(EditorNote::current()->text().contains("Whole numbers only here"),
             qPrintable(EditorNote::current()->text()));
    sleep->selectAll();
    QTest::keyClicks(sleep, QStringLiteral("1500"));
    QTest::keyClick(sleep, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(unit->param(2), 1500u, kWaitMs);
    QCOMPARE(paramWrites(unit->received()).count(qMakePair(2u, 1500u)), 1);
    QCOMPARE(paramWrites(unit->received()).size(), 4);

    // A press on the slider puts the handle where it was pressed.
    QSlider* slider = w->contrastSlider();
    slider->setFixedWidth(269);
    QCOMPARE(slider->width(), 269);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(135, slider->height() / 2));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(135, slider->height() / 2));
    QCOMPARE(slider->value(), 127);
    QTRY_COMPARE_WITH_TIMEOUT(unit->param(6), 127u, kWaitMs);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(3, slider->height() / 2));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(3, slider->height() / 2));
    QCOMPARE(slider->value(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(unit->param(6), 0u, kWaitMs);
}

void TestDuWindow::skipsPortThatDoesNotAnswer_data()
{
    QTest::addColumn<QByteArray>("chatter");
    QTest::newRow("silent device") << QByteArray();
    // Its last "U0" reads as a start byte and a length: a frame never ended.
    QTest::newRow("device that answers in text") << QByteArray("UART0 ready, U0");
}

// Another USB serial device is listed first: it does not answer the
// identification, or answers in its own words, and the unit is found beside it.
void TestDuWindow::skipsPortThatDoesNotAnswer()
{
    QFETCH(QByteArray, chatter);
    DisplayUnitSim* other = addUnit();
    DisplayUnitSim* unit = addUnit();
    QVERIFY(other && unit);
    other->setSilent(true);
    ScriptedDisplayUnit* w = openWindow();
    int heard = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const int asked = countOf(other->received(), CmdIdentify); heard < asked; ++heard)
                other->sendRaw(chatter);
            return w->flags().paramsLoaded && w->windowTitle() == "BMS Display Unit - Connected";
        },
        kWaitMs));
    QCOMPARE(w->port()->currentPortName(), unit->portPath());
    QVERIFY(other->receivedCommands().contains(CmdIdentify));
    QCOMPARE(w->serialNumberLabel()->text(), QStringLiteral("12345678"));
}

void TestDuWindow::corruptReplyIsNeverActedOn()
{
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    // The identification answer arrives damaged: the port is rejected, and
    // since it is the only one, tried again on a later scan.
    unit->corruptNextReplies(1);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);
    QVERIFY(countOf(unit->received(), CmdIdentify) >= 2);
    QVERIFY(w->packetLink()->droppedFrames() >= 1);
    QCOMPARE(w->serialNumberLabel()->text(), QStringLiteral("12345678"));
}

void TestDuWindow::findsUnitAgainAfterUnplug()
{
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);
    // The window's own test runs the event loop; the emulator's blocking
    // waits are not for this thread.
    QSignalSpy lost(w->port(), &usbport::connStatus);

    unit->vanish();
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), kWaitMs);
    QCOMPARE(lost.first().first().toBool(), false);
    QVERIFY(w->port()->currentPortName().isEmpty());
    QVERIFY(w->port()->isScanning());
    // Neither the unit nor its settings are shown as there.
    QCOMPARE(w->windowTitle(), QStringLiteral("BMS Display Unit - Disconnected"));
    QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("The display unit was disconnected."));
    QVERIFY(!w->settingsPanel()->isEnabled());
    QVERIFY(w->sleepTimeEdit()->text().isEmpty());

    unit->clearReceived();
    QVERIFY(unit->reappear());
    QTRY_VERIFY_WITH_TIMEOUT(countOf(unit->received(), CmdIdentify) >= 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!w->port()->isScanning(), kWaitMs);
    QCOMPARE(w->port()->currentPortName(), unit->portPath());
    QCOMPARE(countOf(unit->received(), CmdParam), 5);
}

void TestDuWindow::settingWhileUnpluggedIsRefused_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("unanswered");
    QTest::addColumn<QString>("said");
    const QString notSet = QStringLiteral("The display unit is disconnected: %1 was not set.");
    QTest::newRow("display mode clicked") << 4 << false << notSet.arg(QStringLiteral("Display mode"));
    QTest::newRow("sleep time typed") << 2 << false << notSet.arg(QStringLiteral("Sleep after"));
    QTest::newRow("contrast pressed") << 6 << false << notSet.arg(QStringLiteral("Contrast"));
    QTest::newRow("display mode sent, unplugged before the answer")
        << 4 << true << QStringLiteral("The display unit was disconnected before it confirmed Display mode.");
}

// The adapter is pulled before the window has noticed: what the user sets
// then is refused and said, never sent later, and the unit's own values
// come back with it.
void TestDuWindow::settingWhileUnpluggedIsRefused()
{
    QFETCH(int, id);
    QFETCH(bool, unanswered);
    QFETCH(QString, said);
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);
    unit->clearReceived();
    if (unanswered)
        unit->setSilent(true);
    else
        unit->vanish();

    setAsUser(w, id);
    if (unanswered) {
        QTRY_VERIFY_WITH_TIMEOUT(countOf(unit->received(), CmdParam) == 1, kWaitMs);
        unit->vanish();
    }
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), said, kWaitMs);
    QCOMPARE(w->windowTitle(), QStringLiteral("BMS Display Unit - Disconnected"));
    QVERIFY(!w->settingsPanel()->isEnabled());
    QVERIFY(!w->modeBox()->isChecked(0) && !w->modeBox()->isChecked(1));
    QVERIFY(w->sleepTimeEdit()->text().isEmpty());
    QCOMPARE(w->contrastSlider()->value(), 0);

    unit->setSilent(false);
    QVERIFY(unit->reappear());
    QTRY_VERIFY_WITH_TIMEOUT(countOf(unit->received(), CmdParam) >= 5 + int(unanswered), kWaitMs);
    waitIdentified(w);
    QVERIFY(w->modeBox()->isChecked(0));
    QCOMPARE(w->sleepTimeEdit()->text(), QStringLiteral("300"));
    QCOMPARE(w->contrastSlider()->value(), 128);
    QCOMPARE(paramWrites(unit->received()).size(), int(unanswered));
    QCOMPARE(unit->param(4), 0u);
    QCOMPARE(unit->param(2), 300u);
    QCOMPARE(unit->param(6), 128u);
}

void TestDuWindow::unconfirmedSettingGoesBack_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("corrupt");
    const struct
    {
        const char* action;
        int id;
    } settings[] = {{"display mode clicked", 4}, {"sleep time typed", 2}, {"contrast pressed", 6}};
    for (const auto& setting : settings) {
        QTest::addRow("%s, unit silent", setting.action) << setting.id << false;
        QTest::addRow("%s, echo corrupted", setting.action) << setting.id << true;
    }
}

// The unit stays plugged in but its echo of a setting never arrives. The
// window asks the unit what it holds. Hung, the unit does not answer that
// either: the window says so and shows the value the unit last confirmed.
// Its echo damaged and dropped, it answers: the window shows the value the
// unit took. Nothing is written again.
void TestDuWindow::unconfirmedSettingGoesBack()
{
    QFETCH(int, id);
    QFETCH(bool, corrupt);
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);
    unit->clearReceived();
    const int droppedBefore = w->packetLink()->droppedFrames();
    if (corrupt)
        unit->corruptNextReplies(1);
    else
        unit->setSilent(true);

    setAsUser(w, id);
    QTRY_COMPARE_WITH_TIMEOUT(paramWrites(unit->received()).size(), 1, kWaitMs);
    QCOMPARE(paramWrites(unit->received()).first().first, quint32(id));
    const QString name = id == 4 ? QStringLiteral("Display mode") : id == 2 ? QStringLiteral("Sleep after")
                                                                            : QStringLiteral("Contrast");
    const QString said = corrupt ? QStringLiteral("The display unit's echo of %1 was lost; the value it holds is shown.")
                                 : QStringLiteral("The display unit did not confirm %1; its last confirmed value is shown.");
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), said.arg(name), kWaitMs);
    int readBacks = 0;
    for (const auto& r : unit->received())
        readBacks += r.command == CmdParam && readLe(r.payload, 0, 4) == 0 && readLe(r.payload, 4, 4) == quint32(id);
    QCOMPARE(readBacks, 1);
    if (corrupt) {
        QVERIFY(w->packetLink()->droppedFrames() > droppedBefore);
        QVERIFY(unit->param(id) != (id == 4 ? 0u : id == 2 ? 300u : 128u));
    }
    const auto shown = [&](int setting, quint32 before) { return corrupt && setting == id ? unit->param(id) : before; };
    QVERIFY(w->modeBox()->isChecked(int(shown(4, 0))));
    QCOMPARE(w->sleepTimeEdit()->text(), QString::number(shown(2, 300)));
    QCOMPARE(w->contrastSlider()->value(), int(shown(6, 128)));
    // Still plugged in: the settings stay open for another try.
    QCOMPARE(w->windowTitle(), QStringLiteral("BMS Display Unit - Connected"));
    QVERIFY(w->settingsPanel()->isEnabled());
    QCOMPARE(paramWrites(unit->received()).size(), 1);
}

// Pulled out and plugged back within the watchdog's second: the port now
// names another device, which is opened and identified again, and an
// upgrade goes through it. "Start upgrade" pressed as the unit is found
// waits for its identification.
void TestDuWindow::quickReplugIsFoundAgain()
{
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->identifyTimeout()->isActive(), kWaitMs);
    w->nextFile = writeImage("010203000007E30C1F", patternBody(1000));
    QTest::mouseClick(w->uploadButton(), Qt::LeftButton);

    unit->clearReceived();
    QVERIFY(unit->replug());
    QTRY_VERIFY_WITH_TIMEOUT(w->identifyTimeout()->isActive(), kWaitMs);
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(countOf(unit->received(), CmdParam) >= 5, kWaitMs);
    QCOMPARE(unit->receivedCommands().first(), quint8(CmdIdentify));
    waitIdentified(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->port()->isScanning() && !w->identifyTimeout()->isActive(), kWaitMs);
    QCOMPARE(w->port()->currentPortName(), unit->portPath());
    QCOMPARE(countOf(unit->received(), CmdEnterBoot), 0);
    QVERIFY(w->statusBar()->currentMessage().isEmpty());

    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(countOf(unit->received(), CmdStartApp) >= 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(countOf(unit->received(), CmdParam) >= 10, kWaitMs);
    QVERIFY(!unit->inBootloader());
    const QByteArray body = patternBody(1000);
    QCOMPARE(unit->flash(1008), body + QByteArray(8, '\0'));
    QVERIFY(w->statusBar()->currentMessage().isEmpty());
}

// Started in its boot loader without an application: no settings are
// shown or offered, only the upgrade; once upgraded the unit's own come.
void TestDuWindow::bootLoaderShowsNoSettings()
{
    DisplayUnitSim::Options options;
    options.startInBootloader = true;
    DisplayUnitSim* unit = addUnit(options);
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(),
                              QStringLiteral("Device flash memory is corrupted. Please upgrade firmware."), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!w->identifyTimeout()->isActive(), kWaitMs);
    QCOMPARE(w->windowTitle(), QStringLiteral("BMS Display Unit - Connected"));
    QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("boot"));
    QVERIFY(!w->settingsPanel()->isEnabled());
    QVERIFY(!w->unitsBox()->isChecked(0) && !w->unitsBox()->isChecked(1));
    QVERIFY(!w->modeBox()->isChecked(0) && !w->modeBox()->isChecked(1));
    QVERIFY(w->sleepTimeEdit()->text().isEmpty());
    QCOMPARE(w->contrastSlider()->value(), 0);
    QVERIFY(w->upgradeButton()->isEnabled() && w->uploadButton()->isEnabled());
    QVERIFY(paramWrites(unit->received()).isEmpty());

    w->nextFile = writeImage("010203000007E30C1F", patternBody(1000));
    QTest::mouseClick(w->uploadButton(), Qt::LeftButton);
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!unit->inBootloader(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w->flags().paramsLoaded, kWaitMs);
    QVERIFY(w->settingsPanel()->isEnabled());
    QVERIFY(w->unitsBox()->isChecked(1));
    QVERIFY(w->modeBox()->isChecked(0));
    QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("1.2.3"));
    QVERIFY(paramWrites(unit->received()).isEmpty());
}

void TestDuWindow::upgradesFirmware()
{
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);

    QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("1.2.3"));
    // Crosses the sector at 0x08010000 and ends in a short chunk; the
    // application inside is of the version the header names.
    const QByteArray body =
        DisplayUnitSim::withVersion(patternBody(16384 + 200), DisplayUnitSim::versionValue("2.5.0"));
    w->nextFile = writeImage("020500000007E30C1F", body);
    w->extractMetaData();
    QCOMPARE(w->fileNameLabel()->text(), QStringLiteral("display.img"));
    QCOMPARE(w->imageVersionLabel()->text(), QStringLiteral("2.5.0"));
    QCOMPARE(w->releaseDateLabel()->text(), QStringLiteral("2019-12-31"));
    QVERIFY(w->warnings.isEmpty());

    unit->repeatWrite(3);
    unit->clearReceived();
    QSignalSpy progress(w, &DisplayUnit::updateProgress);
    w->startUpgrade();
    QVERIFY(!w->upgradeButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(countOf(unit->received(), CmdStartApp) >= 1, 60000);
    // The restarted unit is identified again.
    QTRY_VERIFY_WITH_TIMEOUT(countOf(unit->received(), CmdParam) >= 5, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->flags().paramsLoaded, kWaitMs);
    QVERIFY(!unit->inBootloader());
    QVERIFY(w->upgradeButton()->isEnabled());
    QVERIFY(w->settingsPanel()->isEnabled());
    // The unit runs the new application, and the window says so.
    QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("2.5.0"));

    const QByteArray padded = body + QByteArray(16592 - body.size(), '\0');
    QCOMPARE(unit->flash(padded.size()), padded);
    QCOMPARE(unit->erasedSectors(), (QList<quint32>{0x0800C000, 0x08010000}));
    QCOMPARE(unit->writesOverUnerased(), 0);
    QCOMPARE(unit->shortWrites(), 0);

    // Chunks go one after another, the repeated one twice, with the sector
    // erase right before the first chunk that needs it.
    QList<quint32> order;
    for (const auto& r : unit->received()) {
        if (r.command == CmdWrite) {
            QCOMPARE(readLe(r.payload, 4, 4), 64u);
            order << readLe(r.payload, 0, 4);
        } else if (r.command == CmdErase) {
            order << (0xE0000000u | readLe(r.payload, 0, 4));
        }
    }
    QList<quint32> expected{0xE0000000u | 0x0800C000};
    for (quint32 a = 0x0800C000; a < 0x0800C000 + 16592; a += 64) {
        if (a == 0x08010000)
            expected << (0xE0000000u | a);
        expected << a;
        if (a == 0x0800C000 + 3 * 64)
            expected << a;
    }
    QCOMPARE(order, expected);

    QList<int> values;
    for (const auto& args : progress)
        values << args.first().toInt();
    QVERIFY(values.contains(100));
    QCOMPARE(values.last(), 0);
    QCOMPARE(w->progressBar()->value(), 0);
}

void TestDuWindow::failedWriteStopsUpgradeWithMessage()
{
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);
    w->nextFile = writeImage("010203000007E30C1F", patternBody(1000));
    w->extractMetaData();

    unit->failNextWrite();
    unit->clearReceived();
    w->startUpgrade();
    QTRY_VERIFY_WITH_TIMEOUT(!w->statusBar()->currentMessage().isEmpty(), kWaitMs);
    QVERIFY(w->statusBar()->currentMessage().contains(QStringLiteral("could not write")));
    QVERIFY(!w->flags().upgradeRequested);
    // The upgrade time-out gives the controls back.
    QTRY_VERIFY_WITH_TIMEOUT(w->uploadButton()->isEnabled(), kWaitMs);
    QCOMPARE(countOf(unit->received(), CmdWrite), 1);
    QCOMPARE(countOf(unit->received(), CmdStartApp), 0);
}

void TestDuWindow::silentUnitAbortsUpgrade()
{
    DisplayUnitSim* unit = nullptr;
    ScriptedDisplayUnit* w = windowWithImage(&unit);
    QVERIFY(w);

    unit->setSilent(true);
    QSignalSpy progress(w, &DisplayUnit::updateProgress);
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QVERIFY(!w->uploadButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w->uploadButton()->isEnabled(), 15000);
    QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Upgrade failed: the display unit stopped answering."));
    QVERIFY(!w->flags().upgradeRequested);
    QVERIFY(w->imageBuffer()->isEmpty());
    QCOMPARE(w->replyHandler()->state(), ParserState::Idle);
    QCOMPARE(progress.last().first().toInt(), 0);
}

// The whole image is written but the boot loader never confirms that it
// started the new firmware: the upgrade ends in a failure the user is told
// of, with the controls back, and a second try goes through.
void TestDuWindow::unansweredStartEndsInFailure()
{
    DisplayUnitSim* unit = nullptr;
    ScriptedDisplayUnit* w = windowWithImage(&unit);
    QVERIFY(w);

    unit->setIgnoreStart(true);
    unit->clearReceived();
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QVERIFY(!w->upgradeButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(countOf(unit->received(), CmdStartApp), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->upgradeButton()->isEnabled(), 15000);
    QCOMPARE(w->statusBar()->currentMessage(),
             QStringLiteral("Upgrade failed: the display unit did not confirm that it started its new firmware."));
    QVERIFY(w->uploadButton()->isEnabled());
    QVERIFY(!w->settingsPanel()->isEnabled());
    QCOMPARE(w->progressBar()->value(), 0);
    QVERIFY(!w->flags().upgradeRequested);
    QCOMPARE(w->replyHandler()->state(), ParserState::Idle);
    QVERIFY(unit->inBootloader());

    // The unit answers again: the next "Start upgrade" ends in its new firmware.
    unit->setIgnoreStart(false);
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QVERIFY(!w->upgradeButton()->isEnabled());
    // Identified anew: the version read again, then the settings.
    QTRY_COMPARE_WITH_TIMEOUT(w->firmwareVersionLabel()->text(), QStringLiteral("1.2.3"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->flags().paramsLoaded, kWaitMs);
    QVERIFY(!unit->inBootloader());
    QVERIFY(w->settingsPanel()->isEnabled());
    QVERIFY(w->upgradeButton()->isEnabled());
    QCOMPARE(w->statusBar()->currentMessage(), QString());
}

void TestDuWindow::newFirmwareMustIdentifyItself_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::addColumn<QString>("message");
    QTest::newRow("silent") << false
                            << "Upgrade not confirmed: the display unit did not answer after starting its new firmware.";
    QTest::newRow("unplugged") << true << "Upgrade not confirmed: the connection to the display unit was lost.";
}

// The boot loader confirms that it started the new firmware, which then
// never tells who it is: the window shows no settings of it, says the
// upgrade is not confirmed, and offers it again.
void TestDuWindow::newFirmwareMustIdentifyItself()
{
    QFETCH(bool, unplug);
    QFETCH(QString, message);
    DisplayUnitSim* unit = nullptr;
    ScriptedDisplayUnit* w = windowWithImage(&unit);
    QVERIFY(w);

    unit->setSilentAfterStart(true);
    unit->clearReceived();
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    // The started firmware is asked who it is.
    const auto askedAfterStart = [unit] {
        const QList<quint8> got = unit->receivedCommands();
        const int start = got.indexOf(CmdStartApp);
        return start >= 0 && got.indexOf(CmdIdentify, start) > start;
    };
    QTRY_VERIFY_WITH_TIMEOUT(askedAfterStart(), 30000);
    QVERIFY(!w->settingsPanel()->isEnabled());
    QVERIFY(!w->upgradeButton()->isEnabled());
    if (unplug)
        unit->vanish();

    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), message, 15000);
    QCOMPARE(w->windowTitle(), QStringLiteral("BMS Display Unit - Disconnected"));
    QVERIFY(!w->settingsPanel()->isEnabled());
    QVERIFY(w->firmwareVersionLabel()->text().isEmpty());
    // Offered again while the unit is there; nothing is offered for one gone.
    QCOMPARE(w->upgradeButton()->isEnabled(), !unplug);
    QCOMPARE(w->uploadButton()->isEnabled(), !unplug);
    QCOMPARE(w->progressBar()->value(), 0);
    QVERIFY(paramWrites(unit->received()).isEmpty());
    if (unplug)
        return;

    // Answering again, the unit is upgraded anew and shown once it has
    // told its version.
    unit->setSilentAfterStart(false);
    unit->setSilent(false);
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->firmwareVersionLabel()->text(), QStringLiteral("1.2.3"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w->flags().paramsLoaded, kWaitMs);
    QCOMPARE(w->windowTitle(), QStringLiteral("BMS Display Unit - Connected"));
    QVERIFY(w->settingsPanel()->isEnabled());
    QVERIFY(w->unitsBox()->isChecked(1));
    QVERIFY(w->statusBar()->currentMessage().isEmpty());
    QVERIFY(!w->newFirmwareTimeout()->isActive());
}

void TestDuWindow::repeatOutsideUpgradeKeepsTheWindow_data()
{
    QTest::addColumn<bool>("bootLoader");
    QTest::newRow("application, then unplugged") << false;
    QTest::newRow("boot loader, then silent") << true;
}

// Outside an upgrade the unit asks for the last packet again and stops
// answering: the packet goes again, and later the window still shows what
// it showed, not settings of a unit gone nor an emptied boot loader state.
void TestDuWindow::repeatOutsideUpgradeKeepsTheWindow()
{
    QFETCH(bool, bootLoader);
    DisplayUnitSim::Options options;
    options.startInBootloader = bootLoader;
    DisplayUnitSim* unit = addUnit(options);
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    const QString corrupted = QStringLiteral("Device flash memory is corrupted. Please upgrade firmware.");
    if (bootLoader)
        QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), corrupted, kWaitMs);
    else
        waitIdentified(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->identifyTimeout()->isActive(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!unit->received().isEmpty(), kWaitMs);

    const quint8 last = unit->received().last().command;
    unit->setSilent(true);
    unit->clearReceived();
    unit->sendPacket(CmdRepeat);
    QTRY_VERIFY_WITH_TIMEOUT(unit->receivedCommands().contains(last), kWaitMs);
    if (!bootLoader) {
        unit->vanish();
        QTRY_COMPARE_WITH_TIMEOUT(w->windowTitle(), QStringLiteral("BMS Display Unit - Disconnected"), kWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w->upgradeTimeout()->isActive(), kWaitMs);
    QVERIFY(!w->settingsPanel()->isEnabled());
    if (bootLoader) {
        QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("boot"));
        QCOMPARE(w->statusBar()->currentMessage(), corrupted);
        QCOMPARE(w->windowTitle(), QStringLiteral("BMS Display Unit - Connected"));
    }
    QCOMPARE(w->upgradeButton()->isEnabled(), bootLoader);
}

// In the External components page: settings the unit sends beyond what
// their editors hold, an upgrade cut off by a pulled cable, and "Back to
// list" in the middle of an upgrade.
void TestDuWindow::upgradeCutOffOrLeftEndsInFailure()
{
    DisplayUnitSim::Options options;
    options.params = {{2, 0xFFFFFFFF}, {3, 1}, {4, 7}, {5, 7}, {6, 300}};
    DisplayUnitSim* unit = addUnit(options);
    QVERIFY(unit);
    usePorts();
    ScriptedDisplayUnit* w = nullptr;
    auto page = pageWithScriptedUnit(&w);
    QVERIFY(w);
    page->show();
    QTest::mouseClick(page->findChildren<ClickableLabel*>().first(), Qt::LeftButton);
    waitIdentified(w);

    // Not shown as values, and not written back.
    QVERIFY(w->sleepTimeEdit()->text().isEmpty());
    QCOMPARE(w->sleepTimeEdit()->placeholderText(), QStringLiteral("?"));
    QVERIFY(!w->modeBox()->isChecked(0) && !w->modeBox()->isChecked(1));
    QVERIFY(w->unitsBox()->isChecked(1));
    QCOMPARE(w->contrastSlider()->value(), 0);
    QCOMPARE(w->statusBar()->currentMessage(),
             QStringLiteral("Not understood from the display unit: Sleep after = 4294967295, Display mode = 7, "
                            "Contrast = 300"));
    QVERIFY(paramWrites(unit->received()).isEmpty());

    // The cable is pulled at the sixth chunk.
    w->nextFile = writeImage("010203000007E30C1F", patternBody(16384));
    QTest::mouseClick(w->uploadButton(), Qt::LeftButton);
    unit->unplugAtWrite(5);
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(),
                              QStringLiteral("Upgrade failed: the connection to the display unit was lost."), kWaitMs);
    QVERIFY(!w->flags().upgradeRequested);
    QVERIFY(!w->upgradeButton()->isEnabled());
    QCOMPARE(w->progressBar()->value(), 0);
    QCOMPARE(unit->chunkWrites(), 5);
    // A write may fail before the port's watchdog has closed the port.
    QTRY_VERIFY_WITH_TIMEOUT(w->port()->currentPortName().isEmpty(), kWaitMs);

    // Plugged in again, found again in its boot loader; a slower unit is
    // upgraded anew, and "Back to list" asks first: no keeps the upgrade
    // going, yes stops it.
    QVERIFY(unit->reappear());
    QTRY_VERIFY_WITH_TIMEOUT(w->statusBar()->currentMessage().startsWith(
                                 QStringLiteral("The last upgrade of this display unit did not finish")),
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w->upgradeButton()->isEnabled() && !w->identifyTimeout()->isActive(), kWaitMs);
    QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("boot"));
    unit->setReplyDelay(10);
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(unit->chunkWrites() >= 7, kWaitMs);
    QAbstractButton* back = testkit::buttonIn(page.get(), QStringLiteral("Back to list"));
    QVERIFY(back);
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(w->leaveQuestions, 1);
    QVERIFY(w->isVisible());
    QVERIFY(w->flags().upgradeRequested);
    const int written = unit->chunkWrites();
    QTRY_VERIFY_WITH_TIMEOUT(unit->chunkWrites() > written, kWaitMs);

    w->leaveAnswer = true;
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(w->leaveQuestions, 2);
    QVERIFY(!w->isVisible());
    QVERIFY(!back->isVisible());
    QVERIFY(!w->flags().upgradeRequested);
    QVERIFY(!w->port()->isStarted());
    QVERIFY(w->statusBar()->currentMessage().startsWith(QStringLiteral("Upgrade failed: stopped before its end")));
    QVERIFY(unit->inBootloader());
}

void TestDuWindow::cutUpgradeIsNamedUntilWrittenWhole_data()
{
    QTest::addColumn<bool>("checkedImage");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("said");
    const QString way = QStringLiteral(" Press \"Start upgrade\" to write it whole.");
    QTest::newRow("checked image: the boot loader stays")
        << true << "boot"
        << "The last upgrade of this display unit did not finish: its firmware is incomplete." + way;
    QTest::newRow("unchecked image: the half image runs")
        << false << "1.2.3"
        << "The last upgrade of this display unit did not finish: the firmware it runs may be incomplete." + way;
}

// The cable is pulled halfway through an upgrade and plugged in again. A
// unit that checks its image stays in its boot loader; one that does not
// starts what was written. Either way the window names the unfinished
// upgrade and offers to finish it, until the image is written whole.
void TestDuWindow::cutUpgradeIsNamedUntilWrittenWhole()
{
    QFETCH(bool, checkedImage);
    QFETCH(QString, version);
    QFETCH(QString, said);
    DisplayUnitSim::Options options;
    options.checkedImage = checkedImage;
    DisplayUnitSim* unit = addUnit(options);
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);
    const QByteArray body = patternBody(16384);
    w->nextFile = writeImage("010203000007E30C1F", body);
    QTest::mouseClick(w->uploadButton(), Qt::LeftButton);
    unit->unplugAtWrite(5);
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(),
                              QStringLiteral("Upgrade failed: the connection to the display unit was lost."), kWaitMs);

    unit->clearReceived();
    QVERIFY(unit->reappear());
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), said, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!w->identifyTimeout()->isActive() && w->upgradeButton()->isEnabled(), kWaitMs);
    QCOMPARE(w->firmwareVersionLabel()->text(), version);
    QCOMPARE(unit->inBootloader(), checkedImage);
    QCOMPARE(w->settingsPanel()->isEnabled(), !checkedImage);
    QVERIFY(w->uploadButton()->isEnabled());
    QVERIFY(unit->flash(body.size()) != body);

    // Written whole, the unit runs it, and nothing is said of the cut one.
    unit->clearReceived();
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!unit->inBootloader() && countOf(unit->received(), CmdStartApp) > 0, 30000);
    // The new firmware has told its version and settings.
    QTRY_VERIFY_WITH_TIMEOUT(!w->flags().upgradeRequested && !w->newFirmwareTimeout()->isActive()
                                 && w->flags().paramsLoaded,
                             kWaitMs);
    QCOMPARE(unit->flash(body.size()), body);
    // The image ends where the next sector starts: that one is not erased.
    QCOMPARE(unit->erasedSectors(), (QList<quint32>{0x0800C000, 0x0800C000}));
    QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("1.2.3"));
    QVERIFY(w->settingsPanel()->isEnabled());
    QCOMPARE(w->statusBar()->currentMessage(), QString());
}

void TestDuWindow::controlsFollowTheUnitPresentOrGone_data()
{
    QTest::addColumn<bool>("bootLoader");
    QTest::newRow("unit in its application") << false;
    QTest::newRow("unit in its boot loader") << true;
}

// What the window offers with the unit there, and with it gone: nothing.
// "Start upgrade" pressed after the cable was pulled, before the window
// noticed, is refused and said; nothing of it reaches the unit at its return.
void TestDuWindow::controlsFollowTheUnitPresentOrGone()
{
    QFETCH(bool, bootLoader);
    g_factoryMode = true; // "Burn SN" and its field too
    DisplayUnitSim::Options options;
    options.startInBootloader = bootLoader;
    DisplayUnitSim* unit = addUnit(options);
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    // Upload, upgrade, settings, "Burn SN", the serial number field.
    const auto offered = [w] {
        return QList<bool>{w->uploadButton()->isEnabled(), w->upgradeButton()->isEnabled(),
                           w->settingsPanel()->isEnabled(), w->burnButton()->isEnabled(),
                           w->serialNumberEdit()->isEnabled()};
    };
    const QList<bool> present = bootLoader ? QList<bool>{true, true, false, false, false}
                                           : QList<bool>{true, true, true, true, true};
    const QList<bool> gone{false, false, false, false, false};
    const auto settled = [w, bootLoader] {
        return !w->identifyTimeout()->isActive()
               && (bootLoader ? w->statusBar()->currentMessage()
                                    == QStringLiteral("Device flash memory is corrupted. Please upgrade firmware.")
                              : w->flags().paramsLoaded);
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), kWaitMs);
    QCOMPARE(offered(), present);
    w->nextFile = writeImage("010203000007E30C1F", patternBody(1000));
    QTest::mouseClick(w->uploadButton(), Qt::LeftButton);
    QCOMPARE(w->fileNameLabel()->text(), QStringLiteral("display.img"));

    unit->clearReceived();
    unit->vanish();
    QTest::mouseClick(w->upgradeButton(), Qt::LeftButton);
    QCOMPARE(w->statusBar()->currentMessage(),
             QStringLiteral("The display unit is disconnected: the upgrade was not started."));
    QVERIFY(!w->flags().upgradeRequested);
    QCOMPARE(offered(), gone);
    QVERIFY(w->port()->currentPortName().isEmpty());

    QVERIFY(unit->reappear());
    QTRY_VERIFY_WITH_TIMEOUT(unit->receivedCommands().contains(CmdIdentify), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), kWaitMs);
    QCOMPARE(offered(), present);
    QCOMPARE(countOf(unit->received(), CmdEnterBoot), 0);
    QCOMPARE(countOf(unit->received(), CmdErase), 0);
    QCOMPARE(countOf(unit->received(), CmdWrite), 0);
    QCOMPARE(w->fileNameLabel()->text(), QStringLiteral("display.img"));
}

void TestDuWindow::refusesUnusableImages_data()
{
    QTest::addColumn<QByteArray>("headerText");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("warning");
    const QString invalid = QStringLiteral("Incorrect firmware file|Provided firmware file is invalid.");
    QTest::newRow("bad version") << QByteArray("010A03000007E30C1F") << 100 << true << invalid;
    QTest::newRow("bad date") << QByteArray("010203000007E30D1F") << 100 << true << invalid;
    QTest::newRow("header only") << QByteArray("010203000007E30C1F") << 0 << true << invalid;
    QTest::newRow("larger than the flash") << QByteArray("010203000007E30C1F") << kMaxImageBody + 64 << true << invalid;
    QTest::newRow("missing file") << QByteArray() << 0 << false
                                  << QStringLiteral("Runtime error|Cannot open gone.img file.");
}

void TestDuWindow::refusesUnusableImages()
{
    QFETCH(QByteArray, headerText);
    QFETCH(int, bodySize);
    QFETCH(bool, exists);
    QFETCH(QString, warning);
    ScriptedDisplayUnit* w = openWindow();
    w->nextFile = exists ? writeImage(headerText, patternBody(bodySize)) : dir->filePath(QStringLiteral("gone.img"));
    w->extractMetaData();
    QCOMPARE(w->warnings, QStringList{warning});
    QVERIFY(w->fileNameLabel()->text().isEmpty());
    QVERIFY(w->imageVersionLabel()->text().isEmpty());
    QVERIFY(w->releaseDateLabel()->text().isEmpty());
    w->startUpgrade();
    QVERIFY(!w->flags().upgradeRequested);
    QVERIFY(!w->upgradeTimeout()->isActive());
}

void TestDuWindow::replies_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("units");
    QTest::addColumn<ParserState>("state");
    QTest::addColumn<int>("sent");
    const QByteArray none;
    QTest::newRow("serial") << 0x84 << QByteArray::fromHex("0478563412") << "12345678" << "" << -1
                            << ParserState::AwaitVersion << int(CmdReadVersion);
    QTest::newRow("serial 0 asks for the boot loader") << 0x84 << QByteArray::fromHex("0400000000") << "" << "" << -1
                                                       << ParserState::AwaitBoot << int(CmdEnterBoot);
    QTest::newRow("version") << 0x85 << QByteArray::fromHex("0400030201") << "" << "1.2.3" << -1
                             << ParserState::ReadParams << int(CmdParam);
    QTest::newRow("version 0 is the boot loader") << 0x85 << QByteArray::fromHex("0400000000") << "" << "boot" << -1
                                                  << ParserState::ReadParams << int(CmdParam);
    QTest::newRow("units") << 0xA0 << QByteArray::fromHex("030000000101") << "" << "" << 1 << ParserState::Idle << -1;
    QTest::newRow("id above 7") << 0xA0 << QByteArray::fromHex("080000000101") << "" << "" << -1
                                << ParserState::Idle << -1;
    QTest::newRow("value wider than 32 bits") << 0xA0 << QByteArray::fromHex("03000000050101010101") << "" << "" << -1
                                              << ParserState::Idle << -1;
    QTest::newRow("unknown command") << 0x42 << QByteArray("x") << "" << "" << -1 << ParserState::Idle << -1;
}

void TestDuWindow::replies()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QString, serial);
    QFETCH(QString, version);
    QFETCH(int, units);
    QFETCH(ParserState, state);
    QFETCH(int, sent);
    // No port: the parser's sends are seen as the link's last packet.
    window.reset(new ScriptedDisplayUnit);
    ScriptedDisplayUnit* w = window.get();
    Parser* parser = w->replyHandler();
    w->packetLink()->sendPacket(Packet{0x11, QByteArray()});
    // Walk to the state that waits for this reply, as the conversation would.
    if (command == 0x84 || command == 0x85) {
        parser->parsePacket(Packet{CmdIdentify, QByteArray()});
        QCOMPARE(parser->state(), ParserState::AwaitSerial);
        if (command == 0x85)
            parser->parsePacket(Packet{CmdReadSerial, QByteArray::fromHex("0401000000")});
    }
    parser->parsePacket(Packet{quint8(command), payload});
    if (command != 0x84 || !serial.isEmpty())
        QCOMPARE(w->serialNumberLabel()->text(), command == 0x85 ? QStringLiteral("00000001") : serial);
    else
        QVERIFY(w->serialNumberLabel()->text().isEmpty());
    QCOMPARE(w->firmwareVersionLabel()->text(), version);
    QCOMPARE(w->unitsBox()->currentIndex(), units);
    QCOMPARE(parser->state(), state);
    QCOMPARE(int(w->packetLink()->lastSentPacket().command), sent < 0 ? 0x11 : sent);
}

void TestDuWindow::statusWord_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::newRow("digit 0") << QByteArray("0\0\0", 3) << true;
    QTest::newRow("zero byte") << QByteArray("\0\0\0", 3) << true;
    QTest::newRow("digit 1") << QByteArray("1\0\0", 3) << false;
    QTest::newRow("12") << QByteArray("12\0", 3) << false;
    QTest::newRow("garbled") << QByteArray("\x9c\x01\0", 3) << false;
    QTest::newRow("0 then garbage") << QByteArray("0x\0", 3) << false;
}

void TestDuWindow::statusWord()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QCOMPARE(Parser::statusOk(payload), ok);
}

void TestDuWindow::bootLoaderTries()
{
    window.reset(new ScriptedDisplayUnit);
    ScriptedDisplayUnit* w = window.get();
    Parser* parser = w->replyHandler();
    const QStringList expected{QStringLiteral("Trying to boot device application... (1/2)"),
                               QStringLiteral("Trying to boot device application... (2/2)"),
                               QStringLiteral("Device flash memory is corrupted. Please upgrade firmware.")};
    for (const QString& message : expected) {
        w->packetLink()->sendPacket(Packet{0x11, QByteArray()});
        parser->parsePacket(Packet{CmdEnterBoot, QByteArray()});
        QCOMPARE(w->statusBar()->currentMessage(), message);
    }
    QCOMPARE(w->firmwareVersionLabel()->text(), QStringLiteral("boot"));
    QCOMPARE(parser->state(), ParserState::Idle);
    QVERIFY(w->upgradeButton()->isEnabled());
    QVERIFY(!w->settingsPanel()->isEnabled());
    // The last one starts nothing more.
    QCOMPARE(int(w->packetLink()->lastSentPacket().command), 0x11);
}

void TestDuWindow::serialZeroEndsInsteadOfLooping()
{
    // A unit without a serial number is sent to its boot loader, which
    // starts the application again, which reports no serial again...
    DisplayUnitSim::Options options;
    options.serial = 0;
    DisplayUnitSim* unit = addUnit(options);
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(),
                              QStringLiteral("Device flash memory is corrupted. Please upgrade firmware."), kWaitMs);
    const int identifications = countOf(unit->received(), CmdIdentify);
    QVERIFY(identifications <= 4);
    QTest::qWait(1500);
    QCOMPARE(countOf(unit->received(), CmdIdentify), identifications);
    QVERIFY(w->uploadButton()->isEnabled());
}

void TestDuWindow::burnsSerialNumberInFactoryMode()
{
    g_factoryMode = true;
    DisplayUnitSim::Options options;
    options.serial = 0xFFFFFFFF;
    DisplayUnitSim* unit = addUnit(options);
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    QCOMPARE(w->height(), 300);
    waitIdentified(w);
    QCOMPARE(w->serialNumberLabel()->text(), QStringLiteral("ffffffff"));

    QLineEdit* edit = w->serialNumberEdit();
    QVERIFY(edit);
    QTest::keyClicks(edit, QStringLiteral("0badc0d"));
    QTest::mouseClick(w->burnButton(), Qt::LeftButton);
    QCOMPARE(w->burnQuestions, 0);
    QTest::keyClicks(edit, QStringLiteral("e"));
    QCOMPARE(edit->text(), QStringLiteral("0badc0de"));
    w->applyBurn = false;
    QTest::mouseClick(w->burnButton(), Qt::LeftButton);
    QCOMPARE(w->burnQuestions, 1);
    w->applyBurn = true;
    QTest::mouseClick(w->burnButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(unit->serial(), 0x0BADC0DEu, kWaitMs);
    QCOMPARE(paramWrites(unit->received()), (QList<QPair<quint32, quint32>>{{0, 0x0BADC0DE}}));
    // The unit's echo says it holds it now.
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), QStringLiteral("Serial number 0badc0de programmed."),
                              kWaitMs);
}

// The unit's echo of a burned serial number is its word on it: a unit
// already programmed keeps its own and the user is told, a unit that does
// not answer is said not to have confirmed, and without an identified unit
// "Burn SN" cannot be pressed.
void TestDuWindow::serialBurnSaysWhatTheUnitKept()
{
    g_factoryMode = true;
    DisplayUnitSim* unit = addUnit(); // serial 12345678, programmed already
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    QVERIFY(!w->burnButton()->isEnabled());
    waitIdentified(w);
    QVERIFY(w->burnButton()->isEnabled());

    QTest::keyClicks(w->serialNumberEdit(), QStringLiteral("0badc0de"));
    QTest::mouseClick(w->burnButton(), Qt::LeftButton);
    QCOMPARE(w->burnQuestions, 1);
    QTRY_COMPARE_WITH_TIMEOUT(paramWrites(unit->received()), (QList<QPair<quint32, quint32>>{{0, 0x0BADC0DE}}),
                              kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(),
                              QStringLiteral("The display unit kept its serial number 12345678: 0badc0de was not "
                                             "programmed."),
                              kWaitMs);
    QCOMPARE(w->serialNumberLabel()->text(), QStringLiteral("12345678"));
    QCOMPARE(unit->serial(), 0x12345678u);

    // Silent: no echo, no success.
    unit->setSilent(true);
    QTest::mouseClick(w->burnButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(),
                              QStringLiteral("The display unit did not confirm Serial number; its last confirmed "
                                             "value is shown."),
                              kWaitMs);
    QCOMPARE(w->serialNumberLabel()->text(), QStringLiteral("12345678"));

    // Gone: nothing to burn into.
    unit->vanish();
    QTRY_VERIFY_WITH_TIMEOUT(!w->burnButton()->isEnabled(), kWaitMs);
    QVERIFY(!w->serialNumberEdit()->isEnabled());
}

void TestDuWindow::closingResetsTheConversation()
{
    DisplayUnitSim* unit = addUnit();
    QVERIFY(unit);
    ScriptedDisplayUnit* w = openWindow();
    waitIdentified(w);
    QVERIFY(w->flags().answered);
    w->close();
    QVERIFY(!w->flags().answered);
    QVERIFY(!w->flags().upgradeRequested);
    QCOMPARE(w->replyHandler()->state(), ParserState::Idle);
    // The port stays open until the page stops it.
    QVERIFY(!w->port()->currentPortName().isEmpty());
    w->stopPort();
    QVERIFY(!w->port()->isStarted());
    QVERIFY(w->port()->currentPortName().isEmpty());
}

namespace {
enum NextUnit { SameUnit, NoUnit, OtherUnit };
}

void TestDuWindow::pageOpensAndStopsTheDisplayUnit_data()
{
    QTest::addColumn<bool>("pulledWhileIdentified");
    // When pulled: at which request, and at the how-manieth of its kind.
    QTest::addColumn<int>("pulledAt");
    QTest::addColumn<int>("pulledAtCount");
    QTest::addColumn<int>("next");
    QTest::newRow("back to list, unit stays") << false << 0 << 0 << int(SameUnit);
    QTest::newRow("back to list, unit gone") << false << 0 << 0 << int(NoUnit);
    QTest::newRow("back to list, another unit") << false << 0 << 0 << int(OtherUnit);
    QTest::newRow("pulled before its version, another unit") << true << int(CmdReadVersion) << 1 << int(OtherUnit);
    // Its first setting was one no editor holds.
    QTest::newRow("pulled amid its settings, another unit") << true << int(CmdParam) << 2 << int(OtherUnit);
}

// The port session ends, by "Back to list" or by the adapter pulled halfway
// through the identification: nothing of that unit stays shown, and the
// unit found next, the same or another, is identified from the start.
void TestDuWindow::pageOpensAndStopsTheDisplayUnit()
{
    QFETCH(bool, pulledWhileIdentified);
    QFETCH(int, pulledAt);
    QFETCH(int, pulledAtCount);
    QFETCH(int, next);
    DisplayUnitSim* first = addUnit();
    QVERIFY(first);
    if (pulledWhileIdentified)
        first->setSilent(true);
    usePorts();
    ScriptedDisplayUnit* created = nullptr;
    auto page = pageWithScriptedUnit(&created);
    QVERIFY(created);
    QVERIFY(!created->port()->isStarted());
    page->show();

    const auto items = page->findChildren<ClickableLabel*>();
    QVERIFY(!items.isEmpty());
    QTest::mouseClick(items.first(), Qt::LeftButton);
    auto nothingShown = [created] {
        return created->serialNumberLabel()->text().isEmpty() && created->firmwareVersionLabel()->text().isEmpty()
               && !created->settingsPanel()->isEnabled() && created->sleepTimeEdit()->text().isEmpty()
               && created->sleepTimeEdit()->placeholderText().isEmpty()
               && created->windowTitle() == QStringLiteral("BMS Display Unit - Disconnected");
    };
    QAbstractButton* back = testkit::buttonIn(page.get(), QStringLiteral("Back to list"));
    QVERIFY(back);

    if (pulledWhileIdentified) {
        QVERIFY(answerUpTo(first, quint8(pulledAt), pulledAtCount));
        QCOMPARE(created->serialNumberLabel()->text(), QStringLiteral("12345678"));
        first->vanish();
        QTRY_VERIFY_WITH_TIMEOUT(nothingShown(), kWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(created->flags().paramsLoaded, kWaitMs);
        QCOMPARE(created->serialNumberLabel()->text(), QStringLiteral("12345678"));
        QTest::mouseClick(back, Qt::LeftButton);
        QVERIFY(!created->port()->isStarted());
        QVERIFY(created->port()->currentPortName().isEmpty());
        QVERIFY(nothingShown());
    }

    DisplayUnitSim* found = first;
    if (next != SameUnit && first->isPresent())
        first->vanish();
    if (next == OtherUnit) {
        DisplayUnitSim::Options options;
        options.serial = 0x0BADCAFE;
        options.version = 0x02000100;
        options.params = {{2, 60}, {3, 0}, {4, 1}, {5, 7}, {6, 200}};
        found = addUnit(options);
        QVERIFY(found);
        usePorts();
    }
    first->clearReceived();
    // Opened again: the port search starts over.
    if (!pulledWhileIdentified) {
        QTest::mouseClick(items.first(), Qt::LeftButton);
        QVERIFY(created->port()->isScanning());
        QVERIFY(nothingShown());
    }
    if (next == NoUnit)
        return;

    waitIdentified(created);
    const QList<quint8> commands = found->receivedCommands();
    const int from = commands.lastIndexOf(CmdIdentify);
    QVERIFY(from >= 0);
    QCOMPARE(commands.mid(from), (QList<quint8>{CmdIdentify, CmdReadSerial, CmdReadVersion, CmdParam, CmdParam,
                                                CmdParam, CmdParam, CmdParam}));
    QVERIFY(created->settingsPanel()->isEnabled());
    // Nothing said of the unit before, such as a setting it sent that was
    // not understood.
    QVERIFY2(created->statusBar()->currentMessage().isEmpty(), qPrintable(created->statusBar()->currentMessage()));
    if (next == SameUnit) {
        QCOMPARE(created->serialNumberLabel()->text(), QStringLiteral("12345678"));
        QCOMPARE(created->firmwareVersionLabel()->text(), QStringLiteral("1.2.3"));
        QCOMPARE(created->sleepTimeEdit()->text(), QStringLiteral("300"));
        QCOMPARE(created->contrastSlider()->value(), 128);
    } else {
        QCOMPARE(created->serialNumberLabel()->text(), QStringLiteral("0badcafe"));
        QCOMPARE(created->firmwareVersionLabel()->text(), QStringLiteral("2.0.1"));
        QCOMPARE(created->sleepTimeEdit()->text(), QStringLiteral("60"));
        QVERIFY(created->unitsBox()->isChecked(0));
        QVERIFY(created->modeBox()->isChecked(1));
        QCOMPARE(created->contrastSlider()->value(), 200);
    }
}

QTEST_MAIN(TestDuWindow)
#include "tst_duwindow.moc"
