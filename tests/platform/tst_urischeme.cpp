/*
 * Checks the rmskepo URL handler registration: the registry commands built for Windows, the
 * desktop entry and its mimeapps.list default, and the escaping of the program path in the Exec
 * line. Registration runs again on every start, so the test checks that repeats leave one default
 * and, once in place, replace neither file.
 */
#include "UriScheme.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

class TstUriScheme : public QObject
{
    Q_OBJECT

    static QString readFile(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads as an empty string, so the checks on it fail.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        // Runs in the test's own home, never the user's.
        QVERIFY(!qEnvironmentVariableIsEmpty("BMS_TEST_HOME"));
    }

    void windowsCommandsQuoteThePathAndTheUrl()
    {
        // Forward slashes come out as backslashes, and the spaces stay inside quotes.
        const QStringList cmds = uriSchemeRegistryCommands("C:/Program Files/KEPO/bms gui.exe");
        QCOMPARE(cmds.size(), 3);
        QCOMPARE(cmds[0], QString("REG Add HKEY_CURRENT_USER\\SOFTWARE\\Classes\\rmskepo /f /ve /t REG_SZ /d \"URL:rmskepo\""));
        // The icon value is the program's file name alone, followed by ", 1".
        QCOMPARE(cmds[1], QString("REG Add HKEY_CURRENT_USER\\SOFTWARE\\Classes\\rmskepo\\DefaultIcon /f /ve /t REG_SZ /d \"bms gui.exe, 1\""));
        // The path and %1 each sit in escaped quotes inside the outer /d quotes, so a path with
        // spaces stays one argument.
        QCOMPARE(cmds[2], QString("REG Add HKEY_CURRENT_USER\\SOFTWARE\\Classes\\rmskepo\\shell\\open\\command /f /ve /t REG_SZ /d \"\\\"C:\\Program Files\\KEPO\\bms gui.exe\\\" -uri \\\"%1\\\"\""));
    }

    void desktopEntryIsWrittenAndMadeTheDefault()
    {
        const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // The list starts with an old rmskepo handler and unrelated lines in two groups, which
        // registration must keep.
        QDir().mkpath(configDir);
        const QString mimeapps = QDir(configDir).filePath("mimeapps.list");
        {
            QFile f(mimeapps);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/rmskepo=old.desktop\n"
                    "[Added Associations]\nimage/png=viewer.desktop\n");
        }

        const QString program = "/opt/kepo tools/bms-gui";
        registerUriScheme(program);
        registerUriScheme(program); // every start registers again

        const QString entryPath = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                      .filePath(QString("applications/") + kUriSchemeDesktopFile);
        const QString entry = readFile(entryPath);
        QVERIFY(entry.contains("Exec=\"/opt/kepo tools/bms-gui\" -uri %u\n"));
        QVERIFY(entry.contains("MimeType=x-scheme-handler/rmskepo;\n"));

        const QString list = readFile(mimeapps);
        // Two registrations leave a single default line, naming the new desktop file instead of
        // old.desktop.
        QCOMPARE(list.count("x-scheme-handler/rmskepo="), 1);
        QVERIFY(list.contains("x-scheme-handler/rmskepo=kepo-bms-rmskepo.desktop\n"));
        QVERIFY(list.contains("text/html=browser.desktop\n"));
        QVERIFY(list.contains("[Added Associations]\nimage/png=viewer.desktop\n"));

        // A start that finds the registration in place leaves both files as
        // they are: no new file takes their place.
        const auto inode = [](const QString& path) {
            struct stat st = {};
            // A failed stat gives inode 0, which the check below rules out.
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        const ino_t entryInode = inode(entryPath);
        const ino_t listInode = inode(mimeapps);
        QVERIFY(entryInode != 0 && listInode != 0);
        registerUriScheme(program);
        QCOMPARE(inode(entryPath), entryInode);
        QCOMPARE(inode(mimeapps), listInode);
        QCOMPARE(readFile(mimeapps), list);
    }

    void specialCharactersInThePathAreEscaped()
    {
        const QString entry = uriSchemeDesktopEntry("/home/a\"b/$x/100%/prog");
        // The quote and dollar sign get a backslash and the percent sign is doubled; %u stays the
        // URL's field code.
        QVERIFY(entry.contains("Exec=\"/home/a\\\"b/\\$x/100%%/prog\" -uri %u"));
    }
};

QTEST_GUILESS_MAIN(TstUriScheme)
#include "tst_urischeme.moc"
