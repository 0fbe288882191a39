#pragma once

#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "map/map_view.h"
#include "services/services.h"
#include "support/fake_desktop.h"
#include "support/scripted_dialogs.h"

// What a subsystem is built from, without the controller: a main window holding a real map
// view, scripted dialogs, a recording desktop and a status line that remembers its last text.
class MapServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs = std::make_shared<ScriptedDialogs>();
        desktop = std::make_shared<FakeDesktop>();
        window = std::make_unique<QMainWindow>();
        window->resize(800, 600);
        map = new MapView(window.get());
        window->setCentralWidget(map);
        map->set_position(37.5665, 126.978);  // where the program starts
        map->set_zoom(12);
        services.owner = window.get();
        services.map = map;
        services.dialogs = dialogs;
        services.desktop = desktop;
        services.program_dir = program_dir.path();
        services.set_status = [this](const QString& text, const QString& color) {
            status_text = text;
            status_color = color;
        };
    }
    void TearDown() override { window.reset(); }

    QTemporaryDir program_dir;
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::shared_ptr<FakeDesktop> desktop;
    std::unique_ptr<QMainWindow> window;
    MapView* map = nullptr;  // owned by the window
    AppServices services;
    QString status_text;
    QString status_color;
};
