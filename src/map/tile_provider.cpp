#include "map/tile_provider.h"

#include "app/settings.h"
#include "common/http_client.h"
#include "map/tile_layer.h"

QImage custom_request_image(TileLayer& view, int zoom, int x, int y)
{
    HttpRequest request;
    request.url = tile_url(view.tile_template(), zoom, x, y);
    request.user_agent = settings::map_view_user_agent;
    const HttpResponse response = http_get(request);
    QImage tile;
    if (response.transport_ok && response.status < 400)
        tile.loadFromData(response.body);
    if (tile.isNull()) {
        view.cache_put(zoom, x, y, view.empty_tile());
        return view.empty_tile();
    }
    if (!view.running())
        return view.empty_tile();
    tile = tile.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    view.cache_put(zoom, x, y, tile);
    return tile;
}
