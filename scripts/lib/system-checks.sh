# The checks of scripts/system-test, run inside the booted container through
# inside() (lib/container.sh); each prints its step and counts with ok/bad.

ORV_BIN=/opt/orvelle/bin
ORV_CONF=/etc/orvelle/config.ini
ORV_PARAMLOG=$ORV_BIN/data/log/QueryParam.log
ORV_SIM_LINK=/run/orvsim/ttySIM

deb_of() { echo "/root/debs/$(basename "$(ls "$ORV_ROOT"/root/debs/"$1"_*_*.deb)")"; }
installed_count() { inside dpkg-query -W -f '${Status}\n' | grep -c 'install ok installed'; }
prop() { inside systemctl show -p "$2" --value "$1"; }

# Installs packages from the root's archive (the container has no network);
# prints how many packages it added.
install_offline() { # PACKAGE...
    local before after debs=() p
    for p in "$@"; do debs+=("$(deb_of "$p")"); done
    before=$(installed_count)
    inside apt-get install -y -qq "${debs[@]}" >"$work/apt.log" 2>&1 </dev/null ||
        { tail -n 20 "$work/apt.log" >&2; die "apt-get install $* failed"; }
    after=$(installed_count)
    echo $((after - before))
}

# Waits up to SECONDS for COMMAND to succeed.
wait_for() { # SECONDS COMMAND...
    local limit=$1 start=$SECONDS; shift
    until "$@"; do
        [ $((SECONDS - start)) -lt "$limit" ] || return 1
        sleep 0.5
    done
}

set_key() { # SECTION KEY VALUE: one key of the shared settings, inside place
    inside sed -i "/^\[$1\]/,/^\[/ s|^$2=.*|$2=$3|" "$ORV_CONF"
}
poll_lines() { inside sh -c "[ -f $ORV_PARAMLOG ] && grep -c . $ORV_PARAMLOG || echo 0"; }
more_poll_lines_than() { [ "$(poll_lines)" -gt "$1" ]; }
unit_active() { [ "$(inside systemctl is-active Service.service)" = active ]; }
unit_gone() { [ "$(prop Service.service LoadState)" = not-found ]; }
status_has() { [[ "$(prop Service.service StatusText)" == *"$1"* ]]; }
has_stopped() { case "$(prop Service.service ActiveState)" in failed|inactive) true ;; *) false ;; esac; }
failed_and_retried() { [ "$(prop Service.service ExecMainStatus)" = 1 ] && [ "$(prop Service.service NRestarts)" -ge 1 ]; }
no_file() { ! inside test -e "$1" && ! inside test -L "$1"; }

start_simulator() {
    inside systemd-run -q --unit=orvsim -p RuntimeDirectory=orvsim \
        $ORV_BIN/ctlsim --link $ORV_SIM_LINK --quiet
    wait_for 10 inside test -L $ORV_SIM_LINK || die "ctlsim did not link $ORV_SIM_LINK"
    # The pty stands for a serial port: the dialout group's, as udev makes those.
    inside sh -c "chgrp dialout \$(readlink -f $ORV_SIM_LINK) && chmod 660 \$(readlink -f $ORV_SIM_LINK)"
    # A pty is no serial port the unit admits; the check admits it too.
    inside mkdir -p /etc/systemd/system/Service.service.d
    printf '[Service]\nDeviceAllow=char-pts rw\n' | inside tee /etc/systemd/system/Service.service.d/simulator-pty.conf >/dev/null
    set_key ComPort ports $ORV_SIM_LINK
    set_key ComPort scan 0
    inside systemctl daemon-reload
}

