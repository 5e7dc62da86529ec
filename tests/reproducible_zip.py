#!/usr/bin/env python3
"""tools/reproducible-zip: a folder it cannot pack fails naming it, leaving
no zip; members are deflated at level 9, as it says."""
import os
import subprocess
import sys
import tempfile
import zipfile
import zlib

tool = sys.argv[1]
failures = []
with tempfile.TemporaryDirectory() as work:
    target = os.path.join(work, "out.zip")
    for name, make in [("missing", lambda path: None), ("a file", lambda path: open(path, "w").close())]:
        folder = os.path.join(work, name.replace(" ", "-"))
        make(folder)
        run = subprocess.run([tool, target, work, os.path.basename(folder)], capture_output=True, text=True)
        if run.returncode == 0 or folder not in run.stderr or os.path.exists(target):
            failures.append("%s folder: status %d, %r, zip left: %s" % (name, run.returncode, run.stderr,
                                                                     os.path.exists(target)))
    os.makedirs(os.path.join(work, "site", "deeper"))
    # Words in an order of their own, where level 9 finds matches level 6 does not.
    words = [b"tunnel", b"sweep", b"spark", b"floor", b"clock", b"goal", b"rot", b"bit"]
    state, text = 1, []
    for _ in range(60000):
        state = state * 1103515245 + 12345 & 0x7FFFFFFF
        text.append(words[state >> 16 & 7] + (b"%d" % (state % 13)))
    data = b" ".join(text)
    with open(os.path.join(work, "site", "deeper", "page.txt"), "wb") as f:
        f.write(data)
    subprocess.check_call([tool, target, work, "site"])
    level9 = zlib.compressobj(9, zlib.DEFLATED, -15)
    expected = len(level9.compress(data) + level9.flush())
    with zipfile.ZipFile(target) as z:
        info = z.getinfo("site/deeper/page.txt")
        if info.compress_size != expected or z.read(info) != data:
            failures.append("page.txt: %d bytes deflated, level 9 gives %d" % (info.compress_size, expected))
for failure in failures:
    print("FAIL: " + failure)
print("reproducible-zip: %s" % ("failed" if failures else "ok"))
sys.exit(1 if failures else 0)
