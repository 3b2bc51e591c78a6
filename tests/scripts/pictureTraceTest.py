"""scripts/picture-trace on small traces: which paint ends a gap, and which
step of the picture's road held it."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "picture-trace")
PERIOD = 33367  # microseconds


def picture(start, position, steps):
    """One picture's lines: its tick at start (its due time) and each step
    so many microseconds after it (None leaves a step out)."""
    lines = [f"{start} 28 timed {PERIOD} 0", f"{start} 28 presented {position} 0"]
    for step, after in steps:
        if after is not None:
            lines.append(f"{start + after} 4 {step} 1 -1")
    return lines


def road(sent=300, shown=700, put=900, late=0):
    return [("drawn", 100 + late), ("asked", 120 + late), ("composed", 200 + late), ("sent", sent + late),
            ("shown", None if shown is None else shown + late), ("put", put + late)]


def run_script(lines):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as trace:
        trace.write("start 1\n" + "\n".join(lines) + "\n")
    try:
        return subprocess.run([sys.executable, SCRIPT, trace.name], capture_output=True, text=True,
                              check=True).stdout
    finally:
        os.unlink(trace.name)


def trace(road_of, count=45):
    """A run of count pictures, picture n on road_of(n); the benchmark's
    paints written after the player's lines, as it appends them."""
    lines = []
    for n in range(count):
        lines += picture(1_000_000 + n * PERIOD, n * 33, road_of(n))
    shown = [line for line in lines if " shown " in line]
    return [line for line in lines if " shown " not in line] + shown


class PictureTrace(unittest.TestCase):
    def test_gaps_are_counted_between_the_paints_seen_on_the_screen(self):
        # the 41st picture is drawn by the server together with the 42nd:
        # the screen held the 40th for two periods; a picture held in the
        # first second is a start, not a gap
        out = run_script(trace(lambda n: road(shown=None if n in (3, 40) else 700)))
        self.assertIn("43 pictures shown", out)
        self.assertIn("1 gaps over 50 ms", out)
        self.assertIn("before 1353 ms", out)

    def test_an_answer_late_to_a_picture_shown_in_time_is_no_gap(self):
        # the server drew it at once; its answer reached the thread 40 ms on
        lines = trace(lambda n: road(put=40_000 if n == 40 else 900))
        self.assertIn("0 gaps over 50 ms", run_script(lines))
        # an older trace, without the benchmark's paints, counts the answers
        without = [line for line in lines if " shown " not in line]
        self.assertIn("1 gaps over 50 ms", run_script(without))

    def test_the_step_that_held_the_picture_is_named(self):
        out = run_script(trace(lambda n: road(shown=25_000 if n == 40 else 700)))
        self.assertRegex(out, r"gap +57\.7 ms before 1320 ms: .*sent \+0\.3 +shown \+25\.0")


if __name__ == "__main__":
    unittest.main()
