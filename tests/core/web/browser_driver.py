#!/usr/bin/env python3
"""A headless chromium driven over stdin/stdout for the web page's tests.

Usage: browser_driver.py URL SHOTDIR. The first line out is "ready", or
"skip: <reason>" when chromium, its driver or selenium is missing. Then each
line in is one JSON command, and each line out one JSON answer
{"ok": bool, "value": ..., "error": ...}:
  {"op": "tab", "name": "tsNetLog"}                 click the page's tab
  {"op": "wait", "css": "#x", "text": "abc"}        until the element holds the text
                                                    ("visible": true: a shown one)
  {"op": "click", "css": "#x"} / {"op": "dblclick", "css": "#x"}
  {"op": "shot", "name": "monitor"}                 a screenshot; value = its path
  {"op": "js", "code": "return 1"}                  value = the script's result
  {"op": "quit"}
"""
import json
import os
import shutil
import sys
import time

GUARD = 20  # seconds any wait may take before it fails (a guard, not a measure)


def out(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def main():
    url, shots = sys.argv[1], sys.argv[2]
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
    except ImportError:
        print("skip: python3-selenium is not installed", flush=True)
        return
    if not chromium or not driver_path:
        print("skip: chromium or chromium-driver is not installed", flush=True)
        return
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1280,900", "--user-data-dir=" + os.path.join(shots, "profile")):
        opts.add_argument(a)
    browser = webdriver.Chrome(service=Service(driver_path), options=opts)
    running = True
    try:
        browser.get(url)
        print("ready", flush=True)
        for line in sys.stdin:
            cmd = json.loads(line)
            op = cmd.get("op")
            try:
                if op == "quit":
                    # The browser is gone before the answer, so the test
                    # may end this process at once.
                    browser.quit()
                    running = False
                    out({"ok": True})
                    break
                if op == "tab":
                    browser.find_element(By.CSS_SELECTOR, '[data-tab="%s"]' % cmd["name"]).click()
                    out({"ok": True})
                elif op == "wait":
                    end = time.time() + cmd.get("timeout", GUARD)
                    text = ""
                    while time.time() < end:
                        found = browser.find_elements(By.CSS_SELECTOR, cmd["css"])
                        if cmd.get("visible"):
                            found = [e for e in found if e.is_displayed()]
                        text = "\n".join(e.get_attribute("textContent") for e in found)
                        if found and cmd.get("text", "") in text:
                            break
                        time.sleep(0.2)
                    else:
                        out({"ok": False, "error": "not shown", "value": text[-2000:]})
                        continue
                    out({"ok": True, "value": text[-4000:]})
                elif op in ("click", "dblclick"):
                    # The page redraws its lists with each view: an element
                    # found just before a redraw is looked up again.
                    end = time.time() + GUARD
                    while True:
                        try:
                            e = browser.find_element(By.CSS_SELECTOR, cmd["css"])
                            if op == "click":
                                e.click()
                            else:
                                ActionChains(browser).double_click(e).perform()
                            break
                        except Exception:
                            if time.time() > end:
                                raise
                            time.sleep(0.2)
                    out({"ok": True})
                elif op == "shot":
                    path = os.path.join(shots, cmd["name"] + ".png")
                    browser.save_screenshot(path)
                    out({"ok": True, "value": path})
                elif op == "js":
                    out({"ok": True, "value": browser.execute_script(cmd["code"])})
                else:
                    out({"ok": False, "error": "unknown op " + str(op)})
            except Exception as e:  # the test reads the failure and reports it
                out({"ok": False, "error": "%s: %s" % (type(e).__name__, e)})
    finally:
        if running:
            browser.quit()


if __name__ == "__main__":
    main()
