#pragma once

#include "JobRunner.h"
#include "SOCOCVCurveEditWidget.h"

#include <QHash>
#include <QStringList>
#include <QVector>
#include <QWidget>

class CellModelParamHost;
class ProfileDialogs;
class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class TemperatureDependencyEditWidget;

// The cell model the unit's state-of-charge estimator works with: the cell's
// equivalent-circuit values, its capacity, the SOC-OCV reference curve, the
// temperature dependency of the SOC and the estimator's tuning, plus Set SOC
// and the estimator restarts. Every value is a configuration parameter of
// the host (the configuration page), which loads, shows and writes it; the
// page adds the layout, the two editor windows and the moving of values
// between them and the parameters.
class SocCustomProfile : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFeature = 110;
    static constexpr int kSocPointId = 0x2420; // + slot
    static constexpr int kOcvPointId = 0x2540; // + 2 * slot
    static constexpr int kTempDepC1Id = 0x2A04; // + 4 * (k - 1)
    static constexpr int kCurvePoints = 32;
    static constexpr int kMinCommitPoints = 5;

    SocCustomProfile(CellModelParamHost* host, QWidget* parent);
    ~SocCustomProfile() override;

    // The boxes and the SOC prompt go here; null: real dialogs.
    void setDialogs(ProfileDialogs* dialogs);

    SOCOCVCurveEditWidget* curveEditor() const { return m_curveEditor; }
    TemperatureDependencyEditWidget* temperatureEditor() const { return m_temperatureEditor; }
    // A curve or coefficients shown for one link's unit are not committed
    // into another's: the editors close with their link session.
    void closeEditors();

    // The temperature polynomial c1·t + ... + c5·t⁵; 0 unless c holds five values.
    static double evaluateTemperature(double t, const QVector<double>& c);

public slots:
    void slotEditSocOcvCurve();
    void slotEditTemperatureDependency();
    void slotSetSoc();
    void slotRestartEstimator();
    void slotRestartSocEstimator();
    void slotRestartCbatEstimator();

private:
    void commitCurve(const SOCOCVCurveEditWidget::PointMap& points);
    void commitTemperatureCoefficients(const QVector<double>& c);
    // Asks, and on Yes sends the sentence (one the unit does not answer) as
    // a job of its own.
    void restart(const QString& title, const QString& question, const QString& name, const QString& parameter,
                 const QString& jobName);
    void sendAlone(const QString& jobName, const QString& name, const QString& parameter, const QString& label);
    // A parameter the page keeps but never shows (curve points, coefficients);
    // caption: how the user finds it, for the window's boxes.
    void declareHidden(const QString& name, const QString& caption, int id, int valueType, double minimum,
                       double maximum, double step);
    // One of them as a step of the job (item: the point it belongs to); an
    // id the page cannot write is added to notWritten.
    bool addWrite(Job* job, int id, const QString& text, const QString& label, int item,
                  QList<QPair<int, QString>>* notWritten) const;
    // The job through the window's runner, with a progress window when
    // progressText is given (progressSteps: the bar's value once each step
    // is done); nothing when a value cannot be written. A job cut short says
    // so in one box and sets keepEditor: the editor then stays open with the
    // user's values.
    bool runCommit(const Job& job, const QList<QPair<int, QString>>& notWritten, const QString& progressText,
                   bool* keepEditor, const QVector<int>& progressSteps);
    // The values (item, label) as the user finds them: a curve point by its
    // row, many points counted rather than listed.
    QString userNames(const QList<QPair<int, QString>>& steps) const;
    void declareCurveParams();
    QWidget* buildCellModelPanel(int editorWidth);
    void addCellValueRows(QGridLayout* grid, QWidget* const editors[4], int editorWidth);
    QWidget* buildTuningPanel(int editorWidth);
    QWidget* buildDiagnosticsRow(QWidget* box, QWidget* debug);

    CellModelParamHost* m_host; // not owned
    ProfileDialogs* m_dialogs;
    SOCOCVCurveEditWidget* m_curveEditor = nullptr;
    TemperatureDependencyEditWidget* m_temperatureEditor = nullptr;
    QHash<int, QString> m_hiddenNames; // id -> caption
    // The unit each editor was opened for (its serial), and whether a cut
    // commit keeps it open with the user's values.
    QString m_curveUnit;
    QString m_temperatureUnit;
    bool m_curveKept = false;
    bool m_temperatureKept = false;
    // One of the page's jobs runs.
    bool m_jobRunning = false;
};
