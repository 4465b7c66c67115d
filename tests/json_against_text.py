#!/usr/bin/env python3
"""aks --format json against aks's text for the same numbers: every line of the JSON output must
parse on its own (JSON Lines), carry exactly the keys its stage gives, the number as it was given
(input) and agree with the text. Usage: json_against_text.py AKS"""
import json
import re
import subprocess
import sys

aks = sys.argv[1]
numbers = ["-7", "0", "1", "2", "3", "4", "1024", "3^2*7^2", "15", "91", "97", "10007", "1000001",
           "1099503239183", "18446744073709551615", "2^64", "3*(2^64+13)"]


def run(*args):
    done = subprocess.run([aks, "--threads", "2", *args], capture_output=True, text=True)
    return done.returncode, done.stdout


def fail(message):
    print("json against text: " + message, file=sys.stderr)
    sys.exit(1)


# The numbers of the other forms: primes decided by each of their stages, composites caught by
# each check.
form_numbers = {
    "2002": numbers,
    "2004": ["1", "4", "15", "97", "10007", "1000001", "2^61-1", "2^64+1", "3*(2^64+13)"],
    "fast": ["1", "4", "97", "561", "1000003", "1000001", "2^61-1", "2^89-1", "18404023255395111361",
             "(2^64-59)*(2^64-83)"],
}
# The keys each form's stage gives, beyond n, input, form, verdict, stage and ms.
fast_keys = {"r", "K", "ell", "d", "i", "j", "trial_limit"}
stage_keys = {
    "2002": {0: set(), 1: {"base", "exponent"}, 2: {"divisor", "r", "q"},
             3: {"r", "q", "bound", "failing_a"}},
    "2004": {0: set(), 1: {"base", "exponent"}, 2: {"r", "order"}, 3: {"r", "order", "bound", "failing_a"}},
    "fast": {0: set(), 1: {"base", "exponent"}, 2: fast_keys, 3: fast_keys | {"bound", "failing_a"}},
}


def agrees(form, got, text):
    n, verdict, stage = got["n"], got["verdict"], got["stage"]
    if stage == 0:
        want = f"{n} - liczba pierwsza" if verdict == "prime" else f"{n} - ani liczba pierwsza, ani zlozona"
        return want in text and verdict in ("prime", "neither")
    if stage == 1:
        return verdict == "composite" and f"test #1 a^b=n => {got['base']}^{got['exponent']}={n} " in text
    if form == "2002":
        if stage == 2:
            return verdict == "composite" and f"Liczba n={n} ma dzielnik r={got['divisor']}," in text
        r_line = f"r={got['r']} | q={got['q']}\n"
        composite = f"test #3: n={n} to liczba zlozona"
    elif form == "2004":
        r_line = f"r={got['r']} | ord_r(n)={got['order']}"
        if stage == 2:
            if verdict == "composite":
                return f"Liczba n={n} ma dzielnik a={got['divisor']}," in text
            return f"test #2: n={n} <= r={got['r']} => liczba pierwsza" in text and verdict == "prime"
        composite = f"test #3: n={n}, a={got.get('failing_a')} => liczba zlozona"
    else:
        r_line = f"r={got['r']} | K={got['K']} | l={got['ell']} | d={got['d']}, i={got['i']}, j={got['j']}\n"
        if r_line not in text:
            return False
        if stage == 2:
            if "divisor" in got:
                return verdict == "composite" and f"ma dzielnik p={got['divisor']}," in text
            if "fermat_base" in got:
                return verdict == "composite" and f"b={got['fermat_base']}: b^(n-1) mod n != 1" in text
            return verdict == "prime" and f"nie ma dzielnika do {got['trial_limit']} => liczba pierwsza" in text
        composite = f"test #3: n={n}, a={got.get('failing_a')} => liczba zlozona"
    if r_line not in text:
        return False
    if verdict == "composite":
        return got["failing_a"] > 0 and composite in text
    return f"n={n} to liczba pierwsza" in text and verdict == "prime" and got["failing_a"] == 0


checked = 0
for form, numbers in form_numbers.items():
    status_json, out_json = run("--form", form, "--format", "json", *numbers)
    status_text, out_text = run("--form", form, *numbers)
    if status_json != status_text:
        fail(f"--form {form}: exit status {status_json} in JSON, {status_text} in text")
    lines = out_json.splitlines()
    if len(lines) != len(numbers):
        fail(f"--form {form}: {len(lines)} JSON lines for {len(numbers)} numbers:\n{out_json}")

    # The text of each number: everything up to its time line, or its one line for 1, 2 and 3.
    texts, current = [], ""
    text_lines = out_text.splitlines(keepends=True)
    for i, text_line in enumerate(text_lines):
        current += text_line
        timed = i + 1 < len(text_lines) and text_lines[i + 1].startswith("Czas: ")
        if text_line.startswith("Czas: ") or (re.match(r"\d+ - ", text_line) and not timed):
            texts.append(current)
            current = ""
    if len(texts) != len(numbers):
        fail(f"--form {form}: {len(texts)} answers in the text for {len(numbers)} numbers:\n{out_text}")

    for line, text, given in zip(lines, texts, numbers):
        try:
            got = json.loads(line)
        except json.JSONDecodeError as error:
            fail(f"not JSON ({error}): {line}")
        stage = got.get("stage")
        optional = {"divisor", "fermat_base"} if form != "2002" and stage == 2 else set()
        base = {"n", "input", "form", "verdict", "stage", "ms"} | stage_keys[form].get(stage, {"?"})
        if not base <= set(got) or not set(got) <= base | optional or got.get("form") != form:
            fail(f"keys {sorted(got)} for stage {stage} of form {form}: {line}")
        if not isinstance(got["n"], str) or not isinstance(got["ms"], int):
            fail(f"n is not a string or ms not an integer: {line}")
        if got["input"] != given:
            fail(f"input is not {given!r}, as given: {line}")
        if not agrees(form, got, text):
            fail(f"{line}\ndoes not say what the text says:\n{text}")
        checked += 1
print(f"json against text: {checked} answers agree")
