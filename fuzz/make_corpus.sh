#!/usr/bin/env bash
# Writes the fuzz harnesses' starting corpus under fuzz/corpus/<harness>/ from the golden messages
# of the protocol tests. The files are committed; rerun this only to change them.
set -euo pipefail
cd "$(dirname "$0")/corpus"

# put <harness> <name> <hex>...: one file from hex digits (blanks ignored).
put() {
    local harness=$1 name=$2
    shift 2
    mkdir -p "$harness"
    echo "$*" | tr -d ' \n' | xxd -r -p >"$harness/$name"
}
hex() { printf '%s' "$1" | xxd -p | tr -d '\n'; }
zeros() { printf '%0*d' $(($1 * 2)) 0; }

SERVER_ID=$(hex '{998103F3-0548-4CF5-8580-77C6598BA5C9}')
CLIENT_ID=$(hex '{7A673FA9-C9F8-4DE3-9D8C-075437883922}')
HANDSHAKE="CF1E011F26000000 $SERVER_ID"
WRONG_HANDSHAKE="CF1E011F26000000 $CLIENT_ID"
STATE_DEFAULT="2588733558000000 $(zeros 88)"
# Uptime 1000 ms, last sync at 900 ms, stratum 1 and 2, source "GPS", version "1.0".
state_with() {
    echo "258873355E000000 E803000000000000 $(zeros 8) 8403000000000000 $(zeros 24)" \
        "$(zeros 12) 0$1000000 $(zeros 16) 03000000 $(hex GPS) 03000000 $(hex 1.0)"
}
STATE_1=$(state_with 1)
STATE_2=$(state_with 2)
CONFIG_DEFAULT="469E584E14000000 1400000000000000190000000000000000000000"
CONFIG_SERVER="469E584E29000000 140000000000000019000000 01000000 08000000 $(hex 10.0.0.1)"
CONFIG_SERVER+=" 7B000000 05000000 $(hex ttyS0)"
CONFIG_INVALID="469E584E21000000 14000000 04030201 FFFFFFFF 01000000 0100000061 00000000"
CONFIG_INVALID+=" 0400000061C3A962"
REQUEST_STATE="19594E3400000000"

put readers handshake "$HANDSHAKE"
put readers empty-handshake "CF1E011F00000000 $REQUEST_STATE"
put readers default-state "$STATE_DEFAULT"
put readers state-with-texts "$STATE_1"
put readers default-config "$CONFIG_DEFAULT"
put readers config-with-server "$CONFIG_SERVER"
put readers config-invalid-server "$CONFIG_INVALID"
put readers session "$HANDSHAKE $STATE_1 $CONFIG_SERVER $REQUEST_STATE $STATE_2"
put readers state-length-87 "2588733557000000 $(zeros 87) $REQUEST_STATE"
put readers negative-size "25887335FFFFFFFF $STATE_1"

# clock_loop: flags (1 = authorise, 2 = wrong handshake), number of chunk sizes - 1, each size - 1,
# then the stream.
put clock_loop authorised-whole "01 00 FF $STATE_1 $CONFIG_SERVER $STATE_2"
put clock_loop authorised-bytewise "01 00 00 $STATE_1 $CONFIG_SERVER $STATE_2"
put clock_loop authorised-mixed "01 02 02 10 60 $STATE_1 $STATE_2 $CONFIG_INVALID $STATE_1"
put clock_loop unauthorised "02 00 07 $STATE_1 $CONFIG_SERVER $HANDSHAKE $STATE_2"
put clock_loop late-handshake "00 01 00 30 $STATE_1 $HANDSHAKE $STATE_2 $WRONG_HANDSHAKE $STATE_1"
put clock_loop unknown-id "01 00 05 0102030404000000 AABBCCDD $STATE_2"
put clock_loop state-too-short "01 00 20 2588733557000000 $(zeros 87) $STATE_1"
put clock_loop oversized "01 00 0F 25887335FFFFFF7F $STATE_1"

# netaddress: default port (int32), then the text.
put netaddress host-port "7B000000 $(hex 10.0.0.1:4123)"
put netaddress host-only "7B000000 $(hex a-b.c)"
put netaddress three-parts "7B000000 $(hex a:b:c)"
put netaddress blanks "7B000000 $(hex ' host.example :123')"
put netaddress out-of-range "00000100 $(hex 999.1.1.1)"
put netaddress bad-port "7B000000 $(hex 10.0.0.1:0x10)"

# state_vm: presence bits (16), offset text, time text (each a length byte then the bytes), five
# seconds values as doubles, then what the presence bits ask for.
ONE_SECOND=000000000000F03F
put state_vm offset-and-time "FF0F 06 $(hex +05:30) 17 $(hex 2024-02-29T23:59:59.999)" \
    "$ONE_SECOND $ONE_SECOND $ONE_SECOND $ONE_SECOND $ONE_SECOND" \
    "00 05000000 00 00000000 $ONE_SECOND 03 $(hex 1.5)" \
    "02 32 00 07000000 00 09000000 33 00 02000000 00 01000000 03 $(hex 1.0)"
put state_vm west-offset "0100 06 $(hex -03:30) 00"
put state_vm offset-with-seconds "0100 08 $(hex 01:02:03) 00"
put state_vm bad-offset "0300 04 $(hex 5:x0) 13 $(hex '2024-01-01 00:00:00')"
put state_vm huge-seconds "7C00 00 00 $(printf 'FFFFFFFFFFFFEF7F%.0s' 1 2 3 4 5)"
