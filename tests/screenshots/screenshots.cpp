// Pictures of the whole program for a person to look at: the first window as
// it opens, then linked to the unit on the port that BMS_SERIAL_PORTS names
// (./scripts/screenshots starts the emulator there) with its configuration
// loaded and access level 2: every page and every tab, live ones once their
// data has arrived; every window that a button or the menu opens, each
// closed after its picture; the tips that once showed wrongly; a control-unit
// update in progress; last the external components' views: the display unit
// and the Bluetooth module's device list, each with an emulator of its own.
// Run under an X server; writes PNGs of the screen to the folder given.
#include "BleDongleEmulator.h"
#include "BmsGui.h"
#include "BluetoothModule.h"
#include "ButtonImageGallery.h"
#include "ConfigPage.h"
#include "DisplayUnit.h"
#include "DisplayUnitSim.h"
#include "DonglePort.h"
#include "ExternalComponentsPage.h"
#include "PortList.h"
#include "GeneralTab.h"
#include "LabelToggleSwitch.h"
#include "Param.h"
#include "StartupRules.h"
#include "TableView.h"
#include "Tip.h"
#include "UpdatePage.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

QString g_folder;
int g_count = 0;
QSet<QString> g_names;

QString fileSafe(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QStringLiteral("°"), QStringLiteral("deg"));
    text.remove(QLatin1String("..."));
    text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    return text.toLower().remove(QRegularExpression(QStringLiteral("^-+|-+$")));
}

void shoot(const QString& name)
{
    QCoreApplication::processEvents();
    QString unique = name;
    for (int n = 2; g_names.contains(unique); ++n)
        unique = QStringLiteral("%1-%2").arg(name).arg(n);
    g_names.insert(unique);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString file = QStringLiteral("%1-%2.png").arg(++g_count, 3, 10, QLatin1Char('0')).arg(unique);
    const QString path = QDir(g_folder).filePath(file);
    screen.save(path);
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        QTest::qWait(50);
    return condition();
}

// The windows a person sees; tips and menus are not windows of their own here.
QSet<QWidget*> shownWindows()
{
    QSet<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup
            && !(w->windowFlags() & Qt::FramelessWindowHint))
            windows.insert(w);
    return windows;
}

// Closes a window the way its Cancel, No or title bar would.
void dismiss(QWidget* window)
{
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        for (QAbstractButton* b : box->buttons()) {
            const auto role = box->buttonRole(b);
            if (role == QMessageBox::RejectRole || role == QMessageBox::NoRole) {
                b->click();
                return;
            }
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->reject();
    else
        window->close();
}

// Waits until the main window has stopped growing and its layouts are done.
void settle(QWidget* window)
{
    QSize last;
    int still = 0;
    waitFor(
        [&] {
            still = window->size() == last ? still + 1 : 0;
            last = window->size();
            return still >= 4;
        },
        5000);
}

// Presses, then takes a picture of every window that opens because of it
// (the first under name, later ones, such as a file dialog after a question,
// under name-2, ...), each once it has been on screen for a moment; visit may
// take pictures of what that window opens in turn. Each is closed after its
// picture; what is still open at the end is closed too.
void pressAndShoot(const std::function<void()>& press, const QString& name,
                   const std::function<void(QWidget*, const QString&)>& visit = {})
{
    const QSet<QWidget*> before = shownWindows();
    QList<QPointer<QWidget>> handled;
    QHash<QWidget*, qint64> firstSeen;
    QElapsedTimer clock;
    clock.start();
    int pictures = 0;
    bool busy = false;
    auto isHandled = [&](QWidget* w) {
        for (const QPointer<QWidget>& h : handled)
            if (h == w)
                return true;
        return false;
    };
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (busy)
            return;
        for (QWidget* w : shownWindows() - before) {
            if (isHandled(w))
                continue;
            if (!firstSeen.contains(w))
                firstSeen.insert(w, clock.elapsed());
            if (clock.elapsed() - firstSeen.value(w) < 700)
                continue;
            busy = true;
            handled << w;
            const QString picture = pictures++ ? QStringLiteral("%1-%2").arg(name).arg(pictures) : name;
            shoot(picture);
            QPointer<QWidget> guard(w);
            if (visit)
                visit(w, picture);
            if (guard && guard->isVisible())
                dismiss(guard);
            busy = false;
            return;
        }
    });
    watch.start();
    press();
    // Windows that are not modal, and questions that follow one another.
    waitFor([&] { return pictures > 0 && (shownWindows() - before).isEmpty() && !busy; }, 5000);
    watch.stop();
    for (QWidget* w : shownWindows() - before)
        dismiss(w);
    QTest::qWait(200);
}

