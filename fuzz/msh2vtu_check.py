"""One fuzz input through tools/msh2vtu, in the interpreter that fuzz_msh2vtu
embeds, and the check of what came out.

An input that starts with "%%" is a transport1d run folder: sections
"%%NAME" (fx.txt, fc.txt, ft.txt, fqc.txt, fqd.txt, fj.txt, elements.txt,
finp.txt), each followed by the contents of that file; any other input is a
post.msh. check() converts it and returns None when the converter behaved,
else the fault: a traceback, a status other than 0 or 1, a message line that
is not the converter's, or a series written that meshio cannot read back
with the sizes the converter reported."""

import importlib.machinery
import importlib.util
import io
import os
import re
import shutil
import sys
import traceback
import xml.etree.ElementTree as ET

FOLDER_FILES = {"fx.txt", "fc.txt", "ft.txt", "fqc.txt", "fqd.txt", "fj.txt", "elements.txt", "finp.txt"}

converter = scratch = meshio = None


def setup(script, folder):
    """Loads the converter from its script (a file without .py); inputs are
    converted in `folder`."""
    global converter, scratch, meshio
    loader = importlib.machinery.SourceFileLoader("msh2vtu", script)
    found = importlib.util.spec_from_loader("msh2vtu", loader)
    converter = importlib.util.module_from_spec(found)
    loader.exec_module(converter)
    import meshio as m

    meshio = m
    scratch = folder


def unpack(data):
    """Writes the input into the scratch folder; returns the path to convert."""
    shutil.rmtree(scratch, ignore_errors=True)
    os.mkdir(scratch)
    if not data.startswith(b"%%"):
        path = os.path.join(scratch, "post.msh")
        with open(path, "wb") as f:
            f.write(data)
        return path
    folder = os.path.join(scratch, "run")
    os.mkdir(folder)
    for section in data[2:].split(b"\n%%"):
        name, _, text = section.partition(b"\n")
        name = name.decode(errors="replace").strip()
        if name in FOLDER_FILES:
            with open(os.path.join(folder, name), "ab") as f:
                f.write(text)
    return folder


def check(data):
    path = unpack(data)
    out, err = io.StringIO(), io.StringIO()
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = out, err
    try:
        status = converter.main(["-j", "1", path])
    except SystemExit as e:
        status = e.code
    except BaseException:
        return "the converter raised:\n" + traceback.format_exc()
    finally:
        sys.stdout, sys.stderr = saved
    lines = err.getvalue().splitlines()
    foreign = [line for line in lines if not line.startswith("msh2vtu: ") or "Traceback" in line]
    if foreign:
        return f"status {status}, stderr holds other lines than the converter's messages:\n{err.getvalue()}"
    if status == 1:
        return None if lines else "status 1 without a message"
    if status != 0:
        return f"status {status!r}: expected 0, or 1 with a message\n{err.getvalue()}"
    try:
        return read_back(path, out.getvalue())
    except Exception:
        return f"the series written does not read back:\n{traceback.format_exc()}\nstdout: {out.getvalue()}"


def read_back(path, stdout):
    """Every file of the .pvd that the converter reported read with meshio,
    with the points and cells it reported."""
    found = re.fullmatch(r"msh2vtu: wrote (.*\.pvd): (\d+) output times?, (\d+) points, (\d+) cells\n", stdout)
    if not found:
        return f"status 0 without the summary line: {stdout!r}"
    pvd, nout, npoints, ncells = found[1], *map(int, found.groups()[1:])
    if pvd != os.path.join(path if os.path.isdir(path) else scratch, "post.pvd"):
        return f"the series is not where expected: {pvd}"
    sets = list(ET.parse(pvd).getroot().iter("DataSet"))
    if len(sets) != nout:
        return f"{pvd} lists {len(sets)} output times, the summary {nout}"
    for d in sets:
        m = meshio.read(os.path.join(os.path.dirname(pvd), d.get("file")))
        cells = sum(len(c.data) for c in m.cells)
        sizes = {len(v) for v in m.point_data.values()} | {npoints}
        csizes = {len(v[0]) for v in m.cell_data.values()} | {ncells}
        if m.points.shape != (npoints, 3) or cells != ncells or sizes != {npoints} or csizes != {ncells}:
            return f"{d.get('file')}: points {m.points.shape}, {cells} cells, point fields of {sizes}, cell fields of {csizes} rows; the summary: {npoints} points, {ncells} cells"
    return None
