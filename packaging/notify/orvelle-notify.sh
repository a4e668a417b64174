#!/bin/sh
# Example alarm command for Orvelle's Service: set it in conf/config.ini as
#   [Notify]
#   command=/opt/orvelle/bin/orvelle-notify.sh
# Service runs it with two arguments, the event (alarm, clear,
# controller-lost, controller-found) and the alarm text (UTF-8), and the
# round's readings in ORVELLE_* variables. It mails them with mail(1) when
# that is installed, else (or when the mail cannot be handed over) it writes
# them to the journal with logger(1). What it prints lands in the service log.
set -u

# Who gets the mail; edit to suit.
mail_to="root"

event="${1:-unknown}"
text="${2:-}"
host="$(hostname 2>/dev/null || echo localhost)"
subject="Orvelle ${host}: ${event} ${text}"

case "$event" in
    alarm|controller-lost) priority="daemon.warning" ;;
    *) priority="daemon.notice" ;;
esac

body() {
    echo "Event:  $event"
    echo "Alarm:  $text"
    echo "Time:   ${ORVELLE_TIME:-}"
    echo
    env | grep '^ORVELLE_' | sort
}

if command -v mail >/dev/null 2>&1; then
    if body | mail -s "$subject" "$mail_to"; then
        echo "mailed $event to $mail_to"
        exit 0
    fi
    echo "mail to $mail_to failed; writing to the journal instead" >&2
fi

if command -v logger >/dev/null 2>&1; then
    logger -t orvelle -p "$priority" -- "$event: $text (cabinet ${ORVELLE_TEMP_CABINET:-?} C, humidity ${ORVELLE_HUMIDITY:-?} %)"
    exit $?
fi
echo "neither mail nor logger found; $event: $text" >&2
exit 1
