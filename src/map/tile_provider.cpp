#include "map/tile_provider.h"

#include <QFileInfo>

#include "common/settings.h"
#include "common/http_client.h"
#include "map/overlay.h"
#include "raster/png_decode.h"
#include "map/tile_layer.h"

namespace {

bool failure_status(long status)
{
    return status >= 400 && status <= 599;
}

// Lays the overlay file's tile over the base; any failure leaves the base as it was.
void apply_overlay(TileLayer& view, QImage& tile, int zoom, int x, int y)
{
    const QString path = view.mbtiles_overlay_path();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    try {
        bool too_slow = false;
        const std::optional<QImage> overlay = overlay_tile_lookup(path, zoom, x, y, &too_slow);
        view.note_overlay_lookup(path, too_slow);
        if (overlay)
            composite_overlay(tile, *overlay, QSize(view.tile_size(), view.tile_size()), view.mbtiles_opacity());
    } catch (const std::exception&) {
    }
}

}  // namespace

QImage custom_request_image(TileLayer& view, int zoom, int x, int y)
{
    HttpRequest request;
    request.url = tile_url(view.tile_template(), zoom, x, y);
    request.user_agent = settings::map_view_user_agent;
    request.connect_timeout_ms = 10000;
    request.data_timeout_ms = 10000;
    // A server trickling a byte now and then never trips the wait for data; this ends the tile.
    request.total_timeout_ms = 30000;
    // The body is held in memory before decoding; the cap keeps a hostile server from
    // exhausting it.
    request.max_body_bytes = 32u << 20;
    const HttpResponse response = http_get(request);

    QImage tile;
    if (response.transport_ok && !failure_status(response.status))
        tile = decode_image_rgba(response.body);
    if (tile.isNull()) {
        view.cache_put(zoom, x, y, view.empty_tile());
        return view.empty_tile();
    }

    apply_overlay(view, tile, zoom, x, y);

    if (!view.running())
        return view.empty_tile();
    // The view paints premultiplied ARGB fastest; converting also premultiplies correctly.
    tile.convertTo(QImage::Format_ARGB32_Premultiplied);
    view.cache_put(zoom, x, y, tile);
    return tile;
}
