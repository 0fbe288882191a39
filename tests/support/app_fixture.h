#pragma once

#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "app/map_app.h"
#include "support/fake_desktop.h"
#include "support/scripted_dialogs.h"

// A main window with its controller, scripted dialogs and a recording desktop. The program
// directory is a fresh temporary folder, and the start-up check is off.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs = std::make_shared<ScriptedDialogs>();
        desktop = std::make_shared<FakeDesktop>();
        window = std::make_unique<QMainWindow>();
        MapApp::Options options;
        options.dialogs = dialogs;
        options.desktop = desktop;
        options.program_dir = program_dir.path();
        options.environment_check = false;
        app = new MapApp(window.get(), options);
    }
    void TearDown() override { window.reset(); }

    QTemporaryDir program_dir;
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::shared_ptr<FakeDesktop> desktop;
    std::unique_ptr<QMainWindow> window;
    MapApp* app = nullptr;  // owned by the window
};
