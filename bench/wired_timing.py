#!/usr/bin/env python3
"""Times the movie page's wired player in headless Chromium: from a click
on a sprite whose handler sends the movie to another frame until that
frame is drawn and the browser has painted the next frame, by the
browser's clock. Prints one JSON line:

    wired_timing.py TESSIK MOVIE WORKDIR
    {"clicks": n, "median": ms, "slowest": ms, "frames": [frame after each click]}

MOVIE is a sprite movie whose sprite 1 lies under frame point (2, 2) in
every frame (the real sample of tests/data/real); a copy gets a click
handler on it that steps forward, so each click draws the next frame. The
page is opened again after its last frame: 8 times 5 clicks. Needs
Debian's chromium, chromium-driver and python3-selenium
(tools/install-test-deps.sh); run it with /usr/bin/python3.
"""
import json
import os
import statistics
import sys
import time

from page_timing import headless_chromium

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import browser_test  # noqa: E402  (the test's maker of wired movies)

# A click at frame point (x, y) of the player: resolves with the time from
# the click to the paint of the next frame (a task queued from its
# animation frame runs after it is painted), the time the click's handler
# took to draw, and the frame shown.
CLICK = """
const [x, y, done] = arguments;
const c = document.getElementById('player'), r = c.getBoundingClientRect(), k = r.width / c.width;
const at = {clientX: r.left + x * k, clientY: r.top + y * k, bubbles: true, pointerId: 1, isPrimary: true};
const t0 = performance.now();
c.dispatchEvent(new PointerEvent('pointerdown', at));
c.dispatchEvent(new PointerEvent('pointerup', at));
const drawn = performance.now() - t0;
requestAnimationFrame(() => setTimeout(() =>
  done([performance.now() - t0, drawn, Number(c.parentNode.dataset.frame)]), 0));
"""


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tessik, movie, work = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(work, exist_ok=True)
    html = browser_test.wired_movie(tessik, movie, work, "wired-timing", {b"clik": [(1031, [])]}, sprite_id=1)
    if browser_test.failures:
        sys.exit("wired_timing: cannot make the page: " + "; ".join(browser_test.failures))
    driver = headless_chromium()
    try:
        times, draws, frames = [], [], []
        for _ in range(8):
            driver.get("file://" + html)
            for _ in range(200):
                if driver.execute_script("const p = document.getElementById('player');"
                                         "return p && p.parentNode.dataset.pictures === 'ready'"):
                    break
                time.sleep(0.02)
            else:
                sys.exit("wired_timing: the wired player did not get ready")
            for _ in range(5):
                took, drawn, frame = driver.execute_async_script(CLICK, 2, 2)
                times.append(took)
                draws.append(drawn)
                frames.append(frame)
    finally:
        driver.quit()
    print(json.dumps({"clicks": len(times), "median": statistics.median(times), "slowest": max(times),
                      "drawn_median": statistics.median(draws), "drawn_slowest": max(draws),
                      "times": [round(t, 1) for t in times], "frames": frames}))


if __name__ == "__main__":
    main()
