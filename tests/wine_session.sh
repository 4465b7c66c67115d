#!/usr/bin/env bash
# The Windows build of the program in one piped session under wine, checked for its exact standard
# output: tests/wine_session.sh WINE AKS_EXE. A Windows program writes standard output in text mode,
# so every line ends in \r\n; that is part of what is checked. The time line varies with the machine
# and is matched by pattern, its three units checked against each other. The session runs in a
# session of its own with no console, so the final key wait returns at once.
set -euo pipefail
wine=$1
program=$2

input=$'97\nt\n1\n2\nabc\n2147483646\nn\n'
expected=$'Podaj liczbe: r=97 | q=11\r\nn=97 to liczba pierwsza\r\nCzas: # ms\r\n'
expected+=$'Podaj liczbe: 1 - ani liczba pierwsza, ani zlozona\r\n'
expected+=$'Podaj liczbe: 2 - liczba pierwsza\r\n'
expected+=$'Podaj liczbe: Niepoprawna liczba: podaj liczbe calkowita od -2147483648 do 2147483647\r\n'
expected+=$'Podaj liczbe: test #2 NWD: Liczba n=2147483646 ma dzielnik r=2, '
expected+=$'2147483646/2=1073741823 => liczba zlozona\r\nCzas: # ms\r\n'
expected+=$'Wcisnij enter by zakonczyc'

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf %s "$input" | WINEDEBUG=-all setsid timeout 300 "$wine" "$program" >"$out" 2>/dev/null ||
    status=$?
if [ "$status" -ne 0 ]; then
    echo "exit status $status, expected 0" >&2
    exit 1
fi

# "Czas: MS ms = S s = MIN min.\r" becomes "Czas: # ms\r" when S = MS/1000 and MIN = MS/60000.
# Lines are joined again without a final line end, which the closing text must not have either.
actual=$(awk '
    { line = $0 }
    /^Czas: / && NF == 9 && $3 == "ms" && $4 == "=" && $6 == "s" && $7 == "=" && $9 == "min.\r" {
        ms = $2 + 0
        if (ms == 0 ? $5 == 0 && $8 == 0 \
                    : ($5 - ms / 1e3) ^ 2 <= (1e-5 * ms / 1e3) ^ 2 && \
                      ($8 - ms / 6e4) ^ 2 <= (1e-5 * ms / 6e4) ^ 2)
            line = "Czas: # ms\r"
    }
    { printf "%s%s", sep, line; sep = "\n" }
' "$out")
if [ "$(tail -c 1 "$out")" != c ]; then actual+=" (and more after the closing text)"; fi

if [ "$actual" != "$expected" ]; then
    echo "standard output differs; expected:" >&2
    printf %s "$expected" | od -c >&2
    echo "got:" >&2
    printf %s "$actual" | od -c >&2
    exit 1
fi
echo "session under wine: output as expected"
