package quorvik.tessel;

import java.io.File;
import java.io.PrintStream;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Date;
import java.util.List;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import org.mapsforge.core.model.BoundingBox;
import org.mapsforge.core.model.LatLong;
import org.mapsforge.map.writer.MapFileWriter;
import org.mapsforge.map.writer.OSMTagMapping;
import org.mapsforge.map.writer.RAMTileBasedDataProcessor;
import org.mapsforge.map.writer.model.MapWriterConfiguration;
import org.mapsforge.map.writer.model.ZoomIntervalConfiguration;
import org.openstreetmap.osmosis.core.domain.v0_6.CommonEntityData;
import org.openstreetmap.osmosis.core.domain.v0_6.Node;
import org.openstreetmap.osmosis.core.domain.v0_6.OsmUser;
import org.openstreetmap.osmosis.core.domain.v0_6.Tag;
import org.openstreetmap.osmosis.core.domain.v0_6.Way;
import org.openstreetmap.osmosis.core.domain.v0_6.WayNode;

/**
 * Writes a Mapsforge .map file from Tessel's feature file.
 *
 * <pre>java -cp quorvik-tessel-writer.jar quorvik.tessel.MapWriterMain FEATURES OUTPUT</pre>
 *
 * Standard output carries one line per event for Tessel to read: "PROGRESS n" (0 to 100),
 * "DONE" at the end, "ERROR message" on failure (exit code 1).
 */
public final class MapWriterMain {
    /**
     * Zoom intervals (base, min, max): a coarse level for the overview, then finer ones down to
     * zoom 21, the deepest the format's readers serve, for survey detail.
     */
    static final String ZOOM_INTERVALS = "5,0,9,12,10,13,15,14,16,18,17,21";

    private static final Date EPOCH = new Date(0);
    private static final PrintStream OUT = new PrintStream(System.out, true, StandardCharsets.UTF_8);
    private static final Pattern WRITTEN = Pattern.compile("written (\\d+)% of sub file for zoom interval (\\d+)");

    private long nextNodeId = 1;
    private long nextWayId = 1;
    private int lastPercent = -1;

    public static void main(String[] args) {
        if (args.length != 2) {
            OUT.println("ERROR usage: MapWriterMain FEATURES OUTPUT");
            System.exit(2);
        }
        try {
            new MapWriterMain().run(Path.of(args[0]), new File(args[1]));
            OUT.println("DONE");
            System.exit(0);
        } catch (Throwable t) {
            String message = t.getMessage() != null ? t.getMessage() : t.toString();
            OUT.println("ERROR " + message.replace('\n', ' '));
            System.exit(1);
        }
    }

    private void progress(int percent) {
        if (percent != lastPercent) {
            lastPercent = percent;
            OUT.println("PROGRESS " + percent);
        }
    }

    private void run(Path features, File output) throws Exception {
        captureWriterLog();
        try (FeatureFile in = new FeatureFile(features)) {
            MapWriterConfiguration config = configuration(in, output);
            RAMTileBasedDataProcessor store = RAMTileBasedDataProcessor.newInstance(config);
            long done = 0;
            for (FeatureFile.Feature f = in.next(); f != null; f = in.next()) {
                add(store, f);
                done++;
                if (done % 2000 == 0 && in.count > 0) {
                    progress((int) Math.min(30, 30 * done / in.count));
                }
            }
            progress(30);
            store.complete();
            progress(40);
            MapFileWriter.writeFile(config, store);
            store.close();
            MapFileWriter.release();
            progress(100);
        }
    }

    private static MapWriterConfiguration configuration(FeatureFile in, File output) throws Exception {
        MapWriterConfiguration config = new MapWriterConfiguration();
        config.setOutputFile(output);
        config.setWriterVersion("quorvik-tessel-1");
        config.setFileSpecificationVersion(5);
        config.setComment("QUORVIK Tessel");
        config.setBboxConfiguration(new BoundingBox(in.minLat, in.minLon, in.maxLat, in.maxLon));
        config.setZoomIntervalConfiguration(ZoomIntervalConfiguration.fromString(ZOOM_INTERVALS));
        config.setMapStartPosition(new LatLong((in.minLat + in.maxLat) / 2, (in.minLon + in.maxLon) / 2));
        config.setMapStartZoomLevel(16);
        config.setDataProcessorType("ram");
        config.addEncodingChoice("auto");
        // Clipping a closed outline at tile borders would draw the borders too.
        config.setPolygonClipping(false);
        // Clipping every way at every tile border through JTS took two thirds of the time on a large
        // drawing; site drawings are mostly short lines, and an unclipped way only costs file size.
        config.setWayClipping(false);
        config.setSimplification(2.5);
        config.setSkipInvalidRelations(true);
        // Its progress lines would go to standard output, which carries our own protocol.
        config.setProgressLogs(false);
        config.setThreads(Math.max(1, Runtime.getRuntime().availableProcessors()));
        // Layer names and colour classes are free text: stored as values, not as tag numbers.
        config.setTagValues(true);
        URL mapping = MapWriterMain.class.getResource("tag-mapping.xml");
        if (mapping == null) {
            throw new IllegalStateException("tag-mapping.xml missing from the writer jar");
        }
        OSMTagMapping.getInstance(mapping);
        config.loadTagMappingFile(null);
        config.validate();
        return config;
    }

