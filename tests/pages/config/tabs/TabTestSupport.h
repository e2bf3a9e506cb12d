#pragma once

// Finding a tab's editors by their parameter names, and firmware features
// reported through the unit's bitmap.
#include <QTest>
#include "../ConfigPageFixture.h"
#include "ParamFinder.h"

#include <QLineEdit>

inline ConfigParam* paramNamed(PageFixture& f, const QString& name)
{
    return testkit::findParam(f.page.get(), name);
}

inline void reportFeatures(PageFixture& f, const QList<int>& features)
{
    f.bitmap.report(features);
}

inline QString editorText(ConfigParam* p)
{
    auto* edit = qobject_cast<QLineEdit*>(p->widget);
    return edit ? edit->text() : QString();
}

// How a reply shows in the named editor (the row's data of an encodings
// table). What typed text writes is tst_tab_typed_values's.
template <typename Fixture>
void checkEncoding(Fixture& f, const QString& name, quint32 raw, const QString& shown)
{
    ConfigParam* p = paramNamed(f, name);
    QVERIFY(p);
    f.reply(p->paramId(), raw);
    QCOMPARE(editorText(p), shown);
}
