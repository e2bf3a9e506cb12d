#pragma once

// The Update page's file dialog and boxes for a window test: the dialog
// gives the image's path, every box holds like a real one and its text is
// kept, questions get the answer given. Taken back when the object goes, so
// a later test of the same window meets the page's own boxes.
#include "HeldBox.h"
#include "UpdatePage.h"

#include <QPointer>
#include <QString>
#include <QStringList>

namespace testkit {

struct UpdatePageBoxes
{
    UpdatePageBoxes(UpdatePage* page, const QString& image, bool answer) : page(page)
    {
        page->chooseFile = [image](QWidget*, const QString&) {
            holdLikeABox();
            return image;
        };
        page->showMessage = [this](QWidget*, const QString& text) {
            holdLikeABox();
            texts << text;
        };
        page->showNotice = [this](const QString&, const QString& text) {
            holdLikeABox();
            texts << text;
        };
        page->askQuestion = [this, answer](const QString& text) {
            holdLikeABox();
            texts << text;
            return answer;
        };
        page->confirmConfigurationMode = [this] {
            holdLikeABox();
            texts << QStringLiteral("configuration mode");
            return true;
        };
    }
    ~UpdatePageBoxes()
    {
        if (!page)
            return;
        page->chooseFile = nullptr;
        page->showMessage = nullptr;
        page->showNotice = nullptr;
        page->askQuestion = nullptr;
        page->confirmConfigurationMode = nullptr;
    }
    UpdatePageBoxes(const UpdatePageBoxes&) = delete;
    UpdatePageBoxes& operator=(const UpdatePageBoxes&) = delete;

    QPointer<UpdatePage> page;
    QStringList texts;
};

} // namespace testkit
