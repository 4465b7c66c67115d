#!/usr/bin/env python3
"""aks --format json against aks's text for the same numbers: every line of the JSON output must
parse on its own (JSON Lines), carry exactly the keys its stage gives, and agree with the text.
Usage: json_against_text.py AKS"""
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


status_json, out_json = run("--format", "json", *numbers)
status_text, out_text = run(*numbers)
if status_json != status_text:
    fail(f"exit status {status_json} in JSON, {status_text} in text")
lines = out_json.splitlines()
if len(lines) != len(numbers):
    fail(f"{len(lines)} JSON lines for {len(numbers)} numbers:\n{out_json}")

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
    fail(f"{len(texts)} answers in the text for {len(numbers)} numbers:\n{out_text}")

keys = {0: set(), 1: {"base", "exponent"}, 2: {"divisor", "r", "q"}, 3: {"r", "q", "bound", "failing_a"}}
for line, text in zip(lines, texts):
    try:
        got = json.loads(line)
    except json.JSONDecodeError as error:
        fail(f"not JSON ({error}): {line}")
    n, verdict, stage = got.get("n"), got.get("verdict"), got.get("stage")
    if set(got) != {"n", "verdict", "stage", "ms"} | keys.get(stage, {"?"}):
        fail(f"keys {sorted(got)} for stage {stage}: {line}")
    if not isinstance(n, str) or not isinstance(got["ms"], int):
        fail(f"n is not a string or ms not an integer: {line}")
    if stage == 0:
        want = f"{n} - liczba pierwsza" if verdict == "prime" else f"{n} - ani liczba pierwsza, ani zlozona"
        ok = want in text and verdict in ("prime", "neither")
    elif stage == 1:
        ok = verdict == "composite" and f"test #1 a^b=n => {got['base']}^{got['exponent']}={n} " in text
    elif stage == 2:
        ok = verdict == "composite" and f"Liczba n={n} ma dzielnik r={got['divisor']}," in text
    else:
        ok = f"r={got['r']} | q={got['q']}\n" in text and (
            f"test #3: n={n} to liczba zlozona" in text if verdict == "composite" and got["failing_a"] > 0
            else f"n={n} to liczba pierwsza" in text and verdict == "prime" and got["failing_a"] == 0)
    if not ok:
        fail(f"{line}\ndoes not say what the text says:\n{text}")
print(f"json against text: {len(lines)} numbers agree")