    private static List<Tag> tags(FeatureFile.Feature f) {
        List<Tag> tags = new ArrayList<>(f.tags.size());
        for (String[] kv : f.tags) {
            tags.add(new Tag(kv[0], kv[1]));
        }
        return tags;
    }

    private CommonEntityData entity(long id, List<Tag> tags) {
        return new CommonEntityData(id, 1, EPOCH, OsmUser.NONE, 0, tags);
    }

    private long addWay(RAMTileBasedDataProcessor store, double[] ring, boolean closed, List<Tag> tags) {
        List<WayNode> nodes = new ArrayList<>(ring.length / 2 + 1);
        long first = nextNodeId;
        for (int i = 0; i < ring.length; i += 2) {
            long id = nextNodeId++;
            store.addNode(new Node(entity(id, List.of()), ring[i], ring[i + 1]));
            nodes.add(new WayNode(id));
        }
        if (closed) {
            nodes.add(new WayNode(first));
        }
        long wayId = nextWayId++;
        store.addWay(new Way(entity(wayId, tags), nodes));
        return wayId;
    }

    private void add(RAMTileBasedDataProcessor store, FeatureFile.Feature f) {
        List<Tag> tags = tags(f);
        switch (f.kind) {
            case 'N' -> {
                double[] p = f.rings.get(0);
                store.addNode(new Node(entity(nextNodeId++, tags), p[0], p[1]));
            }
            case 'L' -> addWay(store, f.rings.get(0), false, tags);
            case 'C' -> addWay(store, f.rings.get(0), true, tags);
            case 'A' -> {
                double[] ring = f.rings.size() == 1 ? f.rings.get(0) : keyhole(f.rings);
                addWay(store, ring, true, tags);
            }
            default -> throw new IllegalArgumentException("unknown feature kind " + f.kind);
        }
    }

    /**
     * An area with holes as one ring: the outer ring, then from its first point into each hole
     * and back. The writer's multipolygon relations filled the holes; this ring, filled without an
     * outline, leaves them empty under both fill rules, as each hole runs against the outer ring.
     */
    static double[] keyhole(List<double[]> rings) {
        double[] outer = rings.get(0);
        int length = outer.length + 2;
        for (int i = 1; i < rings.size(); i++) {
            length += rings.get(i).length + 4;
        }
        double[] out = new double[length];
        System.arraycopy(outer, 0, out, 0, outer.length);
        int at = outer.length;
        boolean outerClockwise = signedArea(outer) < 0;
        for (int i = 1; i < rings.size(); i++) {
            double[] hole = rings.get(i);
            boolean reverse = (signedArea(hole) < 0) == outerClockwise;
            out[at++] = outer[0];
            out[at++] = outer[1];
            int n = hole.length / 2;
            for (int k = 0; k <= n; k++) {
                int j = reverse ? (n - k) % n : k % n;
                out[at++] = hole[2 * j];
                out[at++] = hole[2 * j + 1];
            }
        }
        out[at++] = outer[0];
        out[at++] = outer[1];
        return out;
    }

    private static double signedArea(double[] ring) {
        double sum = 0;
        int n = ring.length / 2;
        for (int i = 0; i < n; i++) {
            int j = (i + 1) % n;
            sum += ring[2 * i + 1] * ring[2 * j] - ring[2 * j + 1] * ring[2 * i];
        }
        return sum / 2;
    }

    /** The writer reports its progress in log lines; they become PROGRESS lines here. */
    private void captureWriterLog() {
        Logger root = Logger.getLogger("");
        for (Handler h : root.getHandlers()) {
            root.removeHandler(h);
        }
        root.setLevel(Level.INFO);
        int intervals = ZoomIntervalConfiguration.fromString(ZOOM_INTERVALS).getNumberOfZoomIntervals();
        int[] written = new int[intervals];
        root.addHandler(new Handler() {
            @Override
            public void publish(LogRecord record) {
                String message = record.getMessage();
                if (message == null) {
                    return;
                }
                Matcher m = WRITTEN.matcher(message);
                if (m.find()) {
                    int interval = Integer.parseInt(m.group(2));
                    synchronized (MapWriterMain.this) {
                        if (interval >= 0 && interval < intervals) {
                            written[interval] = Integer.parseInt(m.group(1));
                        }
                        int sum = 0;
                        for (int w : written) {
                            sum += w;
                        }
                        progress(40 + 60 * sum / (intervals * 100));
                    }
                } else if (record.getLevel().intValue() >= Level.WARNING.intValue()) {
                    OUT.println("LOG " + message.replace('\n', ' '));
                }
            }

            @Override
            public void flush() {
            }

            @Override
            public void close() {
            }
        });
    }
}
