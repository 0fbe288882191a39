#pragma once

#include <QMainWindow>
#include <QSplitter>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

#include "gpx/profile_pane.h"
#include "map/map_view.h"
#include "services/services.h"
#include "support/scripted_dialogs.h"
#include "tracks/track_editor.h"

// The track editor on its own: a main window whose central widget is the real map view, the
// services with scripted dialogs and a recorded status line, the profile pane and the editor.
class EditorBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs = std::make_shared<ScriptedDialogs>();
        window = std::make_unique<QMainWindow>();
        paned = new QSplitter(Qt::Vertical, window.get());
        window->setCentralWidget(paned);
        map = new MapView(paned);
        paned->addWidget(map);
        services.owner = window.get();
        services.map = map;
        services.dialogs = dialogs;
        services.set_status = [this](const QString& text, const QString& color) {
            status_text_ = text;
            status_color_ = color;
        };
        tracks = std::make_unique<TrackEditor>(services);
        profile = std::make_unique<ProfilePane>(services, tracks->current_paths);
        profile->create_frame(paned);
        tracks->on_lines_changed = [this] { profile->schedule_refresh(); };
        editor = tracks.get();
    }
    void TearDown() override
    {
        tracks.reset();
        profile.reset();
        window.reset();
    }
    MapView* view() const { return map; }
    QString status_text() const { return status_text_; }
    QString status_color() const { return status_color_; }

    std::shared_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<QMainWindow> window;
    QSplitter* paned = nullptr;  // owned by the window
    MapView* map = nullptr;      // owned by the window
    AppServices services;
    std::unique_ptr<TrackEditor> tracks;
    std::unique_ptr<ProfilePane> profile;
    TrackEditor* editor = nullptr;
    QString status_text_, status_color_;
};