// Buttons that open a window: "..." (or "..") by convention, and these.
const QStringList kWindowButtons = {QStringLiteral("Calibrate L value"), QStringLiteral("Calibrate H value"),
                                    QStringLiteral("SOC-OCV Curve"), QStringLiteral("f(t°)"),
                                    QStringLiteral("Set SOC")};
// They change the access level the pictures are taken at.
const QStringList kLeftAlone = {QStringLiteral("Login..."), QStringLiteral("Logout...")};

QList<QPushButton*> windowButtons(QWidget* within)
{
    QList<QPushButton*> buttons;
    for (QPushButton* b : within->findChildren<QPushButton*>()) {
        const QString text = b->text();
        if (!b->isVisible() || !b->isEnabled() || kLeftAlone.contains(text) || text.startsWith(QLatin1String("Log")))
            continue;
        if (text.endsWith(QLatin1String("..")) || kWindowButtons.contains(text)
            || text.startsWith(QLatin1String("Set level")))
            buttons << b;
    }
    return buttons;
}

// What a window opens in turn: the temperature calibration's curve data.
void visitWindow(QWidget* window, const QString& name)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible() && b->isEnabled() && b->text() == QLatin1String("Enter curve data"))
            pressAndShoot([b] { b->click(); }, name + QLatin1Char('-') + fileSafe(b->text()));
}

void pressWindowButtons(QWidget* within, const QString& prefix, QSet<QPushButton*>* pressed)
{
    for (QPushButton* b : windowButtons(within)) {
        if (pressed->contains(b))
            continue;
        pressed->insert(b);
        pressAndShoot([b] { b->click(); }, prefix + QLatin1Char('-') + fileSafe(b->text()), visitWindow);
    }
}

// The tab widgets of a page that lie in no other tab widget.
QList<QTabWidget*> outerTabs(QWidget* page)
{
    QList<QTabWidget*> outer;
    for (QTabWidget* tabs : page->findChildren<QTabWidget*>()) {
        bool inner = false;
        for (QWidget* p = tabs->parentWidget(); p && p != page; p = p->parentWidget())
            inner = inner || qobject_cast<QTabWidget*>(p);
        if (!inner)
            outer << tabs;
    }
    return outer;
}

// Takes note of when each sentence last arrived.
class ArrivalRecorder : public Param
{
public:
    void updateValue(const QString& sentenceName, int, const QString&, const QStringList&) override
    {
        arrived[sentenceName] = clock.elapsed();
    }
    void listen(CSntcMap* map, const QStringList& names)
    {
        for (const QString& n : names)
            map->addHandler(n, -1, this);
    }
    // Every one of the sentences arrived after the moment given.
    bool allSince(const QStringList& names, qint64 since) const
    {
        for (const QString& n : names)
            if (arrived.value(n, -1) < since)
                return false;
        return true;
    }
    QElapsedTimer clock;
    QHash<QString, qint64> arrived;
};

ArrivalRecorder* g_arrivals = nullptr;

// The sentences a live tab shows, by its title: it is shot once they came.
QStringList liveSentences(const QString& title)
{
    if (title == QLatin1String("Cells"))
        return {QStringLiteral("BV2"), QStringLiteral("BT2"), QStringLiteral("BB2")};
    if (title == QLatin1String("Master/Slave"))
        return {QStringLiteral("MS2")};
    return {};
}

