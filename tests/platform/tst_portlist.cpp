/*
 * Checks the serial-port list helpers: ports named in an environment variable follow the system's
 * list, an entry's text joins location and description with " - " and splits back to the name, a
 * list made ahead on another thread is used once, and some ports are picked to connect to on their
 * own.
 */
#include "PortList.h"

#include <QTest>

#include <atomic>

class TstPortList : public QObject
{
    Q_OBJECT

private slots:
    void extraPortsFollowTheSystemList()
    {
        // Two paths split by "::"; the dashes in the first path check that only " - " divides an
        // entry's text.
        qputenv(kExtraPortsVariable, "/tmp/x-1/ttyBMS0::/dev/pts/7");
        const auto ports = availableSerialPorts();
        QVERIFY(ports.size() >= 2);
        // The extras come last, in the variable's order, so any system ports stand before them.
        const PortEntry& a = ports.at(ports.size() - 2);
        const PortEntry& b = ports.last();
        QCOMPARE(a.systemLocation, QString("/tmp/x-1/ttyBMS0"));
        QCOMPARE(a.description, QString("USB Serial Port"));
        QCOMPARE(b.name, QString("/dev/pts/7"));
        QCOMPARE(portEntryText(a), QString("/tmp/x-1/ttyBMS0 - USB Serial Port"));
        QCOMPARE(portNameFromEntry(portEntryText(a)), QString("/tmp/x-1/ttyBMS0"));
        QCOMPARE(portSystemLocation(b.name), QString("/dev/pts/7"));
        qunsetenv(kExtraPortsVariable);
    }

    // The list made ahead is the next one taken, once; the one after is
    // made when asked.
    void listMadeAheadIsTakenOnce()
    {
        std::atomic<int> lists{0}; // the first list is made on a thread of its own
        setSystemPortLister([&lists] {
            PortEntry e;
            e.name = QStringLiteral("ttyUSB%1").arg(lists++);
            return QList<PortEntry>{e};
        });
        listSerialPortsAhead();
        QTRY_COMPARE(lists.load(), 1);
        // The first call takes the list the thread made (ttyUSB0) without calling the lister; the
        // second call runs the lister again and gets ttyUSB1, which brings the count to 2.
        QCOMPARE(systemSerialPorts().value(0).name, QString("ttyUSB0"));
        QCOMPARE(systemSerialPorts().value(0).name, QString("ttyUSB1"));
        QCOMPARE(lists.load(), 2);
        // The lambda holds lists by reference, so it is replaced before lists goes out of scope.
        setSystemPortLister({});
    }

    void entryNames_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::newRow("usb") << "ttyUSB0 - USB Serial Port" << "ttyUSB0";
        QTest::newRow("dash in path") << "/tmp/my-dev/tty-1 - USB Serial Port" << "/tmp/my-dev/tty-1";
        // Only the first " - " divides: the rest, dashes and all, is description.
        QTest::newRow("dash in description") << "ttyS0 - Serial-Port - x" << "ttyS0";
        QTest::newRow("bare name") << "ttyACM0" << "ttyACM0";
        QTest::newRow("empty") << "" << "";
        // Nothing before the divider gives an empty name.
        QTest::newRow("only description") << " - USB Serial Port" << "";
    }
    void entryNames()
    {
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QCOMPARE(portNameFromEntry(entry), name);
    }

    void autoConnectCandidates_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("candidate");
        QTest::newRow("usb serial description") << "/dev/ttyS4" << "USB Serial Port" << true;
        // The description must match "USB Serial Port" exactly; otherwise a ttyUSB or ttyACM
        // location decides, as the rows below show.
        QTest::newRow("case matters") << "/dev/ttyS4" << "usb serial port" << false;
        QTest::newRow("bluetooth link") << "/dev/rfcomm0" << "Bluetooth link" << false;
        QTest::newRow("ttyUSB") << "/dev/ttyUSB0" << "FT232R" << true;
        QTest::newRow("ttyACM") << "/dev/ttyACM3" << "" << true;
        QTest::newRow("plain uart") << "/dev/ttyS0" << "" << false;
    }
    void autoConnectCandidates()
    {
        QFETCH(QString, location);
        QFETCH(QString, description);
        QFETCH(bool, candidate);
        PortEntry e;
        e.systemLocation = location;
        e.description = description;
        QCOMPARE(isAutoConnectCandidate(e), candidate);
    }
};

QTEST_GUILESS_MAIN(TstPortList)
#include "tst_portlist.moc"
