#!/usr/bin/env python3
"""The pages of `tessik --html` in a real browser: Debian's Chromium,
headless, driven through chromedriver by Selenium.

    browser_test.py TESSIK SAMPLES_DIR OUT_DIR

For each real sample, a damaged file, a hostile file and the real movie it
writes the page, opens it and checks: the page's atoms are the atoms of
`tessik --json` (offsets and sizes, one row each); a click on a row selects
exactly its bytes, header and data told apart; a click on a byte selects the
innermost atom that holds it; a search for a path finds that atom, and the
path shown for an atom is one that `tessik --get` takes; damage is shown at
its offset; no string from the file runs or becomes markup; the keyboard
moves, opens and searches; in a file of many known leaves, values repeated
and all different, leaves show their names and values. The report of
`--check -r --html=REPORT` over a folder lists every file, and its filters
and sorting work. A screenshot of each page goes to OUT_DIR.

Without the browser the test fails, unless TESSIK_SKIP_BROWSER=1 allows a
skip (exit status 77, which CTest counts as skipped).
"""
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

SKIP = 77


def missing_browser(why):
    if os.environ.get("TESSIK_SKIP_BROWSER") == "1":
        print(f"SKIPPED: {why} (TESSIK_SKIP_BROWSER=1 allows the skip)")
        sys.exit(SKIP)
    print(f"FAILED: {why}; install it with tools/install-test-deps.sh, "
          "or set TESSIK_SKIP_BROWSER=1 to skip this test")
    sys.exit(1)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.common.exceptions import NoAlertPresentException
except ImportError:
    missing_browser("Selenium (Debian's python3-selenium) is not installed")

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("  FAIL: " + what)
    return ok


def atom(type_code, atom_id, count, payload):
    return struct.pack(">I4siHHI", 20 + len(payload), type_code, atom_id, 0, count, 0) + payload


def container(root_children, count=None):
    body = b"".join(root_children)
    n = len(root_children) if count is None else count
    return bytes(12) + atom(b"sean", 1, n, body)


def hostile_bytes():
    """Types and values that would run or become markup if they reached the
    page as anything but data; the last parent claims a child too many."""
    values = [b"</script><script>window.pwned=1</script>",
              b"<img src=x onerror=\"window.pwned=2\">",
              b"\"'`<>&", b"\x00\x01\x1b[31m\x7f", b"\xff\xfe\xc3\x28 bad utf-8 \xe2\x82"]
    types = [b"<img", b"\"'<>", b"\x00\x01\xff\xfe", b"</sc", b"&lt;"]
    leaves = [atom(t, i + 1, 0, v) for i, (t, v) in enumerate(zip(types, values))]
    # A parent of a hostile type whose second child is missing: its damage
    # words carry the type into the page's JSON.
    bad = atom(b"<scr", 7, 2, atom(b"ipt>", 1, 0, b"<b>x</b>"))
    return container(leaves + [bad])


def known_leaves_bytes():
    """Leaves the dictionary knows, with values repeated and all different:
    sample rates and codes the page writes from their bytes, channel counts
    that repeat, one whose bytes do not fit, and records shown as text that
    differ in every leaf; unknown leaves between."""
    sound = [atom(b"sscc", 1, 0, struct.pack(">H", 2)), atom(b"sscc", 2, 0, b"abc"), atom(b"zzzz", 1, 0, b"x")]
    for i in range(3000):
        raw = (i * 2654435761) & 0xFFFFFFFF if i % 7 else 1024 * (2 * i + 1)  # halves at the fifth digit
        sound.append(atom(b"ssrt", 10 + i, 0, struct.pack(">I", raw)))
    for i, code in enumerate([b"ima4", b"tw'o", b"\x01\x02\x03\x04", b"raw "] * 50):
        sound.append(atom(b"ssct", 10 + i, 0, code))
    for i in range(500):
        sound.append(atom(b"sscc", 10 + i, 0, struct.pack(">h", 2 if i % 3 else -2)))
    sizes = [atom(b"pwdt", 1, 0, struct.pack(">I", 640))]
    sizes += [atom(b"pasp", 1 + i, 0, struct.pack(">II", i, 7 * i + 1)) for i in range(400)]
    # Values of records past the first 128 again, and a long run of unknown
    # leaves: codes of more than one byte.
    sizes += [atom(b"pasp", 1000 + i, 0, struct.pack(">II", i, 7 * i + 1)) for i in range(300, 400, 7)]
    unknown = [atom(b"zzzz", 10 + i, 0, b"y") for i in range(300)]
    return container([atom(b"soun", 1, len(sound), b"".join(sound)), atom(b"zzzz", 9, 0, b"y")] + unknown +
                     [atom(b"isiz", 1, len(sizes), b"".join(sizes))])


def damaged_bytes(sample):
    """A real sample whose third child of the root claims more than is left."""
    b = bytearray(sample)
    pos = 12 + 20
    for _ in range(2):
        pos += struct.unpack(">I", b[pos:pos + 4])[0]
    b[pos:pos + 4] = struct.pack(">I", 0x7FFFFF)
    return bytes(b)


def json_atoms(tessik, path):
    """(offset, size) of every atom of the tool's JSON document, the root first."""
    doc = json.loads(subprocess.run([tessik, "--json", path], capture_output=True).stdout)
    out = []

    def visit(a):
        out.append((a["offset"], a["size"]))
        for c in a.get("children", []):
            visit(c)
    if "root" in doc:
        visit(doc["root"])
    return out, doc


class Page:
    def __init__(self, driver, path):
        self.d = driver
        driver.get("file://" + os.path.abspath(path))
        driver.implicitly_wait(0)
        for _ in range(200):
            if driver.execute_script("return document.body && document.body.dataset.ready") == "1":
                break
            driver.execute_script("return 0")
        self.status = driver.find_element(By.ID, "status")

    def attr(self, name):
        return self.status.get_attribute("data-" + name)

    def rows(self):
        """(offset, size, element) of the atom rows on screen."""
        got = self.d.execute_script(
            "return Array.from(document.querySelectorAll('.tree .row')).filter(r => !r.hidden && r.dataset.off)"
            ".map(r => [Number(r.dataset.off), Number(r.dataset.size)])")
        return [tuple(x) for x in got]

    def row_element(self, off):
        return self.d.find_element(By.CSS_SELECTOR, f".tree .row[data-off='{off}'] .type")

    def selected_cells(self):
        return self.d.execute_script(
            "const c = Array.from(document.querySelectorAll('.hex .b.sh, .hex .b.sd'));"
            "return [c.map(x => Number(x.dataset.off)), c.filter(x => x.classList.contains('sh')).length];")


def innermost(atoms, at):
    inside = [a for a in atoms if a[0] <= at < a[0] + a[1]]
    return min(inside, key=lambda a: a[1]) if inside else None


