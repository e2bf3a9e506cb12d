#pragma once

// The Configuration page as its Toshiba SCiB jobs see it: the tab's buttons,
// table and list, the page's boxes, the unit's values and the window's job
// runner. It draws and asks; ScibJobs decides. Implemented in
// tabs/ScibTab.cpp; only the page's own files include it.
#include "ConfigPage.h"

class ConfigPage::ScibJobsSide final : public ScibView
{
public:
    explicit ScibJobsSide(ConfigPage* page) : m_page(page) {}
    bool editingAllowed() const override;
    void warnIfCharging() override;
    bool confirmConfigMode() override;
    void showWarning(const QString& text) override;
    void showNote(const QString& text) override;
    void setBusyCursor(bool busy) override;
    void setDiscoverEnabled(bool on) override;
    void setCommitEnabled(bool on) override;
    void showCommitHint(CommitHint hint) override;
    void setDragDropEnabled(bool on) override;
    QVector<ScibPlace> placedModules() const override;
    bool findModule(quint32 id, int* string, int* position) const override;
    bool cellHolds(int string, int position, quint32 id) const override;
    void placeModule(const ScibPlace& place, ScibCell state) override;
    void setAllCellsUnconfirmed() override;
    void markDuplicates() override;
    int parallelStrings() const override;
    QVector<quint32> listedModules() const override;
    void clearList() override;
    void addListed(quint32 id, quint8 cells) override;
    bool mappingWord(int id, quint32 value, quint32* word, bool* held) const override;
    bool runJob(const Job& job, JobRunner::Finished finished) override;
    void userValuesTaken() override;

private:
    ConfigPage* m_page;
};
