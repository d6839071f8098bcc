#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tvm {

class AppUpdater;
class Prompts;

// "Update Available": the offered version, its changelog, and "Update Now", which downloads
// the update with progress, verifies it and hands it to AppUpdater::apply_update. After a
// failure the dialog stays open for another attempt or offers the releases page. A copy that
// cannot update itself (installed by a package manager) is told how to update instead and
// offered the download page.
// Created and run by UpdateController; it cancels a download still running when it closes.
class UpdateDialog final : public QDialog
{
    Q_OBJECT

public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    UpdateDialog(AppUpdater &updater, Prompts &prompts, const QJsonObject &release,
                 const QString &current_version, UrlOpener open_url, QWidget *parent = nullptr);
    ~UpdateDialog() override;

    bool mandatory() const { return mandatory_; }
    // False when this copy is left to its package manager: "Update Now" then opens the
    // download page, and the dialog may be closed even for a required update.
    bool self_update() const { return self_update_; }
    // True once the downloaded update is being applied: the application is about to quit, and
    // the dialog no longer holds it back.
    bool applying() const { return applying_; }
    QPushButton *remind_button() const { return remind_button_; }
    QPushButton *update_button() const { return update_button_; }
    QProgressBar *progress_bar() const { return progress_bar_; }
    QLabel *status_label() const { return status_label_; }

    // What "Update Now" does.
    void update_now();

    // Escape and a window manager's close end the dialog like "Remind Me Later": not at all
    // while a mandatory update can still be applied, and always once it is being applied
    // (the application's quit closes every window).
    void reject() override;

private:
    void on_progress(qint64 done, qint64 total);
    void on_complete(const QString &path);
    void on_failed(const QString &message);

    AppUpdater &updater_;
    Prompts &prompts_;
    QJsonObject release_;
    QString current_version_;
    QString offered_version_;
    UrlOpener open_url_;
    bool mandatory_ = false;
    bool self_update_ = true;
    bool applying_ = false;
    bool connected_ = false;
    bool downloading_ = false;

    QPushButton *remind_button_ = nullptr;
    QPushButton *update_button_ = nullptr;
    QProgressBar *progress_bar_ = nullptr;
    QLabel *status_label_ = nullptr;
};

} // namespace tvm