def check_page(driver, tessik, path, html, shots, name, expect_damage=False):
    print(f"{name}:")
    atoms, doc = json_atoms(tessik, path)
    p = Page(driver, html)
    check(int(p.attr("atoms")) == len(atoms), f"{name}: page has {p.attr('atoms')} atoms, --json {len(atoms)}")
    check(int(p.attr("library-atoms")) == len(atoms), f"{name}: library count {p.attr('library-atoms')}")
    rows = p.rows()
    check(sorted(rows) == sorted(atoms), f"{name}: tree rows are not the atoms of --json")
    # Click: exactly the atom's bytes, the first 20 as header.
    clicked = [a for a in atoms if a[1] <= 600][:12]
    for off, size in clicked:
        p.row_element(off).click()
        ok = p.attr("sel-start") == str(off) and p.attr("sel-end") == str(off + size)
        check(ok, f"{name}: row @{off} selected {p.attr('sel-start')}..{p.attr('sel-end')}")
        cells, head = p.selected_cells()
        check(cells == list(range(off, off + size)), f"{name}: row @{off}: lit bytes are not {off}..{off + size - 1}")
        check(head == min(20, size), f"{name}: row @{off}: {head} header bytes lit")
    # The reverse: a byte selects the innermost atom that holds it.
    for off, size in clicked[:6]:
        for at in (off, off + size - 1):
            cell = driver.find_elements(By.CSS_SELECTOR, f".hex .b[data-off='{at}']")
            if not cell:
                p.row_element(off).click()
                cell = driver.find_elements(By.CSS_SELECTOR, f".hex .b[data-off='{at}']")
            cell[0].click()
            want = innermost(atoms, at)
            check(p.attr("sel-atom") == str(want[0]), f"{name}: byte {at} selected @{p.attr('sel-atom')}, not @{want[0]}")
    # Search for the path of the deepest atom: it comes back selected, and --get takes it.
    if len(atoms) > 1:
        deep = atoms[-1]
        p.row_element(deep[0]).click()
        path_text = driver.find_element(By.CSS_SELECTOR, "input.path").get_attribute("value")
        p.row_element(atoms[0][0]).click()
        box = driver.find_element(By.CSS_SELECTOR, "input.search")
        box.clear()
        box.send_keys(path_text, Keys.ENTER)
        check(p.attr("sel-atom") == str(deep[0]), f"{name}: search for {path_text!r} selected @{p.attr('sel-atom')}")
        got = subprocess.run([tessik, "--get=" + path_text, "--as=hex", path], capture_output=True)
        check(got.returncode in (0, 1) and b"no atom" not in got.stderr, f"{name}: --get={path_text} failed: {got.stderr!r}")
    if not expect_damage:
        check_names(driver, tessik, path, doc, p, name)
    damage = driver.find_elements(By.CSS_SELECTOR, ".tree .row.damage")
    if expect_damage:
        first = doc.get("damage", {})
        check(len(damage) > 0 and str(first.get("offset")) in damage[0].text,
              f"{name}: damage at {first.get('offset')} not shown ({[d.text for d in damage]})")
    else:
        check(not damage, f"{name}: damage shown on a sound file")
    driver.save_screenshot(os.path.join(shots, name + ".png"))
    return p


def check_damaged_extras(driver, tessik, damaged, work):
    """The damaged page names its file in the title and says what a salvage
    keeps: the same count as --salvage reports; a long value wraps."""
    check(os.path.basename(damaged) in driver.title, f"damaged: the title {driver.title!r} does not name the file")
    box = driver.find_elements(By.ID, "salvage")
    saved = os.path.join(work, "damaged-saved.qtac")
    r = subprocess.run([tessik, "--salvage", "--json", damaged, "--output=" + saved], capture_output=True)
    # The report of what was kept goes to standard error (standard output may be the file).
    kept = json.loads(r.stderr).get("atoms") if r.stderr.startswith(b"{") else None
    check(box and kept is not None and f"would keep {kept} atoms" in box[0].text,
          f"damaged: the salvage box {[b.text for b in box]} does not say --salvage's {kept} atoms")
    info = driver.find_element(By.CSS_SELECTOR, ".info")
    check(info.value_of_css_property("white-space") == "pre-wrap", "the line below the panes does not wrap")


def check_named_path(driver, tessik, src, html):
    """A name stands for a type in a path typed into the search box, as --get
    reads it: isiz/width selects the same atom as isiz/iwdt."""
    atoms, doc = json_atoms(tessik, src)
    p = Page(driver, html)
    want = [c["offset"] for a in doc["root"]["children"] if a["type"] == "isiz" for c in a["children"]
            if c["type"] == "iwdt"]
    for query in ("isiz/width", "isiz/WIDTH", "isiz[1]/iwdt"):
        box = driver.find_element(By.CSS_SELECTOR, "input.search")
        box.clear()
        box.send_keys(query, Keys.ENTER)
        check(want and p.attr("sel-atom") == str(want[0]), f"path {query!r} selected @{p.attr('sel-atom')}, not {want}")


def named_leaves(doc):
    """(offset, path, name, inferred) of each leaf --json names, in order."""
    out = []

    def visit(a, path):
        here = path + [f"{a['type']}[{a['id']}]"]
        if "name" in a and "value" in a and "children" not in a:
            out.append((a["offset"], "/".join(here[1:]), a["name"], a.get("inferred", False)))
        for c in a.get("children", []):
            visit(c, here)
    if "root" in doc:
        visit(doc["root"], [])
    return out


def search_until(driver, p, query, off, tries=None):
    """Searches for `query` and steps through the hits (at most `tries`, else all) until atom @off is selected."""
    box = driver.find_element(By.CSS_SELECTOR, "input.search")
    box.clear()
    box.send_keys(query, Keys.ENTER)
    if tries is None:
        counted = driver.find_element(By.CSS_SELECTOR, ".hits").text.split(" of ")
        tries = int(counted[1]) if len(counted) == 2 else 0
    for _ in range(tries):
        if p.attr("sel-atom") == str(off):
            return True
        box.send_keys(Keys.ENTER)
    return p.attr("sel-atom") == str(off)


def check_names(driver, tessik, path, doc, p, name, leaves=None, by_value=True):
    """A leaf the dictionary knows shows its name and the value in words --get gives, and (by_value) search
    finds it by value: the first three that --json names, or each of `leaves`."""
    most = 3 if leaves is None else len(leaves)
    leaves = named_leaves(doc) if leaves is None else leaves
    check(leaves, f"{name}: --json names no leaf")
    shown = 0
    for off, atom_path, want_name, inferred in leaves:
        if shown == most:
            break
        # A path that an earlier same-type, same-ID sibling shadows does not reach the leaf.
        if not search_until(driver, p, atom_path, off, 1):
            continue
        got = subprocess.run([tessik, "--get=" + atom_path, "--as=words", path], capture_output=True, text=True)
        if got.returncode != 0:
            continue
        value = got.stdout.rstrip("\n")
        row = driver.find_element(By.CSS_SELECTOR, f".tree .row[data-off='{off}']")
        row_name = row.find_element(By.CSS_SELECTOR, ".name").text
        row_value = row.find_element(By.CSS_SELECTOR, ".value").text
        check(row_name == want_name + (" (inferred)" if inferred else ""),
              f"{name}: {atom_path} shows name {row_name!r}, --json {want_name!r}")
        check(row_value == value, f"{name}: {atom_path} shows value {row_value!r}, --get {value!r}")
        info = driver.find_element(By.CSS_SELECTOR, ".info").text
        check(want_name in info and value in info, f"{name}: info line {info!r} lacks the name or value")
        check(not by_value or search_until(driver, p, value, off),
              f"{name}: search for the value {value!r} did not reach {atom_path}")
        shown += 1
    check(shown > 0, f"{name}: no named leaf could be checked")


