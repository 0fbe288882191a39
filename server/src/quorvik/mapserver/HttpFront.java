package quorvik.mapserver;

import java.io.BufferedInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.SynchronousQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A small HTTP/1.1 server for the tile handler. Each connection has a thread of its own that
 * reads the request head under a size and time limit, so clients that send half a request hold
 * only their own cheap thread and never one of the render threads, which the handler uses for
 * rendering alone.
 */
final class HttpFront {
    /** Longest request head (request line and headers); larger ones are answered 431. */
    static final int MAX_HEAD_BYTES = 16 * 1024;
    static final int MAX_HEADERS = 100;
    /** Time a request head may take from its first byte to its blank line. */
    static final int HEAD_TIME_MS = 10_000;
    /** Time a kept-alive connection may wait for its next request. */
    static final int IDLE_MS = 30_000;
    static final int MAX_CONNECTIONS = 256;

    /** What the handler sees of a request. */
    record Request(String method, String target) {
    }

    /** What the handler answers; a null body means headers only. */
    record Response(int status, String contentType, byte[] body, String retryAfter) {
        static Response text(int status, String text) {
            return new Response(status, "text/plain; charset=utf-8", text.getBytes(StandardCharsets.UTF_8), null);
        }
    }

    interface Handler {
        Response respond(Request request) throws Exception;
    }

    private final ServerSocket socket;
    private final Handler handler;
    private final ThreadPoolExecutor connections;

    HttpFront(InetSocketAddress address, int backlog, Handler handler) throws IOException {
        this.handler = handler;
        this.socket = new ServerSocket();
        socket.setReuseAddress(true);
        socket.bind(address, backlog);
        AtomicInteger count = new AtomicInteger();
        connections = new ThreadPoolExecutor(0, MAX_CONNECTIONS, 30, TimeUnit.SECONDS, new SynchronousQueue<>(), r -> {
            Thread t = new Thread(null, r, "conn-" + count.incrementAndGet(), 256 * 1024);
            t.setDaemon(true);
            return t;
        });
    }

    void start() {
        Thread acceptor = new Thread(this::acceptLoop, "acceptor");
        acceptor.setDaemon(false);
        acceptor.start();
    }

    private void acceptLoop() {
        while (!socket.isClosed()) {
            Socket client;
            try {
                client = socket.accept();
            } catch (IOException e) {
                continue;
            }
            try {
                connections.execute(() -> serve(client));
            } catch (RejectedExecutionException e) {
                refuse(client);
            }
        }
    }

    private static void refuse(Socket client) {
        try (client) {
            client.setSoTimeout(1000);
            write(client.getOutputStream(), "GET", Response.text(503, "too many connections\n"), false);
        } catch (IOException e) {
            // the client is gone
        }
    }

    private void serve(Socket client) {
        try (client) {
            client.setTcpNoDelay(true);
            InputStream in = new BufferedInputStream(client.getInputStream());
            OutputStream out = client.getOutputStream();
            boolean keepAlive = true;
            while (keepAlive) {
                Head head;
                try {
                    head = readHead(client, in);
                } catch (HeadTooLarge e) {
                    write(out, "GET", Response.text(e.status, e.getMessage() + "\n"), false);
                    return;
                } catch (SocketTimeoutException e) {
                    return;
                } catch (HeadTimeout e) {
                    write(out, "GET", Response.text(408, "request head took too long\n"), false);
                    return;
                }
                if (head == null) {
                    return;
                }
                if (head.bad != null) {
                    write(out, head.method, Response.text(400, head.bad + "\n"), false);
                    return;
                }
                // Tile requests carry no body; one that does is answered and the connection
                // closed rather than read.
                keepAlive = head.keepAlive && !head.hasBody;
                Response response;
                try {
                    response = handler.respond(new Request(head.method, head.target));
                } catch (Exception e) {
                    Log.info("request " + head.target + " failed: " + e);
                    response = Response.text(500, "internal error\n");
                }
                write(out, head.method, response, keepAlive);
            }
        } catch (IOException e) {
            // the client went away
        }
    }

    private static final class HeadTooLarge extends IOException {
        private static final long serialVersionUID = 1L;
        final int status;

