#!/usr/bin/env bash
# The service package's maintainer scripts run against a scratch root
# (DPKG_ROOT) with stand-ins for the commands that would change the machine
# (adduser, chown, deb-systemd-helper, deb-systemd-invoke, systemctl): what
# they create, whom they hand it to, what they refuse, and which enable
# state they leave. Systemd counts as not running under DPKG_ROOT, as in an
# image build; the running case is the booted check's (scripts/system-test).
# Usage: maintainer_scripts_test.sh PACKAGING_DEBIAN_DIR
set -uo pipefail

scripts=$1/orvelle
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-maint-XXXXXX")
trap 'rm -rf "$work"' EXIT

stubs=$work/stubs
mkdir -p "$stubs"
for cmd in adduser chown deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"$ORV_CALLS"\n' "$cmd" >"$stubs/$cmd"
done
# was-enabled answers as the test sets it; every call is recorded.
cat >"$stubs/deb-systemd-helper" <<'EOF'
#!/bin/sh
echo "deb-systemd-helper $*" >>"$ORV_CALLS"
[ "$1 $2" = "--quiet was-enabled" ] && exit "${ORV_WAS_ENABLED:-0}"
exit 0
EOF
cat >"$stubs/getent" <<'EOF'
#!/bin/sh
exit 0
EOF
chmod +x "$stubs"/*

# Runs one script in a fresh root; sets root, calls, err, rc.
run() { # SCRIPT ARGS...
    local script=$1; shift
    calls=$root/calls
    : >"$calls"
    err=$(PATH="$stubs:$PATH" DPKG_ROOT="$root" ORV_CALLS="$calls" sh "$scripts/$script" "$@" 2>&1 >/dev/null)
    rc=$?
}
fresh_root() {
    root=$work/root$((++roots))
    mkdir -p "$root/opt/orvelle/bin/data/log"
}
roots=0
has_call() { grep -qxF -- "$1" "$calls"; }

# A new install: the folders handed over without following links, the unit
# enabled although systemd does not run, nothing started.
fresh_root
run postinst configure
[ $rc -eq 0 ] || fail "postinst configure exited $rc: $err"
has_call "chown -h root:root $root/opt/orvelle/bin/data" || fail "data/ not given to root: $(cat "$calls")"
has_call "chown -h orvelle:orvelle $root/opt/orvelle/bin/data/log" || fail "data/log not given to orvelle"
has_call "deb-systemd-helper enable Service.service" || fail "not enabled without a running systemd"
grep -q '^deb-systemd-invoke\|^systemctl' "$calls" && fail "started or reloaded without a running systemd"
[ -d "$root/opt/orvelle/bin/data/log" ] && [ ! -L "$root/opt/orvelle/bin/data/log" ] || fail "data/log is not a folder"

# The folder missing: created.
fresh_root
rmdir "$root/opt/orvelle/bin/data/log"
run postinst configure
[ $rc -eq 0 ] && [ -d "$root/opt/orvelle/bin/data/log" ] || fail "a missing data/log was not created ($rc: $err)"

# The service user put a link where its folder belongs: refused, the
# target untouched.
fresh_root
mkdir -p "$work/elsewhere"
chmod 0700 "$work/elsewhere"
rmdir "$root/opt/orvelle/bin/data/log"
ln -s "$work/elsewhere" "$root/opt/orvelle/bin/data/log"
run postinst configure
[ $rc -ne 0 ] || fail "postinst accepted a link as data/log"
[[ "$err" == *"symbolic link"* ]] || fail "the refusal does not say why: '$err'"
grep -q "elsewhere\|data/log" "$calls" && fail "acted on the link: $(cat "$calls")"
[ "$(stat -c %a "$work/elsewhere")" = 700 ] || fail "the link's target changed mode"

# An administrator's disable survives an upgrade.
fresh_root
ORV_WAS_ENABLED=1 run postinst configure 1.3.0
has_call "deb-systemd-helper enable Service.service" && fail "a disabled unit was enabled again on upgrade"
has_call "deb-systemd-helper update-state Service.service" || fail "the enable state was not kept up to date"

# A remove forgets the enable state, so the next install is a new one.
fresh_root
run postrm remove
[ $rc -eq 0 ] || fail "postrm remove exited $rc: $err"
has_call "deb-systemd-helper purge Service.service" || fail "postrm remove kept the enable state"
[ -z "$err" ] || fail "postrm remove printed '$err'"

# A purge removes the service's folder and nothing its links point at.
fresh_root
echo keep >"$work/outside"
echo log >"$root/opt/orvelle/bin/data/log/server2026-01-01.log"
ln -s "$work/outside" "$root/opt/orvelle/bin/data/log/link"
run postrm purge
[ $rc -eq 0 ] || fail "postrm purge exited $rc: $err"
[ ! -e "$root/opt/orvelle/bin/data/log" ] || fail "purge left data/log"
[ "$(cat "$work/outside" 2>/dev/null)" = keep ] || fail "purge followed a link out of data/log"

# Nothing to do is quiet.
fresh_root
run prerm remove
[ $rc -eq 0 ] && [ -z "$err" ] || fail "prerm remove without systemd: $rc '$err'"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"; exit 1
fi
echo "maintainer scripts: ok"
