#pragma once

#include <QComboBox>

// A combo box whose width does not follow its items: a long item would widen
// its window. The chosen item shows whole where it fits, else cut in the
// middle with "…" (a path's start and its end both say something).
class ElidingComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit ElidingComboBox(QWidget* parent = nullptr);

    // Whether the chosen item is cut where the box stands now.
    bool isElided() const;
    // The chosen item as the box shows it now.
    QString shownText() const;

signals:
    // The chosen item became cut, or whole again.
    void elisionChanged(bool elided);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect textRect() const;
    void tellElision();

    bool lastElided = false;
};
