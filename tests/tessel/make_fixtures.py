#!/usr/bin/env python3
"""Writes the small DXF drawings of the Tessel tests into tests/fixtures/tessel (python3-ezdxf).

Coordinates are in EPSG:5186 metres near Seoul (x 200000, y 550000)."""
import os
import sys

import ezdxf
from ezdxf import colors

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fixtures", "tessel")
X, Y = 200000.0, 550000.0


def all_entities():
    doc = ezdxf.new("R2010")
    doc.layers.add("도로", color=1)
    msp = doc.modelspace()
    msp.add_line((X, Y), (X + 50, Y + 10), dxfattribs={"layer": "도로"})                       # red by layer
    msp.add_lwpolyline([(X, Y + 20), (X + 30, Y + 20), (X + 30, Y + 40)], dxfattribs={"color": 3})
    msp.add_lwpolyline([(X, Y + 50), (X + 30, Y + 50), (X + 30, Y + 70), (X, Y + 70)], close=True,
                       dxfattribs={"true_color": colors.rgb2int((255, 128, 0))})
    msp.add_arc((X + 60, Y + 60), 10, 0, 90)
    msp.add_circle((X + 80, Y + 80), 5, dxfattribs={"color": 4})
    msp.add_ellipse((X + 100, Y + 100), major_axis=(10, 0), ratio=0.5, dxfattribs={"color": 6})
    msp.add_open_spline([(X, Y + 100), (X + 10, Y + 110), (X + 20, Y + 100), (X + 30, Y + 110)],
                        dxfattribs={"color": 2})
    msp.add_point((X + 5, Y + 5))
    msp.add_text("한글 텍스트", dxfattribs={"height": 2, "insert": (X + 10, Y + 10), "color": 5})
    msp.add_mtext("여러 줄\\P문단", dxfattribs={"char_height": 2, "insert": (X + 20, Y + 30)})
    block = doc.blocks.new("MARK")
    block.add_line((0, 0), (5, 0))
    block.add_circle((0, 0), 1)
    block.add_text("표지", dxfattribs={"height": 1})
    msp.add_blockref("MARK", (X + 120, Y), dxfattribs={"rotation": 90, "xscale": 2, "yscale": 2})
    msp.add_blockref("MARK", (X + 140, Y), dxfattribs={"rotation": 0})
    hatch = msp.add_hatch(color=5)
    hatch.paths.add_polyline_path([(X + 150, Y + 50), (X + 170, Y + 50), (X + 170, Y + 70)], is_closed=True)
    holed = msp.add_hatch(color=3)  # a hatch with an island: an area with a hole
    holed.paths.add_polyline_path([(X + 200, Y), (X + 240, Y), (X + 240, Y + 40), (X + 200, Y + 40)], is_closed=True,
                                  flags=1)
    holed.paths.add_polyline_path([(X + 210, Y + 10), (X + 230, Y + 10), (X + 230, Y + 30), (X + 210, Y + 30)],
                                  is_closed=True, flags=16)
    msp.add_solid([(X + 180, Y), (X + 190, Y), (X + 180, Y + 10), (X + 190, Y + 10)], dxfattribs={"color": 1})
    doc.saveas(os.path.join(OUT, "all_entities_r2010.dxf"))


def korean(version, codepage, name):
    doc = ezdxf.new(version)
    doc.encoding = codepage  # sets $DWGCODEPAGE; R2007 and later are written as UTF-8 all the same
    doc.layers.add("측량")
    msp = doc.modelspace()
    msp.add_text("한글 도면", dxfattribs={"height": 2, "insert": (X, Y), "layer": "측량"})
    msp.add_line((X, Y), (X + 10, Y))
    doc.saveas(os.path.join(OUT, name))


def empty():
    ezdxf.new("R2010").saveas(os.path.join(OUT, "empty_r2010.dxf"))


def outside():
    doc = ezdxf.new("R2010")
    doc.modelspace().add_line((-3000000, 550000), (-2999990, 550010))
    doc.saveas(os.path.join(OUT, "outside_korea_r2010.dxf"))


def not_dxf():
    # Another driver of GDAL would read this happily; Tessel must not.
    with open(os.path.join(OUT, "geojson_named.dxf"), "w", encoding="utf-8") as f:
        f.write('{"type":"FeatureCollection","features":[{"type":"Feature","properties":{},'
                '"geometry":{"type":"LineString","coordinates":[[127,37.5],[127.001,37.501]]}}]}\n')


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    all_entities()
    korean("R2000", "cp949", "korean_cp949_r2000.dxf")
    # UTF-8 text under a header that still names code page 949, as AutoCAD 2007 and later write it.
    korean("R2010", "cp949", "korean_utf8_r2010.dxf")
    empty()
    outside()
    not_dxf()
