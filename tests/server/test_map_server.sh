#!/usr/bin/env bash
# End-to-end test of the map tile server: starts the real jar on a free local port with a small
# Seoul map and several tasks (default theme, broken theme, missing theme, zip theme), then checks
# tiles, bad requests and concurrency over HTTP.
#   test_map_server.sh SERVER_JAR QUORVIK_XML [JAVA] [JAR_TOOL]
set -uo pipefail

server_jar=$(readlink -f "$1")
default_theme=$(readlink -f "$2")
java=${3:-java}
jar_tool=${4:-jar}
here=$(cd "$(dirname "$0")" && pwd)
map="$here/../fixtures/server/seoul.map"
broken_theme="$here/../fixtures/server/broken-theme.xml"

work=$(mktemp -d)
server_pid=
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$server_pid" 2>/dev/null
  fi
  server_pid=
}
trap 'stop_server; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

failures=0
ok()   { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }

# --- configuration: CRLF line endings as written on Windows --------------------------------
cfg="$work/config"
mkdir -p "$cfg/tasks"
task() { printf 'mapfiles=%s\r\nthemefile=%s\r\n' "$map" "$2" > "$cfg/tasks/$1.properties"; }
task Map_1 "$default_theme"
task Broken "$broken_theme"
task Missing "$work/no-such-theme.xml"
# A theme zip built by jar (sizes only in data descriptors), with the XML in a subfolder and a
# background colour that shows whether this theme, not the fallback, was used.
mkdir -p "$work/zipsrc/mytheme"
sed 's/map-background="#F4F1EA"/map-background="#123456"/' "$default_theme" > "$work/zipsrc/mytheme/theme.xml"
"$jar_tool" --create --no-manifest --file "$work/theme.zip" -C "$work/zipsrc" . || fail "jar could not build the theme zip"
task Zipped "$work/theme.zip"

