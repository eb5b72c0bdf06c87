#!/usr/bin/python3
"""The station's page in headless Chromium during a ten-board simulated run:
ten boards, a bar that moves, a finished board's result and its log, the
records filtered, and no horizontal overflow on a phone or a 1080p screen.

Usage: browser_test.py VELASTRO_CLI WORK_DIR [--docs DIR]
(--docs also saves the screenshots there, for the README.)"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

SCRIPT = """OXA_STORE bl1 stage1 2 100 images/bl1.bin
OXA_WAIT
OXA_COMMAND getstate 5
OXA_COMMAND dnload emmc boot 0x40000000 images/bootloader.bin 30 10
OXA_COMMAND store uboot stage2 images/u-boot.bin 30
OXA_WAIT
OXA_FASTBOOT getvar version 5
OXA_FASTBOOT flash boot 30 images/boot.img
OXA_FASTBOOT flash system 60 images/system.img
"""
# Generous bounds: they only end a run that went wrong; every wait below is
# for a state of the page.
BOUND = 120


def images(folder):
    os.makedirs(folder, exist_ok=True)
    sizes = {"bl1.bin": 4096, "bootloader.bin": 16384, "u-boot.bin": 16384, "boot.img": 262144,
             "system.img": 1500000}
    for i, (name, size) in enumerate(sizes.items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes((j * 7 + i) & 0xFF for j in range(size)))


def no_overflow(driver):
    return driver.execute_script(
        "return document.documentElement.scrollWidth <= window.innerWidth")


def main():
    cli, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    docs = sys.argv[sys.argv.index("--docs") + 1] if "--docs" in sys.argv else None
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    images(os.path.join(work, "images"))
    with open(os.path.join(work, "station.cfg"), "w") as f:
        f.write(SCRIPT)
    # Board 3 stalls in its first stage (failed, time-out after 2 s), board 6 is unplugged
    # mid-transfer; the others take about 45 s at this rate.
    run = subprocess.Popen(
        [cli, "run", "station.cfg", "--sim", "10", "--auto", "--rate", "0.04", "--reenum", "300",
         "--fault", "3:stall", "--fault", "6:unplug=20000", "--records", "records.sqlite",
         "--serve", "127.0.0.1:0", "-q"],
        cwd=work, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    driver = None
    try:
        line = run.stdout.readline()
        url = re.search(r"station page: (http://\S+/)", line).group(1)
        options = webdriver.ChromeOptions()
        for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1920,1080"):
            options.add_argument(arg)
        options.binary_location = "/usr/bin/chromium"
        service = ChromeService(executable_path="/usr/bin/chromedriver")
        driver = webdriver.Chrome(options=options, service=service)
        wait = WebDriverWait(driver, BOUND)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1920, "height": 1080, "deviceScaleFactor": 1, "mobile": False})
        driver.get(url)

        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#boards .board")) == 10)
        print("ten boards")

        # A bar moves: a running board's bar grows.
        def running_bar(d):
            for card in d.find_elements(By.CSS_SELECTOR, "#boards .board.running"):
                pct = int(card.find_element(By.CSS_SELECTOR, ".bar").get_attribute("data-pct"))
                if pct < 90:
                    return card.get_attribute("data-port"), pct
            return False
        port, pct = wait.until(running_bar)
        bar = "#boards .board[data-port='%s'] .bar" % port
        wait.until(lambda d: int(d.find_element(By.CSS_SELECTOR, bar).get_attribute("data-pct")) > pct)
        width = driver.find_element(By.CSS_SELECTOR, bar + " > span").value_of_css_property("width")
        print("bar of", port, "moved from", pct, "% (now", width, ")")

        # Screenshots mid-run, wall screen and phone, without horizontal overflow.
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#boards .board.failed"))
        assert driver.find_elements(By.CSS_SELECTOR, "#boards .board.running"), "the run ended before its screenshots"
        shots = {}
        for name, w, h, mobile in (("1920x1080", 1920, 1080, False), ("390x844", 390, 844, True)):
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": w, "height": h, "deviceScaleFactor": 1, "mobile": mobile})
            time.sleep(0.3)  # the layout settles after the resize
            assert no_overflow(driver), "horizontal overflow at " + name
            shots[name] = os.path.join(work, "station-%s.png" % name)
            driver.save_screenshot(shots[name])
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1920, "height": 1080, "deviceScaleFactor": 1, "mobile": False})
        print("screenshots without overflow")

        # A finished board: its result, its reason, its log.
        card = driver.find_element(By.CSS_SELECTOR, "#boards .board.failed")
        failed_port = card.get_attribute("data-port")
        assert card.find_element(By.CSS_SELECTOR, ".result").text.lower() == "failed"
        assert "time-out" in card.find_element(By.CSS_SELECTOR, ".reason").text
        card.find_element(By.CSS_SELECTOR, ".open-log").click()
        wait.until(lambda d: "[%s]" % failed_port in d.find_element(By.ID, "log-text").text)
        log = driver.find_element(By.ID, "log-text").text
        assert all(l.startswith("[%s]" % failed_port) or l.startswith(failed_port + " - ")
                   for l in log.splitlines() if l), "the log holds another board's lines"
        driver.find_element(By.ID, "log-close").click()
        print("log of", failed_port, "shown")

        # The records, filtered once every board has ended.
        wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, "#boards .board.running, #boards .board.waiting"))
        driver.find_element(By.ID, "apply").click()
        wait.until(lambda d: d.execute_script("return document.querySelectorAll('#records tbody tr').length") == 10)
        Select(driver.find_element(By.NAME, "result")).select_by_visible_text("failed")
        driver.find_element(By.ID, "apply").click()

        # Read in one go: the table is redrawn as the records are reloaded.
        def only_failed(d):
            results = d.execute_script(
                "return [...document.querySelectorAll('#records tbody tr')].map(r => r.cells[3].textContent)")
            return 0 < len(results) < 10 and all(r == "failed" for r in results)
        wait.until(only_failed)
        print("records filtered")
        if docs:
            for name, path in shots.items():
                shutil.copy(path, os.path.join(docs, "station-%s.png" % name))
        print("PASS")
        return 0
    finally:
        if driver is not None:
            driver.quit()
        run.send_signal(signal.SIGINT)
        try:
            run.wait(timeout=30)
        except subprocess.TimeoutExpired:
            run.kill()


if __name__ == "__main__":
    sys.exit(main())