def check_known_leaves(driver, tessik, work, shots):
    """A file of many known leaves, values repeated and all different: leaves
    spread over it show the names --json gives and the values --get gives,
    and one whose bytes do not fit says why."""
    name = "known leaves"
    print(f"{name}:")
    path = os.path.join(work, "known.qtac")
    with open(path, "wb") as f:
        f.write(known_leaves_bytes())
    html = os.path.join(work, "known.html")
    r = subprocess.run([tessik, "--html", path, "--output=" + html])
    check(r.returncode == 0, f"{name}: status {r.returncode}")
    atoms, doc = json_atoms(tessik, path)
    p = Page(driver, html)
    check(int(p.attr("atoms")) == len(atoms), f"{name}: page has {p.attr('atoms')} atoms, --json {len(atoms)}")
    leaves = named_leaves(doc)
    kinds = {}
    for leaf in leaves:
        kinds.setdefault(leaf[2], []).append(leaf)
    # Of each name the first, one in the middle and the last (the repeated
    # and the distinct values), and every 400th leaf.
    picked = sorted({x for same in kinds.values() for x in (same[0], same[len(same) // 2], same[-1])} |
                    set(leaves[::400]))
    check(len(kinds) >= 5 and len(picked) >= 15, f"{name}: only {len(picked)} leaves of {sorted(kinds)} to check")
    # Values shared by hundreds of leaves would take a step per hit to
    # reach: search for the value of two leaves whose values are their own.
    check_names(driver, tessik, path, doc, p, name, picked, by_value=False)
    rates = kinds.get("sample rate", [])
    check_names(driver, tessik, path, doc, p, name, [rates[1], rates[-2]] if len(rates) > 2 else None)
    # Bytes that do not fit: the name, and why in the info line.
    search_until(driver, p, "soun/sscc[2]", 74, 1)
    info = driver.find_element(By.CSS_SELECTOR, ".info").text
    check("channel count" in info and "not decoded:" in info, f"{name}: the leaf that does not fit says {info!r}")
    driver.save_screenshot(os.path.join(shots, "known-leaves.png"))


def check_keyboard(driver, html, name):
    print(f"{name}: keyboard")
    p = Page(driver, html)
    tree = driver.find_element(By.CSS_SELECTOR, ".tree")
    tree.click()
    first = p.attr("sel-atom")
    tree.send_keys(Keys.ARROW_DOWN)
    second = p.attr("sel-atom")
    check(second not in ("", first), "ArrowDown did not move the selection")
    tree.send_keys(Keys.ARROW_UP)
    check(p.attr("sel-atom") == first, "ArrowUp did not come back")
    before = len(p.rows())
    tree.send_keys(Keys.ENTER)
    check(len(p.rows()) < before, "Enter did not close the selected parent")
    tree.send_keys(Keys.ENTER)
    check(len(p.rows()) == before, "Enter did not open it again")
    tree.send_keys("/")
    check(driver.switch_to.active_element.get_attribute("class") == "search", "'/' did not focus the search")


def check_hostile(driver, tessik, work, shots):
    print("hostile:")
    name = os.path.join(work, "x<img src=x onerror=alert(1)>\"'.qtac")
    with open(name, "wb") as f:
        f.write(hostile_bytes())
    html = os.path.join(work, "hostile.html")
    r = subprocess.run([tessik, "--html", name, "--output=" + html], capture_output=True)
    check(r.returncode == 1, f"hostile: status {r.returncode} for a damaged file")
    text = open(html, "rb").read()
    check(text.count(b"<script") == 4 and text.count(b"</script") == 4, "hostile: the page's script elements changed")
    check(b"<img" not in text and b"<scr" not in text.replace(b"<script", b""), "hostile: markup from the file in the page")
    driver.get("file://" + html)
    for _ in range(100):
        if driver.execute_script("return document.body.dataset.ready") == "1":
            break
    try:
        driver.switch_to.alert
        check(False, "hostile: an alert ran")
    except NoAlertPresentException:
        pass
    check(driver.execute_script("return window.pwned === undefined"), "hostile: a script of the file ran")
    check(driver.execute_script("return document.images.length") == 0, "hostile: an image element appeared")
    check(driver.execute_script("return document.scripts.length") == 4, "hostile: a script element appeared")
    rows = driver.execute_script("return Array.from(document.querySelectorAll('.tree .row .type')).map(e => e.textContent)")
    for want in ("<img", "\"'<>", "0x0001fffe", "<\\/sc", "&lt;", "<scr"):
        check(want in rows, f"hostile: type {want!r} not shown as text ({rows})")
    title = driver.find_element(By.CSS_SELECTOR, ".bar .title").text
    check(title == name, f"hostile: the title {title!r} is not the file name")
    check(any("damage at byte" in r and "<scr" in r for r in rows), "hostile: the damage naming '<scr' is not shown")
    driver.find_element(By.CSS_SELECTOR, ".tree .row[data-off='32'] .type").click()
    check(driver.find_element(By.CSS_SELECTOR, "input.path").get_attribute("value") == "<img[1]", "hostile: path of <img")
    driver.save_screenshot(os.path.join(shots, "hostile.png"))


def check_movie(driver, tessik, movie, work, shots):
    print("movie:")
    html = os.path.join(work, "movie.html")
    subprocess.run([tessik, "--movie", "--html", movie, "--output=" + html], check=False)
    doc = json.loads(subprocess.run([tessik, "--movie", "--json", movie], capture_output=True).stdout)
    p = Page(driver, html)
    items = driver.find_elements(By.CSS_SELECTOR, ".side .list .row:not([hidden])")
    check(len(items) == min(len(doc["containers"]), len(items)) and len(items) > 0, "movie: no container listed")
    tracks = driver.find_element(By.CSS_SELECTOR, ".side .tracks").text
    check(f"{len(doc['tracks'])} tracks" in tracks, f"movie: tracks line {tracks!r}")
    for i in (0, min(2, len(items) - 1)):
        driver.find_elements(By.CSS_SELECTOR, ".side .list .row")[i].click()
        want = []

        def visit(a):
            want.append((a["offset"], a["size"]))
            for c in a.get("children", []):
                visit(c)
        if "root" in doc["containers"][i]:
            visit(doc["containers"][i]["root"])
        check(int(p.attr("atoms")) == len(want), f"movie: container {i + 1} has {p.attr('atoms')} atoms, --json {len(want)}")
        check(sorted(p.rows()) == sorted(want), f"movie: container {i + 1}'s rows")
    # Each sample's row says when it plays, as --movie --json has it.
    rows = [r.text for r in driver.find_elements(By.CSS_SELECTOR, ".side .list .row:not([hidden])")]
    timed = [c for c in doc["containers"][:len(rows)] if "time" in c]
    for c in timed:
        secs = [repr(c[k])[:-2] if repr(c[k]).endswith(".0") else repr(c[k]) for k in ("time_seconds", "duration_seconds")]
        want = f"at {c['time']} ({secs[0]} s) for {c['duration']} ({secs[1]} s)"
        check(any(f"sample {c['sample']}," in r and want in r for r in rows),
              f"movie: no row of sample {c['sample']} says {want!r} ({rows})")
    check(timed or not any("sample" in c for c in doc["containers"]), "movie: no sample has a time")
    driver.save_screenshot(os.path.join(shots, "movie.png"))
    return html


def requested(driver):
    """The URLs the browser asked for since the performance log was last read."""
    urls = []
    for entry in driver.get_log("performance"):
        msg = json.loads(entry["message"])["message"]
        if msg.get("method") == "Network.requestWillBeSent":
            urls.append(msg["params"]["request"]["url"])
    return urls


def data_png(src):
    """The bytes of a data:image/png;base64 URI, or None for any other source."""
    head = "data:image/png;base64,"
    return base64.b64decode(src[len(head):]) if src.startswith(head) else None


def manifest_rows(folder):
    with open(os.path.join(folder, "manifest.tsv"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    head = lines[0].split("\t")
    return [dict(zip(head, line.split("\t"))) for line in lines[1:]]


def wait_images(driver):
    """Waits until every image of the page has loaded; their number."""
    for _ in range(200):
        if driver.execute_script("return Array.from(document.images).every(i => i.complete)"):
            break
    return driver.execute_script("return document.images.length")


def image_facts(driver, selector):
    """(naturalWidth, naturalHeight, src) of the images that match."""
    return [tuple(x) for x in driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0])).map(i => [i.naturalWidth, i.naturalHeight, i.src])",
        selector)]


def check_pictures(driver, tessik, movie, html, work, shots):
    """The page's frames and images are the PNG files that --frames and
    --images write, at their sizes; the play button and the scrubber step
    through the frames; nothing loads from the network."""
    print("movie: pictures")
    base = os.path.splitext(os.path.basename(movie))[0]
    frames_dir, images_dir = (os.path.join(work, base + "-" + k) for k in ("frames", "images"))
    for folder, flag in ((frames_dir, "--frames="), (images_dir, "--images=")):
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run([tessik, "--movie", flag + folder, movie], capture_output=True)
    frames = [r for r in manifest_rows(frames_dir) if r["sample"]]  # not the animation's row
    images = [r for r in manifest_rows(images_dir) if r["status"] == "written"]
    check(frames and images, f"pictures: --frames wrote {len(frames)}, --images {len(images)}")
    doc = json.loads(subprocess.run([tessik, "--movie", "--json", movie], capture_output=True).stdout)
    driver.get_log("performance")  # what came before this page
    p = Page(driver, html)
    wait_images(driver)
    # One player per sprite track, its thumbnails the frames of --frames.
    tracks = sorted({r["track"] for r in frames})
    players = driver.execute_script("return Array.from(document.querySelectorAll('.player')).map(p => p.dataset.track)")
    check(players == tracks, f"pictures: players for tracks {players}, --frames drew {tracks}")
    for t in tracks:
        want = [r for r in frames if r["track"] == t]
        got = image_facts(driver, f".player[data-track='{t}'] .thumbs img")
        check(len(got) == len(want), f"pictures: track {t} shows {len(got)} frames, --frames wrote {len(want)}")
        for g, w in zip(got, want):
            check((g[0], g[1]) == (int(w["width"]), int(w["height"])),
                  f"pictures: track {t} sample {w['sample']} is {g[0]}x{g[1]}, not {w['width']}x{w['height']}")
            with open(os.path.join(frames_dir, w["file"]), "rb") as f:
                check(data_png(g[2]) == f.read(), f"pictures: track {t} sample {w['sample']} is not {w['file']}")
        times = driver.execute_script(
            f"return Array.from(document.querySelectorAll(\".player[data-track='{t}'] .thumbs figure\")).map(f => f.dataset.time)")
        check(times == [w["time"] for w in want], f"pictures: track {t} frame times {times}")
    # Each container's images, above its tree, are the files of --images.
    checked = 0
    for i, c in enumerate(doc["containers"]):
        # --images names a file after its container's place.
        prefix = f"track{c['track']}_" + (f"sample{c['sample']:04d}_" if "sample" in c else f"container{i + 1:04d}_")
        want = [r for r in images if r["file"].startswith(prefix)]
        # The list draws only its rows on screen: scroll to the row, then click it.
        driver.execute_script("document.querySelector('.side .list').scrollTop = arguments[0] * 20", i)
        driver.execute_script("Array.from(document.querySelectorAll('.side .list .row'))"
                              ".find(r => r.listIndex === arguments[0]).click()", i)
        wait_images(driver)
        got = image_facts(driver, ".pics img")
        check(len(got) == len(want), f"pictures: container {i + 1} shows {len(got)} images, --images wrote {len(want)}")
        for g, w in zip(got, want):
            check((g[0], g[1]) == (int(w["width"]), int(w["height"])),
                  f"pictures: {w['file']} is {g[0]}x{g[1]} in the page, {w['width']}x{w['height']} in the manifest")
            with open(os.path.join(images_dir, w["file"]), "rb") as f:
                check(data_png(g[2]) == f.read(), f"pictures: container {i + 1}'s image is not {w['file']}")
        checked += len(got)
    check(checked == len(images), f"pictures: {checked} images checked in the page, --images wrote {len(images)}")
    # Play, from the keyboard: every frame in turn, ending at the last.
    t = tracks[0]
    count = len([r for r in frames if r["track"] == t])
    player = driver.find_element(By.CSS_SELECTOR, f".player[data-track='{t}']")
    driver.execute_script(
        "window.seenFrames = [];"
        "new MutationObserver(() => window.seenFrames.push(Number(arguments[0].dataset.frame)))"
        ".observe(arguments[0], {attributes: true, attributeFilter: ['data-frame']});", player)
    check(player.get_attribute("data-frame") == "1", f"pictures: the player starts at frame {player.get_attribute('data-frame')}")
    play = player.find_element(By.CSS_SELECTOR, "button.play")
    play.send_keys(Keys.ENTER)
    check(player.get_attribute("data-playing") == "1", "pictures: Enter on play did not start it")
    for _ in range(500):
        if player.get_attribute("data-playing") == "0":
            break
        time.sleep(0.01)
    seen = driver.execute_script("return window.seenFrames")
    check(seen == list(range(2, count + 1)), f"pictures: play showed frames {seen}, not 2..{count}")
    check(player.get_attribute("data-frame") == str(count), f"pictures: play ended at frame {player.get_attribute('data-frame')}")
    shown = driver.execute_script("return arguments[0].querySelector('.stage img').src", player)
    last = image_facts(driver, f".player[data-track='{t}'] .thumbs img")[-1][2]
    check(shown == last, "pictures: the frame on show is not the last frame")
    # Pause: a second press stops it where it is.
    play.send_keys(Keys.ENTER)
    time.sleep(0.02)
    play.send_keys(Keys.ENTER)
    stopped = player.get_attribute("data-frame")
    time.sleep(0.5)
    check(player.get_attribute("data-playing") == "0" and player.get_attribute("data-frame") == stopped,
          f"pictures: pause left it playing at {player.get_attribute('data-frame')} (paused at {stopped})")
    # The scrubber, from the keyboard.
    scrub = player.find_element(By.CSS_SELECTOR, "input.scrub")
    for key, want in ((Keys.HOME, 1), (Keys.ARROW_RIGHT, 2), (Keys.END, count)):
        scrub.send_keys(key)
        check(player.get_attribute("data-frame") == str(want), f"pictures: scrubber at {player.get_attribute('data-frame')}, not {want}")
    scrub.send_keys(Keys.HOME, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
    when = player.find_element(By.CSS_SELECTOR, ".when").text
    third = [r for r in frames if r["track"] == t][2]
    check(when.startswith(f"frame 3 of {count}, sample {third['sample']}, at {third['time']} ("),
          f"pictures: the time shown is {when!r}")
    # Nothing but the page and its data URIs was asked for.
    urls = requested(driver)
    check(urls and all(u.startswith(("file:", "data:")) for u in urls), f"pictures: requests {urls[:5]}")
    check(all(data_png(s) is not None for s in driver.execute_script("return Array.from(document.images).map(i => i.src)")),
          "pictures: an image that is not a PNG data URI")
    policy = driver.execute_script("return document.querySelector('meta[http-equiv]').content")
    check("img-src data:;" in policy and "blob:" not in policy and "connect-src" not in policy,
          f"pictures: the policy is {policy!r}")
    # For the eye: frame 3 on show, and the key frame's images above its tree.
    key = next(i for i, c in enumerate(doc["containers"]) if any(r["file"].startswith(
        f"track{c['track']}_sample{c.get('sample', 0):04d}_") for r in images))
    driver.execute_script("document.querySelector('.side .list').scrollTop = arguments[0] * 20", key)
    driver.execute_script("Array.from(document.querySelectorAll('.side .list .row'))"
                          ".find(r => r.listIndex === arguments[0]).click()", key)
    wait_images(driver)
    driver.save_screenshot(os.path.join(shots, "movie-pictures.png"))


def check_undecodable_image(driver, tessik, movie, work, shots):
    """The real movie with its second image's codec made unknown: that image
    shows the reason --images gives in its place, the others still show, and
    the player says what the frames leave out."""
    print("movie: an image that cannot be decoded")
    b = bytearray(open(movie, "rb").read())
    second = b.find(b"imda", b.find(b"imda") + 1)
    check(b[second + 20:second + 24] == b"rle ", "undecodable: the second image is not where it was")
    b[second + 20:second + 24] = b"zzzz"
    bad = os.path.join(work, "undecodable.mov")
    with open(bad, "wb") as f:
        f.write(bytes(b))
    folder = os.path.join(work, "undecodable-images")
    shutil.rmtree(folder, ignore_errors=True)
    said = subprocess.run([tessik, "--movie", "--images=" + folder, bad], capture_output=True, text=True).stderr
    reasons = re.findall(r"image 2 is skipped: (.*)", said)
    check(len(reasons) == 1, f"undecodable: --images said {said!r}")
    html = os.path.join(work, "undecodable.html")
    subprocess.run([tessik, "--movie", "--html", bad, "--output=" + html], capture_output=True)
    Page(driver, html)
    wait_images(driver)
    driver.execute_script("Array.from(document.querySelectorAll('.side .list .row'))"
                          ".find(r => r.listIndex === 1).click()")
    wait_images(driver)
    figures = driver.execute_script(
        "return Array.from(document.querySelectorAll('.pics figure')).map(f => [f.dataset.id, f.querySelectorAll('img').length,"
        " (f.querySelector('.why') || {}).textContent || ''])")
    check([f[0] for f in figures] == [str(i) for i in range(1, 8)], f"undecodable: figures {[f[0] for f in figures]}")
    check([f[1] for f in figures] == [1, 0, 1, 1, 1, 1, 1], f"undecodable: images per figure {[f[1] for f in figures]}")
    if reasons and len(figures) > 1:
        check(figures[1][2].endswith(": " + reasons[0]), f"undecodable: the reason in place is {figures[1][2]!r}")
    notes = [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".player .note")]
    check(any(n.startswith("not drawn as the movie shows it: ") for n in notes), f"undecodable: player notes {notes}")
    driver.save_screenshot(os.path.join(shots, "movie-undecodable.png"))



def leaf(t, i, data):
    return {"type": t, "id": i, "data": data.hex()}


def action_atoms(list_):
    """Actions in the JSON form: each an action number, its parameters
    (bytes for a leaf, an atom or a list of atoms for a nested one) and
    maybe its target's atoms."""
    def parm(k, p):
        if isinstance(p, bytes):
            return leaf("parm", k + 1, p)
        return {"type": "parm", "id": k + 1, "children": p if isinstance(p, list) else [p]}
    return [{"type": "actn", "id": n + 1, "children": [leaf("whic", 1, struct.pack(">I", a[0]))] +
             [parm(k, p) for k, p in enumerate(a[1])] +
             ([{"type": "targ", "id": 1, "children": a[2]}] if len(a) > 2 else [])}
            for n, a in enumerate(list_)]


def expression(op, *values):
    """An expression of constants (32-bit floats): one value, or an
    operator over them."""
    operands = [{"type": "oprn", "id": i + 1, "children": [leaf("0x00000002", 1, struct.pack(">f", v))]}
                for i, v in enumerate(values)]
    if op is None:
        return {"type": "expr", "id": 1, "children": operands[:1]}
    return {"type": "expr", "id": 1, "children": [{"type": "oper", "id": int.from_bytes(op, "big"), "children": operands}]}


def condition(i, expr, acts):
    return {"type": "test", "id": i, "children": [expr, {"type": "list", "id": 1, "children": action_atoms(acts)}]}


def wired_movie(tessik, movie, work, name, sprite_events, frame_actions=(), properties=None, sprite_id=2):
    """A copy of `movie` whose first sample gets wired actions: on sprite
    `sprite_id` the events of `sprite_events` (a dict of event type to actions), and at the sample's root a
    frame-loaded event that runs `frame_actions` (each an action number and
    a list of its parameters: bytes, or an atom in the JSON form), put back
    with --replace from the sample's JSON; `properties` replaces leaves of
    sprite 2 (type to bytes)."""
    out = os.path.join(work, name + ".mov")
    shutil.copyfile(movie, out)
    where = "--container=track=1,sample=1"
    doc = json.loads(subprocess.run([tessik, "--movie", where, "--json", out], capture_output=True).stdout)
    root = doc["root"]["children"]
    sprite = [c for c in root if c["type"] == "sprt" and c["id"] == sprite_id][0]
    for event, acts in sprite_events.items():
        sprite["children"].append({"type": "evnt", "id": int.from_bytes(event, "big"), "children": action_atoms(acts)})
    for key, value in (properties or {}).items():
        sprite["children"] = [c for c in sprite["children"] if c["type"] != key] + [leaf(key, 1, value)]
    if frame_actions:
        root.append({"type": "evnt", "id": int.from_bytes(b"fram", "big"), "children": action_atoms(frame_actions)})
    edit = os.path.join(work, name + ".json")
    with open(edit, "w") as f:
        json.dump(doc, f)
    r = subprocess.run([tessik, "--movie", where, "--replace=" + edit, out], capture_output=True)
    check(r.returncode == 0, f"{name}: --replace status {r.returncode}: {r.stderr!r}")
    html = os.path.join(work, name + ".html")
    r = subprocess.run([tessik, "--movie", "--html", out, "--output=" + html], capture_output=True)
    check(r.returncode == 0, f"{name}: --html status {r.returncode}: {r.stderr!r}")
    return html


def click_at(driver, canvas, x, y):
    """A click at frame point (x, y) of the wired player, in its own pixels."""
    driver.execute_script("""
        const c = arguments[0], r = c.getBoundingClientRect(), k = r.width / c.width;
        const at = {clientX: r.left + arguments[1] * k + k / 2, clientY: r.top + arguments[2] * k + k / 2,
                    bubbles: true, pointerId: 1, isPrimary: true};
        c.dispatchEvent(new PointerEvent('pointerdown', at));
        c.dispatchEvent(new PointerEvent('pointerup', at));""", canvas, x, y)


def log_lines(driver):
    return driver.execute_script(
        "return [...document.getElementById('event-log').children].map((e) => e.textContent)")


def png_rgb(data):
    """The RGB bytes of a PNG of 8-bit RGB or RGBA (what tessik writes), row by row."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, head = 8, b"", None
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    width, height, depth, colour, _, _, interlace = head
    assert depth == 8 and colour in (2, 6) and interlace == 0, head
    n = 3 if colour == 2 else 4
    raw, stride, out, prev = zlib.decompress(idat), width * n, bytearray(), bytearray(width * n)
    for y in range(height):
        f, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - n] if i >= n else 0
            b, c = prev[i], prev[i - n] if i >= n else 0
            if f == 1:
                row[i] = (row[i] + a) & 255
            elif f == 2:
                row[i] = (row[i] + b) & 255
            elif f == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = row
        for x in range(width):
            out += row[x * n:x * n + 3]
    return width, height, bytes(out)


def canvas_rgb(driver):
    """The wired player's canvas: its size and its RGB bytes."""
    w, h, b64 = driver.execute_script("""
        const c = document.getElementById('player'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let s = '';
        for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
        return [c.width, c.height, btoa(s)];""")
    return w, h, base64.b64decode(b64)


def differing_pixels(a, b):
    return sum(1 for i in range(0, min(len(a), len(b)), 3) if a[i:i + 3] != b[i:i + 3]) + abs(len(a) - len(b)) // 3


def wait_pictures(driver):
    """Until the wired player has decoded its images and drawn with them."""
    for _ in range(100):
        if driver.execute_script("return document.getElementById('player').parentNode.dataset.pictures") == "ready":
            return
        time.sleep(0.05)
    check(False, "wired: the player's images never decoded")


def frames_of(tessik, html):
    """The RGB frames --frames draws of the movie a wired page was made of."""
    movie = html[:-len(".html")] + ".mov"
    folder = html[:-len(".html")] + "-frames"
    shutil.rmtree(folder, ignore_errors=True)
    r = subprocess.run([tessik, "--movie", "--frames=" + folder, movie], capture_output=True)
    check(r.returncode == 0, f"--frames of {movie}: status {r.returncode}: {r.stderr!r}")
    return [png_rgb(open(os.path.join(folder, f), "rb").read()) for f in sorted(os.listdir(folder)) if "_frame" in f]


def check_drawn_as_frames(driver, frame, what):
    """The wired player's canvas is --frames' picture, pixel for pixel."""
    w, h, pixels = canvas_rgb(driver)
    wrong = differing_pixels(pixels, frame[2])
    check((w, h) == frame[:2] and wrong == 0, f"{what}: the player's {w}x{h} frame differs from --frames' "
          f"{frame[0]}x{frame[1]} in {wrong} pixels")


def check_wired(driver, tessik, movie, work, shots):
    """A sprite with wired actions: a click on it runs them (the frame,
    the label and the log follow), a click beside it runs nothing, an action
    the page does not run is logged as such, and a frame-loaded action that
    sends the movie back to its own frame stops within its budget."""
    print("movie: wired actions")
    times = [f["time"] for f in json.loads(subprocess.run(
        [tessik, "--movie", "--json", movie], capture_output=True).stdout)["containers"] if f.get("sample")]
    go = times[2]  # the third frame's time
    html = wired_movie(tessik, movie, work, "wired-click", {b"clik": [
        (1027, [struct.pack(">i", go)]),          # movie go to time: the third frame
        (3073, [struct.pack(">h", 7)]),           # sprite set image index 7
        (3080, [struct.pack(">i", 10 << 16), struct.pack(">i", 5 << 16), b"\0"]),  # sprite translate by 10, 5
        (3082, [struct.pack(">i", 90 << 16)]),    # sprite rotate: not run by the page
    ], b"entr": [(3075, [struct.pack(">h", -2)])]})  # sprite set layer -2
    Page(driver, html)
    canvas = driver.find_element(By.ID, "player")
    label = driver.find_element(By.ID, "frame-label")
    check(label.text.startswith("frame 1 of "), f"wired: first label {label.text!r}")
    wait_pictures(driver)
    frames = frames_of(tessik, html)
    check_drawn_as_frames(driver, frames[0], "wired: frame 1")
    check(log_lines(driver) == [], f"wired: log before any click {log_lines(driver)}")
    # Sprite 2 lies at (57, 2) in front of the background; (2, 2) is background only.
    click_at(driver, canvas, 2, 2)
    lines = log_lines(driver)
    check(lines == ["click on sprite 1: nothing to run"], f"wired: click beside sprite 2 {lines}")
    check(label.text.startswith("frame 1 of "), f"wired: a click beside it moved to {label.text!r}")
    # Onto sprite 2 and off it again: enter has a handler, exit none.
    for x, y in ((60, 5), (2, 2)):
        driver.execute_script("""
            const c = arguments[0], r = c.getBoundingClientRect(), k = r.width / c.width;
            c.dispatchEvent(new PointerEvent('pointermove', {clientX: r.left + arguments[1] * k,
                clientY: r.top + arguments[2] * k, bubbles: true, pointerId: 1, isPrimary: true}));""", canvas, x, y)
    lines = log_lines(driver)
    check(lines[1:] == ["pointer entered sprite 2: sprite set layer -2"], f"wired: onto sprite 2 and off {lines}")
    driver.save_screenshot(os.path.join(shots, "wired-before.png"))
    click_at(driver, canvas, 60, 5)
    lines = log_lines(driver)
    want = (f"click on sprite 2: movie go to time {go} (frame 3); sprite set image index 7; "
            "sprite translate by 10, 5; not run: sprite rotate")
    check(len(lines) == 3 and lines[2] == want, f"wired: click on sprite 2 logged {lines}, want {want!r}")
    check(label.text.startswith("frame 3 of ") and f"at {go} (" in label.text, f"wired: label {label.text!r}")
    state = driver.execute_script("return document.getElementById('player').parentNode.dataset.frame")
    check(state == "3", f"wired: player at frame {state}")
    # Frame 3 hides sprite 2, whose image and place the click changed: the
    # player shows --frames' third frame.
    check_drawn_as_frames(driver, frames[2], "wired: frame 3 after the click")
    driver.save_screenshot(os.path.join(shots, "wired-after-click.png"))

    # Rate 1 plays the frames in turn to the last, where the play stops.
    html = wired_movie(tessik, movie, work, "wired-play", {b"clik": [(1025, [struct.pack(">i", 1 << 16)])]})
    Page(driver, html)
    canvas = driver.find_element(By.ID, "player")
    label = driver.find_element(By.ID, "frame-label")
    click_at(driver, canvas, 60, 5)
    lines = log_lines(driver)
    check(lines == ["click on sprite 2: movie set rate 1 (playing)"], f"wired: set rate {lines}")
    check("playing at rate 1" in label.text, f"wired: label while playing {label.text!r}")
    count = len(times)
    for _ in range(100):
        if label.text.startswith(f"frame {count} of {count}") and "playing" not in label.text:
            break
        time.sleep(0.05)
    check(label.text.startswith(f"frame {count} of {count}") and "playing" not in label.text,
          f"wired: after playing {label.text!r}")
    check_drawn_as_frames(driver, frames_of(tessik, html)[-1], "wired: the last frame after playing")

    # A frame whose own frame-loaded action goes to it again: the loop ends
    # at the budget, said in the log, and the page still answers clicks.
    html = wired_movie(tessik, movie, work, "wired-loop", {b"clik": [(1029, [])]}, [(1027, [struct.pack(">i", 0)])])
    Page(driver, html)
    canvas = driver.find_element(By.ID, "player")
    lines = log_lines(driver)
    check(len(lines) == 1 and lines[0].startswith("frame 1 loaded: movie go to time 0 (frame 1); frame 1 loaded")
          and lines[0].endswith("stopped after 64 actions: this event's actions set off one another without end"),
          f"wired: loop on load {lines}")
    check(lines and lines[0].count("movie go to time 0") == 64, f"wired: actions run in the loop {lines}")
    click_at(driver, canvas, 60, 5)
    lines = log_lines(driver)
    check(len(lines) == 2 and lines[1].startswith("click on sprite 2: movie go to beginning (frame 1); frame 1 loaded")
          and lines[1].endswith("without end"), f"wired: loop after a click {lines}")
    driver.save_screenshot(os.path.join(shots, "wired-loop.png"))

    # A case over expressions of constants: its first condition that holds
    # runs; an expression as a parameter; an action aimed at sprite 1.
    html = wired_movie(tessik, movie, work, "wired-case", {b"clik": [
        (6144, [[condition(1, expression(b">   ", 1, 2), [(1030, [])]),
                 condition(2, expression(b"<   ", 1, 2), [(1027, [struct.pack(">i", times[1])])])]]),
        (3080, [expression(b"add ", 3, 2), struct.pack(">i", 0), b"\0"]),
        (3074, [struct.pack(">h", 0)], [leaf("spid", 1, struct.pack(">i", 1))]),
    ]}, properties={"0x00000006": struct.pack(">iHHH", 0x20, 0x8000, 0x4000, 0xffff)})
    Page(driver, html)
    wait_pictures(driver)
    # Sprite 2 in blend mode is drawn as --frames draws it.
    frames = frames_of(tessik, html)
    check_drawn_as_frames(driver, frames[0], "wired: blend mode")
    canvas = driver.find_element(By.ID, "player")
    label = driver.find_element(By.ID, "frame-label")
    click_at(driver, canvas, 60, 5)
    lines = log_lines(driver)
    want = ("click on sprite 2: case condition 1 (1 > 2) does not hold, condition 2 (1 < 2) holds; "
            f"movie go to time {times[1]} (frame 2); sprite translate by 5 (3 + 2), 0; sprite set visible hidden on sprite 1")
    check(lines == [want], f"wired: case {lines}, want {want!r}")
    check(label.text.startswith("frame 2 of "), f"wired: case label {label.text!r}")
    # Sprite 1 is the background: hidden, the track's background colour shows where it was.
    hidden = canvas_rgb(driver)[2]
    check(differing_pixels(hidden, frames[1][2]) > 0, "wired: the hidden sprite still shows")
    click_at(driver, canvas, 2, 2)
    check(re.fullmatch(r"click at \d+, \d+: on no sprite", log_lines(driver)[-1]) is not None,
          f"wired: a click on the hidden sprite {log_lines(driver)}")
    driver.save_screenshot(os.path.join(shots, "wired-case.png"))

    # Cases nested 30 deep: the page reads them at once (each level of
    # action lists read once) and runs 8 levels of them.
    acts = [(3073, [struct.pack(">h", 3)])]
    for _ in range(30):
        acts = [(6144, [[condition(1, expression(None, 1), acts)]])]
    html = wired_movie(tessik, movie, work, "wired-deep", {b"clik": acts})
    started = time.monotonic()
    Page(driver, html)
    check(time.monotonic() - started < 20, f"wired: the page of deep cases took {time.monotonic() - started:.1f} s")
    click_at(driver, driver.find_element(By.ID, "player"), 60, 5)
    lines = log_lines(driver)
    check(len(lines) == 1 and lines[0].count("case condition 1 1 holds") == 8 and
          lines[0].endswith("not run: case (conditions nested deeper than 8)"), f"wired: deep cases {lines}")

    # Idle events run a sprite's idle handler until they are stopped.
    html = wired_movie(tessik, movie, work, "wired-idle", {b"idle": [
        (3080, [struct.pack(">i", 1 << 16), struct.pack(">i", 0), b"\0"])]})
    Page(driver, html)
    for _ in range(40):
        if log_lines(driver):
            break
        time.sleep(0.05)
    lines = log_lines(driver)
    check(len(lines) == 1 and re.fullmatch(r"idle on sprite 2: sprite translate by 1, 0( \(\u00d7\d+\))?", lines[0]),
          f"wired: idle events {lines}")
    driver.execute_script("document.getElementById('idle-events').click()")
    before = log_lines(driver)
    time.sleep(0.4)
    check(log_lines(driver) == before, f"wired: idle events after stopping them {before} -> {log_lines(driver)}")
    driver.save_screenshot(os.path.join(shots, "wired-idle.png"))


def stub_libavcodec(work):
    """A folder with an empty shared library under libavcodec's name, so that
    tessik run with it first on LD_LIBRARY_PATH cannot load libavcodec; None
    without a C compiler or a libavcodec to shadow."""
    cc = shutil.which("cc") or shutil.which("gcc")
    listed = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True).stdout
    names = sorted(set(re.findall(r"\b(libavcodec\.so\.\d+)\b", listed)))
    if not cc or not names:
        return None
    folder = os.path.join(work, "no-libavcodec")
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(folder, "empty.c")
    with open(source, "w") as f:
        f.write("int tessik_test_stub;\n")
    for n in names:
        subprocess.run([cc, "-shared", "-fPIC", "-o", os.path.join(folder, n), source], check=True)
    return folder


