#pragma once

// Finding a tab's editors and driving them as the user would, for the
// Controls, I/O Pins and Master/Slave tab tests.
#include "ConfigPageFixture.h"
#include "ParamFinder.h"
#include "UserEdits.h"
#include "myTabWidget.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QValidator>

#include <initializer_list>

namespace TabTest {

// The editor of the id on the tab (with the given mask, 0: any).
inline ConfigParam* paramOn(const PageFixture& f, const QWidget* tab, int id, uint32_t mask = 0)
{
    return testkit::findParam(f.page.get(), id, mask, tab);
}

// The tab page of the title.
inline QWidget* tabPage(const PageFixture& f, const QString& title)
{
    for (int i = 0; i < f.page->tabWidget->count(); ++i)
        if (f.page->tabWidget->tabText(i) == title)
            return f.page->tabWidget->widget(i);
    return nullptr;
}

inline bool accepts(ConfigParam* p, QString text)
{
    const QValidator* v = static_cast<QLineEdit*>(p->widget)->validator();
    int pos = 0;
    return v && v->validate(text, pos) == QValidator::Acceptable;
}

} // namespace TabTest
