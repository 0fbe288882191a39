package quorvik.mapserver;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

import javax.imageio.ImageIO;

import org.mapsforge.core.graphics.GraphicFactory;
import org.mapsforge.core.graphics.TileBitmap;
import org.mapsforge.core.model.Tile;
import org.mapsforge.map.awt.graphics.AwtGraphicFactory;
import org.mapsforge.map.datastore.MapDataStore;
import org.mapsforge.map.datastore.MultiMapDataStore;
import org.mapsforge.map.layer.cache.InMemoryTileCache;
import org.mapsforge.map.layer.renderer.DatabaseRenderer;
import org.mapsforge.map.layer.renderer.RenderedTiles;
import org.mapsforge.map.layer.renderer.RendererJob;
import org.mapsforge.map.model.DisplayModel;
import org.mapsforge.map.reader.MapFile;
import org.mapsforge.map.rendertheme.InternalRenderTheme;
import org.mapsforge.map.rendertheme.XmlRenderTheme;
import org.mapsforge.map.rendertheme.rule.RenderThemeFuture;

/** One map (or set of maps) with its render theme, as named by one task file. */
final class Task {
    static final int TILE_SIZE = 256;
    static final int MAX_ZOOM = 22;
    /** Maps with names in several languages carry Korean ones; the UI is Korean. */
    private static final String LANGUAGE = "ko";
    private static final long THEME_WAIT_SECONDS = 60;
    private static final int PNG_CACHE_TILES = 1024;
    /** Rendered tiles the label placement may rely on; a tile bitmap is 256 KiB. */
    private static final int BITMAP_CACHE_TILES = 256;

    private static final GraphicFactory GRAPHICS = AwtGraphicFactory.INSTANCE;

    final String name;
    private final MapDataStore store;
    private final DisplayModel displayModel = new DisplayModel();
    private final CompletableFuture<RenderThemeFuture> theme = new CompletableFuture<>();
    private final InMemoryTileCache drawnTiles = new InMemoryTileCache(BITMAP_CACHE_TILES);
    private final DatabaseRenderer renderer;
    private final Map<Long, byte[]> pngCache = new LinkedHashMap<>(256, 0.75f, true) {
        @Override
        protected boolean removeEldestEntry(Map.Entry<Long, byte[]> eldest) {
            return size() > PNG_CACHE_TILES;
        }
    };
    private final ConcurrentHashMap<Long, CompletableFuture<byte[]>> inFlight = new ConcurrentHashMap<>();

    private Task(String name, MapDataStore store) {
        this.name = name;
        this.store = store;
        displayModel.setFixedTileSize(TILE_SIZE);
        renderer = new DatabaseRenderer(store, GRAPHICS, drawnTiles, null, true, false, null);
    }

    /** Reads a task file and opens its maps; the theme loads later on a thread of its own. */
    static Task open(String name, Path taskFile) throws IOException {
        Map<String, String> values = KeyValueFile.read(taskFile);
        String maps = values.get("mapfiles");
        if (maps == null || maps.isEmpty()) {
            throw new IOException("no mapfiles= line in " + taskFile);
        }
        Task task = new Task(name, openMaps(maps, values.get("overmapfile")));
        String themeFile = values.get("themefile");
        task.loadThemeInBackground(themeFile == null || themeFile.isEmpty() ? null : Paths.get(themeFile));
        return task;
    }

    /**
     * A single path may itself contain commas, so the list form is tried only when it is not a file.
     * The over map (one path, never a list) comes last, so that within a layer its features are
     * drawn after, and so over, those of the maps under it; its header is checked like theirs.
     */
    private static MapDataStore openMaps(String value, String overMap) throws IOException {
        List<String> paths = new ArrayList<>();
        if (Files.isRegularFile(Paths.get(value)) || !value.contains(",")) {
            paths.add(value);
        } else {
            for (String part : value.split(",")) {
                if (!part.isBlank()) {
                    paths.add(part.strip());
                }
            }
        }
        if (overMap != null && !overMap.isEmpty()) {
            paths.add(overMap);
        }
        List<MapFile> files = new ArrayList<>();
        try {
            for (String p : paths) {
                File f = new File(p);
                if (!f.isFile()) {
                    throw new IOException("map file not found: " + p);
                }
                files.add(new MapFile(f, LANGUAGE));
            }
        } catch (IOException | RuntimeException e) {
            files.forEach(MapFile::close);
            throw e instanceof IOException ? (IOException) e : new IOException(e.getMessage(), e);
        }
        if (files.size() == 1) {
            return files.get(0);
        }
        MultiMapDataStore multi = new MultiMapDataStore(MultiMapDataStore.DataPolicy.RETURN_ALL);
        for (MapFile f : files) {
            multi.addMapDataStore(f, false, false);
        }
        return multi;
    }

