#!/usr/bin/env python3
"""Writes the database-like input of bench/mixed: rows of a made-up orders table
as a text dump, from a seeded generator of our own (a 64-bit LCG), so the same
seed gives the same bytes with every Python.

    make_table.py BYTES SEED > table.txt
"""
import sys

class Lcg:
    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 1) & (2**64 - 1)

    def below(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        return (self.state >> 33) % n

CITIES = ["Aberdeen", "Bergen", "Cork", "Dijon", "Esbjerg", "Faro", "Graz", "Haarlem",
          "Innsbruck", "Jena", "Kaunas", "Lille", "Malmo", "Nantes", "Oulu", "Porto",
          "Quimper", "Riga", "Split", "Tartu", "Uppsala", "Vigo", "Wroclaw", "Zadar"]
STATUS = ["shipped", "shipped", "shipped", "pending", "returned", "cancelled"]
FIRST = ["Ana", "Bo", "Carl", "Dora", "Emil", "Fay", "Gus", "Hana", "Ivo", "Jon",
         "Kim", "Lea", "Max", "Nora", "Olaf", "Pia", "Rui", "Sara", "Tom", "Ula"]
LAST = ["Berg", "Costa", "Dahl", "Evans", "Fischer", "Garcia", "Holm", "Ito", "Jansen",
        "Kowal", "Lund", "Moreau", "Novak", "Olsen", "Petit", "Quist", "Rossi", "Silva"]

def main():
    size, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = Lcg(seed)
    out = sys.stdout
    written = 0
    row = 0
    day = 0
    header = "order_id|customer|city|date|items|amount_eur|status\n"
    out.write(header)
    written += len(header)
    while written < size:
        row += 1
        if rng.below(40) == 0:
            day += 1
        date = "2025-%02d-%02d" % (1 + (day // 28) % 12, 1 + day % 28)
        line = "%d|%s %s|%s|%s|%d|%d.%02d|%s\n" % (
            100000 + row, FIRST[rng.below(len(FIRST))], LAST[rng.below(len(LAST))],
            CITIES[rng.below(len(CITIES))], date, 1 + rng.below(9),
            rng.below(900) + 5, rng.below(100), STATUS[rng.below(len(STATUS))])
        line = line[: size - written]
        out.write(line)
        written += len(line)

main()
