#!/usr/bin/env bash
# Installs the build into a staging folder as the packages do and checks the
# tree: every shipped program and library side by side in bin/ with RUNPATH
# $ORIGIN and nothing else there, each resolving its libraries from beside
# itself, the configuration, the log folder, the systemd unit, the desktop
# entry with its icon, the links on PATH, and that the programs run from there
# (lcast takes a photo of the test card through the installed codec module,
# and fails with the reason without it).
# Usage: staged_install_test.sh BUILD_DIR "PROGRAM;..." "LIBRARY_TARGET;..."
set -uo pipefail

build=$1
IFS=';' read -r -a programs <<<"${2:-}"
IFS=';' read -r -a libraries <<<"${3:-}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

stage=$(mktemp -d "${TMPDIR:-/tmp}/orv-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
if ! DESTDIR="$stage" cmake --install "$build" --prefix /opt/orvelle >"$stage.log" 2>&1; then
    cat "$stage.log"; rm -f "$stage.log"
    echo "FAIL: cmake --install"; exit 1
fi
rm -f "$stage.log"
bin="$stage/opt/orvelle/bin"

[ ${#programs[@]} -gt 0 ] || fail "the build made no program to install"

expected=()
for p in "${programs[@]}"; do expected+=("$p"); done
for l in "${libraries[@]}"; do expected+=("lib$l.so"); done

runpath_of() { readelf -d "$1" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p'; }

for f in "${expected[@]}"; do
    path="$bin/$f"
    if [ ! -f "$path" ]; then fail "$f is not in bin/"; continue; fi
    case "$f" in lib*.so) ;; *) [ -x "$path" ] || fail "$f is not executable" ;; esac
    rp=$(runpath_of "$path")
    [ "$rp" = '$ORIGIN' ] || fail "$f has RUNPATH '$rp', not \$ORIGIN"
    missing=$(ldd "$path" 2>&1 | grep 'not found')
    [ -z "$missing" ] || fail "$f does not find its libraries from bin/: $missing"
done

# Exactly the shipped files: no test program or benchmark.
actual=$(find "$bin" -maxdepth 1 -type f -printf '%f\n' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "bin/ holds [$(echo $actual)], expected [$(echo $wanted)]"

config="$bin/conf/config.ini"
if [ -f "$config" ]; then
    grep -q '^\[serverparam\]' "$config" || fail "config.ini has no [serverparam]"
    grep -q '^serverport=5602' "$config" || fail "config.ini does not set serverport=5602"
else
    fail "bin/conf/config.ini missing"
fi
[ -d "$bin/data/log" ] || fail "bin/data/log/ missing"

# The service's unit, and the browser view's when it was built.
units=(Service.service)
for p in "${programs[@]}"; do [ "$p" = orvweb ] && units+=(orvweb.service); done
for name in "${units[@]}"; do
    unit="$stage/lib/systemd/system/$name"
    if [ ! -f "$unit" ]; then
        fail "lib/systemd/system/$name missing"
        continue
    fi
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
    [ -x "$stage$exec_start" ] || fail "$name starts $exec_start, which is not installed"
    if command -v systemd-analyze >/dev/null; then
        # Verified as installed, with its paths moved into the staging folder
        # (the check wants the program it starts to exist).
        mkdir -p "$stage/verify"
        sed "s#/opt/orvelle#$stage/opt/orvelle#g" "$unit" >"$stage/verify/$name"
        out=$(systemd-analyze verify "$stage/verify/$name" 2>&1) || fail "systemd-analyze verify $name: $out"
    fi
done

# The desktop entry names the installed client and an installed icon.
if [[ " ${programs[*]} " == *" Client "* ]]; then
    desktop="$stage/usr/share/applications/orvelle-client.desktop"
    if [ -f "$desktop" ]; then
        if command -v desktop-file-validate >/dev/null; then
            out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
            [ -z "$out" ] || fail "desktop-file-validate: $out"
        fi
        grep -qx 'Exec=/usr/bin/orvelle-client' "$desktop" || fail "the desktop entry does not start /usr/bin/orvelle-client"
        icon=$(sed -n 's/^Icon=//p' "$desktop")
        [ -f "$stage/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon.svg is not installed"
    else
        fail "usr/share/applications/orvelle-client.desktop missing"
    fi
fi
# The commands on PATH link into the program folder.
for link in orvelle-client:Client orvctl:orvctl; do
    name=${link%%:*}; program=${link#*:}
    [[ " ${programs[*]} " == *" $program "* ]] || continue
    target=$(readlink "$stage/usr/bin/$name")
    [ "$target" = "/opt/orvelle/bin/$program" ] || fail "usr/bin/$name links to '$target'"
done

# The installed programs run from their folder.
for p in "${programs[@]}"; do
    case "$p" in
    lcast)
        # The live picture through the installed library and its codec module:
        # the test card as the camera, one photo. Without the module the camera
        # does not open, and the library says why in its log.
        [ -f "$bin/libLumacastFfmpeg.so" ] || continue
        sed -i 's/^\[BaseParam\]\r\?$/&\ntestcamera=1\r/' "$config"
        grep -q '^testcamera=1' "$config" || fail "could not ask for the test camera"
        timeout 20 "$bin/lcast" photo --out "$stage/shot.jpg" >/dev/null 2>&1 || fail "lcast photo failed from bin/"
        [ "$(head -c 3 "$stage/shot.jpg" 2>/dev/null | od -An -tx1 | tr -d ' ')" = "ffd8ff" ] ||
            fail "lcast photo from bin/ wrote no JPEG"
        mv "$bin/libLumacastFfmpeg.so" "$stage/module.so"
        if timeout 20 "$bin/lcast" photo --out "$stage/none.jpg" >/dev/null 2>&1; then
            fail "lcast photo worked without the codec module"
        fi
        grep -aqF "no codec module: $bin/libLumacastFfmpeg.so" "$bin"/data/log/Lumacast*.log 2>/dev/null ||
            fail "no 'no codec module' record in the library's log"
        mv "$stage/module.so" "$bin/libLumacastFfmpeg.so"
        ;;
    Service)
        out=$("$bin/Service" -version 2>&1)
        [ "$out" = "Service V1.3.0版" ] || fail "Service -version printed '$out'"
        ;;
    Purger)
        out=$(DBUS_SYSTEM_BUS_ADDRESS="unix:path=$stage/no-bus" timeout 5 "$bin/Purger" 2>&1)
        code=$?
        [ $code -eq 0 ] || fail "Purger exited $code"
        [[ "$out" == *"服务停止失败!"* ]] || fail "Purger without a bus printed '$out'"
        ;;
    esac
done

# The site's monitoring files, as shipped.
for f in prometheus/orvelle-rules.yml grafana/orvelle-rooms.json; do
    cmp -s "$stage/usr/share/orvelle/$f" "$(dirname "$0")/../../packaging/$f" || fail "/usr/share/orvelle/$f missing or changed"
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"; exit 1
fi
echo "staged install: ${expected[*]}, config, data/log, unit: ok"