    private void loadThemeInBackground(Path themeFile) {
        Thread loader = new Thread(() -> {
            try {
                theme.complete(loadTheme(themeFile));
            } catch (Throwable e) {
                theme.completeExceptionally(e);
            }
        }, "theme-" + name);
        loader.setDaemon(true);
        loader.start();
    }

    private RenderThemeFuture loadTheme(Path themeFile) throws Exception {
        if (themeFile != null) {
            try {
                RenderThemeFuture future = parse(ThemeFiles.open(themeFile));
                Log.info("task " + name + ": theme " + themeFile);
                return future;
            } catch (Exception | LinkageError e) {
                Log.info("task " + name + ": theme " + themeFile + " unusable (" + rootMessage(e)
                        + "), using the built-in theme");
            }
        } else {
            Log.info("task " + name + ": no theme given, using the built-in theme");
        }
        return parse(InternalRenderTheme.DEFAULT);
    }

    /** RenderThemeFuture is a FutureTask that nobody else runs; parse it here and surface errors. */
    private RenderThemeFuture parse(XmlRenderTheme xml) throws Exception {
        RenderThemeFuture future = new RenderThemeFuture(GRAPHICS, xml, displayModel);
        future.run();
        try {
            future.get();
        } catch (ExecutionException e) {
            throw e.getCause() instanceof Exception ? (Exception) e.getCause() : e;
        }
        return future;
    }

    private static String rootMessage(Throwable e) {
        Throwable t = e;
        while (t.getCause() != null && t.getCause() != t) {
            t = t.getCause();
        }
        return t.getMessage() != null ? t.getMessage() : t.getClass().getSimpleName();
    }

    static boolean validTile(int z, long x, long y) {
        if (z < 0 || z > MAX_ZOOM) {
            return false;
        }
        long n = 1L << z;
        return x >= 0 && x < n && y >= 0 && y < n;
    }

    /** PNG bytes of one tile; identical requests running at once share one rendering. */
    byte[] tile(int z, int x, int y) throws Exception {
        long key = ((long) z << 50) | ((long) x << 25) | y;
        byte[] png;
        synchronized (pngCache) {
            png = pngCache.get(key);
        }
        if (png != null) {
            return png;
        }
        CompletableFuture<byte[]> mine = new CompletableFuture<>();
        CompletableFuture<byte[]> running = inFlight.putIfAbsent(key, mine);
        if (running != null) {
            try {
                return running.get(THEME_WAIT_SECONDS * 2, TimeUnit.SECONDS);
            } catch (ExecutionException e) {
                throw e.getCause() instanceof Exception ? (Exception) e.getCause() : e;
            }
        }
        try {
            png = render(z, x, y);
            synchronized (pngCache) {
                pngCache.put(key, png);
            }
            mine.complete(png);
            return png;
        } catch (Throwable e) {
            mine.completeExceptionally(e);
            throw e;
        } finally {
            inFlight.remove(key);
        }
    }

    private byte[] render(int z, int x, int y) throws Exception {
        RenderThemeFuture themeFuture;
        try {
            themeFuture = theme.get(THEME_WAIT_SECONDS, TimeUnit.SECONDS);
        } catch (TimeoutException e) {
            throw new ThemeNotReadyException();
        }
        Tile tile = new Tile(x, y, (byte) z, TILE_SIZE);
        RendererJob job = new RendererJob(tile, store, themeFuture, displayModel, 1.0f, false, false);
        TileBitmap bitmap = renderer.executeJob(job);
        if (bitmap == null) {
            throw new IOException("rendering failed for " + z + "/" + x + "/" + y);
        }
        // Neighbours rendered later continue the labels that cross into this tile.
        drawnTiles.put(job, bitmap);
        RenderedTiles.finished(renderer, tile);
        return encodePng(AwtGraphicFactory.getBitmap(bitmap));
    }

    private static byte[] encodePng(BufferedImage image) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream(32 * 1024);
        if (!ImageIO.write(image, "png", out)) {
            throw new IOException("no PNG writer");
        }
        return out.toByteArray();
    }

    static final class ThemeNotReadyException extends Exception {
        private static final long serialVersionUID = 1L;

        ThemeNotReadyException() {
            super("render theme is still loading");
        }
    }
}
