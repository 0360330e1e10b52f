#!/usr/bin/env python3
"""Fails when the agent's program holds a text that is only true on a Mac.

Usage: mac_words.py PROGRAM. Qt's literals are stored as UTF-16, the core's
as UTF-8, so each phrase is looked for in both. Two texts of this desktop
that must be there show that the search can find what it looks for.
"""
import sys

MAC_ONLY = [
    "Vumo para Mac",
    "Acesso Total ao Disco",
    "Depois de ligar, talvez seja preciso reabrir o Vumo",
    "Use a mesma conta do iCloud neste Mac",
    "O uso do iPhone chega ao Mac em lotes",
    "Nenhum aparelho compartilha o Tempo de Uso com este Mac.",
    "Nenhum iPhone compartilhando o Tempo de Uso com este Mac.",
    "com este Mac",
    "Ajustes do Sistema",
]
PRESENT = [
    "Dar acesso à pasta Library/Biome",  # a Qt literal
    "Entre na sua conta do Vumo.",  # a core text
]


def holds(data, phrase):
    return phrase.encode("utf-8") in data or phrase.encode("utf-16-le") in data


def main():
    with open(sys.argv[1], "rb") as program:
        data = program.read()
    failures = [f"missing: {p!r}, the search is blind" for p in PRESENT if not holds(data, p)]
    failures += [f"holds the Mac's {p!r}" for p in MAC_ONLY if holds(data, p)]
    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        return 1
    print(f"{sys.argv[1]}: none of {len(MAC_ONLY)} Mac phrases")
    return 0


if __name__ == "__main__":
    sys.exit(main())
