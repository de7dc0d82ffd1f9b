// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The preview pane beside a picture dialog's file list: the selected file
// decoded off the window thread at the pane's size, scaled to fit with its
// aspect ratio kept, its own size in the caption, and a button for a
// larger look. A preview no longer wanted is dropped.

#include "PreviewDecode.h"

#include <QImage>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace pixalune {

class FittedPicture : public QWidget {
    Q_OBJECT

public:
    explicit FittedPicture(QWidget *parent = nullptr);
    void setImage(const QImage &image);
    const QImage &image() const { return image_; }
    // What is drawn while there is no image.
    void setPlaceholder(const QString &text);
    const QString &placeholder() const { return placeholder_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage image_;
    // The image as last drawn, scaled once for the size it was drawn at.
    QImage fitted_;
    QString placeholder_;
};

class PicturePreview : public QWidget {
    Q_OBJECT

public:
    using Decoder = std::function<PreviewImage(const std::string &path, QSize box, const std::atomic<bool> *abandon)>;

    // The decoder runs on a worker thread of the pane's own.
    explicit PicturePreview(QWidget *parent = nullptr, Decoder decoder = decodePreview);
    ~PicturePreview() override;

    // Any file: one that does not load shows as nothing, with no error.
    void showFile(const QString &path);

    QString caption() const;
    bool hasPicture() const;
    // Shown instead of the last file's preview once a large one has taken
    // a moment to make.
    bool showsPreviewInTheMaking() const;

signals:
    // A file's preview (or the lack of one) is on show.
    void previewShown(const QString &path);

private:
    void present(const QString &path, const PreviewImage &preview);
    void openLargePreview();
    QSize box() const;

    QLabel *caption_;
    FittedPicture *view_;
    QPushButton *previewButton_;
    std::optional<QString> shown_;
    Decoder decoder_;
    QTimer *making_;
    // Set for the request in flight when another replaces it.
    std::shared_ptr<std::atomic<bool>> superseded_;
    QThreadPool worker_;
};

} // namespace pixalune
