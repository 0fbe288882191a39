// The .map file header is read from any file the user picks.
#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "offline/map_server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto box = map_server::parse_map_header(head.left(map_server::map_header_size))) {
        if (!box->empty() && (!std::isfinite(box->center_lat()) || !std::isfinite(box->center_lon())))
            __builtin_trap();
    }
    return 0;
}
