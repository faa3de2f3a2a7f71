"""End-to-end tests of tools/plotobs on a real transport2d run: the picture
of its observation points, and damaged or hostile run folders refused with
one line naming the file, never a hang, with the picture of an earlier call
kept.

Run by CTest, which passes the programs in TRANSPORT2D and GENDECK. Exits
with 77 (skipped) when gnuplot is not installed."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

if not shutil.which("gnuplot"):
    print("skipped: no gnuplot (Debian's gnuplot-nox)")
    sys.exit(77)

PLOTOBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "plotobs")


def plot(*args):
    # a call that hangs fails the test instead of blocking it
    return subprocess.run([PLOTOBS, *args], capture_output=True, text=True, timeout=60)


class PlotObs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="plotobs-test-")
        cls.run_dir = os.path.join(cls.tmp, "run")
        subprocess.run([os.environ["GENDECK"], "transport2d-plume", cls.run_dir], check=True, capture_output=True)
        subprocess.run([os.environ["TRANSPORT2D"]], cwd=cls.run_dir, check=True, capture_output=True)
        with open(os.path.join(cls.run_dir, "observations.csv")) as f:
            cls.rows = f.read().split("\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_points_are_drawn_and_faults_refused_with_the_picture_kept(self):
        folder = os.path.join(self.tmp, "faults")
        shutil.copytree(self.run_dir, folder)
        csv, png = os.path.join(folder, "observations.csv"), os.path.join(folder, "observations.png")
        r = plot(folder)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"plotobs: wrote {png}\n", ""))
        with open(png, "rb") as f:
            picture = f.read()
        self.assertTrue(picture.startswith(b"\x89PNG\r\n\x1a\n"))

        def text(lines):
            def edit():
                with open(csv, "w") as f:
                    f.write("\n".join(lines))
            return edit

        def replace(make):
            def edit():
                os.remove(csv)
                make(csv)
            return edit

        cases = (  # what, change of the folder, options, status, stderr
            ("a FIFO", replace(os.mkfifo), [], 1, f"{csv}: expected a regular file, found a FIFO"),
            ("a folder", replace(os.mkdir), [], 1, f"{csv}: expected a regular file, found a folder"),
            ("missing", replace(lambda p: None), [], 1, f"{csv}: no such file (a run writes it when its deck has observations.txt)"),
            ("another header", text(["time,C1"] + self.rows[1:]), [], 1, f'{csv} line 1: expected the header "time,name,h" or "time,name,C1,..."'),
            ("a value that is no number", text(self.rows[:3] + ["0,x25,0.5x"] + self.rows[4:]), [], 1,
             f'{csv} line 4: expected 3 fields: time, name and the values, found "0,x25,0.5x"'),
            ("a species beyond the table", None, ["-s", "2"], 1, f'{csv}: no column C2 in its header "time,name,C1"'),
            ("an option that is no number", None, ["-s", "x"], 2, "-s expects a positive whole number, found 'x'"),
            ("no run folder", None, ["/dev/null"], 1, "/dev/null: expected the run folder of a program"),
        )
        for what, edit, args, status, msg in cases:
            with self.subTest(what):
                if os.path.isdir(csv):
                    os.rmdir(csv)
                elif os.path.lexists(csv):
                    os.remove(csv)
                shutil.copy(os.path.join(self.run_dir, "observations.csv"), folder)
                if edit:
                    edit()
                r = plot(*args, *([] if args[-1:] == ["/dev/null"] else [folder]))
                self.assertEqual((r.returncode, r.stderr), (status, f"plotobs: {msg}\n"))
                with open(png, "rb") as f:
                    self.assertEqual(f.read(), picture)
                self.assertEqual([f for f in os.listdir(folder) if f.startswith(".")], [])  # nothing left aside

    def test_a_run_cut_off_draws_its_complete_rows(self):
        folder = os.path.join(self.tmp, "cut")
        shutil.copytree(self.run_dir, folder)
        csv = os.path.join(folder, "observations.csv")
        with open(csv, "w") as f:
            f.write("\n".join(self.rows[:-2]) + "\n" + self.rows[-2][:5])
        r = plot(folder)
        self.assertEqual((r.returncode, r.stderr), (0, f"plotobs: {csv}: left out its last row, which the file ends inside (line {len(self.rows) - 1})\n"))


if __name__ == "__main__":
    unittest.main()