check_start_and_poll() {
    local n start ready
    check "enabled after install" [ "$(inside systemctl is-enabled Service.service)" = enabled ]
    start=$(prop Service.service ExecMainStartTimestampMonotonic)
    ready=$(prop Service.service ActiveEnterTimestampMonotonic)
    step "  ready $(((ready - start) / 1000)) ms after its start"
    check "active within 2 s of its start" eval '[ "$ready" -gt 0 ] && [ $((ready - start)) -le 2000000 ]'
    check "status while no controller answers: $(prop Service.service StatusText)" status_has "searching for the controller"
    check_search_logged_once

    step "the controller simulator on a pty in group dialout"
    start_simulator
    n=$(poll_lines)
    inside systemctl restart Service.service
    check "a poll line within 90 s" wait_for 90 more_poll_lines_than "$n"
    step "  $(inside tail -n 1 $ORV_PARAMLOG | iconv -f GBK -t UTF-8)"
    check "status: $(prop Service.service StatusText)" status_has "controller on $ORV_SIM_LINK, polling every 1 min"
    local out
    out=$(inside setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent \
        /usr/bin/orvctl --server 127.0.0.1:5602 query 2>&1) && rc=0 || rc=$?
    step "  orvctl query: $(echo "$out" | head -n 3 | tr '\n' ' ')"
    check "orvctl query as an ordinary user" [ "$rc" -eq 0 ]
}

# While it searches, a port that will not open is logged once, with the
# path and the error, not on every pass.
check_search_logged_once() {
    local lines repeated
    sleep 3
    lines=$(inside sh -c "grep -ah 'CreateFile() Failed' $ORV_BIN/data/log/*.log" || true)
    repeated=$(echo "$lines" | sed -n 's/.*CreateFile() Failed\. \([^:]*\):.*/\1/p' | sort | uniq -d)
    step "  $(echo "$lines" | head -n 1)"
    check "a failed open: logged once per port, with the error${repeated:+ (repeated: $repeated)}" eval \
        '[ -n "$lines" ] && [ -z "$repeated" ] && grep -q "(errno [0-9]*)" <<<"$lines"'
}

# systemd's own reading of the units as installed: not a word.
check_units_verify() {
    local out
    out=$(inside systemd-analyze verify Service.service orvweb.service 2>&1 || echo "exit $?")
    [ -z "$out" ] || echo "$out" | head -n 5 | sed 's/^/    /'
    check "systemd-analyze verify: silent" [ -z "$out" ]
}

