#pragma once

// The main window's services as a page test needs them: the protocol handler
// the test sets, a count of relayout requests, nothing else.
#include "MainWindowServices.h"

class Y5ProtocolHandler;

class TestServices : public MainWindowServices
{
public:
    Y5ProtocolHandler* handler = nullptr;
    int relayouts = 0;
    Y5ProtocolHandler* protocolHandler() const override { return handler; }
    void setAccessLevel(int) override {}
    quint32 bmsSerialNumber() const override { return 0; }
    void enableStatisticsImport() override {}
    void unitWasReset() override {}
    void relayout(QWidget*) override { ++relayouts; }
    void writeLog(const QString&, int) override {}
};
