#pragma once

#include "app/redazivu_dozev.h"
#include "login_script.h"
#include "scripted_prompts.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

// A main window in a fresh data directory with one administrator account, a fresh settings
// store and a fresh home folder (the update staging clean-up works below it), answering
// prompts from a script.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home_previous_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_.path());
        provision_test_account();
    }

    void TearDown() override
    {
        tvm::AuthenticationManager::set_hash_cost_for_testing(12);
        qputenv("HOME", home_previous_);
    }

    // Builds a window after a successful login; `show` as the running program does
    // (restored or maximised).
    std::unique_ptr<tvm::RedazivuDozev> make_window(bool show = true)
    {
        auto window = make_window_with(log_in_as(TEST_USER, TEST_PASSWORD), show);
        prompts->clear(); // tests look at the prompts that follow the login
        return window;
    }

    // Builds a window whose login dialog is answered by `login`.
    std::unique_ptr<tvm::RedazivuDozev>
    make_window_with(tvm::test::ScriptedPrompts::DialogScript login, bool show = true)
    {
        auto scripted = std::make_unique<tvm::test::ScriptedPrompts>();
        prompts = scripted.get();
        prompts->push_dialog(std::move(login));
        tvm::WindowOptions options;
        options.prompts = std::move(scripted);
        options.show_window = show;
        options.quit_on_close = false;
        options.open_url = [this](const QUrl &url) {
            opened_urls.append(url);
            return true;
        };
        options.wait_for_worker = wait_for_worker;
        options.updater_options = updater_options;
        return std::make_unique<tvm::RedazivuDozev>(std::move(options));
    }

    static std::unique_ptr<QSettings> settings()
    {
        return std::make_unique<QSettings>("Tavimora", "Tavimora");
    }

    tvm::test::ScopedDataDir data_;
    QTemporaryDir settings_dir_;
    QTemporaryDir home_;
    QByteArray home_previous_;
    tvm::test::ScriptedPrompts *prompts = nullptr;
    QList<QUrl> opened_urls;
    // How the window's close waits for a worker (QThread::wait when empty); set before
    // make_window.
    std::function<bool(QThread &, int)> wait_for_worker;
    // Adjusts the window's updater options; set before make_window.
    std::function<void(tvm::UpdaterOptions &)> updater_options;
};
