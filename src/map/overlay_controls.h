#pragma once

#include <QString>

#include <functional>
#include <memory>

struct AppServices;

// The map's background and what is drawn over it: the four online base layers and the
// MBTiles overlay with its opacity.
class OverlayControls {
public:
    // leave_offline_map: what choosing an online base layer does to an open offline map (the
    // map server's part); called after the new layer and its status text are in place.
    OverlayControls(AppServices& services, std::function<void()> leave_offline_map);

    void load_google_satellite();
    void load_osm_base();
    void load_vworld_base();
    void load_vworld_satellite();
    // The OpenStreetMap tiles and attribution. Quiet: only these, as at start and after
    // reset; otherwise as the menu's "기본OSM지도" (status text, offline map closed).
    void show_osm_base(bool quiet);

    void load_mbtiles_overlay();
    void clear_overlay();
    void set_mbtiles_opacity();

    // For "모두 지우고 초기화": no overlay, full opacity, no status text.
    void clear();

private:
    struct BaseLayer;
    void apply(const BaseLayer& layer);
    // A status text when the tile workers give up the overlay file.
    void watch_overlay_drops();

    AppServices& services_;
    std::function<void()> leave_offline_map_;
    // Lets a status text posted from a tile worker know whether this object still exists.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
