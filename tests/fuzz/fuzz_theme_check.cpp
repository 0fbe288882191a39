// A render theme file is picked by the user and checked before the map server sees it: any
// XML or zip archive must get an answer, never a crash.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "offline/theme_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    map_server::theme_zip_problem(bytes);
    map_server::theme_xml_problem(bytes);
    return 0;
}
