package quorvik.tessel;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Reader of the feature file that Tessel hands over: UTF-8 lines, fields separated by tabs.
 *
 * <pre>
 * TESSEL-FEATURES 1
 * BBOX minLat minLon maxLat maxLon
 * COUNT n
 * N  lat lon                  k=v ...   a point (POINT, TEXT)
 * L  lat lon lat lon ...      k=v ...   an open line
 * C  lat lon lat lon ...      k=v ...   a closed line, the first point not repeated at the end
 * A  ring|ring|...            k=v ...   an area: the outer ring, then its holes, each unrepeated
 * </pre>
 */
final class FeatureFile implements AutoCloseable {
    static final class Feature {
        char kind;
        /** One array of lat, lon pairs per ring; points and lines have one. */
        final List<double[]> rings = new ArrayList<>();
        final List<String[]> tags = new ArrayList<>();
    }

    final double minLat, minLon, maxLat, maxLon;
    final long count;
    private final BufferedReader in;
    private long lineNumber = 3;

    FeatureFile(Path path) throws IOException {
        in = new BufferedReader(new InputStreamReader(Files.newInputStream(path), StandardCharsets.UTF_8), 1 << 20);
        if (!"TESSEL-FEATURES 1".equals(in.readLine())) {
            throw new IOException("not a Tessel feature file");
        }
        String[] box = header("BBOX", 5);
        minLat = Double.parseDouble(box[1]);
        minLon = Double.parseDouble(box[2]);
        maxLat = Double.parseDouble(box[3]);
        maxLon = Double.parseDouble(box[4]);
        count = Long.parseLong(header("COUNT", 2)[1]);
    }

    private String[] header(String name, int fields) throws IOException {
        String line = in.readLine();
        String[] parts = line == null ? new String[0] : line.split(" ");
        if (parts.length != fields || !parts[0].equals(name)) {
            throw new IOException("feature file: " + name + " line missing");
        }
        return parts;
    }

    /** The next feature, or null at the end. */
    Feature next() throws IOException {
        String line;
        do {
            line = in.readLine();
            if (line == null) {
                return null;
            }
            lineNumber++;
        } while (line.isEmpty());
        String[] fields = line.split("\t", -1);
        if (fields.length < 2 || fields[0].length() != 1) {
            throw new IOException("feature file line " + lineNumber + ": malformed");
        }
        Feature f = new Feature();
        f.kind = fields[0].charAt(0);
        for (String ring : fields[1].split("\\|")) {
            f.rings.add(parseCoordinates(ring));
        }
        for (int i = 2; i < fields.length; i++) {
            int eq = fields[i].indexOf('=');
            if (eq <= 0) {
                throw new IOException("feature file line " + lineNumber + ": bad tag");
            }
            f.tags.add(new String[] {fields[i].substring(0, eq), fields[i].substring(eq + 1)});
        }
        int minPoints = f.kind == 'N' ? 1 : f.kind == 'L' ? 2 : 3;
        for (double[] ring : f.rings) {
            if (ring.length < 2 * minPoints || ring.length % 2 != 0) {
                throw new IOException("feature file line " + lineNumber + ": too few coordinates");
            }
        }
        return f;
    }

    private double[] parseCoordinates(String text) throws IOException {
        int n = 1;
        for (int i = 0; i < text.length(); i++) {
            if (text.charAt(i) == ' ') {
                n++;
            }
        }
        double[] values = new double[n];
        int start = 0;
        try {
            for (int k = 0; k < n; k++) {
                int end = text.indexOf(' ', start);
                if (end < 0) {
                    end = text.length();
                }
                values[k] = Double.parseDouble(text.substring(start, end));
                start = end + 1;
            }
        } catch (NumberFormatException e) {
            throw new IOException("feature file line " + lineNumber + ": bad number");
        }
        return values;
    }

    @Override
    public void close() throws IOException {
        in.close();
    }
}
