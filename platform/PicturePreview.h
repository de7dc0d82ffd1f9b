// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The preview pane beside a picture dialog's file list: the selected file
// through the program's own loader, scaled to fit with its aspect ratio
// kept, its size in the caption, and a button for a larger look.

#include "Picture.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace pixalune {

class FittedPicture : public QWidget {
    Q_OBJECT

public:
    explicit FittedPicture(QWidget *parent = nullptr);
    void setPicture(const Picture &picture);
    const Picture &picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Picture picture_;
};

class PicturePreview : public QWidget {
    Q_OBJECT

public:
    explicit PicturePreview(QWidget *parent = nullptr);

    // Any file: one that does not load shows as nothing, with no error.
    void showFile(const QString &path);

    QString caption() const;
    bool hasPicture() const;

private:
    void openLargePreview();

    QLabel *caption_;
    FittedPicture *view_;
    QPushButton *previewButton_;
    std::optional<QString> shown_;
};

} // namespace pixalune