# What the sandbox must still allow: the camera feed (the test card through
# the real codecs), the metrics textfile and the alarm command.
check_feed_metrics_alarm() {
    local out rc prom=/var/lib/prometheus/node-exporter/orvelle.prom
    inside install -d -o orvelle -g orvelle /var/lib/prometheus/node-exporter
    inside install -m 755 /usr/share/doc/orvelle/examples/orvelle-notify.sh /usr/local/bin/orvelle-notify.sh
    inside sed -i '/^\[BaseParam\]/a testcamera=1' "$ORV_CONF"
    printf '[Notify]\ncommand=/usr/local/bin/orvelle-notify.sh\n[Metrics]\ntextfile=%s\n' "$prom" |
        inside tee -a "$ORV_CONF" >/dev/null
    set_key TimeInterVal timeinterval 0
    inside systemctl restart Service.service
    check "the metrics textfile written" wait_for 30 inside grep -qsx 'orvelle_controller_up 1' "$prom"
    out=$(inside setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent \
        $ORV_BIN/lcast view --server 127.0.0.1 --port 5603 --seconds 3 2>&1) && rc=0 || rc=$?
    step "  lcast view: $(echo "$out" | grep '^frames' || echo "$out" | tail -n 1)"
    check "the camera feed: frames through the codecs" [ "$rc" -eq 0 ]
    inside systemctl stop orvsim.service
    check "the alarm command: controller-lost in the journal" wait_for 30 alarm_logged controller-lost
    set_key TimeInterVal timeinterval 1
    start_simulator
    inside systemctl restart Service.service
    wait_for 30 status_has "polling every 1 min" || true
}
# The browser view: installed, not enabled; enabled, it answers on loopback as
# its own user, signs in through the service and reads the service's parameter
# record through the orvelle group (the history); its sandbox's score.
web_request() { # RAW-REQUEST: one HTTP exchange with orvweb on 127.0.0.1:8080
    inside bash -c 'exec 3<>/dev/tcp/127.0.0.1/8080 && printf "%s" "$1" >&3 && cat <&3' _ "$1" 2>/dev/null
}
web_healthy() { web_request $'GET /healthz HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n' | grep -q '^ok'; }
check_orvweb() {
    local body login cookie get line score
    check "orvweb.service installed, not enabled" eval \
        '[ "$(prop orvweb.service LoadState)" = loaded ] && [ "$(inside systemctl is-enabled orvweb.service)" = disabled ]'
    inside systemctl enable --now orvweb.service >/dev/null 2>&1
    check "orvweb: /healthz answers once enabled" wait_for 20 web_healthy
    check "orvweb runs as orvweb in group orvelle" eval \
        '[ "$(inside stat -c %U "/proc/$(prop orvweb.service MainPID)")" = orvweb ] && inside id -nG orvweb | grep -qw orvelle'
    body='{"user":0,"password":"123456"}'
    login=$(web_request "POST /api/login HTTP/1.0"$'\r\n'"Host: 127.0.0.1:8080"$'\r\n'"Origin: http://127.0.0.1:8080"$'\r\n'"Content-Type: application/json"$'\r\n'"Content-Length: ${#body}"$'\r\n\r\n'"$body")
    cookie=$(echo "$login" | tr -d '\r' | sed -n 's/^Set-Cookie: orvweb_session=\([^;]*\);.*/\1/Ip' | head -n 1)
    check "orvweb: a login through the service gives a session" [ -n "$cookie" ]
    get() { web_request "GET $1 HTTP/1.0"$'\r\n'"Host: 127.0.0.1:8080"$'\r\n'"Cookie: orvweb_session=$cookie"$'\r\n\r\n'; }
    check "orvweb: the readings" eval 'get /api/readings | grep -q "\"key\": *\"mainTemp\""'
    check "orvweb: the parameter record read through the orvelle group" eval \
        'get "/api/history?since=2000-01-01" | head -n 1 | grep -q " 200 "'
    line=$(inside systemd-analyze security --no-pager orvweb.service | grep 'Overall exposure level' || true)
    score=$(echo "$line" | grep -o '[0-9]\+\.[0-9]' | head -n 1)
    step "  systemd-analyze security orvweb: ${line#*: }"
    check "orvweb exposure $score at most 2.0" awk -v s="${score:-99}" 'BEGIN { exit !(s <= 2.0) }'
    inside systemctl disable --now orvweb.service >/dev/null 2>&1
}
alarm_logged() { inside journalctl -t orvelle -o cat --no-pager | grep -q "^$1"; }

check_kill_and_stop() {
    local n pid t0 ms
    n=$(poll_lines)
    pid=$(prop Service.service MainPID)
    inside systemctl kill -s KILL --kill-who=main Service.service
    check "kill -9: polling again within 60 s" wait_for 60 more_poll_lines_than "$n"
    check "kill -9: a new process" [ "$(prop Service.service MainPID)" != "$pid" ]

    t0=$(date +%s%N)
    inside systemctl stop Service.service
    ms=$((($(date +%s%N) - t0) / 1000000))
    check "stop in $ms ms (at most 5 s)" [ "$ms" -le 5000 ]
    check "stop: Result=$(prop Service.service Result)" [ "$(prop Service.service Result)" = success ]
    inside systemctl start Service.service
}

check_security() {
    local line score
    line=$(inside systemd-analyze security --no-pager Service.service | grep 'Overall exposure level' || true)
    score=$(echo "$line" | grep -o '[0-9]\+\.[0-9]' | head -n 1)
    step "  systemd-analyze security: ${line#*: }"
    check "exposure $score at most 2.0" awk -v s="${score:-99}" 'BEGIN { exit !(s <= 2.0) }'
}

