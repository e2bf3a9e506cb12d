/*
 * Builds the power settings window and lends its drawing to TempBoardJobs: the window privately
 * implements TempBoardView, hands itself to the jobs, and wires its three buttons to their
 * discover, enable and disable operations. The jobs call back to switch the buttons, refill the
 * table and report messages, which go to a set reporter or else to a modal warning box.
 */
#include "TempBreakOutBoardSupport.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TempBreakOutBoardSupport::TempBreakOutBoardSupport(QObject* owner, std::unique_ptr<CanLinkServices> link)
    : QWidget(nullptr), m_owner(owner)
{
    setWindowTitle(tr("Temperature Board Power Settings"));
    auto* grid = new QGridLayout(this);
    auto* buttons = new QVBoxLayout;
    m_discover = new QPushButton(tr("Discover devices"), this);
    m_enable = new QPushButton(tr("Enable all"), this);
    m_disable = new QPushButton(tr("Disable all"), this);
    buttons->addWidget(m_discover);
    buttons->addWidget(m_enable);
    buttons->addWidget(m_disable);
    buttons->addStretch();
    grid->addLayout(buttons, 1, 0);
    grid->addWidget(new QLabel(tr("Supported devices"), this), 0, 1);
    m_table = new QTableWidget(0, 3, this);
    m_table->setHorizontalHeaderLabels({tr("Device SN"), tr("Function")});
    m_table->hideColumn(2);
    m_table->verticalHeader()->hide();
    m_table->setFixedWidth(167);
    m_table->setColumnWidth(0, 90);
    m_table->setColumnWidth(1, 60);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->addWidget(m_table, 1, 1, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    setFixedWidth(320);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // The view base is private, so only this class can pass itself on as the jobs' view; the jobs
    // are made after the buttons and table they draw through.
    m_jobs = std::make_unique<TempBoardJobs>(static_cast<TempBoardView*>(this), std::move(link));
    // The receiver is the jobs object, so these connections go away with it when it is reset.
    connect(m_discover, &QPushButton::clicked, m_jobs.get(), &TempBoardJobs::discover);
    connect(m_enable, &QPushButton::clicked, m_jobs.get(), &TempBoardJobs::enableAll);
    connect(m_disable, &QPushButton::clicked, m_jobs.get(), &TempBoardJobs::disableAll);
}

// The jobs go first: nothing of them draws on a window being taken down.
TempBreakOutBoardSupport::~TempBreakOutBoardSupport()
{
    m_jobs.reset();
}

void TempBreakOutBoardSupport::setButtonsEnabled(bool on)
{
    m_discover->setEnabled(on);
    m_enable->setEnabled(on);
    m_disable->setEnabled(on);
}

void TempBreakOutBoardSupport::tell(const QString& text)
{
    // A set reporter takes the place of the box entirely, so no modal loop runs.
    if (m_reportRefusal) {
        m_reportRefusal(text);
    } else {
        // A window closed meanwhile (by the user, or with its session) has
        // its word said over the page.
        QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok,
                        isVisible() ? this : parentWidget());
        // exec blocks in a nested event loop until the box is dismissed; the caller in the jobs
        // resumes only after that.
        box.exec();
    }
}

void TempBreakOutBoardSupport::closeWithSession()
{
    hide();
    // The hidden window keeps its jobs; only the list of found boards is dropped.
    m_jobs->forgetBoards();
}

void TempBreakOutBoardSupport::showBoards(const QMap<quint32, Board>& boards)
{
    // Each call redraws from scratch: earlier rows and their items go, then rows follow the map's
    // ascending serial order, e.g. {12: state 1, 7: state -1} gives row 0 "7 Unknown", row 1 "12
    // Enabled".
    m_table->setRowCount(0);
    int row = 0;
    for (auto it = boards.cbegin(); it != boards.cend(); ++it, ++row) {
        m_table->insertRow(row);
        auto* sn = new QTableWidgetItem(QString::number(it.key()));
        sn->setTextAlignment(Qt::AlignCenter);
        QString text;
        if (it->powerState == 1)
            text = tr("Enabled");
        else if (it->powerState == 0)
            text = tr("Disabled");
        else if (it->powerState == -1)
            text = tr("Unknown");
        auto* fn = new QTableWidgetItem(text);
        fn->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, 0, sn);
        m_table->setItem(row, 1, fn);
    }
}
