#!/usr/bin/python3
"""The built-in browser documents: valid JavaScript (node --check) and the expected
behaviour of the library and its fallbacks in a sandboxed page."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.join(HERE, "..", "..", "..", "resources")
NODE = "/usr/bin/node"
SCRIPTS = ["vrx_js_vrxwebsockets.js", "vrx_js_vrxwebsocketsflash.js",
           "vrx_js_vrxwebsocketseventsource.js"]


def node(*args):
    return subprocess.run([NODE, *args], capture_output=True, text=True, timeout=60)


class BuiltInScripts(unittest.TestCase):
    def test_scripts_are_valid_javascript(self):
        for name in SCRIPTS:
            with self.subTest(name=name):
                r = node("--check", os.path.join(RESOURCES, name))
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_inline_script_of_the_test_page_is_valid_javascript(self):
        with open(os.path.join(RESOURCES, "vrx_html_vrxwebsockets.html"), encoding="utf-8") as f:
            page = f.read()
        inline = re.findall(r"<script>(.*?)</script>", page, re.S)
        self.assertEqual(len(inline), 1)
        with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
            f.write(inline[0])
        try:
            r = node("--check", f.name)
            self.assertEqual(r.returncode, 0, r.stderr)
        finally:
            os.unlink(f.name)

    def test_library_and_fallbacks_behave_in_a_sandboxed_page(self):
        r = node(os.path.join(HERE, "resources_scripts_check.js"), RESOURCES)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    if not os.access(NODE, os.X_OK):
        print("node is missing at /usr/bin/node", file=sys.stderr)
        sys.exit(1)
    unittest.main()