# A bad setting ends the service with 78 and no retry; a busy port with 1,
# and systemd tries again.
check_start_failures() {
    local case_ status
    for case_ in "serverparam serverport 70000" "serverparam serverport -1" "BaseParam BasePort 5602"; do
        set -- $case_
        set_key "$1" "$2" "$3"
        inside systemctl reset-failed Service.service 2>/dev/null || true
        inside systemctl restart Service.service 2>/dev/null || true
        wait_for 10 has_stopped || true
        status=$(prop Service.service ExecMainStatus)
        check "[$1] $2=$3: exit status $status (78), state $(prop Service.service ActiveState)" [ "$status" = 78 ]
    done
    set_key serverparam serverport 5602
    set_key BaseParam BasePort 5603
    sleep 6
    check "a bad setting is not retried: NRestarts=$(prop Service.service NRestarts)" [ "$(prop Service.service NRestarts)" = 0 ]

    inside systemd-run -q --unit=orvbusy $ORV_BIN/lcast serve --port 5602
    sleep 1
    inside systemctl reset-failed Service.service 2>/dev/null || true
    inside systemctl restart Service.service 2>/dev/null || true
    check "port 5602 in use: exit status 1 and a retry" wait_for 15 failed_and_retried
    inside systemctl stop orvbusy.service
    check "the port free again: active within 15 s" wait_for 15 unit_active
    local line
    line=$(inside journalctl -u Service.service -o cat --no-pager | grep -m 1 'serverport' || true)
    step "  on stderr: $line"
    check "the cause on stderr, in the journal" [ -n "$line" ]
}

check_upgrade_keeps_settings() {
    inside apt-get install -y -qq --reinstall "$(deb_of orvelle-common)" "$(deb_of orvelle)" \
        >"$work/apt.log" 2>&1 </dev/null || { tail "$work/apt.log" >&2; die "reinstall failed"; }
    check "reinstall keeps the operator's settings" inside grep -qx "ports=$ORV_SIM_LINK" "$ORV_CONF"
    check "reinstall: active again" wait_for 5 unit_active
}

# An administrator's full copy inside /etc (systemctl edit --full) and a drop-in.
check_purger_with_etc_copy() {
    local out rc
    inside cp /lib/systemd/system/Service.service /etc/systemd/system/Service.service
    inside systemctl daemon-reload
    step "  fragment $(prop Service.service FragmentPath), drop-ins $(prop Service.service DropInPaths)"
    out=$(inside $ORV_BIN/Purger 2>&1) && rc=0 || rc=$?
    check "Purger: exit $rc, printed '${out}'" eval '[ "$rc" -eq 0 ] && [ -z "$out" ]'
    check "Purger: unit not-found" unit_gone
    check "Purger: no unit file, copy, drop-in or enable link left" eval \
        'no_file /etc/systemd/system/Service.service && no_file /lib/systemd/system/Service.service &&
         no_file /etc/systemd/system/Service.service.d/simulator-pty.conf &&
         no_file /etc/systemd/system/multi-user.target.wants/Service.service'
    out=$(inside dpkg -V orvelle 2>&1 || true)
    step "  dpkg -V orvelle: $(echo "$out" | tr '\n' ' ')"
    check "dpkg -V tells the unit is gone" grep -q 'missing .*/lib/systemd/system/Service.service' <<<"$out"
}

check_remove_and_install() {
    local err
    err=$(inside apt-get remove -y -qq orvelle 2>&1 >/dev/null </dev/null | grep -v '^debconf\|^dpkg: warning: while removing orvelle, directory' || true)
    check "remove after a hand-run Purger is quiet: '${err}'" [ -z "$err" ]
    install_offline orvelle >/dev/null
    check "remove + install: enabled" [ "$(inside systemctl is-enabled Service.service)" = enabled ]
    check "remove + install: active" wait_for 5 unit_active
}

