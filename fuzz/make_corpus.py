#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target into fuzz/corpus/.

Each file is what a card answers to the reads of one run, in order: the
saved byte of register 4 and its ten read-backs, the saved byte of register 9
and its read-back, the busy reads of a layout 1 card, then the twelve digits
(seconds, minutes, hours, day, month, year; tens before units). Reads past
the end of a file find 0xFF, as on an empty bus.
"""
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def found(saved=0x09, upper=0x00):
    return [saved] + [upper | value for value in range(10)]


def not_found_at(value, saved=0x09):
    return [saved] + list(range(value)) + [(value + 1) % 16]


def layout(read_back, saved=0x00):
    return [saved, read_back]


def clear_after(busy_reads, clear=0x00):
    return [0x02] * busy_reads + [clear]


def digits(month, day, year, hours, minutes, seconds):
    """Each field is (tens, units), nibbles of 0 to 15 or whole bytes."""
    order = [seconds, minutes, hours, day, month, year]
    return [byte for pair in order for byte in pair]


def two(value):
    return (value // 10, value % 10)


JULY_1987 = digits(two(7), two(4), two(87), two(9), two(5), two(3))

SEEDS = {
    "layout1-at-2c0-july-1987": found() + layout(1) + clear_after(0) + JULY_1987,
    "layout0-at-2c0-july-1987": found() + layout(0) + JULY_1987,
    "layout1-at-340-mismatch-at-4": not_found_at(4) + layout(1) + clear_after(0) + JULY_1987,
    "layout0-at-340-mismatch-at-0": not_found_at(0) + layout(0) + JULY_1987,
    "location-upper-nibble-f": found(saved=0xF9, upper=0xF0) + layout(0xF1, saved=0xA5)
    + clear_after(0, clear=0xFD) + JULY_1987,
    "layout1-busy-three-times": found() + layout(1) + clear_after(3) + JULY_1987,
    "layout1-control-reads-fd": found() + layout(1) + clear_after(0, clear=0xFD) + JULY_1987,
    "digits-upper-bits-35-f7": found() + layout(1) + clear_after(0)
    + digits((0x35, 0xF7), (0x35, 0xF7), (0x35, 0xF7), (0x35, 0xF7), (0x35, 0xF7), (0x35, 0xF7)),
    "christmas-1999-23-59-58": found() + layout(1) + clear_after(0)
    + digits(two(12), two(25), two(99), two(23), two(59), two(58)),
    "year-00-refused": found() + layout(1) + clear_after(0) + digits(two(1), two(1), two(0), two(0), two(0), two(0)),
    "year-05-refused": found() + layout(0) + digits(two(3), two(9), two(5), two(12), two(30), two(0)),
    "year-79-refused": found() + layout(1) + clear_after(0) + digits(two(12), two(31), two(79), two(23), two(59), two(59)),
    "year-80-accepted": found() + layout(1) + clear_after(0) + digits(two(1), two(1), two(80), two(0), two(0), two(0)),
    "year-tens-10-units-5": found() + layout(1) + clear_after(0)
    + digits(two(6), two(15), (10, 5), two(8), two(0), two(0)),
    "month-1-12-and-10-2": found() + layout(1) + clear_after(0)
    + digits((1, 12), (10, 2), two(87), (15, 15), two(0), two(0)),
    "midnight-0-00-00": found() + layout(0) + digits(two(2), two(29), two(88), two(0), two(0), two(0)),
    "no-card": [],
    "layout-selector-2": found() + layout(2),
    "layout-selector-8": found() + layout(8),
    "layout-selector-15": not_found_at(0) + layout(0x0F),
    "stays-busy": found() + layout(1),
    "busy-then-input-ends": found() + layout(1) + clear_after(40),
}


def main():
    CORPUS.mkdir(exist_ok=True)
    for name, answers in SEEDS.items():
        (CORPUS / name).write_bytes(bytes(answers))


if __name__ == "__main__":
    main()
