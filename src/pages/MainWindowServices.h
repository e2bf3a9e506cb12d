#pragma once

#include <QString>

class QWidget;
class Y5ProtocolHandler;

// What the pages may ask of the main window. The window implements it,
// hands itself to every page it builds (BasePage::setWindowServices) and
// publishes itself as g_mainWindow; the pages never see the window's own
// class, nor read the global, nor reach a sibling page through it.
class MainWindowServices
{
public:
    virtual ~MainWindowServices() = default;

    virtual Y5ProtocolHandler* protocolHandler() const = 0;

    // 0, 1 or 2 from the last login reply.
    virtual void setAccessLevel(int level) = 0;
    // Serial number of the linked unit; 0 until a version reply was seen.
    virtual quint32 bmsSerialNumber() const = 0;
    // "Import Statistics" after a failed automatic import moved the saved
    // values into the manual store; "Export Statistics" keeps its own rule.
    virtual void enableStatisticsImport() = 0;
    // A reset was sent to the unit: it starts again logged out, so no level
    // is shown until it answers the level query that follows its restart.
    virtual void unitWasReset() = 0;
    // Lays the widget and its children out again (after visibility changes).
    virtual void relayout(QWidget* widget) = 0;
    virtual void writeLog(const QString& text, int level) = 0;
};

// The one main window; null before it is built and after it is gone.
extern MainWindowServices* g_mainWindow;

// Factory mode ("-m" on the command line): shows the provisioning fields.
extern bool g_factoryMode;