# Nothing inside the unit's journal but systemd's lines, the service's own
# and those of the alarm command this check gave it (tagged "orvelle"): no
# library's warning, no maintainer script's complaint.
check_journal() {
    local foreign
    foreign=$(inside journalctl -u Service.service -o export --no-pager | awk '
        function flush() {
            if (msg != "" && pid != "1" && comm != "Service" && ident != "orvelle") print comm ": " msg
            msg = pid = comm = ident = ""
        }
        /^$/ { flush(); next }
        /^MESSAGE=/ { msg = substr($0, 9) }
        /^_PID=/ { pid = substr($0, 6) }
        /^_COMM=/ { comm = substr($0, 7) }
        /^SYSLOG_IDENTIFIER=/ { ident = substr($0, 19) }
        END { flush() }')
    [ -z "$foreign" ] || echo "$foreign" | head -n 5 | sed 's/^/    /'
    check "the unit's journal: only systemd, Service and its alarm command" [ -z "$foreign" ]
}

check_service_alone() {
    local n
    n=$(install_offline orvelle orvelle-common)
    step "installed packages for orvelle alone: $n"
    check_start_and_poll
    check_feed_metrics_alarm
    check_orvweb
    check_kill_and_stop
    check_security
    check_units_verify
    check_start_failures
    check_upgrade_keeps_settings
    check_purger_with_etc_copy
    check_remove_and_install
    check_journal
    inside apt-get purge -y -qq orvelle orvelle-common >/dev/null 2>&1 </dev/null
    check "purge: no file, unit or enable link" eval \
        'unit_gone && no_file /opt/orvelle && no_file /etc/orvelle && no_file /lib/systemd/system/Service.service &&
         no_file /etc/systemd/system/multi-user.target.wants/Service.service &&
         no_file /var/lib/systemd/deb-systemd-helper-enabled/Service.service.dsh-also'
}

# Installed where no systemd runs (an image build, a chroot): enabled all
# the same, started by nobody; purged there, nothing left.
check_unbooted_install() {
    local out rc link=/etc/systemd/system/multi-user.target.wants/Service.service
    out=$(unbooted apt-get install -y -qq "$(deb_of orvelle-common)" "$(deb_of orvelle)" 2>&1) && rc=0 || rc=$?
    [ "$rc" -eq 0 ] || { echo "$out" | tail -n 20 >&2; die "apt-get install without systemd failed"; }
    check "installed without systemd: enabled" [ "$(readlink "$ORV_ROOT$link")" = /lib/systemd/system/Service.service ]
    unbooted apt-get purge -y -qq orvelle orvelle-common >/dev/null 2>&1 || die "apt-get purge without systemd failed"
    check "purged without systemd: no enable link, no /opt/orvelle" eval \
        '[ ! -L "$ORV_ROOT$link" ] && [ ! -e "$ORV_ROOT/opt/orvelle" ] &&
         [ ! -e "$ORV_ROOT/var/lib/systemd/deb-systemd-helper-enabled/Service.service.dsh-also" ]'
}

check_client_alone() {
    local n missing
    n=$(install_offline orvelle-client orvelle-common)
    step "installed packages for orvelle-client alone: $n"
    missing=$(inside ldd $ORV_BIN/Client | grep 'not found' || true)
    check "Client finds its libraries${missing:+: $missing}" [ -z "$missing" ]
    check "orvelle-client on PATH" [ "$(inside readlink /usr/bin/orvelle-client)" = $ORV_BIN/Client ]
    check "desktop entry and icon" inside test -f /usr/share/applications/orvelle-client.desktop -a \
        -f /usr/share/icons/hicolor/scalable/apps/orvelle-client.svg
    check "client settings point at 127.0.0.1:5602" eval \
        'inside grep -qx serverip=127.0.0.1 $ORV_CONF && inside grep -qx serverport=5602 $ORV_CONF'
    check "no service with the client alone" unit_gone
}

check_both() {
    install_offline orvelle >/dev/null
    check "both packages: the service active" wait_for 5 unit_active
    check "both packages: the client still there" inside test -x $ORV_BIN/Client
}

check_purge_all() {
    inside apt-get purge -y -qq orvelle orvelle-client orvelle-common >/dev/null 2>&1 </dev/null
    check "purge of all three: nothing left" eval \
        'unit_gone && no_file /opt/orvelle && no_file /etc/orvelle && no_file /usr/bin/orvelle-client &&
         no_file /usr/bin/orvctl && no_file /usr/share/applications/orvelle-client.desktop'
}