def check_without_pictures(driver, tessik, movie, work, shots):
    """A page made where libavcodec cannot be loaded says so and why, and
    the rest of the page works."""
    print("movie: without pictures")
    folder = stub_libavcodec(work)
    env = dict(os.environ)
    if folder is not None:
        env["LD_LIBRARY_PATH"] = folder + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    html = os.path.join(work, "movie-no-pictures.html")
    subprocess.run([tessik, "--movie", "--html", movie, "--output=" + html], env=env, check=False)
    text = open(html, encoding="utf-8", errors="replace").read()
    check('"supported": false' in text, "no pictures: the stub did not take libavcodec away (page has pictures)")
    doc = json.loads(subprocess.run([tessik, "--movie", "--json", movie], capture_output=True).stdout)
    p = Page(driver, html)
    message = driver.find_element(By.CSS_SELECTOR, ".pictures .nopics").text
    check("not available" in message and "cannot be loaded" in message, f"no pictures: the message is {message!r}")
    check(driver.execute_script("return document.images.length") == 0, "no pictures: the page has images")
    want = []

    def visit(a):
        want.append((a["offset"], a["size"]))
        for c in a.get("children", []):
            visit(c)
    visit(doc["containers"][0]["root"])
    check(int(p.attr("atoms")) == len(want), f"no pictures: container 1 has {p.attr('atoms')} atoms, --json {len(want)}")
    check(sorted(p.rows()) == sorted(want), "no pictures: container 1's rows")
    driver.save_screenshot(os.path.join(shots, "movie-no-pictures.png"))


