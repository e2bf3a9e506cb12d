#pragma once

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
    void restart(const QString& title, const QString& question, const QString& name, const QString& parameter);
    // A parameter the page keeps but never shows (curve points, coefficients);
    // caption: how the user finds it, for the window's boxes.
    void declareHidden(const QString& name, const QString& caption, int id, int valueType, double minimum,
                       double maximum, double step);
    // Writes one of them; a value not written is added to notWritten, one
    // written to written.
    void write(int id, const QString& text, QList<int>* notWritten, QList<int>* written);
    // Waits for the unit's answers to what was written, and tells the user
    // which values of a commit did not reach the unit or were not taken;
    // true when all were.
    // session: the link session the values were written in.
    bool reportCommit(const QList<int>& notWritten, const QList<int>& written, quint64 session);
    // The values as the user finds them: a curve point by its row, many
    // points counted rather than listed.
    QString userNames(const QList<int>& ids) const;
    void declareCurveParams();
    QWidget* buildCellModelPanel(int editorWidth);
    void addCellValueRows(QGridLayout* grid, QWidget* const editors[4], int editorWidth);
    QWidget* buildTuningPanel(int editorWidth);
    QWidget* buildDiagnosticsRow(QWidget* box, QWidget* debug);

    CellModelParamHost* m_host; // not owned
    ProfileDialogs* m_dialogs;
    SOCOCVCurveEditWidget* m_curveEditor = nullptr;
    TemperatureDependencyEditWidget* m_temperatureEditor = nullptr;
    bool m_committingCurve = false;
    QHash<int, QString> m_hiddenNames; // id -> caption
    // The curve commit under way: id -> the row it writes, as the editor
    // showed it.
    QHash<int, QString> m_rowNames;
};
