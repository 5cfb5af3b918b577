#!/usr/bin/env python3
"""Times one page of `tessik --html` in headless Chromium, by the browser's
own clocks, and prints one JSON line:

    page_timing.py PAGE.html
    {"first_paint": ms, "first_screen": ms, "ready": ms, "tree_end": ms, "hex_end": ms, "step_max": ms}

first_paint: the paint timing entry (first-contentful-paint, else
first-paint) after navigation start; first_screen: the page's mark when
its script has drawn the first screen from the bytes before it; ready: its
mark when the whole page is read and drawn; tree_end and hex_end: from setting a pane's
scroll position to its end until two animation frames later (the rows
drawn and painted); step_max: the slowest of 40 scroll steps through the
tree, measured the same way. Needs Debian's chromium, chromium-driver and
python3-selenium (tools/install-test-deps.sh); run it with /usr/bin/python3.
"""
import json
import os
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# Scrolls a pane to `to` (a fraction of its range, or 'end') and resolves
# after the second animation frame, with the time it took.
SCROLL = """
const [sel, fraction, done] = arguments;
const pane = document.querySelector(sel);
const t0 = performance.now();
pane.scrollTop = fraction * (pane.scrollHeight - pane.clientHeight);
requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
"""


def headless_chromium():
    """Debian's Chromium, headless and quiet, in a 1400x900 window."""
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,900"):
        opts.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_script_timeout(60)
    return driver


def main():
    page = os.path.abspath(sys.argv[1])
    driver = headless_chromium()
    driver.set_page_load_timeout(120)
    try:
        driver.get("file://" + page)
        marks = driver.execute_script(
            "const p = performance.getEntriesByType('paint');"
            "const f = p.find(e => e.name === 'first-contentful-paint') || p.find(e => e.name === 'first-paint');"
            "const r = performance.getEntriesByName('tessik-ready');"
            "const s = performance.getEntriesByName('tessik-first');"
            "return [f ? f.startTime : -1, r.length ? r[0].startTime : -1, document.body.dataset.ready,"
            " s.length ? s[0].startTime : -1];")
        if marks[2] != "1":
            sys.exit("page_timing: the page did not get ready")
        tree_end = driver.execute_async_script(SCROLL, ".tree", 1.0)
        hex_end = driver.execute_async_script(SCROLL, ".hex", 1.0)
        driver.execute_async_script(SCROLL, ".tree", 0.0)
        steps = [driver.execute_async_script(SCROLL, ".tree", k / 40) for k in range(1, 41)]
        print(json.dumps({"first_paint": marks[0], "first_screen": marks[3], "ready": marks[1], "tree_end": tree_end,
                          "hex_end": hex_end, "step_max": max(steps)}))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
