# A minimal Debian 12 under a booted systemd, for scripts/system-test: the
# root made once with debootstrap and cached, a throw-away copy booted with
# systemd-nspawn, and commands run inside it from outside (nsenter into the
# container's init). Sourced; needs step() and die() from the caller.

ORV_CACHE=${ORV_SYSTEM_TEST_CACHE:-/var/cache/orvelle-system-test}
ORV_SUITE=bookworm
# What the root holds beyond minbase: systemd as init, its bus, what the
# package's scripts call before their dependencies are there.
ORV_BASE_PACKAGES=systemd,systemd-sysv,dbus,adduser,ca-certificates

# The first Debian mirror of this machine's apt sources (one-line lists and
# deb822 .sources alike) that carries the suite.
debian_mirror() {
    local f uri
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri=$(awk -v s="$ORV_SUITE" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($(i+1) == s) { print $i; exit } break } }' "$f")
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk -v s="$ORV_SUITE" '
            /^$/ { if (deb && suite && uri != "") { print uri; exit } deb = suite = 0; uri = "" }
            /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
            /^URIs:/ { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) suite = 1 }
            END { if (deb && suite && uri != "") print uri }' "$f" | head -n 1)
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    return 1
}

# The cached root, made when missing; prints its path.
base_root() {
    local mirror key base
    mirror=$(debian_mirror) || die "no Debian $ORV_SUITE source in /etc/apt"
    key=$(printf '%s %s %s' "$ORV_SUITE" "$mirror" "$ORV_BASE_PACKAGES" | sha256sum | cut -c1-12)
    base="$ORV_CACHE/root-$key"
    if [ ! -f "$base/.complete" ]; then
        step "debootstrap $ORV_SUITE from $mirror into $base (cached for later runs)" >&2
        rm -rf "$base" "$base.tmp"
        mkdir -p "$ORV_CACHE"
        debootstrap --variant=minbase --include="$ORV_BASE_PACKAGES" "$ORV_SUITE" "$base.tmp" "$mirror" \
            >"$ORV_CACHE/debootstrap.log" 2>&1 || { tail -n 20 "$ORV_CACHE/debootstrap.log" >&2; die "debootstrap failed"; }
        # Never started inside: no getty on the container's console.
        rm -f "$base.tmp/etc/systemd/system/getty.target.wants/"* 2>/dev/null || true
        touch "$base.tmp/.complete"
        mv "$base.tmp" "$base"
    fi
    echo "$base"
}

# Fills the root's apt archive with what the given packages need, in a
# container that is not booted (and so shares this machine's network).
download_dependencies() { # BASE DEB...
    local base=$1; shift
    rm -rf "$base/root/debs"
    mkdir -p "$base/root/debs"
    cp "$@" "$base/root/debs/"
    local list=() d
    for d in "$@"; do list+=("/root/debs/$(basename "$d")"); done
    local cmd="apt-get install -y -qq --download-only ${list[*]}"
    if ! systemd-nspawn -q --register=no --keep-unit -D "$base" --setenv=DEBIAN_FRONTEND=noninteractive \
            sh -c "$cmd" >"$ORV_CACHE/download.log" 2>&1; then
        systemd-nspawn -q --register=no --keep-unit -D "$base" sh -c "apt-get update -qq && $cmd" \
            >"$ORV_CACHE/download.log" 2>&1 || { tail -n 20 "$ORV_CACHE/download.log" >&2; die "downloading the dependencies failed"; }
    fi
}

# A throw-away copy of the root; sets ORV_ROOT.
copy_root() { # BASE WORKDIR
    ORV_ROOT="$2/root"
    cp -a --reflink=auto "$1" "$ORV_ROOT"
}

# Runs a command in the copy without booting it, as in an image build or a
# chroot: no systemd runs there, and no network.
unbooted() {
    systemd-nspawn -q --register=no --keep-unit --private-network -D "$ORV_ROOT" \
        --setenv=DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}

# Boots a copy of the root; sets ORV_ROOT, ORV_NSPAWN (its pid) and
# ORV_LEADER (the container's init).
boot_copy() { # BASE WORKDIR
    copy_root "$1" "$2"
    boot_root "$2"
}

# Boots the copy made by copy_root.
boot_root() { # WORKDIR
    systemd-nspawn -q --register=no --keep-unit --private-network --system-call-filter=@memlock \
        --machine="orvst$$" -b -D "$ORV_ROOT" >"$1/console.log" 2>&1 </dev/null &
    ORV_NSPAWN=$!
    # nspawn's child becomes the container's init only after it has set up
    # the namespaces: until then nsenter would land on this machine.
    local i pid
    ORV_LEADER=""
    for i in $(seq 1 100); do
        for pid in $(pgrep -P "$ORV_NSPAWN" || true); do
            [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = systemd ] && ORV_LEADER=$pid
        done
        [ -n "$ORV_LEADER" ] && break
        kill -0 "$ORV_NSPAWN" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$ORV_LEADER" ] || die "the container did not start: $(tail -n 5 "$1/console.log" | tr '\n' ' ')"
    # Its manager answers once its private socket is up: "offline" till then.
    local state="" start=$SECONDS
    while [ $((SECONDS - start)) -lt 60 ]; do
        state=$(inside timeout 60 systemctl is-system-running --wait 2>/dev/null || true)
        case "$state" in
        running|degraded) return 0 ;;
        offline|"") sleep 0.2 ;;
        *) break ;;
        esac
    done
    die "the container's systemd did not come up: '$state' (failed: $(inside systemctl --failed --no-legend --plain 2>/dev/null | tr '\n' ' '))"
}

# Runs a command inside the booted container as root.
inside() {
    nsenter -t "$ORV_LEADER" -a -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

# Powers the container off (killing it when it will not go) and removes the copy.
teardown() { # WORKDIR
    if [ -n "${ORV_NSPAWN:-}" ] && kill -0 "$ORV_NSPAWN" 2>/dev/null; then
        inside systemctl poweroff >/dev/null 2>&1 || true
        local i
        for i in $(seq 1 100); do kill -0 "$ORV_NSPAWN" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$ORV_NSPAWN" 2>/dev/null || true
        wait "$ORV_NSPAWN" 2>/dev/null || true
    fi
    ORV_NSPAWN=""
    if [ -n "${1:-}" ]; then rm -rf "$1"; fi
}
