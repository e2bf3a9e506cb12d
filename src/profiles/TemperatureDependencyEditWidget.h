#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

class QCPGraph;
class QGridLayout;
class QVBoxLayout;
class ToolTipPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// One coefficient of the temperature polynomial: its name ("c1"), the label
// of its power of t ("·t²"), its accepted range, the decimals it is shown
// in and the step the unit keeps it in (0: one of the last decimal). The
// slider counts in steps; a typed value between two steps is not taken.
struct TemperatureCoefficientRange
{
    QString name;
    QString powerLabel;
    double minimum = 0.0;
    double maximum = 0.0;
    int decimals = 0;
    double step = 0.0;
};

// The window in which the temperature dependency of one cell-model quantity
// is shaped: f(t) = c1·t + ... + c5·t⁵, drawn anchored at the quantity's
// value at 20 °C. One slider and editor per coefficient; the owner evaluates
// the polynomial and writes the coefficients through its callbacks.
class TemperatureDependencyEditWidget : public QWidget
{
    Q_OBJECT
public:
    using EvaluateCallback = std::function<double(double, const QVector<double>&)>;
    using CommitCallback = std::function<void(const QVector<double>&)>;

    static constexpr double kLowestTemperature = -45.0;
    static constexpr double kHighestTemperature = 85.0;

    TemperatureDependencyEditWidget(const QString& name, const QString& unit,
                                    const QVector<TemperatureCoefficientRange>& coefficients,
                                    EvaluateCallback evaluate, CommitCallback commit);
    ~TemperatureDependencyEditWidget() override;

    // Ignored unless it holds one value per coefficient.
    void setCoefficients(const QVector<double>& coefficients);
    // Into the editors only: what "Reset Coefficients" brings back stays,
    // and so does a text typed that an editor cannot take.
    void showCoefficients(const QVector<double>& coefficients);
    void setValueAt20(double value);
    void setValueRange(double lower, double upper);
    void updatePlot();
    // Each editor's value when acceptable, else the stored coefficient.
    QVector<double> currentCoefficients() const;
    const QVector<double>& storedCoefficients() const { return m_stored; }

    QLineEdit* editor(int index) const { return m_editors.value(index); }
    QSlider* slider(int index) const { return m_sliders.value(index); }
    ToolTipPlot* plot() const { return m_plot; }
    QCPGraph* curve() const { return m_curve; }
    QLabel* valueLabel() const { return m_valueLabel; }

public slots:
    void resetCoefficients();
    void commitChanges();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGridLayout* buildCoefficientPanel(const QString& name, const QString& unit);
    void addCoefficientRow(QGridLayout* panel, int index);
    void addButtons(QVBoxLayout* left);
    ToolTipPlot* buildPlot(const QString& name, const QString& unit);
    bool isAcceptable(int index) const;
    // Why the editor's text cannot be taken (TypedRefusal), with the values
    // it takes; None when it can.
    int refusal(int index, QString* range) const;
    void markAcceptable(int index);
    void sliderMoved(int index, int value);
    void finishEdit(int index);
    // The user left the editor or pressed Return: a text it cannot take is
    // said at it; an emptied one shows the stored coefficient again.
    void editLeft(int index);
    double stepsPerUnit(int index) const;

    QVector<TemperatureCoefficientRange> m_ranges;
    QVector<double> m_stored;
    EvaluateCallback m_evaluate;
    CommitCallback m_commit;
    ToolTipPlot* m_plot = nullptr;
    QCPGraph* m_curve = nullptr;
    QLabel* m_valueLabel = nullptr;
    QVector<QLineEdit*> m_editors;
    QVector<QSlider*> m_sliders;
    // The editor the user typed into since it last showed a value.
    QVector<bool> m_typed;
};
