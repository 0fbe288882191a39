package quorvik.mapserver;

/** The server shares the desktop program's console, so it says little and says it on stderr. */
final class Log {
    private Log() {
    }

    static void info(String message) {
        System.err.println("[mapserver] " + message);
    }
}
