#pragma once

// The Configuration page as its CAN Splitter set-up sees it: the values the
// unit reported, the configuration mode's question, the cursor and a box.
// Implemented in tabs/MasterSlaveTab.cpp; only the page's own files include
// it.
#include "ConfigPage.h"

class ConfigPage::SplitterSide final : public SplitterView
{
public:
    explicit SplitterSide(ConfigPage* page) : m_page(page) {}
    QList<SplitterValue> splitterValues() const override;
    bool confirmConfigMode() override;
    void setBusyCursor(bool busy) override;
    void showBox(const QString& text, bool okDefault) override;

private:
    ConfigPage* m_page;
};
