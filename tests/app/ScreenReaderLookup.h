#pragma once

// Finds what a person sees in another process's window, as a screen reader
// does: through the accessibility bus (AT-SPI), by name among the objects
// showing on screen, with their places on the screen. For the benchmarks
// that click the real program's buttons with the X server's pointer.
#include "VirtualScreen.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QRect>
#include <QString>

#include <memory>

// A session bus of its own (dbus-daemon), which starts the accessibility
// bus and registry when first asked; programs started afterwards inherit it.
class OwnSessionBus
{
public:
    bool start()
    {
        const QByteArray address = m_daemon.start([](int fd) {
            return std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                            "--print-address=" + std::to_string(fd)};
        });
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
        return true;
    }

private:
    ReportingChild m_daemon;
};

class ScreenReaderLookup
{
public:
    struct Node
    {
        QString service;
        QString path;
    };

    ~ScreenReaderLookup()
    {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-reader"));
    }

    // After the session bus: connects to its accessibility bus.
    bool open()
    {
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress")));
        if (!address.isValid())
            return false;
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address.value(), QStringLiteral("bench-reader")));
        return m_bus->isConnected();
    }

    // The screen rectangle of the first showing object with this name (and,
    // when enabledOnly, enabled), searched in every application's windows;
    // empty when there is none.
    QRect find(const QString& name, bool enabledOnly)
    {
        const Node root{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
        for (const Node& app : children(root)) {
            const QRect r = findBelow(app, name, enabledOnly, 0);
            if (!r.isEmpty())
                return r;
        }
        return QRect();
    }

private:
    static constexpr int kShowing = 25; // ATSPI_STATE_SHOWING
    static constexpr int kEnabled = 8;  // ATSPI_STATE_ENABLED

    QDBusMessage call(const Node& n, const QString& interface, const QString& method, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(n.service, n.path, interface, method);
        m.setArguments(args);
        return m_bus->call(m, QDBus::Block, 2000);
    }

    QList<Node> children(const Node& n)
    {
        QList<Node> out;
        const QDBusMessage reply = call(n, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString service;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> service >> path;
            arg.endStructure();
            out.append({service, path.path()});
        }
        arg.endArray();
        return out;
    }

    quint64 state(const Node& n)
    {
        const QDBusMessage reply = call(n, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
        QList<uint> words;
        arg >> words;
        return words.size() == 2 ? (quint64(words[1]) << 32) | words[0] : 0;
    }

    QString name(const Node& n)
    {
        const QDBusMessage reply = call(n, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        return reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    QRect extents(const Node& n)
    {
        const QDBusMessage reply =
            call(n, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {uint(0)}); // screen
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QRect();
        const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        arg.beginStructure();
        arg >> x >> y >> w >> h;
        arg.endStructure();
        return QRect(x, y, w, h);
    }

    QRect findBelow(const Node& n, const QString& wanted, bool enabledOnly, int depth)
    {
        if (depth > 40)
            return QRect();
        for (const Node& c : children(n)) {
            const quint64 s = state(c);
            if (!(s & (quint64(1) << kShowing)))
                continue; // a hidden page or tab: nothing of it is seen
            if (name(c) == wanted && (!enabledOnly || (s & (quint64(1) << kEnabled))))
                return extents(c);
            const QRect r = findBelow(c, wanted, enabledOnly, depth + 1);
            if (!r.isEmpty())
                return r;
        }
        return QRect();
    }

    std::unique_ptr<QDBusConnection> m_bus;
};
