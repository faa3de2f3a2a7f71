"""End-to-end tests of tools/msh2vtu: the real programs on generated decks,
their results converted as a user does, and the .vtu/.pvd files read back
with meshio and compared with post.msh and the transport1d tables.

Run by CTest, which passes the programs in DARCY2D, TRANSPORT2D, TRANSPORT1D
and GENDECK. Exits with 77 (skipped) when this Python has no meshio."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

try:
    import meshio
    import numpy as np
except ImportError as e:
    print(f"skipped: {e} (Debian's python3-meshio)")
    sys.exit(77)

MSH2VTU = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "msh2vtu")


def run(args, cwd=None, **kw):
    # a conversion that hangs fails the test instead of blocking it
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=120, **kw)


def convert(*args, **kw):
    return run([MSH2VTU, *args], **kw)


def read_msh(path):
    """post.msh, line by line: nodes (n, 3), elements (m, 8) and the data
    blocks in file order as dicts (kind, name, time, step, values (count, k))."""
    with open(path) as f:
        lines = f.read().split("\n")
    out = {"blocks": []}
    i = 0

    def rows(n):
        nonlocal i
        r = np.array([[float(v) for v in lines[i + j].split()] for j in range(n)])
        i += n
        return r

    while i < len(lines):
        key = lines[i].strip()
        i += 1
        if key in ("$Nodes", "$Elements"):
            n = int(lines[i].split()[0])
            i += 1
            out["nodes" if key == "$Nodes" else "elements"] = rows(n)
        elif key in ("$NodeData", "$ElementData"):
            name = lines[i + 1].split('"')[1]
            time = float(lines[i + 3].split()[0])
            step, k, n = (int(lines[i + j].split()[0]) for j in (5, 6, 7))
            i += 8
            r = rows(n)
            np.testing.assert_array_equal(r[:, 0], np.arange(1, n + 1))
            out["blocks"].append(dict(kind=key[1:], name=name, time=time, step=step, k=k, values=r[:, 1:]))
    return out


def snapshot(folder):
    """The converted files of a folder: name -> contents."""
    files = ["post.pvd"] + [os.path.join("post", f) for f in os.listdir(os.path.join(folder, "post"))]
    return {f: pathlib.Path(folder, f).read_bytes() for f in files}


def read_pvd(path):
    """[(time, .vtu path)] of a collection."""
    root = ET.parse(path).getroot()
    assert root.get("type") == "Collection"
    base = os.path.dirname(path)
    return [(float(d.get("timestep")), os.path.join(base, d.get("file"))) for d in root.iter("DataSet")]


def common(b):
    """Element data of step 0: the cell fields of every output time."""
    return b["kind"] == "ElementData" and b["step"] == 0


def field(values, k):
    """A field as the converter stores it: scalars 1-D, vectors and tensors (n, k)."""
    return values[:, 0] if k == 1 else values


def column_deck(folder, ne=8, ns=2):
    """A transport1d deck of ne elements on [0, 1] with ns species whose node
    numbers do not follow the chain (node k+1 at chain position 2k mod ne+1),
    so that the line cells must come from elements.txt."""
    order = [(2 * k) % (ne + 1) for k in range(ne + 1)]
    node_at = {p: k + 1 for k, p in enumerate(order)}
    files = {
        "finp.txt": f" {ne} {ne + 1} 2 1 0\n 2 2 {ns}\n 1 0 1 1\n 0.2 0.05 0.1\n 0.5\n 0 2 0\n 1e-12 1e-30 0\n 50 1e-10\n",
        "elements.txt": "".join(f" {e} {node_at[e - 1]} {node_at[e]} 1\n" for e in range(1, ne + 1)),
        "V.txt": "".join(f" {e} 1.0\n" for e in range(1, ne + 1)),
        "D.txt": "".join(f" {e} 0.01\n" for e in range(1, ne + 1)),
        "nodes.txt": "".join(f" {k + 1} {order[k] / ne} 0 0\n" for k in range(ne + 1)),
        "BCs.txt": f" 1 1 D 1 0.5\n 2 {ne} N 0 0\n",
        "source.txt": "".join(f" {e} {s} 0 0\n" for e in range(1, ne + 1) for s in range(1, ns + 1)),
    }
    os.makedirs(folder)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def read_table(path, nn):
    """The blocks of a transport1d table: [(time, rows (nn, Ns))]."""
    with open(path) as f:
        lines = f.read().split("\n")
    out, i = [], 0
    while i + 3 + nn <= len(lines):
        time = float(lines[i + 1].split("=")[1])
        out.append((time, np.array([[float(v) for v in lines[i + 3 + j].split()] for j in range(nn)])))
        i += 3 + nn
    return out


class Msh2vtu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="msh2vtu-test-")
        cls.runs = {}
        for name, prog, deck in (
            ("darcy2d", "DARCY2D", ["darcy2d", "6"]),
            ("transport2d", "TRANSPORT2D", ["transport2d", "5", "full"]),  # Ns = 3, memory terms
            ("transport1d", "TRANSPORT1D", None),
        ):
            folder = os.path.join(cls.tmp, name)
            if deck:
                r = run([os.environ["GENDECK"], deck[0], deck[1], folder, *deck[2:]])
                assert r.returncode == 0, r.stderr
            else:
                column_deck(folder)
            r = run([os.environ[prog]], cwd=folder)
            assert r.returncode == 0, r.stderr
            cls.runs[name] = folder

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def fresh(self, name):
        """A copy of a run folder without converted files."""
        folder = os.path.join(self.tmp, f"{name}-{self.id().split('.')[-1]}")
        shutil.copytree(self.runs[name], folder, ignore=shutil.ignore_patterns("post", "post.pvd"))
        return folder

    def assert_series(self, folder, msh, steps):
        """The series converted in folder is that of the output steps `steps`
        of post.msh (read by read_msh), each with all its fields; returns it."""
        series = read_pvd(os.path.join(folder, "post.pvd"))
        self.assertEqual(len(series), len(steps))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "post"))), sorted(os.path.basename(f) for _, f in series))
        nodes, el = msh["nodes"][:, 1:], msh["elements"]
        for (time, vtu), step in zip(series, steps):
            own = [b for b in msh["blocks"] if b["step"] == step and not common(b)]
            self.assertTrue(all(b["time"] == time for b in own))
            m = meshio.read(vtu)
            np.testing.assert_array_equal(m.points, nodes)
            self.assertEqual([c.type for c in m.cells], ["quad"])
            np.testing.assert_array_equal(m.cells[0].data, el[:, 4:] - 1)
            np.testing.assert_array_equal(m.cell_data["material"][0], el[:, 3])
            points = {b["name"]: b for b in own if b["kind"] == "NodeData"}
            cells = {b["name"]: b for b in msh["blocks"] if b["kind"] == "ElementData" and (common(b) or b["step"] == step)}
            self.assertEqual(set(m.point_data), set(points))
            self.assertEqual(set(m.cell_data), set(cells) | {"material"})
            for b in points.values():
                np.testing.assert_array_equal(m.point_data[b["name"]], field(b["values"], b["k"]), b["name"])
            for b in cells.values():
                np.testing.assert_array_equal(m.cell_data[b["name"]][0], field(b["values"], b["k"]), b["name"])
        return series

    def test_2d_results_read_back_equal_to_post_msh(self):
        for name in ("darcy2d", "transport2d"):
            with self.subTest(name):
                folder = self.fresh(name)
                r = convert(os.path.join(folder, "post.msh"))
                self.assertEqual(r.returncode, 0, r.stderr)
                msh = read_msh(os.path.join(folder, "post.msh"))
                series = self.assert_series(folder, msh, sorted({b["step"] for b in msh["blocks"] if not common(b)}))
                if name == "transport2d":
                    m = meshio.read(series[-1][1])
                    self.assertEqual(len(m.point_data), 15)  # C, T, qc, qd, j of three species
                    self.assertEqual((m.point_data["j3"].shape, m.cell_data["diperssion tensor"][0].shape), ((len(msh["nodes"]), 3), (len(msh["elements"]), 9)))
                    # converted one output at a time, or from a copy with the
                    # line ends of Windows, the files are the same
                    with open(os.path.join(folder, "post.msh"), "rb") as f:
                        crlf = f.read().replace(b"\n", b"\r\n")
                    with open(os.path.join(folder, "crlf.msh"), "wb") as f:
                        f.write(crlf)
                    for prefix, args in (("serial", ["-j", "1", os.path.join(folder, "post.msh")]), ("crlf", [os.path.join(folder, "crlf.msh")])):
                        r = convert("--prefix", prefix, *args)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        for _, vtu in series:
                            other = os.path.join(folder, prefix, os.path.basename(vtu).replace("post_", prefix + "_"))
                            with open(vtu, "rb") as a, open(other, "rb") as b:
                                self.assertEqual(a.read(), b.read(), prefix)

    def test_1d_tables_read_back_as_line_cells(self):
        folder = self.fresh("transport1d")
        r = convert(folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        x = np.loadtxt(os.path.join(folder, "fx.txt"), skiprows=1)[:, 1]
        ie = np.loadtxt(os.path.join(folder, "elements.txt"), dtype=int)
        tables = {letters: read_table(os.path.join(folder, f), len(x)) for f, letters in (("fc.txt", "C"), ("ft.txt", "T"), ("fqc.txt", "qc"), ("fqd.txt", "qd"), ("fj.txt", "j"))}
        series = read_pvd(os.path.join(folder, "post.pvd"))
        self.assertEqual([t for t, _ in series], [t for t, _ in tables["C"]])
        self.assertEqual(len(series), 3)
        for k, (_, vtu) in enumerate(series):
            m = meshio.read(vtu)
            np.testing.assert_array_equal(m.points, np.column_stack([x, 0 * x, 0 * x]))
            self.assertEqual([c.type for c in m.cells], ["line"])
            np.testing.assert_array_equal(m.cells[0].data, ie[:, 1:3] - 1)
            np.testing.assert_array_equal(m.cell_data["material"][0], ie[:, 3])
            self.assertEqual(set(m.point_data), {f"{f}{s}" for f in tables for s in (1, 2)})
            for letters, blocks in tables.items():
                for s in (1, 2):
                    np.testing.assert_array_equal(m.point_data[f"{letters}{s}"], blocks[k][1][:, s - 1])
        # without elements.txt the cells join the nodes in the order of fx.txt
        os.remove(os.path.join(folder, "elements.txt"))
        self.assertEqual(convert(folder).returncode, 0)
        m = meshio.read(read_pvd(os.path.join(folder, "post.pvd"))[0][1])
        np.testing.assert_array_equal(m.cells[0].data, np.column_stack([np.arange(len(x) - 1), np.arange(1, len(x))]))

    def test_a_cut_run_converts_its_complete_outputs_and_replaces_the_series(self):
        folder = self.fresh("transport2d")
        post = os.path.join(folder, "post.msh")
        self.assertEqual(convert(post).returncode, 0)
        self.assertEqual(len(read_pvd(os.path.join(folder, "post.pvd"))), 3)
        msh = read_msh(post)
        with open(post) as f:
            text = f.read()
        third = text.rindex("$NodeData", 0, text.index('"C1"', text.index('"C1"', text.index('"C1"') + 1) + 1))
        c2 = text.index('"C2"', third)  # the second block of the third output
        time = next(b["time"] for b in msh["blocks"] if b["step"] == 3)
        left = f"msh2vtu: {post}: left out the last output time, {time} (step 3): the file ends"
        line = text.count("\n", 0, third) + 1
        cases = (  # what, length of the cut file, stderr
            ("cut after an output", third, ""),
            ("cut between blocks of an output", text.rindex("$NodeData", 0, c2), f"{left} after 1 of its 15 fields\n"),
            ("cut inside a row", text.index("\n         3 ", c2) + 14, f'{left} inside node data "C2", after 1 of its 15 fields\n'),
            ("cut inside the first header of an output", text.index("// step #", third) - 4, f'msh2vtu: {post} line {line}: left out node data "C1" of time {time}: the file ends inside it\n'),
        )
        for what, size, stderr in cases:
            with self.subTest(what):
                with open(post, "w") as f:
                    f.write(text[:size])
                r = convert(post)
                self.assertEqual((r.returncode, r.stderr), (0, stderr))
                self.assert_series(folder, msh, [1, 2])

    def test_faulty_input_is_reported_and_the_series_kept(self):
        folder = self.fresh("transport2d")
        post = os.path.join(folder, "post.msh")
        self.assertEqual(convert(post).returncode, 0)
        before = snapshot(folder)
        with open(post) as f:
            lines = f.read().split("\n")
        nn, ne = int(lines[5].split()[0]), len(read_msh(post)["elements"])
        c1 = lines.index('"C1"\t// < "string-tag" > ...', lines.index('"j3" // < "string-tag" > ...'))  # of the second output
        rows = c1 + 7  # its first data row
        first = lines.index('"C2"\t// < "string-tag" > ...') + 7  # the first data row of C2 in the first output
        el = lines.index("$Elements") + 2
        end_c1 = lines.index("$EndNodeData", c1)
        dt = lines.index('"diperssion tensor"\t// < "string-tag" > ...')
        big_node = lines[el].replace("         1         2 ", f"         1 {2**64 + 1} ", 1)

        def edit(i, new):
            return lines[:i] + [new] + lines[i + 1 :]

        cases = (  # what, lines of the faulty file, line reported, text of the message
            ("file cut inside the first output", lines[: first + 3], first + 3, f'node data "C2" (the file ends inside it): expected {nn} rows, found 3'),
            ("file cut inside the mesh", lines[:9], 9, f"nodes (the file ends inside it): expected {nn} rows, found 3"),
            ("count unlike the mesh", edit(c1 + 6, "%10d\t// number of nodes" % (nn + 1)), c1 + 7, f'node data "C1": expected {nn} nodes as the mesh has, found {nn + 1}'),
            ("fewer nodes announced", edit(5, "%10d\t// number-of-nodes" % (nn - 1)), 6 + nn, f"nodes: more rows than the {nn - 1} expected"),
            ("a row without its value", edit(rows + 2, "         3"), rows + 3, 'node data "C1": expected 2 numbers on the line, found 1'),
            ("a value that is no number", edit(rows + 2, "         3 0.5x"), rows + 3, "node data \"C1\": expected numbers, found '3 0.5x'"),
            ("a slash in a row", edit(rows + 2, "         3 0.5/7"), rows + 3, "node data \"C1\": expected numbers, found '3 0.5/7'"),
            ("a row missing", lines[: rows + 2] + lines[rows + 3 :], rows + 3, 'node data "C1": expected row number 3, found 4'),
            ("not a quadrangle", edit(el + ne - 1, lines[el + ne - 1].replace("         3         1", "         2         1", 1)), el + ne, f"elements: expected element type 3 (4-node quadrangle) in element {ne}"),
            ("another format", ["$MeshFormat", "4.1 0 8"] + lines[2:], 2, "expected the version line 2.2 0 8 (MSH 2.2, ASCII)"),
            # counts that the file cannot hold end at once, at the line that shows it
            ("a string-tag count beyond the file", edit(c1 - 1, "%d\t// number-of-string-tags" % 10**18), end_c1 + 1, f"node data \"C1\": expected {10**18} string tags, found '$EndNodeData' as tag {end_c1 - c1 + 1}"),
            ("an integer-tag count beyond the file", edit(c1 + 3, "%d\t// number-of-integer-tags" % 2**62), end_c1, f"node data \"C1\": expected {2**62} integer tags, found '// node-number value ...' as tag {end_c1 - c1 - 4}"),
            ("a negative count", edit(5, "        -1\t// number-of-nodes"), 6, "expected the number of nodes, at least 0, found -1"),
            ("a node number beyond 64 bits", edit(el, big_node), el + 1, f"elements: expected integers of at most 64 bits, found {big_node.strip()[:60]!r}"),
            ("a time that is not finite", edit(c1 + 2, " inf\t// time"), c1 + 3, 'node data "C1": expected a finite time, found inf'),
            ("a second mesh", edit(el - 2, "$Nodes"), el - 1, "expected one $Nodes section, found a second"),
            ("element data named as the material field", edit(dt, '"material"'), dt - 1, 'element data "material": expected another name, material being the field of the element tags'),
        )
        for what, text, line, msg in cases:
            with self.subTest(what):
                with open(post, "w") as f:
                    f.write("\n".join(text))
                r = convert(post)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, f"msh2vtu: {post} line {line}: {msg}\n")
                self.assertEqual(sorted(os.listdir(folder)), sorted(os.listdir(self.runs["transport2d"]) + ["post", "post.pvd"]))  # no temporary folder left
                self.assertEqual(before, snapshot(folder))

    def test_faulty_tables_are_reported(self):
        folder = self.fresh("transport1d")
        with open(os.path.join(folder, "ft.txt")) as f:
            ft = f.read().split("\n")
        nn = 9
        cases = (  # what, table, its new lines, line reported, text of the message
            ("table cut inside a block", "ft.txt", ft[: 3 + nn + 3 + 4], 3 + nn + 3 + 4, "block n = 2: expected 9 rows, found 4"),
            ("a block fewer", "ft.txt", ft[: 2 * (3 + nn)], 2 * (3 + nn), "expected 3 blocks as in fc.txt, found 2"),
            ("another time", "ft.txt", ft[:1] + [" time =  0.5"] + ft[2:], 1, "expected the block n = 0, time = 0.0 as in fc.txt"),
            ("one species", "ft.txt", ft[:3] + [" 0.0"] + ft[4:], 4, "block n = 0: expected 2 numbers on the line, found 1"),
            ("blank lines only (found by fuzzing)", "fc.txt", ["", "", ""], 3, 'expected a block "n    = ", found blank lines only'),
        )
        for what, table, text, line, msg in cases:
            with self.subTest(what):
                for f in ("fc.txt", "ft.txt"):
                    shutil.copy(os.path.join(self.runs["transport1d"], f), folder)
                with open(os.path.join(folder, table), "w") as f:
                    f.write("\n".join(text))
                r = convert(folder)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, f"msh2vtu: {os.path.join(folder, table)} line {line}: {msg}\n")
                self.assertFalse(os.path.exists(os.path.join(folder, "post.pvd")))
                self.assertEqual(sorted(os.listdir(folder)), sorted(os.listdir(self.runs["transport1d"])))

    def test_inputs_that_are_not_regular_files_are_refused_at_once(self):
        folder = self.fresh("transport1d")
        fifo = os.path.join(self.tmp, "fifo.msh")
        os.mkfifo(fifo)
        os.remove(os.path.join(folder, "fc.txt"))
        os.mkfifo(os.path.join(folder, "fc.txt"))  # a reader that blocks for ever
        os.remove(os.path.join(folder, "fj.txt"))
        os.mkdir(os.path.join(folder, "fj.txt"))
        cases = (  # path given, file reported, what it is
            (fifo, fifo, "a FIFO"),
            ("/dev/zero", "/dev/zero", "a character device"),  # a reader that never ends
            (folder, os.path.join(folder, "fc.txt"), "a FIFO"),
        )
        for path, reported, kind in cases:
            with self.subTest(path):
                r = convert("-o", self.tmp, "--prefix", "never", path)
                self.assertEqual((r.returncode, r.stderr), (1, f"msh2vtu: {reported}: expected a regular file, found {kind}\n"))
        os.remove(os.path.join(folder, "fc.txt"))
        shutil.copy(os.path.join(self.runs["transport1d"], "fc.txt"), folder)
        r = convert(folder)
        self.assertEqual((r.returncode, r.stderr), (1, f"msh2vtu: {os.path.join(folder, 'fj.txt')}: expected a regular file, found a folder\n"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "never.pvd")))

    def test_field_names_are_escaped_for_xml(self):
        folder = self.fresh("darcy2d")
        with open(os.path.join(folder, "post.msh"), encoding="utf-8") as f:
            text = f.read()
        # names as the files hold them, and as the series must give them back
        names = {'"h"': ('"a&b<c>"', "a&b<c>"), '"T"': ("T\"'\t&amp;", "T\"'\t&amp;"), '"q"': ('"Grundwasserhöhe\x01"', "Grundwasserhöhe\ufffd")}
        for old, (new, _) in names.items():
            text = text.replace(f"\n{old}\t", f"\n{new}\t", 1)
        post = os.path.join(folder, 'x&y"z.msh')  # a name for the .pvd as well
        with open(post, "w", encoding="utf-8") as f:
            f.write(text)
        r = convert(post)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        (_, vtu), = read_pvd(os.path.join(folder, 'x&y"z.pvd'))
        self.assertEqual(os.path.basename(vtu), 'x&y"z_0001.vtu')
        m = meshio.read(vtu)
        self.assertEqual(set(m.point_data), {names['"h"'][1], names['"T"'][1]})
        self.assertEqual(set(m.cell_data), {names['"q"'][1], "diperssion tensor", "material"})

    def test_a_write_failure_names_the_output_and_keeps_the_series(self):
        import resource

        folder = self.fresh("transport2d")
        post = os.path.join(folder, "post.msh")
        self.assertEqual(convert(post).returncode, 0)
        before = snapshot(folder)
        with open(os.path.join(self.tmp, "a-file"), "w"):
            pass

        def small_files():  # files beyond 256 bytes cannot be written
            resource.setrlimit(resource.RLIMIT_FSIZE, (256, 256))

        cases = (  # what, arguments, setting of the converting process, message
            ("a full disk", ["-j", "1", post], small_files, f"cannot write {folder}/post/post_0001.vtu: File too large"),
            ("a folder inside a file", ["-o", os.path.join(self.tmp, "a-file", "out"), post], None, f"cannot write {self.tmp}/a-file/out: Not a directory"),
        )
        for what, args, preexec, msg in cases:
            with self.subTest(what):
                r = convert(*args, preexec_fn=preexec)
                self.assertEqual((r.returncode, r.stderr), (1, f"msh2vtu: {msg}\n"))
                self.assertEqual(before, snapshot(folder))
                self.assertEqual(sorted(os.listdir(folder)), sorted(os.listdir(self.runs["transport2d"]) + ["post", "post.pvd"]))

    def test_a_missing_table_is_told_and_its_fields_left_out(self):
        folder = self.fresh("transport1d")
        os.remove(os.path.join(folder, "fj.txt"))
        os.remove(os.path.join(folder, "fqd.txt"))
        r = convert(folder)
        self.assertEqual((r.returncode, r.stderr), (0, f"msh2vtu: {folder}: left out the fields of the missing tables fqd.txt, fj.txt\n"))
        m = meshio.read(read_pvd(os.path.join(folder, "post.pvd"))[-1][1])
        self.assertEqual(set(m.point_data), {f"{f}{s}" for f in ("C", "T", "qc") for s in (1, 2)})

    def test_command_line(self):
        for args in (["--help"], ["--version"]):
            r = convert(*args)
            self.assertEqual(r.returncode, 0)
            self.assertIn("msh2vtu", r.stdout)
        missing = os.path.join(self.tmp, "missing.msh")
        r = convert(missing)
        self.assertEqual((r.returncode, r.stderr), (1, f"msh2vtu: {missing}: No such file or directory\n"))
        r = convert(self.tmp)
        self.assertEqual((r.returncode, r.stderr), (1, f"msh2vtu: {self.tmp}: expected a post.msh or the fx.txt and fc.txt of a transport1d run\n"))
        # a run folder names its post.msh; -o and --prefix place the series
        out = os.path.join(self.tmp, "out")
        r = convert("-o", out, "--prefix", "head", self.runs["darcy2d"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, f"msh2vtu: wrote {out}/head.pvd: 1 output time, 49 points, 36 cells\n")
        self.assertEqual(sorted(os.listdir(out)), ["head", "head.pvd"])
        self.assertEqual(os.listdir(os.path.join(out, "head")), ["head_0001.vtu"])


if __name__ == "__main__":
    unittest.main()
