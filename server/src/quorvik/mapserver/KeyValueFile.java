package quorvik.mapserver;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Reads the "key=value" files of the configuration directory.
 *
 * java.util.Properties is not used on purpose: it treats backslashes as escapes and ':' as a
 * separator, which would corrupt Windows paths written by hand.
 */
final class KeyValueFile {
    private KeyValueFile() {
    }

    static Map<String, String> read(Path file) throws IOException {
        String text = new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
        return parse(text);
    }

    static Map<String, String> parse(String text) {
        if (text.startsWith("\uFEFF")) {
            text = text.substring(1); // Notepad writes a BOM
        }
        Map<String, String> values = new LinkedHashMap<>();
        for (String line : text.split("\r\n|\r|\n")) {
            String trimmed = line.strip();
            if (trimmed.isEmpty() || trimmed.startsWith("#") || trimmed.startsWith("!")) {
                continue;
            }
            int eq = trimmed.indexOf('=');
            if (eq <= 0) {
                continue;
            }
            values.put(trimmed.substring(0, eq).strip(), trimmed.substring(eq + 1).strip());
        }
        return values;
    }
}
