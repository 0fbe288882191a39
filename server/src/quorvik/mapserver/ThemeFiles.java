package quorvik.mapserver;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;
import java.util.zip.ZipOutputStream;

import org.mapsforge.map.rendertheme.ExternalRenderTheme;
import org.mapsforge.map.rendertheme.XmlRenderTheme;
import org.mapsforge.map.rendertheme.ZipRenderTheme;
import org.mapsforge.map.rendertheme.ZipXmlThemeResourceProvider;

/** Opens a render theme given as an XML file or as a zip archive holding one. */
final class ThemeFiles {
    /** Themes with their symbols are a few megabytes; anything far larger is not a theme. */
    static final long MAX_ZIP_BYTES = 256L * 1024 * 1024;

    private ThemeFiles() {
    }

    static XmlRenderTheme open(Path path) throws IOException {
        if (!Files.isRegularFile(path)) {
            throw new IOException("theme file not found: " + path);
        }
        if (isZip(path)) {
            return openZip(path);
        }
        return new ExternalRenderTheme(path.toFile());
    }

    private static boolean isZip(Path path) throws IOException {
        byte[] head = new byte[4];
        try (InputStream in = Files.newInputStream(path)) {
            if (in.readNBytes(head, 0, 4) < 4) {
                return false;
            }
        }
        return head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
    }

    /** The archive is read in memory; nothing of it is written to disk. */
    private static XmlRenderTheme openZip(Path path) throws IOException {
        if (Files.size(path) > MAX_ZIP_BYTES) {
            throw new IOException("theme archive too large: " + path);
        }
        byte[] stored = repackStored(Files.readAllBytes(path));
        ZipXmlThemeResourceProvider provider =
                new ZipXmlThemeResourceProvider(new ZipInputStream(new ByteArrayInputStream(stored)));
        List<String> themes = new ArrayList<>(provider.getXmlThemes());
        if (themes.isEmpty()) {
            throw new IOException("no render theme XML in " + path);
        }
        // With several XML files, the one nearest the archive's root is the theme itself.
        themes.sort(Comparator.comparingInt((String n) -> n.split("/").length)
                .thenComparing(Comparator.naturalOrder()));
        return new ZipRenderTheme(themes.get(0), provider);
    }

    /**
     * The library's zip reader sizes its buffers from the local headers, which archives made by
     * streaming tools (jar, many zip writers) leave empty. Rewriting every entry as a stored entry
     * puts the sizes there.
     */
    static byte[] repackStored(byte[] zip) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream(zip.length + 1024);
        long total = 0;
        try (ZipInputStream in = new ZipInputStream(new ByteArrayInputStream(zip));
                ZipOutputStream zout = new ZipOutputStream(out)) {
            ZipEntry entry;
            while ((entry = in.getNextEntry()) != null) {
                if (entry.isDirectory()) {
                    continue;
                }
                byte[] data = in.readNBytes((int) Math.min(Integer.MAX_VALUE - 16, MAX_ZIP_BYTES - total + 1));
                total += data.length;
                if (total > MAX_ZIP_BYTES) {
                    throw new IOException("theme archive unpacks to more than " + MAX_ZIP_BYTES + " bytes");
                }
                CRC32 crc = new CRC32();
                crc.update(data);
                ZipEntry copy = new ZipEntry(entry.getName());
                copy.setMethod(ZipEntry.STORED);
                copy.setSize(data.length);
                copy.setCompressedSize(data.length);
                copy.setCrc(crc.getValue());
                zout.putNextEntry(copy);
                zout.write(data);
                zout.closeEntry();
            }
        }
        return out.toByteArray();
    }
}