void shootTabs(QWidget* window, QTabWidget* tabs, const QString& prefix, QSet<QPushButton*>* pressed)
{
    for (int i = 0; i < tabs->count(); ++i) {
        const qint64 chosen = g_arrivals->clock.elapsed();
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        if (tabs->currentIndex() != i)
            tabs->setCurrentIndex(i); // out of reach: the picture shows it
        const QString title = tabs->tabText(i);
        const QStringList live = liveSentences(title);
        if (!live.isEmpty() && !waitFor([&] { return g_arrivals->allSince(live, chosen); }, 30000))
            std::fprintf(stderr, "screenshots: no data for %s\n", qPrintable(title));
        settle(window);
        QTest::qWait(live.isEmpty() ? 300 : 600);
        const QString name = prefix + QLatin1Char('-') + fileSafe(title);
        shoot(name);
        for (QTabWidget* inner : outerTabs(tabs->widget(i)))
            if (inner->isVisible())
                shootTabs(window, inner, name, pressed);
        pressWindowButtons(tabs->widget(i), name, pressed);
    }
}

void hoverAndShoot(QWidget* target, const QString& name)
{
    QCursor::setPos(target->mapToGlobal(target->rect().center()));
    // A virtual X server without a window manager may not tell the tip that
    // the pointer came in.
    for (Tip* tip : target->findChildren<Tip*>(QString(), Qt::FindDirectChildrenOnly)) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(tip, &enter);
    }
    QTest::qWait(900);
    shoot(name);
    QCursor::setPos(QPoint(1, 1));
    QTest::qWait(300);
}

// Answers the login box with the emulator's password of the level asked.
void answerLogin()
{
    auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!box)
        return;
    box->setTextValue(box->labelText().contains(QLatin1String("Level 2")) ? QStringLiteral("2222")
                                                                          : QStringLiteral("1111"));
    box->accept();
}

// Answers the questions of starting an update as a person who wants it
// would: yes to every question, the image file in the file dialog.
void answerForUpdate(const QString& file)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->setText(file);
            QTest::keyClick(name, Qt::Key_Return);
        }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        for (QAbstractButton* b : box->buttons()) {
            const auto role = box->buttonRole(b);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                b->click();
                return;
            }
        }
    }
}

// Level 2: every device action and its window is open to the user.
void logIn(BMS_GUI& window, ConfigPage* config)
{
    for (int tries = 0; tries < 2 && window.accessLevel() < 2; ++tries) {
        QTimer::singleShot(700, [] { answerLogin(); });
        config->loginButton->click();
        waitFor([&] { return window.accessLevel() >= 2; }, 3000);
    }
    if (window.accessLevel() < 2)
        std::fprintf(stderr, "screenshots: not logged in at level 2 (level %d, button \"%s\")\n", window.accessLevel(),
                     qPrintable(config->loginButton->text()));
}

void clickSideList(BMS_GUI& window, int row)
{
    QListWidget* pages = window.pageList();
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(row)).center());
    settle(&window);
}

// The display unit's view and the Bluetooth module's page with the modules
// the dongle sees; each view is left through "Back to list".
void shootExternalComponents(BMS_GUI& window)
{
    clickSideList(window, 4);
    ExternalComponentsPage* page = window.extComponentsPage();
    const QList<ClickableLabel*> items = page->findChildren<ClickableLabel*>();
    QPushButton* back = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Back to list"))
            back = b;
    // The items show pictures only; their captions, in the gallery's order.
    const QStringList captions = {QStringLiteral("display-unit"), QStringLiteral("bluetooth-module")};
    for (int i = 0; i < items.size(); ++i) {
        ClickableLabel* item = items.at(i);
        const QString name = QStringLiteral("external-components-") + captions.value(i, QString::number(i + 1));
        QTest::mouseClick(item, Qt::LeftButton);
        settle(&window);
        // The display unit's data, once it has been found.
        if (auto* display = page->findChild<DisplayUnit*>(); display && display->isVisible()
            && !waitFor([display] { return display->windowTitle().endsWith(QLatin1String("- Connected")); }, 20000))
            std::fprintf(stderr, "screenshots: the display unit was not found\n");
        settle(&window);
        QTest::qWait(800);
        shoot(name);
        if (auto* module = page->findChild<BluetoothModule*>(); module && module->isVisible()) {
            auto* enable = module->findChild<LabelToggleSwitch*>();
            auto* view = module->findChild<TableView*>();
            if (enable && view) {
                QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
                if (waitFor([view] { return view->model() && view->model()->rowCount() > 0; }, 20000)) {
                    QTest::qWait(500);
                    shoot(name + QStringLiteral("-devices"));
                } else {
                    std::fprintf(stderr, "screenshots: the Bluetooth module page lists no module\n");
                }
                // Back to the serial link.
                waitFor([enable] { return enable->toggleSwitch()->isEnabled(); }, 5000);
                QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
            }
        }
        if (back && back->isVisible())
            QTest::mouseClick(back, Qt::LeftButton);
        settle(&window);
    }
}

