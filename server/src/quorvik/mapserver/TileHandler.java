package quorvik.mapserver;

import java.net.URI;
import java.net.URISyntaxException;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import quorvik.mapserver.HttpFront.Request;
import quorvik.mapserver.HttpFront.Response;

/**
 * Answers "/" and "/{z}/{x}/{y}.png?task=NAME"; every bad request gets a 4xx and nothing more.
 * Only the rendering runs on the render pool; everything else on the connection's own thread.
 */
final class TileHandler implements HttpFront.Handler {
    private static final Pattern TILE_PATH = Pattern.compile("/([^/]+)/([^/]+)/([^/]+)\\.png");
    private static final Pattern NUMBER = Pattern.compile("[0-9]{1,9}");

    private final Map<String, Task> tasks;
    private final ExecutorService renderPool;

    TileHandler(Map<String, Task> tasks, ExecutorService renderPool) {
        this.tasks = tasks;
        this.renderPool = renderPool;
    }

    @Override
    public Response respond(Request request) throws Exception {
        String method = request.method();
        if (!method.equals("GET") && !method.equals("HEAD")) {
            return Response.text(405, "method not allowed\n");
        }
        URI uri;
        try {
            uri = new URI(request.target());
        } catch (URISyntaxException e) {
            return Response.text(400, "bad request target\n");
        }
        String path = uri.getRawPath();
        if (path == null || path.isEmpty() || path.equals("/")) {
            return Response.text(200, "QUORVIK map server: " + String.join(", ", tasks.keySet()) + "\n");
        }
        Matcher m = TILE_PATH.matcher(path);
        if (!m.matches()) {
            return Response.text(404, "not found\n");
        }
        if (!NUMBER.matcher(m.group(1)).matches() || !NUMBER.matcher(m.group(2)).matches()
                || !NUMBER.matcher(m.group(3)).matches()) {
            return Response.text(400, "tile coordinates must be whole numbers\n");
        }
        int z = Integer.parseInt(m.group(1));
        long x = Long.parseLong(m.group(2));
        long y = Long.parseLong(m.group(3));
        if (!Task.validTile(z, x, y)) {
            return Response.text(400, "no such tile: zoom 0.." + Task.MAX_ZOOM + ", x and y 0..2^zoom-1\n");
        }
        Map<String, String> query;
        try {
            query = parseQuery(uri.getRawQuery());
        } catch (IllegalArgumentException e) {
            return Response.text(400, "bad query: " + e.getMessage() + "\n");
        }
        String taskName = query.get("task");
        if (taskName == null) {
            return Response.text(400, "missing ?task=\n");
        }
        // The name is only ever a key of the loaded tasks, never part of a path.
        Task task = tasks.get(taskName);
        if (task == null) {
            return Response.text(404, "unknown task\n");
        }
        try {
            byte[] png = renderPool.submit(() -> task.tile(z, (int) x, (int) y)).get();
            return new Response(200, "image/png", png, null);
        } catch (ExecutionException e) {
            if (e.getCause() instanceof Task.ThemeNotReadyException) {
                return new Response(503, "text/plain; charset=utf-8",
                        (e.getCause().getMessage() + "\n").getBytes(StandardCharsets.UTF_8), "5");
            }
            throw e;
        }
    }

    static Map<String, String> parseQuery(String raw) {
        Map<String, String> values = new HashMap<>();
        if (raw == null || raw.isEmpty()) {
            return values;
        }
        for (String pair : raw.split("&")) {
            if (pair.isEmpty()) {
                continue;
            }
            int eq = pair.indexOf('=');
            String key = URLDecoder.decode(eq < 0 ? pair : pair.substring(0, eq), StandardCharsets.UTF_8);
            String value = eq < 0 ? "" : URLDecoder.decode(pair.substring(eq + 1), StandardCharsets.UTF_8);
            if (values.putIfAbsent(key, value) != null) {
                throw new IllegalArgumentException("parameter " + key + " given twice");
            }
        }
        return values;
    }
}
