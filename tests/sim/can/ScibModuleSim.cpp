/*
 * Emulates SCiB modules answering polls, reached either as the control unit's "CN1" text handler
 * or directly from a shared bus through onBusFrame. onFrame parses the text frame and passes
 * onBusFrame a reply callback that writes each answer back as a CN1 line. One mutex guards unit_,
 * modules_ and polls_; answers are built from a copy of the module and sent after the mutex is
 * released.
 */
#include "ScibModuleSim.h"

#include "ControlUnitSim.h"

#include <QStringList>

void ScibModuleSim::install(ControlUnitSim& unit)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unit_ = &unit;
    }
    // The handler captures this, so uninstall must run before this object is destroyed.
    unit.setHandler(QStringLiteral("CN1"),
                    [this](ControlUnitSim& u, const ControlUnitSim::Sentence& s) { onFrame(u, s.fields); });
}

void ScibModuleSim::uninstall()
{
    ControlUnitSim* unit = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unit = unit_;
        unit_ = nullptr;
    }
    if (unit)
        unit->setHandler(QStringLiteral("CN1"), nullptr);
}

void ScibModuleSim::setModule(int number, const Module& module)
{
    std::lock_guard<std::mutex> lock(mutex_);
    modules_[number] = module;
}

void ScibModuleSim::removeModule(int number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    modules_.remove(number);
}

QList<int> ScibModuleSim::polls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_;
}

int ScibModuleSim::pollCount(int number) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_.count(number);
}

// "CN1,<id hex>,<ext>,0,<length>,<data hex>" as the tool sends it.
void ScibModuleSim::onFrame(ControlUnitSim& unit, const QStringList& fields)
{
    if (fields.size() < 4)
        return;
    bool ok = false;
    const quint32 id = fields.at(0).toUInt(&ok, 16);
    // Only frames whose ext field is "0" and whose length field is "0" go on; fields[2] is not
    // checked.
    if (!ok || fields.at(1) != QLatin1String("0") || fields.at(3) != QLatin1String("0"))
        return;
    // Frames reach the bus only while the unit is in its configuration mode.
    onBusFrame(id, false, 0, [&unit](quint32 replyId, bool, const QByteArray& data) {
        if (!unit.configMode())
            return;
        unit.reply(QStringLiteral("CN1,%1,0,0,%2,%3")
                       .arg(replyId, 8, 16, QLatin1Char('0'))
                       .arg(data.size())
                       .arg(QString::fromLatin1(data.toHex()))
                       .toUpper());
    });
}

void ScibModuleSim::onBusFrame(quint32 id, bool extended, int length, const Reply& reply)
{
    if (extended || length != 0)
        return;
    // Polls are 0x514, 0x524 up to 0x704, so number runs 1 to 32; 0x534 gives (0x534 - 0x504) /
    // 0x10 = 3.
    const bool poll = id >= 0x514 && id <= 0x704 && (id & 0xF) == 4;
    const int number = poll ? int((id - 0x504) / 0x10) : 0;
    Module m;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before any check, so absent modules, silent ones and non-poll ids (as 0) all show
        // up here.
        polls_ << number;
        if (!poll || !modules_.contains(number))
            return;
        m = modules_.value(number);
    }
    if (m.silent)
        return;
    const quint32 replyId = id + (m.altReplyId ? 8 : 0);
    auto answer = [&](int cells) {
        QByteArray data(8, char(0xAA));
        data[0] = char(number);
        data[1] = char(0x01);
        // Any count other than 9 writes 0x0C into byte 2 and zeros into bytes 3 to 7.
        if (cells != 9)
            data.replace(2, 6, QByteArray::fromHex("0C0000000000"));
        // Clamped to 0..8; the extra replies below always use 12-cell data.
        data.truncate(qBound(0, m.dataBytes, 8));
        reply(replyId, false, data);
    };
    answer(m.cells);
    for (int i = 0; i < m.extraReplies; ++i)
        answer(12);
}
