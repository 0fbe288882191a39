package org.mapsforge.map.layer.renderer;

import org.mapsforge.core.model.Tile;

/**
 * The renderer marks each tile "in progress" while it places labels and expects its owner to
 * clear the mark once the tile is in the tile cache (the library's worker pool does this from
 * inside this package). Without it every tile ever drawn would count as drawn forever.
 */
public final class RenderedTiles {
    private RenderedTiles() {
    }

    public static void finished(DatabaseRenderer renderer, Tile tile) {
        renderer.removeTileInProgress(tile);
    }
}
