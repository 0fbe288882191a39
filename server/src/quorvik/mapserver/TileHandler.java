package quorvik.mapserver;

import java.io.IOException;
import java.io.OutputStream;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpHandler;

/** Answers "/" and "/{z}/{x}/{y}.png?task=NAME"; every bad request gets a 4xx and nothing more. */
final class TileHandler implements HttpHandler {
    private static final Pattern TILE_PATH = Pattern.compile("/([^/]+)/([^/]+)/([^/]+)\\.png");
    private static final Pattern NUMBER = Pattern.compile("[0-9]{1,9}");

    private final Map<String, Task> tasks;

    TileHandler(Map<String, Task> tasks) {
        this.tasks = tasks;
    }

    @Override
    public void handle(HttpExchange exchange) throws IOException {
        try {
            respond(exchange);
        } catch (Throwable e) {
            Log.info("request " + exchange.getRequestURI() + " failed: " + e);
            trySend(exchange, 500, "internal error\n");
        } finally {
            exchange.close();
        }
    }

    private void respond(HttpExchange exchange) throws Exception {
        String method = exchange.getRequestMethod();
        if (!method.equals("GET") && !method.equals("HEAD")) {
            exchange.getResponseHeaders().set("Allow", "GET, HEAD");
            sendText(exchange, 405, "method not allowed\n");
            return;
        }
        String path = exchange.getRequestURI().getRawPath();
        if (path == null || path.isEmpty() || path.equals("/")) {
            sendText(exchange, 200, "QUORVIK map server: " + String.join(", ", tasks.keySet()) + "\n");
            return;
        }
        Matcher m = TILE_PATH.matcher(path);
        if (!m.matches()) {
            sendText(exchange, 404, "not found\n");
            return;
        }
        if (!NUMBER.matcher(m.group(1)).matches() || !NUMBER.matcher(m.group(2)).matches()
                || !NUMBER.matcher(m.group(3)).matches()) {
            sendText(exchange, 400, "tile coordinates must be whole numbers\n");
            return;
        }
        int z = Integer.parseInt(m.group(1));
        long x = Long.parseLong(m.group(2));
        long y = Long.parseLong(m.group(3));
        if (!Task.validTile(z, x, y)) {
            sendText(exchange, 400, "no such tile: zoom 0.." + Task.MAX_ZOOM + ", x and y 0..2^zoom-1\n");
            return;
        }
        Map<String, String> query;
        try {
            query = parseQuery(exchange.getRequestURI().getRawQuery());
        } catch (IllegalArgumentException e) {
            sendText(exchange, 400, "bad query: " + e.getMessage() + "\n");
            return;
        }
        String taskName = query.get("task");
        if (taskName == null) {
            sendText(exchange, 400, "missing ?task=\n");
            return;
        }
        // The name is only ever a key of the loaded tasks, never part of a path.
        Task task = tasks.get(taskName);
        if (task == null) {
            sendText(exchange, 404, "unknown task\n");
            return;
        }
        byte[] png;
        try {
            png = task.tile(z, (int) x, (int) y);
        } catch (Task.ThemeNotReadyException e) {
            exchange.getResponseHeaders().set("Retry-After", "5");
            sendText(exchange, 503, e.getMessage() + "\n");
            return;
        }
        send(exchange, 200, "image/png", png);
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

    private static void sendText(HttpExchange exchange, int status, String text) throws IOException {
        send(exchange, status, "text/plain; charset=utf-8", text.getBytes(StandardCharsets.UTF_8));
    }

    private static void send(HttpExchange exchange, int status, String type, byte[] body) throws IOException {
        exchange.getResponseHeaders().set("Content-Type", type);
        if (exchange.getRequestMethod().equals("HEAD")) {
            exchange.sendResponseHeaders(status, -1);
            return;
        }
        exchange.sendResponseHeaders(status, body.length);
        try (OutputStream out = exchange.getResponseBody()) {
            out.write(body);
        }
    }

    private static void trySend(HttpExchange exchange, int status, String text) {
        try {
            sendText(exchange, status, text);
        } catch (IOException | RuntimeException e) {
            // headers were already sent or the client is gone; closing is all that is left
        }
    }
}
