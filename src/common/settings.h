#pragma once

#include <QString>

// Host names of the online tile services and the maker's web address. Kept together so a
// change of provider or address touches one place.
namespace settings {

inline const QString osm_host = QStringLiteral("tile.openstreetmap.org");
inline const QString google_host = QStringLiteral("mt0.google.com");
inline const QString vworld_host = QStringLiteral("xdworld.vworld.kr");

// The maker's web address (shown in capitals in the status bar).
inline const QString maker_address = QStringLiteral("www.quorvik.example");
inline const QString maker_url = QStringLiteral("https://www.quorvik.example");

// The single word the map view sends as its User-Agent.
inline const char* const map_view_user_agent = "QuorvikMapView";

}  // namespace settings