# --- start on a free port (retry if another process takes it first) ------------------------
port=
base=
for _ in 1 2 3 4 5; do
  p=$((20000 + RANDOM % 40000))
  [ "$p" -eq 8486 ] && continue
  (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && continue   # something listens there
  printf 'port=%s\r\nhost=127.0.0.1\r\n' "$p" > "$cfg/server.properties"
  "$java" -Xmx512m -jar "$server_jar" -c "$cfg" > "$work/server.log" 2>&1 &
  server_pid=$!
  start=$(date +%s%N)
  for _ in $(seq 150); do   # at most 15 s
    if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$p/"; then port=$p; break; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  stop_server
done
if [ -z "$port" ]; then
  echo "server did not start"; cat "$work/server.log"; exit 1
fi
base="http://127.0.0.1:$port"
echo "# server answered / after $(( ($(date +%s%N) - start) / 1000000 )) ms on port $port"

# status URL [curl options...]: prints the HTTP status, body into $work/body
status() { curl -s -o "$work/body" -w '%{http_code}' --max-time 20 "$@"; }
expect() { # expect CODE DESCRIPTION URL [curl options...]
  local want=$1 what=$2; shift 2
  local got; got=$(status "$@")
  if [[ "$got" == $want ]]; then ok "$what ($got)"; else fail "$what: expected $want, got $got"; fi
}

expect 200 "root answers" "$base/"

# --- tiles: fetch, then decode all of them in one JVM ---------------------------------------
declare -A tiles=(
  [inside]="16/55883/25378.png?task=Map_1"
  [outside]="16/0/0.png?task=Map_1"
  [broken]="16/55883/25378.png?task=Broken"
  [missing]="16/55883/25378.png?task=Missing"
  [zipped]="17/111766/50757.png?task=Zipped"
)
for name in "${!tiles[@]}"; do
  code=$(curl -s -o "$work/$name.png" -D "$work/$name.headers" -w '%{http_code}' --max-time 30 "$base/${tiles[$name]}")
  [ "$code" = 200 ] || fail "$name tile: HTTP $code"
  grep -qi '^content-type: image/png' "$work/$name.headers" || fail "$name tile: not served as image/png"
done
# parallel: two distinct tiles plus the same tile twice, all at once
pids=()
n=0
for t in "15/27941/12689" "15/27942/12689" "17/111767/50757" "17/111767/50757"; do
  n=$((n + 1))
  curl -s -o "$work/par-$n.png" -w '%{http_code}\n' --max-time 30 "$base/$t.png?task=Map_1" >> "$work/par.codes" &
  pids+=($!)
done
wait "${pids[@]}"   # each curl ends within its --max-time
[ "$(grep -c '^200$' "$work/par.codes")" = 4 ] && ok "four parallel requests all 200" \
  || fail "parallel requests: $(tr '\n' ' ' < "$work/par.codes")"

"$java" "$here/PngInfo.java" "$work"/*.png > "$work/info" 2>&1 || { cat "$work/info"; fail "PngInfo failed"; }
info() { grep "^$work/$1.png " "$work/info" | cut -d' ' -f2-; }
check_tile() { # check_tile NAME MIN_COLOURS DESCRIPTION [DOMINANT]
  local i; i=$(info "$1"); read -r w h colours dominant <<< "$i"
  if [ "${w:-}" = 256 ] && [ "${h:-}" = 256 ] && [ "${colours:-0}" -ge "$2" ] && { [ -z "${4:-}" ] || [ "$dominant" = "$4" ]; }; then
    ok "$3 ($i)"
  else
    fail "$3: got '${i:-nothing}'"
  fi
}
check_tile inside 20 "tile inside the map is a 256x256 PNG with content" F4F1EA
check_tile outside 1 "tile outside the map is a valid 256x256 PNG"
check_tile broken 20 "broken theme falls back to the built-in theme"
check_tile missing 20 "missing theme falls back to the built-in theme"
check_tile zipped 20 "theme inside a jar-made zip is used" 123456
for f in "$work"/par-*.png; do
  read -r w h colours _ <<< "$(grep "^$f " "$work/info" | cut -d' ' -f2-)"
  [ "${w:-}" = 256 ] && [ "${colours:-0}" -gt 1 ] || fail "parallel tile $(basename "$f") is not a rendered tile"
done
grep -q 'Broken.*unusable' "$work/server.log" || fail "broken theme was not reported as unusable"

# --- requests that must be refused ----------------------------------------------------------
bad_requests=(
  "4??|task name with ../|16/55883/25378.png?task=../tasks/Map_1"
  "4??|encoded traversal in task name|16/55883/25378.png?task=..%2F..%2Fetc%2Fpasswd"
  "4??|task name with .properties|16/55883/25378.png?task=Map_1.properties"
  "4??|absolute path as task|16/55883/25378.png?task=%2Fetc%2Fpasswd"
  "4??|unknown task|16/55883/25378.png?task=Map_2"
  "4??|missing task|16/55883/25378.png"
  "4??|malformed escape in query|16/55883/25378.png?task=%zz"
  "4??|task given twice|16/55883/25378.png?task=Map_1&task=Broken"
  "4??|traversal in the path|..%2F..%2Fetc%2Fpasswd"
  "4??|zoom above 22|23/0/0.png?task=Map_1"
  "4??|x beyond 2^z-1|16/65536/0.png?task=Map_1"
  "4??|y beyond 2^z-1|2/0/4.png?task=Map_1"
  "4??|negative y|16/1/-1.png?task=Map_1"
  "4??|coordinate not a number|16/abc/25378.png?task=Map_1"
  "4??|fractional coordinate|16/1.5/2.png?task=Map_1"
  "4??|huge number|99999999999/0/0.png?task=Map_1"
  "4??|other extension|16/55883/25378.jpg?task=Map_1"
)
for row in "${bad_requests[@]}"; do
  IFS='|' read -r want what path <<< "$row"
  expect "$want" "$what" --path-as-is "$base/$path"
done
expect 405 "POST is refused" -X POST -d 'x=1' "$base/16/55883/25378.png?task=Map_1"
expect 405 "DELETE is refused" -X DELETE "$base/"
expect 200 "HEAD of a tile" -I "$base/16/55883/25378.png?task=Map_1"
expect 200 "server still serves after the bad requests" "$base/16/55882/25378.png?task=Map_1"

# --- clients that never finish their request ----------------------------------------------
# Twenty connections that send half a request head and then wait: tiles and the root must
# still come at once, and the server must give up on them after its time limit.
half=()
for i in $(seq 20); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port" || { fail "half-sent connection $i could not connect"; continue; }
  printf 'GET /16/55883/25378.png?task=Map_1 HTTP/1.1\r\nHost: 127.0.0.1\r\n' >&"$fd"
  half+=("$fd")
done
half_start=$(date +%s)
sleep 0.5
got=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 5 "$base/")
[[ "$got" == 200* ]] && ok "root answers beside 20 half-sent requests ($got)" || fail "root beside half-sent requests: $got"
got=$(curl -s -o "$work/beside.png" -w '%{http_code}' --max-time 10 "$base/16/55884/25378.png?task=Map_1")
[ "$got" = 200 ] && ok "tile answers beside 20 half-sent requests" || fail "tile beside half-sent requests: $got"
# The first half-sent connection is answered 408 and closed within the head time limit.
answer=$(timeout 20 head -c 12 <&"${half[0]}")
waited=$(( $(date +%s) - half_start ))
if [ "$answer" = "HTTP/1.1 408" ] && [ "$waited" -le 15 ]; then
  ok "half-sent request given up after ${waited} s with 408"
else
  fail "half-sent request: got '$answer' after ${waited} s"
fi
for fd in "${half[@]}"; do exec {fd}>&-; done

# An oversized request head is answered 431, not cut off.
big=$(head -c 20000 /dev/zero | tr '\0' 'a')
expect 431 "oversized header" -H "X-Padding: $big" "$base/16/55883/25378.png?task=Map_1"
expect 200 "server still serves after the hostile clients" "$base/16/55883/25378.png?task=Map_1"

kill -0 "$server_pid" 2>/dev/null && ok "server process still running" || fail "server died"
if [ "$failures" -ne 0 ]; then
  echo "--- server log"; cat "$work/server.log"
  echo "$failures check(s) failed"; exit 1
fi
echo "all checks passed"