        HeadTooLarge(int status, String message) {
            super(message);
            this.status = status;
        }
    }

    private static final class HeadTimeout extends IOException {
        private static final long serialVersionUID = 1L;
    }

    private static final class Head {
        String method;
        String target;
        String bad;
        boolean keepAlive;
        boolean hasBody;
    }

    /** The next request head, or null when the client closed the connection between requests. */
    private static Head readHead(Socket client, InputStream in) throws IOException {
        client.setSoTimeout(IDLE_MS);
        int first = in.read();
        if (first < 0) {
            return null;
        }
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(HEAD_TIME_MS);
        byte[] buffer = new byte[MAX_HEAD_BYTES];
        int length = 0;
        buffer[length++] = (byte) first;
        while (length < 4 || !(buffer[length - 4] == '\r' && buffer[length - 3] == '\n'
                && buffer[length - 2] == '\r' && buffer[length - 1] == '\n')) {
            if (length == 2 && buffer[0] == '\r' && buffer[1] == '\n') {
                length = 0; // a blank line before a request is allowed and skipped
            }
            long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
            if (left <= 0) {
                throw new HeadTimeout();
            }
            if (length == buffer.length) {
                throw new HeadTooLarge(431, "request header fields too large");
            }
            client.setSoTimeout((int) Math.max(1, left));
            int b;
            try {
                b = in.read();
            } catch (SocketTimeoutException e) {
                throw new HeadTimeout();
            }
            if (b < 0) {
                throw new IOException("connection closed inside a request head");
            }
            buffer[length++] = (byte) b;
        }
        return parse(new String(buffer, 0, length - 4, StandardCharsets.ISO_8859_1));
    }

    private static Head parse(String text) throws HeadTooLarge {
        Head head = new Head();
        String[] lines = text.split("\r\n", -1);
        if (lines.length - 1 > MAX_HEADERS) {
            throw new HeadTooLarge(431, "too many request header fields");
        }
        String[] parts = lines[0].split(" ", -1);
        if (parts.length != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith("HTTP/1.")) {
            head.method = "GET";
            head.bad = "bad request line";
            return head;
        }
        head.method = parts[0];
        head.target = parts[1];
        boolean http10 = parts[2].equals("HTTP/1.0");
        String connection = "";
        for (int i = 1; i < lines.length; i++) {
            int colon = lines[i].indexOf(':');
            if (colon <= 0) {
                head.bad = "bad header line";
                return head;
            }
            String name = lines[i].substring(0, colon).trim().toLowerCase(Locale.ROOT);
            String value = lines[i].substring(colon + 1).trim();
            if (name.equals("connection")) {
                connection = value.toLowerCase(Locale.ROOT);
            } else if (name.equals("transfer-encoding") || (name.equals("content-length") && !value.equals("0"))) {
                head.hasBody = true;
            }
        }
        head.keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
        return head;
    }

    private static void write(OutputStream out, String method, Response response, boolean keepAlive)
            throws IOException {
        byte[] body = response.body() == null ? new byte[0] : response.body();
        StringBuilder head = new StringBuilder(160);
        head.append("HTTP/1.1 ").append(response.status()).append(' ').append(reason(response.status())).append("\r\n");
        if (response.contentType() != null) {
            head.append("Content-Type: ").append(response.contentType()).append("\r\n");
        }
        if (response.retryAfter() != null) {
            head.append("Retry-After: ").append(response.retryAfter()).append("\r\n");
        }
        if (response.status() == 405) {
            head.append("Allow: GET, HEAD\r\n");
        }
        head.append("Content-Length: ").append(body.length).append("\r\n");
        head.append(keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n").append("\r\n");
        out.write(head.toString().getBytes(StandardCharsets.ISO_8859_1));
        if (!method.equals("HEAD")) {
            out.write(body);
        }
        out.flush();
    }

    private static String reason(int status) {
        switch (status) {
            case 200: return "OK";
            case 400: return "Bad Request";
            case 404: return "Not Found";
            case 405: return "Method Not Allowed";
            case 408: return "Request Timeout";
            case 431: return "Request Header Fields Too Large";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            default: return "Status";
        }
    }
}