// An update of the control unit through its bootloader, shot while the
// image goes over: an image for the unit linked now, as big as a real one.
void shootUpdateInProgress(BMS_GUI& window, const QString& folder)
{
    if (!waitFor([&] { return window.windowTitle().contains(QLatin1String("BMS SN:")); }, 30000)) {
        std::fprintf(stderr, "screenshots: no link for the update\n");
        return;
    }
    Y5ProtocolHandler* h = window.protocolHandler();
    QByteArray bin;
    auto frame = [&bin](const QByteArray& bytes) {
        bin.append(char((bytes.size() >> 8) & 0xFF));
        bin.append(char(bytes.size() & 0xFF));
        bin.append(bytes);
    };
    frame(h->deviceKind().toLatin1());
    frame(h->deviceVersion().toLatin1());
    frame(QByteArray());
    for (int i = 0; i < 2000; ++i)
        frame(QByteArray(64, char('A' + i % 26)));
    const QString path = QDir(folder).filePath(QStringLiteral("unit.hex"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(bin.toHex().toUpper());
    file.close();

    clickSideList(window, 3);
    UpdatePage* page = window.updatePage();
    QTabBar* bar = page->tabWidget->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    QTimer answers;
    answers.setInterval(300);
    QObject::connect(&answers, &QTimer::timeout, [path] { answerForUpdate(path); });
    answers.start();
    page->openFirmwareButton->click();
    if (!waitFor([page] { return page->startUpdateButton->isEnabled(); }, 5000)) {
        std::fprintf(stderr, "screenshots: the image was not taken\n");
        return;
    }
    page->startUpdateButton->click();
    const bool midway = waitFor(
        [page] {
            return page->progressBar->isVisible() && page->progressBar->value() >= 10 && page->progressBar->value() <= 80;
        },
        60000);
    if (!midway)
        std::fprintf(stderr, "screenshots: no update in progress to see\n");
    shoot(QStringLiteral("update-control-unit-in-progress"));
    // Its outcome, and the unit back from its bootloader.
    waitFor([page] { return !page->updateRunning; }, 120000);
    waitFor([&] { return window.windowTitle().contains(QLatin1String("BMS SN:")); }, 30000);
    answers.stop();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);
    // Dressed as the program dresses itself.
    QCoreApplication::setOrganizationName(QLatin1String(kOrganisationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    QFontDatabase::addApplicationFont(QStringLiteral(":/tahoma.ttf"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    QString styleSheet;
    if (!readStyleSheet(QStringLiteral(":/stylesheet.css"), &styleSheet))
        return 1;
    // Whatever happens, the pictures taken so far stay and the run ends.
    QTimer::singleShot(600000, [] {
        std::fprintf(stderr, "screenshots: gave up after 10 minutes\n");
        std::_Exit(1);
    });

    // A BLE dongle with the unit's Bluetooth module in range, for the module's device list.
    QTemporaryDir scratch;
    BleDongleEmulator::Options noPin;
    noPin.passkey.clear();
    BleDongleEmulator dongle(noPin);
    const QString donglePath = scratch.filePath(QStringLiteral("ttyBLED112"));
    if (dongle.start(donglePath))
        qputenv(kDonglePortVariable, donglePath.toLocal8Bit());

    // A display unit on a port of its own, listed after the control unit's.
    DisplayUnitSim display;
    const QString displayPath = scratch.filePath(QStringLiteral("ttyDisplay"));
    if (display.start(displayPath))
        qputenv(kExtraPortsVariable, qgetenv(kExtraPortsVariable) + ':' + displayPath.toLocal8Bit());

    // The style sheet goes on once the window is built, as main does.
    BMS_GUI window;
    app.setStyleSheet(styleSheet);
    QObject::connect(&app, &QApplication::focusChanged, &window, &BMS_GUI::focusChanged);
    window.addQuitAction();
    ArrivalRecorder arrivals; // outlives nothing that calls it: the process ends below
    g_arrivals = &arrivals;
    arrivals.clock.start();
    arrivals.listen(window.rootSentenceMap(), {QStringLiteral("BV2"), QStringLiteral("BT2"), QStringLiteral("BB2"),
                                                QStringLiteral("MS2")});
    QCursor::setPos(QPoint(1, 1));
    if (!waitFor([&] { return window.isVisible(); }, 20000))
        return 1;
    settle(&window);
    QTest::qWait(500);
    shoot(QStringLiteral("first-window"));

    // Linked: the port row chooses the emulator by itself (auto-connection).
    if (!waitFor([&] { return window.windowTitle().contains(QLatin1String("BMS SN:")); }, 30000)) {
        std::fprintf(stderr, "screenshots: no link\n");
        shoot(QStringLiteral("no-link"));
        return 1;
    }
    ConfigPage* config = window.configPage();
    if (waitFor([&] { return config->loadQuestion() && config->loadQuestion()->isVisible(); }, 20000)) {
        shoot(QStringLiteral("load-question"));
        config->loadQuestion()->button(QMessageBox::Yes)->click();
        waitFor([&] { return config->configurationLoaded && !config->parametersLoading; }, 60000);
    }
    logIn(window, config);
    settle(&window);
    QTest::qWait(1000);
    shoot(QStringLiteral("linked"));

    QSet<QPushButton*> pressed;
    QListWidget* pages = window.pageList();
    for (int row = 0; row < pages->count(); ++row) {
        clickSideList(window, row);
        QTest::qWait(400);
        const QString page = fileSafe(pages->item(row)->text());
        shoot(page);
        QWidget* shown = window.pageStack()->currentWidget();
        for (QTabWidget* tabs : outerTabs(shown))
            if (tabs->isVisible())
                shootTabs(&window, tabs, page, &pressed);
        pressWindowButtons(shown, page, &pressed);
    }
    // The other estimator's settings and their curve editors.
    if (QComboBox* estimator = config->socEstimatorCombo) {
        clickSideList(window, 2);
        for (int i = 0; i < config->tabWidget->count(); ++i)
            if (config->tabWidget->widget(i)->isAncestorOf(estimator))
                config->tabWidget->setCurrentIndex(i);
        settle(&window);
        if (estimator->isVisible() && estimator->isEnabled() && estimator->count() > 1) {
            estimator->setFocus();
            const int first = estimator->currentIndex();
            QTest::keyClick(estimator, first == 0 ? Qt::Key_Down : Qt::Key_Up);
            settle(&window);
            QTest::qWait(300);
            const QString name = QStringLiteral("configuration-soc-soh-") + fileSafe(estimator->currentText());
            shoot(name);
            pressWindowButtons(config->tabWidget->currentWidget(), name, &pressed);
            estimator->setFocus();
            QTest::keyClick(estimator, first == 0 ? Qt::Key_Up : Qt::Key_Down);
            settle(&window);
        }
    }

    // The menus' windows.
    for (QAction* menu : window.menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction* a : menu->menu()->actions())
            if (a->isEnabled() && (a->text().endsWith(QLatin1String("...")) || a->text() == QLatin1String("About")))
                pressAndShoot([a] { a->trigger(); }, QStringLiteral("menu-") + fileSafe(a->text()));
    }

    // The tips: the current sensor type's pictures, and the login button's.
    clickSideList(window, 2);
    config->tabWidget->setCurrentIndex(1);
    settle(&window);
    if (config->general && config->general->sensorTypeCombo)
        hoverAndShoot(config->general->sensorTypeCombo, QStringLiteral("tip-current-sensor-type"));
    config->tabWidget->setCurrentIndex(0);
    settle(&window);
    hoverAndShoot(config->loginButton, QStringLiteral("tip-login-after-login"));

    shootUpdateInProgress(window, scratch.path());
    // Last: the Bluetooth module's list takes the link away.
    shootExternalComponents(window);

    // Closing would ask about the link and the update: the pictures are
    // written, so leave.
    std::fflush(stdout);
    std::_Exit(0);
}
