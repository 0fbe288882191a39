package quorvik.mapserver;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.atomic.AtomicInteger;

import javax.imageio.ImageIO;

/**
 * Local tile server: renders Mapsforge vector maps into 256x256 PNG tiles at
 * http://HOST:PORT/{z}/{x}/{y}.png?task=NAME.
 *
 * Usage: java -jar quorvik-mapsforge-server.jar -c CONFIGDIR
 */
public final class MapServer {
    private static final int DEFAULT_PORT = 8486;
    private static final String DEFAULT_HOST = "127.0.0.1";

    private MapServer() {
    }

    public static void main(String[] args) {
        // Must be set before the AWT classes first load.
        System.setProperty("java.awt.headless", "true");
        ImageIO.setUseCache(false);

        Path configDir = parseArgs(args);
        if (configDir == null) {
            System.err.println("usage: java -jar quorvik-mapsforge-server.jar -c CONFIGDIR");
            System.exit(2);
        }
        try {
            run(configDir);
        } catch (IOException | RuntimeException e) {
            Log.info("cannot start: " + e.getMessage());
            System.exit(1);
        }
    }

    private static Path parseArgs(String[] args) {
        for (int i = 0; i < args.length - 1; i++) {
            if (args[i].equals("-c") || args[i].equals("--config")) {
                return Paths.get(args[i + 1]);
            }
        }
        return null;
    }

    static int threadCount() {
        return Math.max(2, Math.min(8, Runtime.getRuntime().availableProcessors()));
    }

    private static void run(Path configDir) throws IOException {
        Path serverFile = configDir.resolve("server.properties");
        Map<String, String> settings = Files.isRegularFile(serverFile)
                ? KeyValueFile.read(serverFile) : Collections.emptyMap();
        String host = settings.getOrDefault("host", DEFAULT_HOST);
        int port = parsePort(settings.getOrDefault("port", Integer.toString(DEFAULT_PORT)));

        // Tasks are registered before the port opens, so no tile request can find its task missing;
        // their themes are still parsing while "/" already answers.
        Map<String, Task> tasks = loadTasks(configDir.resolve("tasks"));

        int threads = threadCount();
        ExecutorService renderPool = Executors.newFixedThreadPool(threads, namedThreads("tile-"));
        HttpFront server = new HttpFront(new InetSocketAddress(InetAddress.getByName(host), port), 64,
                new TileHandler(Collections.unmodifiableMap(tasks), renderPool));
        server.start();
        Log.info("listening on http://" + host + ":" + port + "/ with " + threads + " threads, tasks "
                + tasks.keySet());
    }

    private static int parsePort(String text) {
        try {
            int port = Integer.parseInt(text.strip());
            if (port > 0 && port < 65536) {
                return port;
            }
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new IllegalArgumentException("bad port in server.properties: " + text);
    }

    private static Map<String, Task> loadTasks(Path tasksDir) throws IOException {
        Map<String, Task> tasks = new TreeMap<>();
        if (!Files.isDirectory(tasksDir)) {
            Log.info("no tasks folder at " + tasksDir);
            return tasks;
        }
        try (DirectoryStream<Path> files = Files.newDirectoryStream(tasksDir, "*.properties")) {
            for (Path file : files) {
                String fileName = file.getFileName().toString();
                String name = fileName.substring(0, fileName.length() - ".properties".length());
                if (name.isEmpty() || !Files.isRegularFile(file)) {
                    continue;
                }
                try {
                    tasks.put(name, Task.open(name, file));
                } catch (IOException | RuntimeException e) {
                    Log.info("task " + name + " not loaded: " + e.getMessage());
                }
            }
        }
        return tasks;
    }

    private static ThreadFactory namedThreads(String prefix) {
        AtomicInteger count = new AtomicInteger();
        return r -> {
            Thread t = new Thread(r, prefix + count.incrementAndGet());
            t.setDaemon(false);
            return t;
        };
    }
}
