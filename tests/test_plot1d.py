"""End-to-end tests of tools/plot1d on a real transport1d run: the pictures
of a run, and damaged or hostile run folders refused with one line naming
the file, never a hang, with the pictures of an earlier call kept.

Run by CTest, which passes the programs in TRANSPORT1D and GENDECK. Exits
with 77 (skipped) when gnuplot is not installed."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

if not shutil.which("gnuplot"):
    print("skipped: no gnuplot (Debian's gnuplot-nox)")
    sys.exit(77)

PLOT1D = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "plot1d")
PICTURES = ("profiles.png", "breakthrough.png")


def plot(*args, **kw):
    # a call that hangs fails the test instead of blocking it
    return subprocess.run([PLOT1D, *args], capture_output=True, text=True, timeout=60, **kw)


class Plot1d(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="plot1d-test-")
        cls.run_dir = os.path.join(cls.tmp, "run")
        subprocess.run([os.environ["GENDECK"], "transport1d", "12", cls.run_dir], check=True, capture_output=True)
        subprocess.run([os.environ["TRANSPORT1D"]], cwd=cls.run_dir, check=True, capture_output=True)
        with open(os.path.join(cls.run_dir, "fc.txt")) as f:
            cls.fc = f.read().split("\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def drawn(self, name):
        """A copy of the run folder with its pictures drawn; returns it and
        the pictures' contents."""
        folder = os.path.join(self.tmp, name)
        shutil.copytree(self.run_dir, folder)
        r = plot(folder)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"plot1d: wrote {folder}/profiles.png and {folder}/breakthrough.png\n", ""))
        pictures = {}
        for p in PICTURES:
            with open(os.path.join(folder, p), "rb") as f:
                pictures[p] = f.read()
            self.assertTrue(pictures[p].startswith(b"\x89PNG\r\n\x1a\n"), p)
        return folder, pictures

    def assert_kept(self, folder, pictures):
        for p in PICTURES:
            with open(os.path.join(folder, p), "rb") as f:
                self.assertEqual(f.read(), pictures[p], p)
        self.assertEqual([f for f in os.listdir(folder) if f.startswith(".")], [])  # nothing left aside

    def test_faulty_folders_and_options_are_refused_and_the_pictures_kept(self):
        folder, pictures = self.drawn("faults")
        fc, fx = os.path.join(folder, "fc.txt"), os.path.join(folder, "fx.txt")
        nn = 13
        header2 = 3 + nn + 1  # the line of the second block's header

        def fc_text(lines):
            def edit():
                with open(fc, "w") as f:
                    f.write("\n".join(lines))
            return edit

        def replace(path, make):
            def edit():
                os.remove(path)
                make(path)
            return edit

        def fx_line(line, text):
            def edit():
                with open(os.path.join(self.run_dir, "fx.txt")) as f:
                    lines = f.read().split("\n")
                lines[line - 1] = text
                with open(fx, "w") as f:
                    f.write("\n".join(lines))
            return edit

        cases = (  # what, change of the folder, options, status, stderr
            ("fc.txt a FIFO", replace(fc, os.mkfifo), [], 1, f"{fc}: expected a regular file, found a FIFO"),
            ("fx.txt a folder", replace(fx, os.mkdir), [], 1, f"{fx}: expected a regular file, found a folder"),
            ("fc.txt missing", replace(fc, lambda p: None), [], 1, f"{fc}: no such file (the run folder of transport1d holds fx.txt and fc.txt)"),
            ("a coordinate that is no number", fx_line(3, " 2 1.0x"), [], 1, f'{fx} line 3: expected the node number 2 and its x, found " 2 1.0x"'),
            ("a node missing", fx_line(3, " 3 2.0"), [], 1, f'{fx} line 3: expected the node number 2 and its x, found " 3 2.0"'),
            ("a value that is no number", fc_text(self.fc[:5] + [" 0.5x"] + self.fc[6:]), [], 1, f'{fc} line 6: expected numbers, found " 0.5x"'),
            ("a row too many", fc_text(self.fc[: header2 - 1] + [" 0.0"] + self.fc[header2 - 1 :]), [], 1, f'{fc} line {header2}: expected a block header "n    = ", found " 0.0"'),
            ("a row missing", fc_text(self.fc[:4] + self.fc[5:]), [], 1, f"{fc} line {header2 - 1}: expected 13 rows in block 0, found 12"),
            ("a species beyond the table", None, ["-s", "2"], 1, f"{fc} line 4: species 2 not in fc.txt: 1 value on the line"),
            ("a node beyond the mesh", None, ["-n", "14"], 1, "node 14 outside 1..13"),
            ("an option that is no number", None, ["-e", "x"], 2, "-e expects a positive whole number, found 'x'"),
            ("no run folder", None, ["/dev/null"], 1, "/dev/null: expected the run folder of transport1d"),
        )
        for what, edit, args, status, msg in cases:
            with self.subTest(what):
                for f in ("fc.txt", "fx.txt"):
                    if os.path.isdir(os.path.join(folder, f)):
                        os.rmdir(os.path.join(folder, f))
                    elif os.path.lexists(os.path.join(folder, f)):
                        os.remove(os.path.join(folder, f))
                    shutil.copy(os.path.join(self.run_dir, f), folder)
                if edit:
                    edit()
                r = plot(*args, *([] if args[-1:] == ["/dev/null"] else [folder]))
                self.assertEqual((r.returncode, r.stderr), (status, f"plot1d: {msg}\n"))
                self.assert_kept(folder, pictures)

    def test_a_run_cut_off_draws_its_complete_blocks(self):
        folder, _ = self.drawn("cut")
        fc = os.path.join(folder, "fc.txt")
        nn, block = 13, 3 + 13
        blocks = (len(self.fc) - 1) // block
        last = self.fc[(blocks - 1) * block].split("=")[1].strip()
        cases = (  # what, lines kept, stderr
            ("inside the rows of the last block", (blocks - 1) * block + 3 + 5, f"left out block {last}, cut off after 5 of its {nn} rows"),
            ("inside the header of the last block", (blocks - 1) * block + 2, f"left out block {last}, whose header the file ends inside"),
            ("inside the first header line", (blocks - 1) * block, None),
        )
        for what, keep, note in cases:
            with self.subTest(what):
                text = "\n".join(self.fc[:keep]) + "\n"
                if note is None:  # the first header line itself cut short
                    text += " n  "
                    note = "left out the last block, whose header the file ends inside"
                with open(fc, "w") as f:
                    f.write(text)
                r = plot(folder)
                self.assertEqual((r.returncode, r.stderr), (0, f"plot1d: {fc}: {note}\n"))

    def test_a_write_failure_names_the_picture_and_keeps_the_old_ones(self):
        folder, pictures = self.drawn("full")

        def small_files():  # files beyond 1 kB cannot be written
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        r = plot(folder, preexec_fn=small_files)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith(f"plot1d: cannot write {folder}/profiles.png: gnuplot ended with status "), r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assert_kept(folder, pictures)


if __name__ == "__main__":
    unittest.main()
