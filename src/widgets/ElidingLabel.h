#pragma once

#include <QLabel>
#include <QStringList>

// A label of one line that asks for little width and takes what its layout
// gives it (give it a stretch): too narrow for its text, it shows the start
// cut with "…", and the whole text as its tip. The lines of a text of many
// lines stand side by side. text() is always the whole text.
class ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Parts of the text (a long port name) that are cut in their middle
    // first: the words after them (why, what to do) stay whole as long as
    // the label has room for them with the parts cut short.
    void setCutFirst(const QStringList& parts);
    // What the label shows when even so the whole text does not fit (the
    // reason first, the port after it), cut at its end if it must be.
    void setShortForm(const QString& text);

    // Whether the text is cut where the label stands now.
    bool isElided() const;
    // The text as the label shows it now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStringList cutFirst_;
    QString shortForm_;
};
