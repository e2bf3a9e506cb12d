#pragma once

// The one way tests find a configuration page's parameter: by its name or by
// its id (and bit mask), and, since names and ids repeat across tabs, only
// among the editors inside a given widget (a tab page or a group) when one is
// named.
#include "ConfigPage.h"
#include "ConfigParam.h"

#include <QGroupBox>

namespace testkit {

constexpr uint32_t kAnyMask = 0;

inline bool editorWithin(const ConfigParam* p, const QWidget* within)
{
    return p->widget && (!within || within->isAncestorOf(p->widget));
}

inline ConfigParam* findParam(const ConfigPage* page, const QString& name, const QWidget* within = nullptr)
{
    for (ConfigParam* p : page->configParams())
        if (p->name == name && (within ? editorWithin(p, within) : true))
            return p;
    return nullptr;
}

inline ConfigParam* findParam(const ConfigPage* page, int id, uint32_t mask = kAnyMask,
                              const QWidget* within = nullptr)
{
    const ConfigParamSlot* slot = page->paramSlot(id);
    if (!slot)
        return nullptr;
    for (ConfigParam* p : slot->params)
        if ((mask == kAnyMask || p->bitMask == mask) && (within ? editorWithin(p, within) : true))
            return p;
    return nullptr;
}

// Every parameter whose editor lies inside the widget, in declaration order.
inline QList<ConfigParam*> paramsWithin(const ConfigPage* page, const QWidget* within)
{
    QList<ConfigParam*> list;
    for (ConfigParam* p : page->configParams())
        if (within && editorWithin(p, within))
            list << p;
    return list;
}

// The page's group box of that title.
inline QGroupBox* findGroup(const ConfigPage* page, const QString& title)
{
    for (QGroupBox* box : page->findChildren<QGroupBox*>())
        if (box->title() == title)
            return box;
    return nullptr;
}

} // namespace testkit