def check_report(driver, tessik, samples, work, shots):
    """The collection's page of --check -r --html=REPORT: every file listed
    once, with the verdict and kind of the JSON lines; the filters keep the
    rows they should; a click on a heading sorts by it, both ways; a file
    name that reads as markup stays text; nothing is asked for but file: and
    data:."""
    print("report: a collection")
    folder = os.path.join(work, "collection")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "deep"))
    for f in sorted(os.listdir(samples)):
        if f.endswith((".qtac", ".MOV")):
            shutil.copy(os.path.join(samples, f), os.path.join(folder, "deep" if f.endswith(".MOV") else "", f))
    sample = open(os.path.join(samples, "openharmony_movie_export_settings.qtac"), "rb").read()
    with open(os.path.join(folder, "cut.qtac"), "wb") as out:
        out.write(sample[:500])
    with open(os.path.join(folder, "<img src=x onerror=alert(1)>.qtac"), "wb") as out:
        out.write(sample)
    with open(os.path.join(folder, "notes.txt"), "w") as out:
        out.write("</script><script>alert(2)</script>\n")
    lines = subprocess.run([tessik, "--check", "-r", "--json", folder], capture_output=True, text=True).stdout
    want = [json.loads(line) for line in lines.splitlines()]
    report = os.path.join(work, "collection.html")
    r = subprocess.run([tessik, "--check", "-r", "--html=" + report, folder], capture_output=True, text=True)
    check(r.returncode == 2 and r.stdout == "", f"report: status {r.returncode}, output {r.stdout[:80]!r}")
    driver.get("about:blank")
    driver.get_log("performance")  # what came before this page
    driver.get("file://" + report)
    rows = lambda: driver.execute_script(
        "return Array.from(document.querySelectorAll('#files tr.file')).map(r => "
        "[r.querySelector('.path').textContent, r.querySelector('.kind').textContent, "
        "r.querySelector('.verdict').textContent, Number(r.querySelector('.count').textContent)])")
    shown = rows()
    check(sorted(p for p, _, _, _ in shown) == sorted(w["path"] for w in want) and len(shown) == len(want),
          f"report: {len(shown)} rows for {len(want)} files")
    by_path = {w["path"]: w for w in want}
    check(all(by_path[p]["verdict"] == v and by_path[p]["kind"] == k for p, k, v, _ in shown if p in by_path),
          "report: a row's verdict or kind is not its JSON line's")
    check(any(k == "movie" for _, k, _, _ in shown) and any(v == "damaged" for _, _, v, _ in shown),
          "report: the movie or the damaged file is missing")
    total = driver.execute_script("return document.querySelector('#summary tr:last-child td:last-child').textContent")
    check(total == str(len(want)), f"report: the summary's total is {total}")
    # Filters: one verdict, one kind, words.
    Select = __import__("selenium.webdriver.support.select", fromlist=["Select"]).Select
    Select(driver.find_element(By.ID, "verdict")).select_by_value("damaged")
    check([v for _, _, v, _ in rows()] == ["damaged"] * sum(w["verdict"] == "damaged" for w in want),
          "report: the verdict filter")
    Select(driver.find_element(By.ID, "verdict")).select_by_value("")
    Select(driver.find_element(By.ID, "kind")).select_by_value("movie")
    check([k for _, k, _, _ in rows()] == ["movie"] * sum(w["kind"] == "movie" for w in want), "report: the kind filter")
    Select(driver.find_element(By.ID, "kind")).select_by_value("")
    box = driver.find_element(By.ID, "filter")
    box.send_keys("sprite_sample")
    time.sleep(0.5)  # the filter waits for a pause in the typing
    check(sorted(p for p, _, _, _ in rows()) == sorted(w["path"] for w in want if "sprite_sample" in w["path"]),
          "report: the words filter")
    box.clear()
    box.send_keys(Keys.SPACE, Keys.BACKSPACE)
    time.sleep(0.5)
    check(len(rows()) == len(want), "report: an empty filter shows every file")
    # Sorting: by path both ways, by findings.
    heading = lambda name: driver.find_element(By.CSS_SELECTOR, f'#files th[data-column="{name}"]')
    heading("path").click()
    paths = [p for p, _, _, _ in rows()]
    check(paths == sorted(paths), "report: sorted by path")
    heading("path").click()
    check([p for p, _, _, _ in rows()] == sorted(paths, reverse=True), "report: sorted by path, the other way")
    heading("findings").click()
    counts = [n for _, _, _, n in rows()]
    check(counts == sorted(counts), f"report: sorted by findings {counts}")
    # Each damaged file's findings are under its row.
    listed = driver.execute_script(
        "const r = Array.from(document.querySelectorAll('#files tr.file')).find(r => "
        "r.querySelector('.path').textContent.endsWith('/cut.qtac'));"
        "return r && r.nextElementSibling && r.nextElementSibling.classList.contains('findings') ? "
        "r.nextElementSibling.textContent : ''")
    check("claims 958 bytes" in listed, f"report: the cut file's findings {listed[:80]!r}")
    # Names and texts of files stay text.
    check(driver.execute_script("return document.images.length + document.querySelectorAll('script').length") == 2,
          "report: a file's name or text became markup")
    try:
        driver.switch_to.alert.dismiss()
        check(False, "report: an alert ran")
    except NoAlertPresentException:
        pass
    urls = requested(driver)
    check(urls and all(u.startswith(("file:", "data:")) for u in urls), f"report: requests {urls[:5]}")
    driver.save_screenshot(os.path.join(shots, "report.png"))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tessik, samples, shots = (os.path.abspath(a) for a in sys.argv[1:])
    for path, what in ((CHROMIUM, "chromium"), (DRIVER, "chromedriver")):
        if not os.access(path, os.X_OK):
            missing_browser(f"{what} ({path}) is not installed")
    os.makedirs(shots, exist_ok=True)
    work = os.path.join(shots, "pages")
    os.makedirs(work, exist_ok=True)
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,2400", "--user-data-dir=" + os.path.join(work, "profile")):
        opts.add_argument(flag)
    # The DevTools log of the network requests, to see that a page asks for nothing.
    opts.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service(DRIVER), options=opts)
    try:
        pages = []
        for f in sorted(os.listdir(samples)):
            if f.endswith(".qtac"):
                src = os.path.join(samples, f)
                html = os.path.join(work, f + ".html")
                r = subprocess.run([tessik, "--html", src, "--output=" + html])
                check(r.returncode == 0, f"{f}: status {r.returncode}")
                check_page(driver, tessik, src, html, shots, f)
                pages.append(html)
        sample = os.path.join(samples, "montemedia_sprite_sample_3.qtac")
        damaged = os.path.join(work, "damaged.qtac")
        with open(damaged, "wb") as out:
            out.write(damaged_bytes(open(sample, "rb").read()))
        html = os.path.join(work, "damaged.html")
        r = subprocess.run([tessik, "--html", damaged, "--output=" + html], capture_output=True)
        check(r.returncode == 1 and b"damaged container" in r.stderr, f"damaged: status {r.returncode}")
        check_page(driver, tessik, damaged, html, shots, "damaged", expect_damage=True)
        check_damaged_extras(driver, tessik, damaged, work)
        check_known_leaves(driver, tessik, work, shots)
        export = [h for h in pages if "export_settings" in h]
        if export:
            check_named_path(driver, tessik, os.path.join(samples, os.path.basename(export[0])[:-5]), export[0])
        check_keyboard(driver, pages[0], "keyboard")
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                               {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        Page(driver, pages[0])
        driver.save_screenshot(os.path.join(shots, "dark.png"))
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        check_hostile(driver, tessik, work, shots)
        movies = [f for f in os.listdir(samples) if f.lower().endswith(".mov")]
        pictures = subprocess.run([tessik, "--movie", "--frames=" + os.path.join(work, "probe-frames"), "/dev/null"],
                                  capture_output=True).returncode != 2
        for m in movies:
            html = check_movie(driver, tessik, os.path.join(samples, m), work, shots)
            if pictures:
                check_pictures(driver, tessik, os.path.join(samples, m), html, work, shots)
                check_undecodable_image(driver, tessik, os.path.join(samples, m), work, shots)
                if "Sprites" in m:
                    check_wired(driver, tessik, os.path.join(samples, m), work, shots)
            check_without_pictures(driver, tessik, os.path.join(samples, m), work, shots)
        check_report(driver, tessik, samples, work, shots)
        errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"] \
            if hasattr(driver, "get_log") else []
        check(not errors, f"browser errors: {errors}")
    finally:
        driver.quit()
    print(f"screenshots in {shots}")
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all browser checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
